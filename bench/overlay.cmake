# Overlay benchmarks: one 1,000-user snapshot parsed and applied; the reader and the preferences at ten
# snapshots a second with 100 users (CPU share and memory of the process).
veskar_add_bench(overlay_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_snapshot.cpp LIBS veskar_overlay_core)
veskar_add_bench(overlay_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_reader.cpp
                 LIBS veskar_overlay_core veskar_plugin_core)
if(WIN32)
  target_link_libraries(bench_overlay_reader PRIVATE psapi)
endif()

# The shared music: two players in step for five minutes, their sync error and CPU (Linux).
if(NOT WIN32)
  veskar_add_bench(music_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/music_sync.cpp LIBS veskar_overlay_music)
  target_compile_definitions(bench_music_sync PRIVATE
    VESKAR_TRACK_SERVER="${PROJECT_SOURCE_DIR}/overlay/tests/music/track_server.py")
endif()
