# The shared music queue's player: the portable timeline, clock and volume logic, and the platform's
# media framework behind MusicPlayer (GStreamer on Linux).
add_library(veskar_overlay_music STATIC
  ${CMAKE_CURRENT_LIST_DIR}/core/music/hub_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/music/music_volume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/music/track_sync.cpp)
target_include_directories(veskar_overlay_music PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(veskar_overlay_music PUBLIC veskar_common Threads::Threads)
veskar_target_defaults(veskar_overlay_music)

veskar_add_gtest(overlay_music_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_sync_test.cpp
  LIBS veskar_overlay_music)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VESKAR_GST REQUIRED IMPORTED_TARGET gstreamer-1.0)
  target_sources(veskar_overlay_music PRIVATE ${CMAKE_CURRENT_LIST_DIR}/posix/music/gst_player.cpp)
  target_link_libraries(veskar_overlay_music PRIVATE PkgConfig::VESKAR_GST)

  # Real playback: a PulseAudio server with a null sink and a track server, both started by the test.
  veskar_add_gtest(overlay_music_playback_tests TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/music/music_playback_test.cpp
    LIBS veskar_overlay_music)
  target_compile_definitions(overlay_music_playback_tests PRIVATE
    TRACK_SERVER="${CMAKE_CURRENT_LIST_DIR}/tests/music/track_server.py")
endif()
