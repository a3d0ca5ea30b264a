// SPDX-License-Identifier: MIT
// The operating system's part on Windows: a trace file kept open as a
// text-mode stream that others may only read, sleeps on a condition
// variable, a module that pins itself.
#include "Lock.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include <fcntl.h>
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

uint32_t systemError() {
    return GetLastError();
}

void setSystemError(uint32_t error) {
    SetLastError(error);
}

// The full path as a wide string, so that a folder whose name the ANSI
// code page cannot spell is reached as a relative open from it would be;
// with the \\?\ prefix where it is longer than MAX_PATH allows.
struct TracePlace {
    wchar_t path[1];
};

namespace {

// `path` as a wide string, read as the narrow file functions read it; null
// on failure.
std::unique_ptr<wchar_t[]> widened(const char* path) {
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    int length = MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
    std::unique_ptr<wchar_t[]> wide(length > 0 ? new (std::nothrow) wchar_t[length] : nullptr);
    if (wide != nullptr && MultiByteToWideChar(codePage, 0, path, -1, wide.get(), length) <= 0) {
        wide.reset();
    }
    return wide;
}

} // namespace

TracePlace* fixTracePlace(const char* path) {
    std::unique_ptr<wchar_t[]> wide = widened(path);
    DWORD room = wide != nullptr ? GetFullPathNameW(wide.get(), 0, nullptr, nullptr) : 0;
    std::unique_ptr<wchar_t[]> full(room > 0 ? new (std::nothrow) wchar_t[room] : nullptr);
    DWORD length = full != nullptr ? GetFullPathNameW(wide.get(), room, full.get(), nullptr) : 0;
    if (length == 0 || length >= room) {
        return nullptr;
    }
    // Past MAX_PATH a path opens only in its long form: \\?\C:\... or
    // \\?\UNC\server\share\...
    const wchar_t* rest = full.get();
    const wchar_t* prefix = L"";
    if (length >= MAX_PATH - 12 && std::wcsncmp(rest, L"\\\\?\\", 4) != 0 &&
        std::wcsncmp(rest, L"\\\\.\\", 4) != 0) {
        prefix = std::wcsncmp(rest, L"\\\\", 2) == 0 ? L"\\\\?\\UNC" : L"\\\\?\\";
        rest += std::wcsncmp(rest, L"\\\\", 2) == 0 ? 1 : 0;
    }
    size_t prefixLength = std::wcslen(prefix);
    size_t restLength = std::wcslen(rest);
    auto* place = static_cast<TracePlace*>(
        std::malloc(sizeof(TracePlace) + sizeof(wchar_t) * (prefixLength + restLength)));
    if (place != nullptr) {
        std::wmemcpy(place->path, prefix, prefixLength);
        std::wmemcpy(place->path + prefixLength, rest, restLength + 1);
    }
    return place;
}

void releaseTracePlace(TracePlace* place) {
    std::free(place);
}

namespace {

// The open trace file: a text-mode stream, so that each newline becomes
// CR LF, and where its end is. Nobody else writes the file, so the end
// this process keeps is the file's own: no system call asks for it.
struct TraceStream {
    FILE* file;
    __int64 end;
};

} // namespace

TraceHandle openTraceFile(const TracePlace* place, const char* path, bool append,
                          TraceIdentity& identity) {
    // Shared for reading only, so that a log viewer can watch the file while
    // nobody else writes, renames or deletes it.
    const DWORD disposition = append ? OPEN_ALWAYS : CREATE_ALWAYS;
    HANDLE file = place != nullptr
                      ? CreateFileW(place->path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr)
                      : CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        errno = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? EBUSY : ENOENT;
        return kNoTraceFile;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_TEXT);
    if (fd < 0) {
        CloseHandle(file);
        return kNoTraceFile;
    }
    __int64 end = _lseeki64(fd, 0, SEEK_END);
    FILE* stream = end >= 0 ? _fdopen(fd, "w") : nullptr; // "w" over a descriptor truncates nothing
    auto* trace = stream != nullptr ? new (std::nothrow) TraceStream{stream, end} : nullptr;
    if (trace == nullptr) {
        stream != nullptr ? std::fclose(stream) : _close(fd);
        return kNoTraceFile;
    }
    identity = {};
    return reinterpret_cast<TraceHandle>(trace);
}

bool traceFileMoved(const TracePlace*, const char*, const TraceIdentity&) {
    return false;
}

TraceWatch watchTracePath(const TracePlace*, const char*, TraceIdentity&) {
    return kNoTraceWatch; // the open file can be neither renamed nor deleted
}

bool tracePathMayHaveMoved(TraceWatch, const char*) {
    return false;
}

void releaseTraceWatch(TraceWatch, const TraceIdentity&) {}

TraceWrite writeTraceFile(TraceHandle handle, const TraceIdentity&, const char* text, size_t length,
                          JoinedTexts*) {
    auto* trace = reinterpret_cast<TraceStream*>(handle);
    if (std::fwrite(text, 1, length, trace->file) == length && std::fflush(trace->file) == 0) {
        trace->end += static_cast<__int64>(length + std::count(text, text + length, '\n'));
        return TraceWrite::Written;
    }
    // Cut back to where this text began, which removes it alone (joined
    // texts all, which gives their room back for each to be written again).
    std::clearerr(trace->file);
    if (_chsize_s(_fileno(trace->file), trace->end) != 0 ||
        _lseeki64(_fileno(trace->file), trace->end, SEEK_SET) != trace->end) {
        trace->end = _filelengthi64(_fileno(trace->file));
        return TraceWrite::FailedFragmentStays;
    }
    return TraceWrite::Failed;
}

bool closeTrace(TraceHandle handle, const TraceIdentity&) {
    auto* trace = reinterpret_cast<TraceStream*>(handle);
    bool closed = std::fclose(trace->file) == 0;
    delete trace;
    return closed;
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
