// Platform glue: how files are opened, and the one start-up action, which
// registers the teardown that closes the trace file at exit or unload.
#include "QVEDebugImpl.h"

#include <cstdlib>

#if defined(_WIN32)
#include <share.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if !defined(_WIN32)
namespace {

// A process started without standard output would get descriptor 1 for the
// trace file, and the console echo would land in the file twice; the file's
// descriptor is therefore kept above the standard three.
FILE* offStandardDescriptors(FILE* file, const char* mode) {
    if (file == nullptr || ::fileno(file) > 2) {
        return file;
    }
    int high = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 3);
    std::fclose(file);
    if (high < 0) {
        return nullptr;
    }
    FILE* moved = ::fdopen(high, mode);
    if (moved == nullptr) {
        ::close(high);
    }
    return moved;
}

} // namespace
#endif

FILE* openTextFile(const char* path, const char* mode) {
#if defined(_WIN32)
    // Text mode; a file being written is shared with nobody, one being read
    // is shared for reading.
    return _fsopen(path, mode, mode[0] == 'r' ? _SH_DENYWR : _SH_DENYRW);
#else
    // The reopen after every text costs the same system calls as a plain
    // fopen.
    if (mode[0] == 'a') {
        return offStandardDescriptors(std::fopen(path, "ae"), mode);
    }
    // A trace file being created, or the setup file, is opened without
    // blocking, so that a named pipe cannot hang the caller (its writer or
    // reader may never come); blocking is restored after.
    int flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        return nullptr;
    }
    // Only a regular file is a setup file; a folder or a device of that
    // name counts as no file.
    struct stat status;
    if (mode[0] == 'r' && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        ::close(fd);
    }
    return offStandardDescriptors(file, mode);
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
