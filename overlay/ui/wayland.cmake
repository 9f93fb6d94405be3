# The overlay on Wayland compositors with the layer shell (ui/wayland), the choice between it and the X11
# window, and their tests under a headless compositor of their own. The protocol code comes from
# wayland-scanner: the layer shell's text is kept in the tree (no Debian package ships it), the rest comes
# from wayland-protocols.
get_filename_component(VESKAR_OVERLAY_DIR "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
pkg_check_modules(VESKAR_WAYLAND REQUIRED IMPORTED_TARGET wayland-client wayland-cursor)
pkg_get_variable(VESKAR_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
find_program(VESKAR_WAYLAND_SCANNER wayland-scanner REQUIRED)
if(NOT VESKAR_WAYLAND_PROTOCOLS)
  message(FATAL_ERROR "wayland-protocols is missing (apt-get install wayland-protocols)")
endif()

set(VESKAR_WAYLAND_GEN ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${VESKAR_WAYLAND_GEN})
# veskar_wayland_protocol(<xml> <out-var>): the client header and glue code of one protocol file.
function(veskar_wayland_protocol xml out)
  get_filename_component(base ${xml} NAME_WE)
  add_custom_command(OUTPUT ${VESKAR_WAYLAND_GEN}/${base}-client-protocol.h ${VESKAR_WAYLAND_GEN}/${base}-protocol.c
    COMMAND ${VESKAR_WAYLAND_SCANNER} client-header ${xml} ${VESKAR_WAYLAND_GEN}/${base}-client-protocol.h
    COMMAND ${VESKAR_WAYLAND_SCANNER} private-code ${xml} ${VESKAR_WAYLAND_GEN}/${base}-protocol.c
    DEPENDS ${xml} VERBATIM)
  set(${out} ${${out}} ${VESKAR_WAYLAND_GEN}/${base}-client-protocol.h ${VESKAR_WAYLAND_GEN}/${base}-protocol.c PARENT_SCOPE)
endfunction()

set(VESKAR_WAYLAND_SOURCES)
veskar_wayland_protocol(${VESKAR_OVERLAY_DIR}/ui/wayland/protocol/wlr-layer-shell-unstable-v1.xml VESKAR_WAYLAND_SOURCES)
# The layer shell's popups name xdg_popup, so its interface must be linked in too.
veskar_wayland_protocol(${VESKAR_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml VESKAR_WAYLAND_SOURCES)
veskar_wayland_protocol(${VESKAR_WAYLAND_PROTOCOLS}/stable/viewporter/viewporter.xml VESKAR_WAYLAND_SOURCES)
veskar_wayland_protocol(${VESKAR_WAYLAND_PROTOCOLS}/staging/fractional-scale/fractional-scale-v1.xml VESKAR_WAYLAND_SOURCES)
veskar_wayland_protocol(${VESKAR_WAYLAND_PROTOCOLS}/unstable/xdg-output/xdg-output-unstable-v1.xml VESKAR_WAYLAND_SOURCES)

add_library(veskar_wayland_protocols STATIC ${VESKAR_WAYLAND_SOURCES})
target_include_directories(veskar_wayland_protocols PUBLIC ${VESKAR_WAYLAND_GEN})
target_link_libraries(veskar_wayland_protocols PUBLIC PkgConfig::VESKAR_WAYLAND)

add_library(veskar_overlay_ui_wayland STATIC
  ${VESKAR_OVERLAY_DIR}/ui/wayland/wayland_surface.cpp
  ${VESKAR_OVERLAY_DIR}/ui/wayland/linux_surface.cpp)
target_link_libraries(veskar_overlay_ui_wayland PUBLIC veskar_overlay_ui_x11 PRIVATE veskar_wayland_protocols)
veskar_target_defaults(veskar_overlay_ui_wayland)

set(VESKAR_WAYLAND_TESTS ${VESKAR_OVERLAY_DIR}/tests/ui/wayland)
set(VESKAR_WAYLAND_TEST_PROTOCOLS)
veskar_wayland_protocol(${VESKAR_WAYLAND_TESTS}/wlr-virtual-pointer-unstable-v1.xml VESKAR_WAYLAND_TEST_PROTOCOLS)
add_library(veskar_wayland_test_protocols STATIC ${VESKAR_WAYLAND_TEST_PROTOCOLS})
target_include_directories(veskar_wayland_test_protocols PUBLIC ${VESKAR_WAYLAND_GEN})
target_link_libraries(veskar_wayland_test_protocols PUBLIC veskar_wayland_protocols)

# Another Wayland client for the tests: an opaque layer surface over the whole output that reports clicks.
add_executable(wayland_other_client ${VESKAR_WAYLAND_TESTS}/other_client_wayland.cpp)
veskar_target_defaults(wayland_other_client)
target_link_libraries(wayland_other_client PRIVATE veskar_wayland_protocols)

veskar_add_gtest(overlay_ui_wayland_tests TIMEOUT 180
  SOURCES ${VESKAR_WAYLAND_TESTS}/wayland_surface_test.cpp ${VESKAR_WAYLAND_TESTS}/sway.cpp
          ${VESKAR_OVERLAY_DIR}/tests/ui/x11/x_server.cpp ${VESKAR_OVERLAY_DIR}/tests/ui/x11/library_sanitizers.cpp
  LIBS veskar_overlay_ui_wayland veskar_wayland_test_protocols)
target_compile_definitions(overlay_ui_wayland_tests PRIVATE
  UI_FONTS_DIR="${CMAKE_BINARY_DIR}/ui-fonts" WAYLAND_OTHER_CLIENT="$<TARGET_FILE:wayland_other_client>"
  SCREENSHOT_DIR="${CMAKE_SOURCE_DIR}/build/screenshots")
add_dependencies(overlay_ui_wayland_tests wayland_other_client)

# make bench: the layer-shell surface's figures, under a headless compositor the program starts itself.
veskar_add_bench(ui_wayland SOURCES ${PROJECT_SOURCE_DIR}/bench/ui_frame_wayland.cpp ${VESKAR_WAYLAND_TESTS}/sway.cpp
                 ${VESKAR_OVERLAY_DIR}/tests/ui/x11/x_server.cpp LIBS veskar_overlay_ui_wayland veskar_overlay_core)
target_compile_definitions(bench_ui_wayland PRIVATE UI_FONTS_DIR="${CMAKE_BINARY_DIR}/ui-fonts"
  SCREENSHOT_DIR="${CMAKE_SOURCE_DIR}/build/screenshots")
