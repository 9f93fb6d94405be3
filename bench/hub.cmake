# The clan service under simulated overlays on loopback: connections held (memory, idle CPU), report
# to web page latency, and a push to a thousand overlays; on one instance over SQLite, then on two
# over PostgreSQL.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
veskar_add_bench(hub SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_overlays.cpp LIBS veskar_hub_test_support)
target_compile_definitions(bench_hub PRIVATE
  "HUB_PG_CLUSTER_SCRIPT=\"${PROJECT_SOURCE_DIR}/hub/tests/postgres_cluster.sh\"")
add_dependencies(bench_hub veskar-hub)

# One channel's track served to 500 overlays at once from one instance (CPU and memory).
veskar_add_bench(hub_music SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_music.cpp LIBS veskar_hub_test_support)
add_dependencies(bench_hub_music veskar-hub)
