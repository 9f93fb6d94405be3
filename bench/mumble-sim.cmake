# Benchmarks of the plugin inside mumble-sim, through its real pipes: event-to-client latency (also on a
# busy 200-user server whose calls through the main thread cost what a real client's cost) and the
# state worker's CPU time per pass on a large server.
set(_bench_plugin "$<TARGET_FILE:VeskarPlugin>")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_bench_plugin "Z:$<TARGET_FILE:VeskarPlugin>")  # the Unix root as Wine maps it
endif()

foreach(bench event_to_client state_pass busy_channel)
  veskar_add_bench(${bench}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_${bench}.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_bench_support_${VESKAR_PLATFORM}.cpp
    LIBS mumble_sim)
  target_compile_definitions(bench_${bench} PRIVATE "VESKAR_PLUGIN_PATH=\"${_bench_plugin}\"")
  add_dependencies(bench_${bench} VeskarPlugin)
endforeach()
