// SPDX-License-Identifier: MIT
// The client as MSVC's toolchain builds it (the Microsoft C++ ABI, linked
// with lld-link against QVEDebug.lib), without a C runtime, which this
// machine has none of for that ABI: the entry point is the program.
#include "QVEDebug.h"

extern "C" int mainCRTStartup() {
    QVE_PRINT(0, "installed %s works\n", "QVEDebug");
    return 0;
}
