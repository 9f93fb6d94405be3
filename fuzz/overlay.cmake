# Overlay fuzz targets: the snapshot reader, and the loaders of the settings and statistics files.
veskar_add_fuzzer(overlay_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_snapshot.cpp LIBS veskar_overlay_core)
# The settings run starts from seeds nested just past and far past the depth limit, and may grow inputs
# to a megabyte, so that the deep files (refused, set aside) are among what it tries every time.
set(_settings_seeds ${CMAKE_CURRENT_BINARY_DIR}/overlay_settings_seeds)
file(MAKE_DIRECTORY ${_settings_seeds})
foreach(depth 511 513 100000)
  string(REPEAT "[" ${depth} _open)
  string(REPEAT "]" ${depth} _close)
  file(WRITE ${_settings_seeds}/nested-${depth}.json "{\"priority\": ${_open}${_close}}")
endforeach()
file(WRITE ${_settings_seeds}/plain.json "{\"font_size\": 20, \"nicknames\": {\"h1\": \"Al\"}}")
veskar_add_fuzzer(overlay_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_settings.cpp LIBS veskar_overlay_core
                  ARGS -max_len=1048576 ${_settings_seeds})
veskar_add_fuzzer(overlay_talk_stats SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_talk_stats.cpp LIBS veskar_overlay_core)
