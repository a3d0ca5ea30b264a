# SPDX-License-Identifier: MIT
# Cross-builds QVEDebug.dll and the test suite for 64-bit Windows with
# mingw-w64 (posix thread model, which GoogleTest needs; its runtime is linked in statically), and runs
# the tests under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages are also looked for where CMAKE_PREFIX_PATH or <Package>_DIR say,
# so that a consumer finds an installed Windows build of QVEDebug.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The C++ runtime is linked in, so the modules need only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# wine runs the tests, through a script that starts a program again when
# wine failed to start it; without wine everything still builds.
find_program(QVE_WINE NAMES wine wine64)
if(QVE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${QVE_WINE})
endif()
