// SPDX-License-Identifier: MIT
// The operating system's part on Windows: text-mode streams shared with
// nobody while the library writes them, an SRWLOCK, a module that pins
// itself.
#include "Lock.h"
#include "Platform.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include <io.h>
#include <share.h>
#include <windows.h>

namespace qve {

uintptr_t currentThread() {
    return GetCurrentThreadId(); // never 0
}

const char* decimalPoint() {
    return std::localeconv()->decimal_point;
}

FILE* openSetupFile(const char* path, long long* sizeAtOpen) {
    FILE* file = _fsopen(path, "r", _SH_DENYWR);
    if (file != nullptr && sizeAtOpen != nullptr) {
        *sizeAtOpen = _filelengthi64(_fileno(file));
    }
    return file;
}

const bool kCloseTraceAfterEachText = true;

TraceFolder fixTraceFolder(const char* path) {
    char* full = _fullpath(nullptr, path, 0);
    return full != nullptr ? reinterpret_cast<TraceFolder>(full) : kNoTraceFolder;
}

void releaseTraceFolder(TraceFolder folder) {
    if (folder != kNoTraceFolder) {
        std::free(reinterpret_cast<char*>(folder));
    }
}

TraceHandle openTraceFile(TraceFolder folder, const char* path, bool append, TraceIdentity&) {
    const char* at = folder != kNoTraceFolder ? reinterpret_cast<const char*>(folder) : path;
    FILE* file = _fsopen(at, append ? "a" : "w", _SH_DENYRW);
    return file != nullptr ? reinterpret_cast<TraceHandle>(file) : kNoTraceFile;
}

bool traceFileMoved(TraceFolder, const char*, const TraceIdentity&) {
    return false;
}

TraceWrite writeTraceFile(TraceHandle handle, const char* text, size_t length) {
    FILE* file = reinterpret_cast<FILE*>(handle);
    // The file is shared with nobody, so its length is where this text
    // begins.
    __int64 start = _filelengthi64(_fileno(file));
    if (std::fwrite(text, 1, length, file) == length && std::fflush(file) == 0) {
        return TraceWrite::Written;
    }
    if (start >= 0) {
        std::clearerr(file);
        _chsize_s(_fileno(file), start);
    }
    return TraceWrite::Failed;
}

bool closeTrace(TraceHandle file) {
    return std::fclose(reinterpret_cast<FILE*>(file)) == 0;
}

bool hasStandardOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && _fileno(stdout) >= 0;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

NoCancellation::NoCancellation() = default;
NoCancellation::~NoCancellation() = default;

void installProcessHooks(const ProcessHooks& hooks) {
    // Pinned: a host that unloads its last plugin using the library must not
    // take the library with it, or the next load would read the setup file
    // again, empty the trace file and leave cached site indices stale.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&installProcessHooks), &self);
    // Start-up and teardown run from the runtime's own list. There is no fork.
    std::atexit(hooks.atExit);
}

static_assert(sizeof(void*) == sizeof(SRWLOCK));

bool RecursiveLock::acquire(int milliseconds) {
    if (milliseconds < 0) {
        AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&primitive_.srw));
        return true;
    }
    // At exit Windows has already ended the other threads: a lock one of
    // them held is never given back.
    for (int waited = 0; waited <= milliseconds; ++waited) {
        if (TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&primitive_.srw)) != 0) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

void RecursiveLock::release() {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&primitive_.srw));
}

void RecursiveLock::forgetOtherThreads() {}

} // namespace qve

// The entry routine reports success for every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
