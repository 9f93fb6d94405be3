# Plugin fuzz targets: the command pipe's messages and the snapshot's string quoting.
veskar_add_fuzzer(command_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_command_message.cpp
                  LIBS veskar_plugin_core)
veskar_add_fuzzer(snapshot_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_snapshot_text.cpp
                  LIBS veskar_plugin_core veskar_json)
