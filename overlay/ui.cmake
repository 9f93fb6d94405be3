# The overlay window: portable layout and behaviour (ui/core, both platforms) and, on Windows, the Win32
# window with Direct2D and DirectWrite drawing (ui/win32). The program links veskar_overlay_ui.
add_library(veskar_overlay_ui_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/clan_tree_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/drawn_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/form_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/hotkey_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/music_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/music_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/paint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/settings_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/stacking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/stats_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/text_entry.cpp
)
# The window draws the core's rows and reads the core's settings; both spell includes from overlay/.
target_link_libraries(veskar_overlay_ui_core PUBLIC veskar_overlay_core veskar_overlay_music_core)
veskar_target_defaults(veskar_overlay_ui_core)

veskar_add_gtest(overlay_ui_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/clan_tree_panel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/drawn_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/hotkey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/music_panel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/placement_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/rows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/scene_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/settings_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/stacking_test.cpp
  LIBS veskar_overlay_ui_core)

# The fonts the window draws with, as the payload lays them out beside the program: the tests, demos
# and benchmarks of both platforms' windows (ui/x11.cmake, ui/wayland.cmake) load them from ui-fonts.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/ui-fonts)
foreach(face Regular Medium SemiBold Bold)
  if(EXISTS /usr/share/fonts/opentype/inter/Inter-${face}.otf)
    file(COPY /usr/share/fonts/opentype/inter/Inter-${face}.otf DESTINATION ${CMAKE_BINARY_DIR}/ui-fonts)
  endif()
endforeach()

if(WIN32)
  # The Win32 window, Direct2D canvas and window-order reader.
  add_library(veskar_overlay_ui_win32 STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ui/win32/d2d_canvas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/win32/overlay_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/win32/settings_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/win32/text_prompt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/win32/tray_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/win32/window_order_win32.cpp)
  target_link_libraries(veskar_overlay_ui_win32 PUBLIC veskar_overlay_ui_core d2d1 dwrite user32 gdi32 shell32 comdlg32)
  veskar_target_defaults(veskar_overlay_ui_win32)

  # The program's frontend (app/frontend_win32.cpp, in app.cmake) as the program runs it.
  veskar_add_gtest(overlay_ui_frontend_tests SERIAL TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ui/frontend_win32_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/test_dirs.cpp
    LIBS veskar_overlay_app)
  target_include_directories(overlay_ui_frontend_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

  # A stand-in for other programs: holds a hotkey or shows a topmost window, as told on its command line.
  add_executable(ui_other_process ${CMAKE_CURRENT_LIST_DIR}/tests/ui/other_process_win32.cpp)
  veskar_target_defaults(ui_other_process)
  target_link_libraries(ui_other_process PRIVATE user32)

  # Shows the overlay for a scripted view; scripts/screenshot.sh photographs it.
  add_executable(ui_demo WIN32 ${CMAKE_CURRENT_LIST_DIR}/tests/ui/demo_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ui/demo_view.cpp)
  veskar_target_defaults(ui_demo)
  target_link_libraries(ui_demo PRIVATE veskar_overlay_ui_win32)
  target_link_options(ui_demo PRIVATE -municode)

  veskar_add_gtest(overlay_ui_window_tests SERIAL TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ui/window_win32_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ui/demo_view.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/ui/translation_win32_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ui/every_text.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/ui/x11/demo_scene.cpp
    LIBS veskar_overlay_ui_win32)
  file(MAKE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/screenshots)
  target_compile_definitions(overlay_ui_window_tests PRIVATE
    UI_FONTS_DIR="${CMAKE_BINARY_DIR}/ui-fonts" UI_OTHER_PROCESS="$<TARGET_FILE:ui_other_process>"
    VESKAR_CATALOG_DIR="${CMAKE_CURRENT_LIST_DIR}/core/i18n/catalogs" UI_SCREENSHOT_DIR="${CMAKE_SOURCE_DIR}/build/screenshots")
  add_dependencies(overlay_ui_window_tests ui_other_process)
  # The settings window on the low screens of laptops (1366x768, 800x600) and at DPI 144 (1920x1080), each
  # on a Wine server and display of its own: it fits, scrolls, and no label is cut.
  add_test(NAME TranslationSettingsWindow.OnOtherScreens
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-screens.sh $<TARGET_FILE:overlay_ui_window_tests>
            "SettingsWindowFit.*:TranslationSettingsWindow.*" 1366x768@96 800x600@96 1920x1080@144)
  set_tests_properties(TranslationSettingsWindow.OnOtherScreens PROPERTIES TIMEOUT 600 RESOURCE_LOCK veskar_wine_screens)

  add_test(NAME overlay_ui.screenshots
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/screenshot.sh $<TARGET_FILE:ui_demo> ${CMAKE_BINARY_DIR}/ui-fonts)
  set_tests_properties(overlay_ui.screenshots PROPERTIES TIMEOUT 120 RESOURCE_LOCK veskar_system_names)
endif()

if(WIN32)
  # The canvas's text in every script, against the system's real text engine.
  veskar_add_gtest(overlay_ui_canvas_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ui/d2d_canvas_test.cpp
    LIBS veskar_overlay_ui_win32)
  file(MAKE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/screenshots)
  target_compile_definitions(overlay_ui_canvas_tests PRIVATE UI_FONTS_DIR="${CMAKE_BINARY_DIR}/ui-fonts"
    UI_SCREENSHOT_DIR="Z:${CMAKE_SOURCE_DIR}/build/screenshots")
endif()
