# Overlay fuzz targets: the snapshot reader, and the loaders of the settings and statistics files.
veskar_add_fuzzer(overlay_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_snapshot.cpp LIBS veskar_overlay_core)
# The settings run starts from seeds nested just past and far past the depth limit, and may grow inputs
# to a megabyte, so that the deep files (refused, set aside) are among what it tries every time.
# The seeds are named with -seed_inputs, so that the run writes no corpus folder that grows run by run.
set(_settings_seeds ${CMAKE_CURRENT_BINARY_DIR}/overlay_settings_seeds)
file(MAKE_DIRECTORY ${_settings_seeds})
set(_seed_files)
foreach(depth 511 513 100000)
  string(REPEAT "[" ${depth} _open)
  string(REPEAT "]" ${depth} _close)
  file(WRITE ${_settings_seeds}/nested-${depth}.json "{\"priority\": ${_open}${_close}}")
  list(APPEND _seed_files ${_settings_seeds}/nested-${depth}.json)
endforeach()
file(WRITE ${_settings_seeds}/plain.json "{\"font_size\": 20, \"nicknames\": {\"h1\": \"Al\"}}")
list(APPEND _seed_files ${_settings_seeds}/plain.json)
list(JOIN _seed_files "," _seed_list)
veskar_add_fuzzer(overlay_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_settings.cpp LIBS veskar_overlay_core
                  ARGS -max_len=1048576 -seed_inputs=${_seed_list})
veskar_add_fuzzer(overlay_talk_stats SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_talk_stats.cpp LIBS veskar_overlay_core)
