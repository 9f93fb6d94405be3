# The overlay window: portable layout and behaviour (ui/core, both platforms) and, on Windows, the Win32
# window with Direct2D and DirectWrite drawing (ui/win32). The program links veskar_overlay_ui.
add_library(veskar_overlay_ui_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/hotkey_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/core/stacking.cpp
)
target_include_directories(veskar_overlay_ui_core PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(veskar_overlay_ui_core PUBLIC veskar_json veskar_common)
veskar_target_defaults(veskar_overlay_ui_core)

add_library(veskar_overlay_ui INTERFACE)
target_link_libraries(veskar_overlay_ui INTERFACE veskar_overlay_ui_core)

veskar_add_gtest(overlay_ui_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/hotkey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/placement_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/rows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ui/stacking_test.cpp
  LIBS veskar_overlay_ui_core)
