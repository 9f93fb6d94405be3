# End-to-end tests of the real plugin inside the sim, and tests of the sim's own fault detection.
# They load the built library by its path.

set(_sim_plugin "$<TARGET_FILE:VeskarPlugin>")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Under Wine the library is reached through the drive that maps the Unix root.
  set(_sim_plugin "Z:$<TARGET_FILE:VeskarPlugin>")
endif()

set(_sim_serial)
if(WIN32)
  set(_sim_serial SERIAL)  # the named pipes are machine-wide
endif()

veskar_add_gtest(mumble_sim_tests ${_sim_serial} TIMEOUT 120
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/access_test_${VESKAR_PLATFORM}.cpp
  LIBS mumble_sim veskar_json)
target_compile_definitions(mumble_sim_tests PRIVATE "VESKAR_PLUGIN_PATH=\"${_sim_plugin}\"")
add_dependencies(mumble_sim_tests VeskarPlugin)
if(WIN32)
  target_link_libraries(mumble_sim_tests PRIVATE advapi32)
  # A process that takes the pipes' names before the plugin does.
  add_executable(mumble_sim_test_squatter ${CMAKE_CURRENT_LIST_DIR}/squatter_win32.cpp)
  target_link_libraries(mumble_sim_test_squatter PRIVATE veskar_common)
  target_link_options(mumble_sim_test_squatter PRIVATE -municode)
  veskar_target_defaults(mumble_sim_test_squatter)
  target_sources(mumble_sim_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/squat_test_win32.cpp)
  set(_sim_squatter "$<TARGET_FILE:mumble_sim_test_squatter>")
  if(CMAKE_CROSSCOMPILING)
    set(_sim_squatter "Z:$<TARGET_FILE:mumble_sim_test_squatter>")
  endif()
  target_compile_definitions(mumble_sim_tests PRIVATE "VESKAR_SQUATTER=L\"${_sim_squatter}\"")
  add_dependencies(mumble_sim_tests mumble_sim_test_squatter)
endif()

# The program itself, each run with a runtime folder of its own (POSIX) or the machine-wide lock (Windows).
function(mumble_sim_cli_test name)
  cmake_parse_arguments(ARG "" "PASS" "ARGS" ${ARGN})
  set(runtime "${CMAKE_CURRENT_BINARY_DIR}/runtime-${name}")
  file(MAKE_DIRECTORY "${runtime}")
  file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_test(NAME mumble_sim.${name} COMMAND mumble-sim --plugin "${_sim_plugin}" ${ARG_ARGS})
  set_tests_properties(mumble_sim.${name} PROPERTIES
    TIMEOUT 60 ENVIRONMENT "XDG_RUNTIME_DIR=${runtime}"
    PASS_REGULAR_EXPRESSION "${ARG_PASS}" FAIL_REGULAR_EXPRESSION "fault:;leak:")
  if(WIN32)
    set_tests_properties(mumble_sim.${name} PROPERTIES RESOURCE_LOCK veskar_system_names)
  endif()
endfunction()

set(_sim_files "${CMAKE_CURRENT_LIST_DIR}")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_sim_files "Z:${CMAKE_CURRENT_LIST_DIR}")
endif()
# A timeline file: Ann (session 2) shouts, and after the restart the local user is session 4.
mumble_sim_cli_test(cli_timeline ARGS --scenario "${_sim_files}/session.timeline" --print-snapshots
  PASS "\"whisper_shout\":\\[2\\].*\"local_sess\":4,.*no fault, no leak")
mumble_sim_cli_test(cli_bad_timeline ARGS --scenario "${_sim_files}/tests.cmake"
  PASS "mumble-sim: line [0-9]+: a step starts with its time in ms")
# The built-in large server: a thousand users (the last, User999, is session 1000), nothing leaked.
mumble_sim_cli_test(cli_users ARGS --scenario users:1000 --duration 2 --print-snapshots
  PASS "\"1000\":{\"ch\":[0-9]+,\"name\":\"User999\".*no fault, no leak")

# Steps typed on standard input after the timeline, a line that is no step, and the event log with a
# time on every applied step (a shell pipes the input, so only where the program runs natively).
if(NOT WIN32)
  set(_sim_log "${CMAKE_CURRENT_BINARY_DIR}/cli_commands.log")
  set(_sim_runtime "${CMAKE_CURRENT_BINARY_DIR}/runtime-cli_commands")
  file(MAKE_DIRECTORY "${_sim_runtime}")
  file(CHMOD "${_sim_runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_test(NAME mumble_sim.cli_commands COMMAND sh -c
    "rm -f '${_sim_log}' && printf 'talk Bo whispering\\nfly away\\nsnapshot\\nleave Bo\\n' | \"$0\" --plugin '${_sim_plugin}' --scenario '${_sim_files}/session.timeline' --commands --event-log '${_sim_log}' && cat '${_sim_log}'"
    "$<TARGET_FILE:mumble-sim>")
  set_tests_properties(mumble_sim.cli_commands PROPERTIES
    TIMEOUT 60 ENVIRONMENT "XDG_RUNTIME_DIR=${_sim_runtime}"
    PASS_REGULAR_EXPRESSION "command \"fly away\": line 1: unknown verb fly.*no fault, no leak.*[0-9]+ talk Ann shouting\n[0-9]+ join Bo 1 hash-bo\n.*[0-9]+ restart\n[0-9]+ wait\n[0-9]+ talk Bo whispering\n[0-9]+ snapshot {\"local_sess\":4,[^\n]*\"whisper_shout\":\\[[0-9]+\\][^\n]*\n[0-9]+ leave Bo\n"
    FAIL_REGULAR_EXPRESSION "fault:;leak:")
endif()
