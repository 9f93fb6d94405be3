# Warm-start unpack time against the decode-plus-checksum floor, and peak memory, for 1 MB and 100 MB
# of attached data. Each measurement runs in a fresh process of the bench program itself.
veskar_add_bench(launcher
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/launcher_unpack.cpp ${CMAKE_CURRENT_SOURCE_DIR}/launcher_spawn_${VESKAR_PLATFORM}.cpp
  LIBS veskar_launcher_core)
if(WIN32)
  target_link_libraries(bench_launcher PRIVATE psapi)
endif()
