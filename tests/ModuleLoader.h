// Loading the built module and finding qveDbg in it: the test harness, the
// process probe and the benchmarks share this.
#ifndef QVEDEBUG_TESTS_MODULE_LOADER_H
#define QVEDEBUG_TESTS_MODULE_LOADER_H

#include "QVEDebug.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qvetest {

// The module at `path`, loaded as a module of its own (a copy under a new
// name loads afresh); its qveDbg in `slot`. Null, with `error` set, when it
// cannot be loaded or does not export qveDbg.
inline void* loadModule(const std::string& path, QVEDebug**& slot, std::string& error) {
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        error = "LoadLibrary failed for " + path;
        return nullptr;
    }
    slot = reinterpret_cast<QVEDebug**>(reinterpret_cast<void*>(GetProcAddress(handle, "qveDbg")));
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = std::string("dlopen failed: ") + dlerror();
        return nullptr;
    }
    slot = static_cast<QVEDebug**>(dlsym(handle, "qveDbg"));
#endif
    if (slot == nullptr) {
        error = path + " does not export qveDbg";
    }
    return handle;
}

// Unloads it, which runs its teardown.
inline void unloadModule(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace qvetest

#endif // QVEDEBUG_TESTS_MODULE_LOADER_H
