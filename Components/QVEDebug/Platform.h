// SPDX-License-Identifier: MIT
// What the library needs from the operating system, all of it: a port to
// another system implements this header (PlatformPosix.cpp and
// PlatformWindows.cpp do; CMake picks one), and nothing else. Files open by name relative to the
// current folder, in text mode; a file the library writes is shared as the system allows.
#ifndef QVEDEBUG_PLATFORM_H
#define QVEDEBUG_PLATFORM_H

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qve {

// The calling thread's id, never 0. On x86-64 it is read from the thread's
// own block, inline: the lock asks for it at every delivered text.
#if defined(__x86_64__) && defined(__GLIBC__)
inline uintptr_t currentThread() {
    uintptr_t id; // what pthread_self returns: the block's own address
    __asm__("movq %%fs:0x10, %0" : "=r"(id));
    return id;
}
#elif defined(__x86_64__) && defined(_WIN32)
inline uintptr_t currentThread() {
    uintptr_t id; // ClientId.UniqueThread, what GetCurrentThreadId returns
    __asm__("movq %%gs:0x48, %0" : "=r"(id));
    return id;
}
#else
uintptr_t currentThread();
#endif

// The decimal point of the locale that the C library's printf uses now
// (the thread's own on POSIX, the global one on Windows).
const char* decimalPoint();

// The setup file for reading in text mode (shared for reading), or null
// when `path` cannot be opened or is not a regular file: a folder, a named
// pipe or a device counts as no setup file, and opening one never blocks.
// errno says why. `sizeAtOpen`, when given, gets the file's size in bytes
// as it was opened (-1 when it cannot be told).
FILE* openSetupFile(const char* path, long long* sizeAtOpen = nullptr);

// The caller's error beside errno that every operation gives back as it
// found it: GetLastError() on Windows; nothing elsewhere.
#if defined(_WIN32)
uint32_t systemError();
void setSystemError(uint32_t error);
#else
inline uint32_t systemError() {
    return 0;
}
inline void setSystemError(uint32_t) {}
#endif

// The caller's errno and system error, given back as they were when this
// goes out of scope (unless `keep` is false, for a caller that keeps them
// itself). errno is found once: a call on Windows (and slow under wine).
class KeptErrors {
  public:
    explicit KeptErrors(bool keep = true)
        : at_(keep ? &errno : nullptr), errno_(keep ? *at_ : 0), system_(keep ? systemError() : 0) {
    }
    ~KeptErrors() {
        if (at_ != nullptr) {
            setSystemError(system_);
            *at_ = errno_;
        }
    }
    KeptErrors(const KeptErrors&) = delete;
    KeptErrors& operator=(const KeptErrors&) = delete;
    int callerErrno() const { return errno_; }

  private:
    int* at_;
    int errno_;
    uint32_t system_;
};

// The open trace file: a descriptor on POSIX, so that each text is one
// write(2); a text-mode stream on Windows, where newlines become CR LF.
using TraceHandle = intptr_t;
inline constexpr TraceHandle kNoTraceFile = -1;
// Where a trace path leads, fixed when the path is set, so that a later
// change of folder does not move the file: the full path, made from the
// folder current then (POSIX: a descriptor of that folder where the full
// path cannot be formed). Null: the path as it is, at each open.
struct TracePlace;
// Which file the open trace file is, to tell whether its path still names
// it and whether a descriptor is still the one opened (POSIX: device and
// inode), and whether it is a regular file.
struct TraceIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool regular = true;
};

// How a trace-file write ended.
enum class TraceWrite : uint8_t {
    Written,
    Failed,              // nothing of the text is left as written (blanked or cut back)
    FailedFragmentStays, // part of it stays (on a pipe, or it could not be blanked)
    Lost,                // the descriptor is no longer open: nothing written
};

// The place a `path` set now leads to, or null; released with
// releaseTracePlace.
TracePlace* fixTracePlace(const char* path);
void releaseTracePlace(TracePlace* place);
// Creates the trace file empty, or with `append` opens it for appending
// (created again if it was removed), and says in `identity` which file it
// is; kNoTraceFile on failure, with errno EBUSY where another program holds
// the file and a later try may succeed. Never blocks, and never takes a
// descriptor that a host's next open would get.
TraceHandle openTraceFile(const TracePlace* place, const char* path, bool append,
                          TraceIdentity& identity);
// Whether `path` no longer names the file of `identity` (deleted, renamed
// or replaced); one stat. Always false where the open file cannot be
// renamed or deleted (Windows).
bool traceFileMoved(const TracePlace* place, const char* path, const TraceIdentity& identity);
// A watch on what could make the path name another file than the open one,
// so that a text need not stat the path (Linux: inotify on the file, its
// folder and every folder above, told through a ring in memory where the
// kernel allows). kNoTraceWatch where there is none: no notifications
// (their limit reached, a file system that does not report others'
// changes, a folder kept as a descriptor) or no need (Windows).
using TraceWatch = intptr_t;
inline constexpr TraceWatch kNoTraceWatch = -1;
TraceWatch watchTracePath(const TracePlace* place, const char* path);
// What the watch has seen since it began or last answered, the gravest.
enum class TraceNews : uint8_t {
    None,             // the path names the open file still
    PathMayHaveMoved, // deleted, renamed or replaced: state the path
    FileMayBeLost,    // also, a descriptor of the file was closed: perhaps the library's
    WatchLost,        // the watch itself is no longer the library's: watch afresh
};
// With the ring, a memory read where nothing happened (else one system
// call). A descriptor is read only once it is known to be the watch's.
TraceNews traceWatchNews(TraceWatch watch, const char* path);
void releaseTraceWatch(TraceWatch watch);
// Whether `file` is still the descriptor of the file of `identity` (a host
// may have closed it and opened its own under the same number).
bool traceFileStillOpen(TraceHandle file, const TraceIdentity& identity);
// Several whole texts written as one: `ends` holds the end of each.
// `kept` tells, after a write cut short, how many of them went out whole
// and stay.
struct JoinedTexts {
    const size_t* ends;
    size_t count;
    size_t kept = 0;
};
// Writes one whole text. A text cut short leaves no fragment that could be
// taken for a text: what it wrote is taken back, or turned into a blank
// line in place where another process may write the file too. With
// `joined`, the texts that went out whole before the cut may stay.
TraceWrite writeTraceFile(TraceHandle file, const TraceIdentity& identity, const char* text,
                          size_t length, JoinedTexts* joined = nullptr);
// Closes the file if it is still the one of `identity` (a host may have
// closed it and opened its own under the same number). False when closing
// reports an error (data that did not reach the disk).
bool closeTrace(TraceHandle file, const TraceIdentity& identity);

// Whether the process has a standard output to echo to.
bool hasStandardOutput();
// Writes one whole text to standard output, after flushing the client's own
// buffered output so that it keeps its place.
void writeStandardOutput(const char* text, size_t length);

// Defers thread cancellation for a scope that makes system calls which are
// cancellation points (writing, opening, closing): a thread cancelled while
// it reopens the trace file would leave it closed for good. Nothing where
// threads are not cancelled so.
class NoCancellation {
  public:
    NoCancellation();
    ~NoCancellation();
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

  private:
    int state_ = 0;
};
// Acts on a pending cancellation of the calling thread (POSIX; nothing on
// Windows), for the end of an operation that holds nothing of the
// library's any more: a thread that only prints, whose system calls all
// run with cancellation off, still ends at its next print.
void cancellationPoint();

// The lock's waiting (Lock.cpp): sleep while `word` still holds `value`,
// for about `ns` nanoseconds at most (an earlier return is allowed: the
// caller looks again); wake at least one thread sleeping on `word`; a pause
// for a processor that spins.
void waitOnWord(std::atomic<uint32_t>& word, uint32_t value, int64_t ns);
void wakeOnWord(std::atomic<uint32_t>& word);
void pauseProcessor();
// How many processors the calling thread may run on (its affinity; on
// Windows the process's); 2 where it cannot be told. Whether it runs at a
// real-time priority (POSIX SCHED_FIFO or SCHED_RR; Windows the
// time-critical priority or the real-time class).
int processorsOfThisThread();
bool isRealTimeThread();
// Whether the thread of `thread` (a currentThread() value) has ended: on
// Windows, where TerminateThread can end one anywhere; false elsewhere,
// where a thread ends inside the library only with the process.
bool threadHasEnded(uintptr_t thread);
// Whether the system is ending the process, having ended its other threads
// wherever they were (Windows); false where it cannot tell.
bool processEnding();

// What the instance does at the process's turning points.
struct ProcessHooks {
    void (*atExit)();
    void (*beforeFork)();
    void (*afterForkInParent)();
    void (*afterForkInChild)();
};
// At start-up: pins the module where the linker could not (Windows; Linux
// links it nodelete), so that it lives as long as the process, and
// registers the hooks (the fork hooks where there is fork).
void installProcessHooks(const ProcessHooks& hooks);

} // namespace qve

#endif // QVEDEBUG_PLATFORM_H
