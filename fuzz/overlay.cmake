# Overlay fuzz targets: the snapshot reader, and the loaders of the settings and statistics files.
veskar_add_fuzzer(overlay_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_snapshot.cpp LIBS veskar_overlay_core)
veskar_add_fuzzer(overlay_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_settings.cpp LIBS veskar_overlay_core)
veskar_add_fuzzer(overlay_talk_stats SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_talk_stats.cpp LIBS veskar_overlay_core)
