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

#if defined(_WIN32)
#include <windows.h>

namespace {
bool traceAtDetach = false;
}

// From then on the plugin traces from its detach routine at process exit,
// when Windows has ended every other thread.
QVE_PLUGIN_API void pluginTraceAtDetach() {
    traceAtDetach = true;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr && traceAtDetach) {
        QVE_PRINT(0, "from a detach routine\n");
    }
    return TRUE;
}
#endif
