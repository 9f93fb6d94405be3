# Plugin fuzz targets: the command pipe's messages and the snapshot's string quoting.
veskar_add_fuzzer(command_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_command_message.cpp
                  LIBS veskar_plugin_core)
veskar_add_fuzzer(snapshot_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_snapshot_text.cpp
                  LIBS veskar_plugin_core veskar_json)
# The plugin's snapshot of a random state through the overlay's reader: the view must equal the state.
veskar_add_fuzzer(snapshot_to_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_snapshot_to_view.cpp
                  LIBS veskar_plugin_core veskar_overlay_core)
