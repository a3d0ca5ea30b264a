// SPDX-License-Identifier: MIT
// A plugin for the host tests: a module of its own that links the library
// and traces through the macros, so that its call sites and its source path
// live in its own memory and go away when it is unloaded.
#include "QVEDebug.h"

#if defined(_WIN32)
#define QVE_PLUGIN_API extern "C" __declspec(dllexport)
#else
#define QVE_PLUGIN_API extern "C" __attribute__((visibility("default")))
#endif

QVE_PLUGIN_API void pluginTrace(int round) {
    QVE_PRINT(0, "plugin round %d\n", round);
}
