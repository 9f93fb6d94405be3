# The overlay window's figures: one frame with 50 people, the cost of unchanged views, private memory.
if(WIN32)
  veskar_add_bench(ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_frame.cpp LIBS veskar_overlay_ui_win32 psapi)
endif()
