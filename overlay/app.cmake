# The overlay application's core, its platform services and the program "Veskar".
set(_ov "${CMAKE_CURRENT_SOURCE_DIR}")

# The portable core and the operating-system services it names in core/platform.h, one library:
# the core calls the services and the services need nothing else, so the window library and the tests
# link just this.
add_library(veskar_overlay_core STATIC
  ${_ov}/core/application.cpp
  ${_ov}/core/frontend.cpp
  ${_ov}/core/handover.cpp
  ${_ov}/core/launcher_watch.cpp
  ${_ov}/core/local_audio.cpp
  ${_ov}/core/logger.cpp
  ${_ov}/core/move_notices.cpp
  ${_ov}/core/plugin_commands.cpp
  ${_ov}/core/plugin_pipes.cpp
  ${_ov}/core/plugin_reader.cpp
  ${_ov}/core/plugin_view.cpp
  ${_ov}/core/rows.cpp
  ${_ov}/core/settings.cpp
  ${_ov}/core/settings_table.cpp
  ${_ov}/core/shared_view.cpp
  ${_ov}/core/talk_stats.cpp)
if(WIN32)
  target_sources(veskar_overlay_core PRIVATE ${_ov}/win32/system_win32.cpp)
  target_link_libraries(veskar_overlay_core PRIVATE advapi32 crypt32 shell32)
else()
  target_sources(veskar_overlay_core PRIVATE ${_ov}/posix/system_posix.cpp)
endif()
# The overlay's one include root is its folder: "core/plugin_view.h", "ui/core/scene.h", "app/...".
target_include_directories(veskar_overlay_core PUBLIC ${_ov})
target_link_libraries(veskar_overlay_core PUBLIC veskar_json veskar_common veskar_i18n veskar_overlay_music_core
                                                 Threads::Threads)
veskar_target_defaults(veskar_overlay_core)

# The composition root: the frontend of the platform (the window on Windows, the headless loop until the
# Linux window comes) and the program's start-up. On Windows a GUI-subsystem "Veskar.exe".
add_library(veskar_overlay_app STATIC ${_ov}/app/frontend_${VESKAR_PLATFORM}.cpp ${_ov}/app/window_feed.cpp)
target_link_libraries(veskar_overlay_app PUBLIC veskar_overlay_core)
if(WIN32)
  target_link_libraries(veskar_overlay_app PUBLIC veskar_overlay_ui_win32 shell32)
elseif(UNIX AND NOT APPLE)
  target_link_libraries(veskar_overlay_app PUBLIC veskar_overlay_ui_wayland)  # ui/wayland.cmake, after this file
endif()
veskar_target_defaults(veskar_overlay_app)
add_executable(Veskar WIN32 ${_ov}/app/main.cpp)
target_link_libraries(Veskar PRIVATE veskar_overlay_app veskar_overlay_deploy veskar_update veskar_overlay_music)
veskar_target_defaults(Veskar)

set(_ovt ${_ov}/tests)
veskar_add_gtest(overlay_core_tests
  SOURCES ${_ovt}/snapshot_test.cpp ${_ovt}/local_audio_test.cpp ${_ovt}/application_test.cpp
          ${_ovt}/settings_table_test.cpp ${_ovt}/talk_stats_test.cpp ${_ovt}/settings_test.cpp ${_ovt}/logger_test.cpp ${_ovt}/commands_test.cpp
          ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_core)
set(_ov_catalogs "${_ov}/core/i18n/catalogs")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_ov_catalogs "Z:${_ov_catalogs}")
endif()
target_compile_definitions(overlay_core_tests PRIVATE "VESKAR_CATALOG_DIR=\"${_ov_catalogs}\"")

# The reader against the plugin's own pipe server end, driven by the test.
set(_ov_serial)
if(WIN32)
  set(_ov_serial SERIAL)  # the named pipes are machine-wide
endif()
veskar_add_gtest(overlay_pipe_tests ${_ov_serial} TIMEOUT 120
  SOURCES ${_ovt}/reader_peer_test.cpp ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_core veskar_plugin_core)

# The application against the real plugin inside mumble-sim.
set(_ov_plugin "$<TARGET_FILE:VeskarPlugin>")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_ov_plugin "Z:$<TARGET_FILE:VeskarPlugin>")  # Wine reaches the Unix root through drive Z:
endif()
veskar_add_gtest(overlay_plugin_tests ${_ov_serial} TIMEOUT 120
  SOURCES ${_ovt}/plugin_link_test.cpp ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_core mumble_sim)
target_compile_definitions(overlay_plugin_tests PRIVATE "VESKAR_PLUGIN_PATH=\"${_ov_plugin}\"")
add_dependencies(overlay_plugin_tests VeskarPlugin)

# The program and the platform services, with a stand-in launcher process.
add_executable(overlay_test_sleeper ${_ovt}/sleeper.cpp)
veskar_target_defaults(overlay_test_sleeper)
set(_ov_prog "$<TARGET_FILE:Veskar>")
set(_ov_sleeper "$<TARGET_FILE:overlay_test_sleeper>")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_ov_prog "Z:$<TARGET_FILE:Veskar>")
  set(_ov_sleeper "Z:$<TARGET_FILE:overlay_test_sleeper>")
endif()
veskar_add_gtest(overlay_process_tests ${_ov_serial} TIMEOUT 120
  SOURCES ${_ovt}/program_test.cpp ${_ovt}/services_test.cpp ${_ovt}/child_process_${VESKAR_PLATFORM}.cpp
          ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_core)
target_compile_definitions(overlay_process_tests PRIVATE "VESKAR_PROGRAM=\"${_ov_prog}\""
                                                         "VESKAR_SLEEPER=\"${_ov_sleeper}\"")
add_dependencies(overlay_process_tests Veskar overlay_test_sleeper)

# The Linux program with its window on a virtual display of the test's own, beside mumble-sim and the
# plugin, and without a display (the targets come from ui/x11.cmake, included after this file).
if(UNIX AND NOT APPLE)
  veskar_add_gtest(overlay_linux_program_tests TIMEOUT 120
    SOURCES ${_ovt}/app/linux_program_test.cpp ${_ovt}/child_process_posix.cpp ${_ovt}/test_dirs.cpp
            ${_ovt}/ui/x11/x_server.cpp ${_ovt}/ui/x11/library_sanitizers.cpp ${_ovt}/app/clan_form_linux_test.cpp
            ${_ovt}/app/program_fixture.cpp
    LIBS veskar_overlay_core veskar_overlay_ui_x11 veskar_hub_test_support)
  target_include_directories(overlay_linux_program_tests PRIVATE ${_ovt} ${_ovt}/ui/x11)
  target_compile_definitions(overlay_linux_program_tests PRIVATE
    "VESKAR_PROGRAM=\"$<TARGET_FILE:Veskar>\"" "VESKAR_PLUGIN_PATH=\"$<TARGET_FILE:VeskarPlugin>\""
    "MUMBLE_SIM=\"$<TARGET_FILE:mumble-sim>\"" SCREENSHOT_DIR="${CMAKE_SOURCE_DIR}/build/screenshots")
  # The settings form's Clan section links against a real hub (ClanLinkLinuxForm).
  add_dependencies(overlay_linux_program_tests Veskar VeskarPlugin mumble-sim veskar-hub)
endif()
