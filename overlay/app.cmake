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
  ${_ov}/core/mumble_client.cpp
  ${_ov}/core/overlay_model.cpp
  ${_ov}/core/plugin_commands.cpp
  ${_ov}/core/plugin_pipes.cpp
  ${_ov}/core/plugin_reader.cpp
  ${_ov}/core/plugin_view.cpp
  ${_ov}/core/settings.cpp
  ${_ov}/core/talk_stats.cpp)
if(WIN32)
  target_sources(veskar_overlay_core PRIVATE ${_ov}/win32/system_win32.cpp)
  target_link_libraries(veskar_overlay_core PRIVATE advapi32 crypt32 shell32)
else()
  target_sources(veskar_overlay_core PRIVATE ${_ov}/posix/system_posix.cpp)
endif()
# Includes are spelled "core/plugin_view.h" from the overlay folder.
target_include_directories(veskar_overlay_core PUBLIC ${_ov})
target_link_libraries(veskar_overlay_core PUBLIC veskar_json veskar_common Threads::Threads)
veskar_target_defaults(veskar_overlay_core)

# The program. On Windows a GUI-subsystem "Veskar.exe". The window library supplies the frontend
# (make_ui_frontend) when ui.cmake sets VESKAR_OVERLAY_UI_FRONTEND; otherwise the program runs its loop
# without a window.
add_executable(Veskar WIN32 ${_ov}/core/main.cpp)
target_link_libraries(Veskar PRIVATE veskar_overlay_core)
veskar_target_defaults(Veskar)
if(TARGET veskar_overlay_ui AND VESKAR_OVERLAY_UI_FRONTEND)
  target_link_libraries(Veskar PRIVATE veskar_overlay_ui)
  target_compile_definitions(Veskar PRIVATE VESKAR_HAVE_UI)
endif()
if(TARGET veskar_overlay_deploy)
  target_link_libraries(Veskar PRIVATE veskar_overlay_deploy)
  target_compile_definitions(Veskar PRIVATE VESKAR_HAVE_DEPLOY)
endif()

set(_ovt ${_ov}/tests)
veskar_add_gtest(overlay_core_tests
  SOURCES ${_ovt}/snapshot_test.cpp ${_ovt}/local_audio_test.cpp ${_ovt}/model_test.cpp
          ${_ovt}/talk_stats_test.cpp ${_ovt}/settings_test.cpp ${_ovt}/logger_test.cpp ${_ovt}/commands_test.cpp
          ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_core)

# The reader against the plugin's own pipe server end, driven by the test.
set(_ov_serial)
if(WIN32)
  set(_ov_serial SERIAL)  # the named pipes are machine-wide
endif()
if(TARGET veskar_plugin_core)
  veskar_add_gtest(overlay_pipe_tests ${_ov_serial} TIMEOUT 120
    SOURCES ${_ovt}/reader_peer_test.cpp ${_ovt}/test_dirs.cpp
    LIBS veskar_overlay_core veskar_plugin_core)
endif()

# The application against the real plugin inside mumble-sim.
if(TARGET VeskarPlugin AND TARGET mumble_sim)
  set(_ov_plugin "$<TARGET_FILE:VeskarPlugin>")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(_ov_plugin "Z:$<TARGET_FILE:VeskarPlugin>")  # Wine reaches the Unix root through drive Z:
  endif()
  veskar_add_gtest(overlay_plugin_tests ${_ov_serial} TIMEOUT 120
    SOURCES ${_ovt}/plugin_link_test.cpp ${_ovt}/test_dirs.cpp
    LIBS veskar_overlay_core mumble_sim)
  target_compile_definitions(overlay_plugin_tests PRIVATE "VESKAR_PLUGIN_PATH=\"${_ov_plugin}\"")
  add_dependencies(overlay_plugin_tests VeskarPlugin)
endif()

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
