# The launcher's archive walk over outside bytes: as a decoded archive, and behind the magic as a frame.
veskar_add_fuzzer(launcher_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/launcher_archive.cpp LIBS veskar_launcher_core)
