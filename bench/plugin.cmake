# Plugin benchmarks: snapshot building on large servers and the received-audio gain loop.
veskar_add_bench(snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_snapshot.cpp LIBS veskar_plugin_core)
veskar_add_bench(audio_gain SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_audio_gain.cpp LIBS veskar_plugin_core)
