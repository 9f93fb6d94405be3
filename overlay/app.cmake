# The overlay application's core, its platform services and the program "Veskar".
set(_ov "${CMAKE_CURRENT_SOURCE_DIR}")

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
# Includes are spelled "core/plugin_view.h" from the overlay folder.
target_include_directories(veskar_overlay_core PUBLIC ${_ov})
target_link_libraries(veskar_overlay_core PUBLIC veskar_json Threads::Threads)
veskar_target_defaults(veskar_overlay_core)

# The operating-system services the core names in core/platform.h.
if(WIN32 AND EXISTS ${_ov}/win32/system_win32.cpp)
  add_library(veskar_overlay_platform STATIC
    ${_ov}/win32/pipes_win32.cpp
    ${_ov}/win32/system_win32.cpp)
  target_link_libraries(veskar_overlay_platform PUBLIC veskar_overlay_core veskar_common PRIVATE advapi32 crypt32 shell32)
elseif(NOT WIN32)
  add_library(veskar_overlay_platform STATIC
    ${_ov}/posix/pipes_posix.cpp
    ${_ov}/posix/system_posix.cpp)
  target_link_libraries(veskar_overlay_platform PUBLIC veskar_overlay_core veskar_common)
endif()
if(TARGET veskar_overlay_platform)
  veskar_target_defaults(veskar_overlay_platform)
endif()

set(_ovt ${_ov}/tests)
if(TARGET veskar_overlay_platform AND EXISTS ${_ovt}/snapshot_test.cpp)
veskar_add_gtest(overlay_core_tests
  SOURCES ${_ovt}/snapshot_test.cpp ${_ovt}/local_audio_test.cpp ${_ovt}/model_test.cpp
          ${_ovt}/talk_stats_test.cpp ${_ovt}/settings_test.cpp ${_ovt}/logger_test.cpp
          ${_ovt}/test_dirs.cpp
  LIBS veskar_overlay_platform)
endif()
