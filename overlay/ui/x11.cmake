# The overlay window on Linux: the cairo and pango canvas and the X11 window (ui/x11) behind the portable
# surface interface, the tray as a StatusNotifierItem, the Linux demo program, and their tests under a
# virtual display and a session bus of their own.
get_filename_component(VESKAR_OVERLAY_DIR "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESKAR_X11 REQUIRED IMPORTED_TARGET
  x11 x11-xcb xcb xfixes xrandr xext cairo pangocairo pangoft2 fontconfig gio-2.0)

add_library(veskar_overlay_ui_x11 STATIC
  ${VESKAR_OVERLAY_DIR}/ui/x11/cairo_canvas.cpp
  ${VESKAR_OVERLAY_DIR}/ui/x11/sni_tray.cpp
  ${VESKAR_OVERLAY_DIR}/ui/x11/x11_keys.cpp
  ${VESKAR_OVERLAY_DIR}/ui/x11/x11_window.cpp)
target_link_libraries(veskar_overlay_ui_x11 PUBLIC veskar_overlay_ui_core PkgConfig::VESKAR_X11)
veskar_target_defaults(veskar_overlay_ui_x11)

set(VESKAR_X11_TESTS ${VESKAR_OVERLAY_DIR}/tests/ui/x11)
add_library(veskar_ui_x11_demo_scene STATIC ${VESKAR_X11_TESTS}/demo_scene.cpp ${VESKAR_OVERLAY_DIR}/tests/ui/demo_view.cpp)
target_link_libraries(veskar_ui_x11_demo_scene PUBLIC veskar_overlay_ui_core veskar_overlay_core)
veskar_target_defaults(veskar_ui_x11_demo_scene)

# Shows the overlay for a scripted view on $DISPLAY, for screenshots: "ui_demo_x11 <fonts> <mode> <ms>".
add_executable(ui_demo_x11 ${VESKAR_X11_TESTS}/demo_x11.cpp)
veskar_target_defaults(ui_demo_x11)
target_link_libraries(ui_demo_x11 PRIVATE veskar_overlay_ui_x11 veskar_ui_x11_demo_scene)

# Another X client for the window tests: a window beneath that reports clicks, a fullscreen window, a
# holder of a key grab.
add_executable(x11_other_client ${VESKAR_X11_TESTS}/other_client_x11.cpp)
veskar_target_defaults(x11_other_client)
target_link_libraries(x11_other_client PRIVATE PkgConfig::VESKAR_X11)

veskar_add_gtest(overlay_ui_x11_tests TIMEOUT 180
  SOURCES ${VESKAR_X11_TESTS}/cairo_canvas_test.cpp ${VESKAR_X11_TESTS}/readme_shots_test.cpp ${VESKAR_X11_TESTS}/x11_window_test.cpp
          ${VESKAR_X11_TESTS}/translation_fit_test.cpp ${VESKAR_OVERLAY_DIR}/tests/ui/every_text.cpp
          ${VESKAR_X11_TESTS}/sni_tray_test.cpp ${VESKAR_X11_TESTS}/x_server.cpp
          ${VESKAR_X11_TESTS}/library_sanitizers.cpp
  LIBS veskar_overlay_ui_x11 veskar_ui_x11_demo_scene)
target_compile_definitions(overlay_ui_x11_tests PRIVATE
  UI_FONTS_DIR="${CMAKE_BINARY_DIR}/ui-fonts" X11_OTHER_CLIENT="$<TARGET_FILE:x11_other_client>"
  UI_DEMO_X11="$<TARGET_FILE:ui_demo_x11>" SCREENSHOT_DIR="${CMAKE_SOURCE_DIR}/build/screenshots"
  VESKAR_CATALOG_DIR="${VESKAR_OVERLAY_DIR}/core/i18n/catalogs")
add_dependencies(overlay_ui_x11_tests x11_other_client ui_demo_x11)

# make bench: the window's figures (scripts/bench.sh runs every bench_* program on its virtual display).
veskar_add_bench(ui_x11 SOURCES ${PROJECT_SOURCE_DIR}/bench/ui_frame_x11.cpp LIBS veskar_overlay_ui_x11 veskar_overlay_core)
target_compile_definitions(bench_ui_x11 PRIVATE UI_FONTS_DIR="${CMAKE_BINARY_DIR}/ui-fonts")
