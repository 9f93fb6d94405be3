# Cross toolchain: 64-bit Windows programs built on Debian with mingw-w64 (posix thread model).
# The C and C++ runtimes are linked statically, so the programs depend on system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_veskar_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(VESKAR_MINGW_DEPS "${_veskar_root}/build/deps/mingw" CACHE PATH "cross-built dependencies (scripts/bootstrap.sh)")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${VESKAR_MINGW_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and other built programs run under Wine: scripts/wine-run sets the project's prefix and starts
# once more a run that Wine ended before the program began.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_veskar_root}/scripts/wine-run;--again-if-silent")
