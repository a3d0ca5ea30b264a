// Platform glue: how files are opened, and the one start-up action, which
// registers the teardown that closes the trace file at exit or unload.
#include "QVEDebugImpl.h"

#include <cstdlib>

#if defined(_WIN32)
#include <share.h>
#include <windows.h>
#endif

FILE *openTextFile(const char *path, const char *mode) {
#if defined(_WIN32)
    // Text mode; a file being written is shared with nobody, one being read
    // is shared for reading.
    return _fsopen(path, mode, mode[0] == 'r' ? _SH_DENYWR : _SH_DENYRW);
#else
    return std::fopen(path, mode);
#endif
}

namespace {

// Runs at normal exit, and at unload of the module (the runtime keeps one
// at-exit list per module). The instance itself stays alive.
void teardown() {
    theInstance().closeTraceFile();
}

__attribute__((constructor)) void startup() {
    std::atexit(teardown);
}

} // namespace

#if defined(_WIN32)
// Start-up and teardown run from the runtime's own list; the entry routine
// reports success for every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
