// SPDX-License-Identifier: MIT
// The operating system's part on Windows: text-mode streams shared with
// nobody while the library writes them, sleeps on a condition variable, a
// module that pins itself.
#include "Lock.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include <io.h>
#include <share.h>
#include <windows.h>

namespace qve {

#if !defined(__x86_64__)
uintptr_t currentThread() {
    return GetCurrentThreadId();
}
#endif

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

// The lock's sleeps: one SRWLOCK and one condition variable for every word,
// taken only when a thread has to sleep or wake one, so that a waiter
// checks its word and sleeps in one step. A waker wakes all sleepers; each
// looks at its own word again. Neither ever blocks on the SRWLOCK: at exit
// Windows ends the other threads wherever they are, perhaps holding it.
// A waiter that does not get it returns at once (its caller looks again);
// a waker that does not get it soon leaves the sleepers to their timeouts,
// which the lock keeps short.
SRWLOCK waitLock = SRWLOCK_INIT;
CONDITION_VARIABLE waitCondition = CONDITION_VARIABLE_INIT;

void waitOnWord(std::atomic<uint32_t>& word, uint32_t value, int64_t ns) {
    if (TryAcquireSRWLockExclusive(&waitLock) == 0) {
        return;
    }
    if (word.load(std::memory_order_seq_cst) == value) {
        // In milliseconds, which the system timer may round up further.
        DWORD ms = static_cast<DWORD>(std::max<int64_t>(1, (ns + 999999) / 1000000));
        SleepConditionVariableSRW(&waitCondition, &waitLock, ms, 0);
    }
    ReleaseSRWLockExclusive(&waitLock);
}

void wakeOnWord(std::atomic<uint32_t>&) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (TryAcquireSRWLockExclusive(&waitLock) != 0) {
            WakeAllConditionVariable(&waitCondition);
            ReleaseSRWLockExclusive(&waitLock);
            return;
        }
        YieldProcessor();
    }
}

void pauseProcessor() {
    YieldProcessor();
}

// ntdll's word for "ExitProcess has ended the other threads", found at
// start-up; asked only by a waiter that found the lock held.
using ShutdownQuery = BOOLEAN(WINAPI*)();
ShutdownQuery shutdownInProgress = nullptr;

bool processEnding() {
    return shutdownInProgress != nullptr && shutdownInProgress() != 0;
}

void installProcessHooks(const ProcessHooks& hooks) {
    // Pinned: a host that unloads its last plugin using the library must not
    // take the library with it, or the next load would read the setup file
    // again, empty the trace file and leave cached site indices stale.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&installProcessHooks), &self);
    shutdownInProgress = reinterpret_cast<ShutdownQuery>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    // Start-up and teardown run from the runtime's own list. There is no fork.
    std::atexit(hooks.atExit);
}

} // namespace qve

// The entry routine reports success for every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
