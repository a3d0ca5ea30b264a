// SPDX-License-Identifier: MIT
// The operating system's part on Windows: a trace file kept open as a
// text-mode stream that the package's processes share, sleeps on a condition
// variable, a module that pins itself.
#include "Platform.h"

#include <algorithm>
#include <bit>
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
// CR LF, and the mutex that the package's processes writing this file take
// around "find the end, write there": appends through several handles are
// not atomic (not under wine either), and the mutex, unlike a range lock on
// the file, is given up by the system when its holder ends
// (WAIT_ABANDONED). Null where it could not be made: texts are then written
// without it.
struct TraceStream {
    FILE* file;
    HANDLE appending;
};

// Named after the file's volume and index, so that every spelling of its
// path in every process of the logon session meets the same mutex.
HANDLE appendMutexFor(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) == 0) {
        return nullptr;
    }
    wchar_t name[] = L"Local\\QVEDebug.trace.vvvvvvvv.iiiiiiiiiiiiiiii";
    const uint64_t index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    wchar_t* digit = name + std::wcslen(name);
    for (int bit = 0; bit < 64; bit += 4) {
        *--digit = L"0123456789abcdef"[(index >> bit) & 15];
    }
    --digit; // the dot
    for (int bit = 0; bit < 32; bit += 4) {
        *--digit = L"0123456789abcdef"[(info.dwVolumeSerialNumber >> bit) & 15];
    }
    return CreateMutexW(nullptr, FALSE, name);
}

// A writer ended while it held the mutex: its text may have been cut
// short. A line end after it keeps the next text from being glued to it.
void endCutLine(const TraceStream& trace) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(trace.file)));
    LARGE_INTEGER size;
    char last = '\n';
    DWORD read = 0;
    OVERLAPPED at{};
    if (GetFileSizeEx(file, &size) != 0 && size.QuadPart > 0) {
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        if (ReadFile(file, &last, 1, &read, &at) != 0 && read == 1 && last != '\n') {
            DWORD written = 0;
            _lseeki64(_fileno(trace.file), 0, SEEK_END);
            WriteFile(file, "\r\n", 2, &written, nullptr);
        }
    }
}

// Takes the append mutex; false where there is none or its holder keeps it
// past a bound (a program that took its name, a process stopped in a
// debugger): the text is then written without it rather than never.
bool takeAppendMutex(const TraceStream& trace) {
    constexpr DWORD kLongestWaitMs = 5000;
    if (trace.appending == nullptr) {
        return false;
    }
    DWORD result = WaitForSingleObject(trace.appending, kLongestWaitMs);
    if (result == WAIT_ABANDONED) {
        endCutLine(trace);
    }
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

} // namespace

TraceHandle openTraceFile(const TracePlace* place, const char* path, bool append,
                          TraceIdentity& identity) {
    // Shared for reading and writing, so that a log viewer can watch the
    // file and the package's other processes write it too; not for
    // deleting, so that it stays where its path says.
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = place != nullptr ? CreateFileW(place->path, kAccess, kSharing, nullptr,
                                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : CreateFileA(path, kAccess, kSharing, nullptr, OPEN_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        errno = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? EBUSY : ENOENT;
        return kNoTraceFile;
    }
    HANDLE appending = appendMutexFor(file);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_TEXT);
    FILE* stream = fd >= 0 ? _fdopen(fd, "w") : nullptr; // "w" over a descriptor truncates nothing
    auto* trace = stream != nullptr ? new (std::nothrow) TraceStream{stream, appending} : nullptr;
    if (trace == nullptr) {
        if (stream != nullptr) {
            std::fclose(stream);
        } else if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(file);
        }
        if (appending != nullptr) {
            CloseHandle(appending);
        }
        return kNoTraceFile;
    }
    if (!append) {
        // Emptied between two other processes' texts, never inside one.
        bool locked = takeAppendMutex(*trace);
        _chsize_s(fd, 0);
        if (locked) {
            ReleaseMutex(appending);
        }
    }
    identity = {};
    return reinterpret_cast<TraceHandle>(trace);
}

bool traceFileMoved(const TracePlace*, const char*, const TraceIdentity&) {
    return false;
}

TraceWatch watchTracePath(const TracePlace*, const char*) {
    return kNoTraceWatch; // the open file can be neither renamed nor deleted
}

TraceNews traceWatchNews(TraceWatch, const char*) {
    return TraceNews::None;
}

void releaseTraceWatch(TraceWatch) {}

bool traceFileStillOpen(TraceHandle, const TraceIdentity&) {
    return true; // a handle is not a number the host's next open reuses
}

TraceWrite writeTraceFile(TraceHandle handle, const TraceIdentity&, const char* text, size_t length,
                          JoinedTexts*) {
    auto* trace = reinterpret_cast<TraceStream*>(handle);
    const int fd = _fileno(trace->file);
    const bool locked = takeAppendMutex(*trace);
    const __int64 start = _lseeki64(fd, 0, SEEK_END);
    TraceWrite result = TraceWrite::Written;
    if (start < 0 || std::fwrite(text, 1, length, trace->file) != length ||
        std::fflush(trace->file) != 0) {
        // Cut back to where this text began (joined texts all, which gives
        // their room back for each to be written again). Under the mutex
        // nobody of the package wrote after it, so this removes this text
        // alone; without it, what was written stays.
        std::clearerr(trace->file);
        bool cut = locked && start >= 0 && _chsize_s(fd, start) == 0 &&
                   _lseeki64(fd, start, SEEK_SET) == start;
        result = cut ? TraceWrite::Failed : TraceWrite::FailedFragmentStays;
    }
    if (locked) {
        ReleaseMutex(trace->appending);
    }
    return result;
}

bool closeTrace(TraceHandle handle, const TraceIdentity&) {
    auto* trace = reinterpret_cast<TraceStream*>(handle);
    bool closed = std::fclose(trace->file) == 0;
    if (trace->appending != nullptr) {
        CloseHandle(trace->appending);
    }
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
void cancellationPoint() {}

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

int processorsOfThisThread() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return 2;
    }
    return std::popcount(static_cast<uint64_t>(process));
}

bool threadHasEnded(uintptr_t id) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (thread == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such thread any more
    }
    bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

bool isRealTimeThread() {
    return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL ||
           GetPriorityClass(GetCurrentProcess()) == REALTIME_PRIORITY_CLASS;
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
