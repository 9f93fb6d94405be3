# The overlay window's figures: one frame with 50 people, the cost of unchanged views, memory.
if(WIN32)
  veskar_add_bench(ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_frame.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_memory.cpp
    LIBS veskar_overlay_ui_win32 psapi)
  target_include_directories(bench_ui PRIVATE ${PROJECT_SOURCE_DIR})
  # It draws with the Inter files, as the product does: the copy the overlay build keeps (reached through
  # Wine's drive for the host's root when cross-built), else the payload's folder beside the program.
  if(CMAKE_CROSSCOMPILING)
    set(bench_ui_fonts "Z:${CMAKE_BINARY_DIR}/ui-fonts")
  else()
    set(bench_ui_fonts "assets/fonts")
  endif()
  target_compile_definitions(bench_ui PRIVATE UI_FONTS_DIR=L"${bench_ui_fonts}")
  # The window tests' other program puts a topmost window of another process above the overlay.
  if(TARGET ui_other_process)
    add_dependencies(bench_ui ui_other_process)
  endif()
endif()
