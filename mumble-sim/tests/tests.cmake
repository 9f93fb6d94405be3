# End-to-end tests of the real plugin inside the sim, and tests of the sim's own fault detection.
# They load the built library by its path, so they exist only where the plugin target does.
if(NOT TARGET VeskarPlugin)
  return()
endif()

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
endif()

# The program itself: a timeline file played with a client printing snapshots. Ann (session 2) shouts,
# and after the restart the local user comes back as session 4.
set(_sim_files "${CMAKE_CURRENT_LIST_DIR}")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_sim_files "Z:${CMAKE_CURRENT_LIST_DIR}")
endif()
set(_sim_runtime "${CMAKE_CURRENT_BINARY_DIR}/cli-runtime")
file(MAKE_DIRECTORY "${_sim_runtime}")
file(CHMOD "${_sim_runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
add_test(NAME mumble_sim.cli_timeline
  COMMAND mumble-sim --plugin "${_sim_plugin}" --scenario "${_sim_files}/session.timeline"
          --print-snapshots)
set_tests_properties(mumble_sim.cli_timeline PROPERTIES
  TIMEOUT 60
  ENVIRONMENT "XDG_RUNTIME_DIR=${_sim_runtime}"
  PASS_REGULAR_EXPRESSION "\"whisper_shout\":\\[2\\].*\"local_sess\":4,.*no fault, no leak"
  FAIL_REGULAR_EXPRESSION "fault:;leak:")
if(WIN32)
  set_tests_properties(mumble_sim.cli_timeline PROPERTIES RESOURCE_LOCK veskar_system_names)
endif()
add_test(NAME mumble_sim.cli_bad_timeline
  COMMAND mumble-sim --plugin "${_sim_plugin}" --scenario "${_sim_files}/tests.cmake")
set_tests_properties(mumble_sim.cli_bad_timeline PROPERTIES
  TIMEOUT 60 PASS_REGULAR_EXPRESSION "mumble-sim: line [0-9]+: a step starts with its time in ms")
