// SPDX-License-Identifier: MIT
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

// A shared library, or null with `error` set.
inline void* loadLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    // Its own folder first for the libraries it needs (a plugin beside
    // QVEDebug.dll).
    std::string native = path;
    for (char& c : native) {
        c = c == '/' ? '\\' : c;
    }
    HMODULE handle = LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        error = "LoadLibrary failed for " + path;
    }
    return handle;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = std::string("dlopen failed: ") + dlerror();
    }
    return handle;
#endif
}

inline void* findSymbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// The module at `path`, loaded as a module of its own (a copy under a new
// name loads afresh); its qveDbg in `slot`. Null, with `error` set, when it
// cannot be loaded or does not export qveDbg.
inline void* loadModule(const std::string& path, QVEDebug**& slot, std::string& error) {
    void* handle = loadLibrary(path, error);
    if (handle == nullptr) {
        return nullptr;
    }
    slot = static_cast<QVEDebug**>(findSymbol(handle, "qveDbg"));
    if (slot == nullptr) {
        error = path + " does not export qveDbg";
    }
    return handle;
}

// Lets go of it; QVEDebug itself, being pinned, stays loaded.
inline void unloadModule(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace qvetest

#endif // QVEDEBUG_TESTS_MODULE_LOADER_H
