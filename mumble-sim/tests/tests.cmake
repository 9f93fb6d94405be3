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
