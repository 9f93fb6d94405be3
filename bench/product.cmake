# The installed product's start: cold (nothing unpacked) and warm (everything unpacked and unchanged)
# until the overlay window shows, beside the unpack floor of the same payload. Windows only: it runs
# the real installer and the overlay's window.
if(WIN32)
  veskar_add_bench(product SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/product_start_win32.cpp LIBS veskar_launcher_core)
  target_link_libraries(bench_product PRIVATE user32)
  target_link_options(bench_product PRIVATE -municode)
  set(_bp_setup "${CMAKE_BINARY_DIR}/bin/VeskarInstaller.exe")
  set(_bp_payload "${VESKAR_LAUNCHER_PAYLOAD}")
  if(CMAKE_CROSSCOMPILING)
    set(_bp_setup "Z:${_bp_setup}")
    set(_bp_payload "Z:${_bp_payload}")
  endif()
  target_compile_definitions(bench_product PRIVATE "VESKAR_SETUP=L\"${_bp_setup}\""
                                                   "VESKAR_LAUNCHER_PAYLOAD=L\"${_bp_payload}\"")
  add_dependencies(bench_product installer)
endif()
