# Mumble's settings file: the reader and the rewriter that must keep everything but the added entry.
veskar_add_fuzzer(deploy_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/deploy_settings.cpp LIBS veskar_overlay_deploy)
