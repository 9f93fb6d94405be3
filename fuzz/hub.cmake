# Hub fuzz targets: the overlay's WebSocket messages and the presence merge.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
veskar_add_fuzzer(hub_overlay_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_overlay_message.cpp LIBS veskar_hub_core)
veskar_add_fuzzer(hub_presence_merge SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_presence_merge.cpp LIBS veskar_hub_core)
