# The clan link: the CPU it adds to the overlay's process (idle, and the channel changing each second)
# and a push's time from the hub to the plugin's mute request, with a real hub, the real plugin inside
# mumble-sim and the application's real link. Linux starts its own hub; under Wine the bench runs
# against the one make bench starts (hub_control.py, VESKAR_BENCH_HUB_STATE).
set(_bench_clan_plugin "$<TARGET_FILE:VeskarPlugin>")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_bench_clan_plugin "Z:$<TARGET_FILE:VeskarPlugin>")
endif()
set(_bench_clan_libs veskar_clan_link mumble_sim)
if(NOT WIN32)
  list(APPEND _bench_clan_libs veskar_hub_test_support)
endif()
veskar_add_bench(clan_link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clan_link.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_bench_support_${VESKAR_PLATFORM}.cpp
  LIBS ${_bench_clan_libs})
target_compile_definitions(bench_clan_link PRIVATE "VESKAR_PLUGIN_PATH=\"${_bench_clan_plugin}\"")
add_dependencies(bench_clan_link VeskarPlugin)
if(NOT WIN32)
  add_dependencies(bench_clan_link veskar-hub)
endif()
