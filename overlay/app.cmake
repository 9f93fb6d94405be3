# The overlay application's core, its platform services and the program "Veskar".
set(_ov "${CMAKE_CURRENT_SOURCE_DIR}")

# The portable core and the operating-system services it names in core/platform.h, one library:
# the core calls the services and the services need nothing else, so the window library and the tests
# link just this.
add_library(veskar_overlay_core STATIC
  ${_ov}/core/frontend.cpp
  ${_ov}/core/local_audio.cpp
  ${_ov}/core/logger.cpp
  ${_ov}/core/mumble_client.cpp
  ${_ov}/core/overlay_model.cpp
  ${_ov}/core/plugin_commands.cpp
  ${_ov}/core/plugin_reader.cpp
  ${_ov}/core/plugin_view.cpp
  ${_ov}/core/settings.cpp
  ${_ov}/core/talk_stats.cpp)
if(WIN32)
  target_sources(veskar_overlay_core PRIVATE ${_ov}/win32/pipes_win32.cpp ${_ov}/win32/system_win32.cpp)
  target_link_libraries(veskar_overlay_core PRIVATE advapi32 crypt32 shell32)
else()
  target_sources(veskar_overlay_core PRIVATE ${_ov}/posix/pipes_posix.cpp ${_ov}/posix/system_posix.cpp)
endif()
# Includes are spelled "core/plugin_view.h" from the overlay folder.
target_include_directories(veskar_overlay_core PUBLIC ${_ov})
target_link_libraries(veskar_overlay_core PUBLIC veskar_json veskar_common Threads::Threads)
veskar_target_defaults(veskar_overlay_core)

set(_ovt ${_ov}/tests)
veskar_add_gtest(overlay_core_tests
  SOURCES ${_ovt}/snapshot_test.cpp ${_ovt}/local_audio_test.cpp ${_ovt}/model_test.cpp
          ${_ovt}/talk_stats_test.cpp ${_ovt}/settings_test.cpp ${_ovt}/logger_test.cpp
          ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_core)
