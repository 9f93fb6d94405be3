# The shared music queue's player: the portable timeline, clock and volume logic, and the platform's
# media framework behind MusicPlayer (GStreamer on Linux, Media Foundation and WASAPI on Windows).
# The portable part stands alone: the window's music panel uses the volume without the media framework.
add_library(veskar_overlay_music_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/core/music/clan_music.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/music/hub_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/music/music_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/music/music_volume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/music/track_sync.cpp)
target_include_directories(veskar_overlay_music_core PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(veskar_overlay_music_core PUBLIC veskar_common veskar_json Threads::Threads)
veskar_target_defaults(veskar_overlay_music_core)

add_library(veskar_overlay_music STATIC)  # the platform's player, below
target_link_libraries(veskar_overlay_music PUBLIC veskar_overlay_music_core)
veskar_target_defaults(veskar_overlay_music)

veskar_add_gtest(overlay_music_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_sync_test.cpp
  LIBS veskar_overlay_music_core)

if(WIN32)
  target_sources(veskar_overlay_music PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/win32/music/mf_player.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/music/track_fetch_win32.cpp)
  target_link_libraries(veskar_overlay_music PRIVATE mfreadwrite mfplat mfuuid winhttp shlwapi ole32 uuid ksuser)

  # Real playback under Wine: a wrapper starts a PulseAudio server with a null sink (Wine's audio
  # reaches it through winepulse), the track server and a recorder of the sink's monitor, then runs the
  # Windows test program, which reads the recording to measure what was heard.
  add_executable(overlay_music_playback_win32_tests ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_playback_win32_test.cpp)
  veskar_target_defaults(overlay_music_playback_win32_tests)
  veskar_test_code(overlay_music_playback_win32_tests)
  target_link_libraries(overlay_music_playback_win32_tests PRIVATE veskar_overlay_music GTest::gtest_main Threads::Threads)
  add_test(NAME MusicPlaybackWin32
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_playback_win32.sh
            ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:overlay_music_playback_win32_tests>
            ${CMAKE_CURRENT_LIST_DIR}/tests/music/track_server.py)
  set_tests_properties(MusicPlaybackWin32 PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VESKAR_GST REQUIRED IMPORTED_TARGET gstreamer-1.0)
  target_sources(veskar_overlay_music PRIVATE ${CMAKE_CURRENT_LIST_DIR}/posix/music/gst_player.cpp)
  target_link_libraries(veskar_overlay_music PRIVATE PkgConfig::VESKAR_GST)

  # Real playback: a PulseAudio server with a null sink and a track server, both started by the test.
  veskar_add_gtest(overlay_music_playback_tests ALONE TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_playback_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_session_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/music/media_sanitizers.cpp
    LIBS veskar_overlay_music)
  target_compile_definitions(overlay_music_playback_tests PRIVATE
    TRACK_SERVER="${CMAKE_CURRENT_LIST_DIR}/tests/music/track_server.py")

  # The program's wiring: the application with its clan link and this player against a real
  # veskar-hub, the real plugin inside mumble-sim, on the same null sink.
  veskar_add_gtest(overlay_music_program_tests ALONE TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_program_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/music/media_sanitizers.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/test_dirs.cpp
    LIBS veskar_overlay_music veskar_clan_link veskar_overlay_ui_core veskar_hub_test_support mumble_sim)
  target_include_directories(overlay_music_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_compile_definitions(overlay_music_program_tests PRIVATE
    TRACK_SERVER="${CMAKE_CURRENT_LIST_DIR}/tests/music/track_server.py"
    "VESKAR_PLUGIN_PATH=\"$<TARGET_FILE:VeskarPlugin>\"")
  add_dependencies(overlay_music_program_tests VeskarPlugin veskar-hub)
endif()
