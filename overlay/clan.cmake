# The overlay's link to the clan service: the transport seam (WinHTTP on Windows, Boost.Beast on Linux)
# and the portable logic above it (reconnection, linking by device code, the token store, pushes,
# presence). One library the application links; its tests are the ClanLink suites.
# Sources are named from the overlay's folder (CMake reads a relative source name from there).

add_library(veskar_clan_link STATIC
  core/clan/backoff.cpp
  core/clan/base64.cpp
  core/clan/clan_link.cpp
  core/clan/clan_tree.cpp
  core/clan/device_flow.cpp
  core/clan/hub_messages.cpp
  core/clan/presence.cpp
  core/clan/pushes.cpp
  core/clan/url.cpp)
if(WIN32)
  target_sources(veskar_clan_link PRIVATE win32/clan/transport_win32.cpp win32/clan/token_store_win32.cpp)
  target_link_libraries(veskar_clan_link PRIVATE winhttp)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VESKAR_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_sources(veskar_clan_link PRIVATE posix/clan/transport_posix.cpp posix/clan/token_store_posix.cpp)
  target_link_libraries(veskar_clan_link PRIVATE veskar_asio PkgConfig::VESKAR_SECRET)
endif()
target_include_directories(veskar_clan_link PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The plugin view and person keys, and on Windows the token's seal (core/platform.h's data protection).
target_link_libraries(veskar_clan_link PUBLIC veskar_overlay_core veskar_json veskar_common Threads::Threads)
veskar_target_defaults(veskar_clan_link)
# The settings window's "Clan" section: what it shows (portable), its drawn form's controls (Linux) and
# its Windows controls.
target_sources(veskar_overlay_ui_core PRIVATE ui/core/clan_section.cpp ui/core/clan_form.cpp)
if(WIN32)
  target_sources(veskar_overlay_ui_win32 PRIVATE ui/win32/clan_section.cpp)
endif()
# The program builds its link (app/main.cpp).
target_link_libraries(Veskar PRIVATE veskar_clan_link)

set(_clt ${CMAKE_CURRENT_SOURCE_DIR}/tests/clan)
if(WIN32)
  # WinHTTP has no server side: a host-side Python server plays the peer, started by a CTest fixture
  # before the transport tests and stopped after them. It writes its port to a file the tests read.
  set(_cl_port_file "${CMAKE_CURRENT_BINARY_DIR}/clan_loopback.port")
  set(_cl_port_arg "${_cl_port_file}")
  if(CMAKE_CROSSCOMPILING)
    set(_cl_port_arg "Z:${_cl_port_file}")
  endif()
  find_program(VESKAR_PYTHON3 python3 REQUIRED)
  add_test(NAME ClanLinkLoopbackServer.Start
           COMMAND ${VESKAR_PYTHON3} ${_clt}/loopback_server.py start ${_cl_port_file})
  add_test(NAME ClanLinkLoopbackServer.Stop
           COMMAND ${VESKAR_PYTHON3} ${_clt}/loopback_server.py stop ${_cl_port_file})
  set_tests_properties(ClanLinkLoopbackServer.Start PROPERTIES FIXTURES_SETUP clan_loopback TIMEOUT 30)
  set_tests_properties(ClanLinkLoopbackServer.Stop PROPERTIES FIXTURES_CLEANUP clan_loopback TIMEOUT 30)
  set(_cl_server ${_clt}/loopback_server_win32.cpp)
else()
  set(_cl_server ${_clt}/loopback_server_posix.cpp ${_clt}/tls_test_posix.cpp ${_clt}/sanitizer_hooks_posix.cpp)
endif()

add_executable(clan_link_tests ${_clt}/transport_test.cpp ${_cl_server}
  ${_clt}/backoff_test.cpp ${_clt}/device_flow_test.cpp ${_clt}/token_store_test.cpp tests/test_dirs.cpp
  ${_clt}/pushes_test.cpp ${_clt}/presence_test.cpp ${_clt}/hub_messages_test.cpp ${_clt}/clan_section_test.cpp
  ${_clt}/clan_tree_test.cpp)
veskar_target_defaults(clan_link_tests)
veskar_test_program(clan_link_tests)
target_link_libraries(clan_link_tests PRIVATE veskar_clan_link veskar_overlay_ui_core GTest::gmock GTest::gtest_main Threads::Threads)
if(WIN32)
  target_compile_definitions(clan_link_tests PRIVATE "VESKAR_CLAN_PORT_FILE=\"${_cl_port_arg}\"")
else()
  target_link_libraries(clan_link_tests PRIVATE veskar_asio)
endif()
# Our own discovery rather than veskar_add_gtest: the transport cases need the server fixture.
gtest_discover_tests(clan_link_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED clan_loopback)

# The application's link against a real veskar-hub on loopback and the real plugin inside mumble-sim.
# Linux: the hub is a Linux program the test starts and drives through its HTTP interface.
if(NOT WIN32)
  veskar_add_gtest(clan_hub_link_tests TIMEOUT 180
    SOURCES ${_clt}/hub_link_test.cpp tests/test_dirs.cpp
    LIBS veskar_clan_link veskar_hub_test_support mumble_sim)
  target_include_directories(clan_hub_link_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(clan_hub_link_tests PRIVATE "VESKAR_PLUGIN_PATH=\"$<TARGET_FILE:VeskarPlugin>\""
                                                         "VESKAR_CATALOG_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/core/i18n/catalogs\"")
  add_dependencies(clan_hub_link_tests VeskarPlugin veskar-hub)
endif()

# The same under Wine: the Windows link (WinHTTP, DPAPI) against the Linux build's veskar-hub, which a
# host-side fixture starts with a stand-in for the hub's web page (hub_control.py); without the Linux
# build the cases skip and say so.
if(WIN32)
  set(_cl_hub_state "${CMAKE_CURRENT_BINARY_DIR}/clan_hub.state")
  set(_cl_hub_state_arg "${_cl_hub_state}")
  set(_cl_plugin "$<TARGET_FILE:VeskarPlugin>")
  set(_cl_catalogs "${CMAKE_CURRENT_SOURCE_DIR}/core/i18n/catalogs")
  if(CMAKE_CROSSCOMPILING)
    set(_cl_hub_state_arg "Z:${_cl_hub_state}")
    set(_cl_plugin "Z:$<TARGET_FILE:VeskarPlugin>")
    set(_cl_catalogs "Z:${_cl_catalogs}")
  endif()
  add_test(NAME ClanLinkWindowsHub.Start
           COMMAND ${VESKAR_PYTHON3} ${_clt}/hub_control.py start ${CMAKE_SOURCE_DIR}/build/linux/bin/veskar-hub
                   ${_cl_hub_state})
  add_test(NAME ClanLinkWindowsHub.Stop COMMAND ${VESKAR_PYTHON3} ${_clt}/hub_control.py stop ${_cl_hub_state})
  set_tests_properties(ClanLinkWindowsHub.Start PROPERTIES FIXTURES_SETUP clan_hub TIMEOUT 60)
  set_tests_properties(ClanLinkWindowsHub.Stop PROPERTIES FIXTURES_CLEANUP clan_hub TIMEOUT 30)
  add_executable(clan_hub_link_tests ${_clt}/hub_link_win32_test.cpp tests/test_dirs.cpp)
  veskar_target_defaults(clan_hub_link_tests)
  veskar_test_program(clan_hub_link_tests)
  target_include_directories(clan_hub_link_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(clan_hub_link_tests PRIVATE veskar_clan_link mumble_sim GTest::gmock GTest::gtest_main
                                                    Threads::Threads)
  target_compile_definitions(clan_hub_link_tests PRIVATE "VESKAR_HUB_STATE_FILE=\"${_cl_hub_state_arg}\""
                                                         "VESKAR_PLUGIN_PATH=\"${_cl_plugin}\""
                                                         "VESKAR_CATALOG_DIR=\"${_cl_catalogs}\"")
  add_dependencies(clan_hub_link_tests VeskarPlugin)
  gtest_discover_tests(clan_hub_link_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED clan_hub RESOURCE_LOCK veskar_system_names)
endif()
