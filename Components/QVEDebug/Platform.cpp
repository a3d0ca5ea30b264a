// SPDX-License-Identifier: MIT
// Platform glue: the lock, what every operation does around its work, how
// files and the console are opened and written, and the one start-up action,
// which pins the module, registers the teardown that closes the trace file
// at exit and, on POSIX, the fork handlers.
#include "QVEDebugImpl.h"
#include "SetupFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// How long exit and fork wait for a thread inside the library before they
// go on without it.
constexpr int kExitForkWaitMs = 250;

#if defined(_WIN32)
uintptr_t currentThread() {
    return GetCurrentThreadId(); // never 0
}
#else
uintptr_t currentThread() {
    return static_cast<uintptr_t>(::pthread_self()); // never 0 in glibc
}

// Writes as much of [text, text + length) as the descriptor takes, going on
// after a partial write and waiting for a non-blocking descriptor that is
// full. Calls piece(n) after each write that took n bytes but not the rest.
template <class Piece> size_t writeAll(int fd, const char* text, size_t length, Piece&& piece) {
    size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {fd, POLLOUT, 0};
            static_cast<void>(::poll(&ready, 1, -1));
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
        if (written < length) {
            piece(n);
        }
    }
    return written;
}
#endif

} // namespace

#if defined(_WIN32)
bool RecursiveLock::acquire(int milliseconds) {
    if (milliseconds < 0) {
        AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
        return true;
    }
    // At exit Windows has already ended the other threads: a lock one of
    // them held is never given back.
    for (int waited = 0; waited <= milliseconds; ++waited) {
        if (TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)) != 0) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

void RecursiveLock::release() {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
}

void RecursiveLock::forgetOtherThreads() {}
#else
namespace {

// A waiter spins for a while (yielding the processor after the first
// moments, to the holder on a machine with fewer cores than threads)
// before it sleeps; once it has waited kHandOverNs, it claims the lock.
constexpr int kTightSpins = 128;
constexpr int64_t kSpinNs = 20000;
constexpr int64_t kHandOverNs = 100000;

int64_t nowNs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Sleeps while `word` holds `value`, for `ns` at most.
void futexWait(std::atomic<uint32_t>& word, uint32_t value, int64_t ns) {
    timespec wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, &wait, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

bool RecursiveLock::acquire(int milliseconds) {
    return acquireBy(milliseconds < 0 ? -1 : nowNs() + int64_t{milliseconds} * 1000000);
}

// Takes the lock, or gives up when the monotonic clock passes `deadlineNs`
// (negative: never); returns whether it took it.
bool RecursiveLock::acquireBy(int64_t deadlineNs) {
    uint32_t free = 0;
    if (state_.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
        return true;
    }
    const int64_t start = nowNs();
    for (int spin = 0;; ++spin) {
        free = 0;
        if (state_.load(std::memory_order_relaxed) == 0 &&
            state_.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            return true;
        }
        if (spin < kTightSpins) {
            cpuRelax();
            continue;
        }
        int64_t now = nowNs();
        if (now - start > kSpinNs || (deadlineNs >= 0 && now > deadlineNs)) {
            break;
        }
        ::sched_yield();
    }
    for (;;) {
        // Marked 2, so that the release wakes a sleeper.
        if (state_.exchange(2, std::memory_order_acquire) == 0) {
            return true;
        }
        int64_t now = nowNs();
        if (deadlineNs >= 0 && now >= deadlineNs) {
            return false;
        }
        if (now - start >= kHandOverNs) {
            uint32_t none = 0;
            if (handOver_.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) {
                return awaitHandOver(deadlineNs);
            }
        }
        // Woken at the release, or in time to claim the lock.
        int64_t sleep = kHandOverNs - (now - start);
        futexWait(state_, 2, sleep > 0 ? sleep : kHandOverNs);
    }
}

// For the waiter that claimed the lock: waits until the holder hands it
// over, or takes it if it was freed before the holder saw the claim.
bool RecursiveLock::awaitHandOver(int64_t deadlineNs) {
    // Its turn comes at the holder's release: watched awake for a while,
    // since a wake-up costs more than the wait.
    const int64_t start = nowNs();
    for (int spin = 0;; ++spin) {
        if (handOver_.load(std::memory_order_acquire) == 2) {
            handOver_.store(0, std::memory_order_relaxed);
            return true;
        }
        uint32_t free = 0;
        if (state_.compare_exchange_strong(free, 2, std::memory_order_seq_cst)) {
            // Held now: no release can hand it over meanwhile.
            handOver_.store(0, std::memory_order_relaxed);
            return true;
        }
        int64_t now = nowNs();
        if (spin < kTightSpins) {
            cpuRelax();
            continue;
        }
        if (now - start < kSpinNs && (deadlineNs < 0 || now < deadlineNs)) {
            ::sched_yield();
            continue;
        }
        int64_t left = deadlineNs >= 0 ? deadlineNs - now : kHandOverNs;
        if (left <= 0) {
            uint32_t claimed = 1;
            if (handOver_.compare_exchange_strong(claimed, 0, std::memory_order_acq_rel)) {
                return false;
            }
            handOver_.store(0, std::memory_order_relaxed); // handed over after all
            return true;
        }
        futexWait(handOver_, 1, std::min(left, kHandOverNs));
    }
}

void RecursiveLock::release() {
    // A waiter that has waited long gets the lock straight from here.
    uint32_t claimed = 1;
    if (handOver_.load(std::memory_order_relaxed) == 1 &&
        handOver_.compare_exchange_strong(claimed, 2, std::memory_order_release)) {
        futexWakeOne(handOver_);
        return;
    }
    if (state_.exchange(0, std::memory_order_seq_cst) == 2) {
        futexWakeOne(state_);
    }
    // A claim made as the lock was freed: the claimant takes it itself.
    if (handOver_.load(std::memory_order_seq_cst) == 1) {
        futexWakeOne(handOver_);
    }
}

void RecursiveLock::forgetOtherThreads() {
    // Waiters and claimants of the parent do not exist here.
    handOver_.store(0, std::memory_order_relaxed);
    if (owner_.load(std::memory_order_relaxed) == currentThread()) {
        state_.store(1, std::memory_order_relaxed);
    } else {
        state_.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
    }
}
#endif

bool RecursiveLock::lock() {
    bool nested = owner_.load(std::memory_order_relaxed) == currentThread();
    lockWithin(-1);
    return nested;
}

bool RecursiveLock::lockWithin(int milliseconds) {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    if (!acquire(milliseconds)) {
        return false;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void RecursiveLock::unlock() {
    if (--depth_ > 0) {
        return;
    }
    owner_.store(0, std::memory_order_relaxed);
    release();
}

NoCancellation::NoCancellation() {
#if !defined(_WIN32)
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_);
#endif
}

NoCancellation::~NoCancellation() {
#if !defined(_WIN32)
    ::pthread_setcancelstate(state_, nullptr);
#endif
}

Operation::Operation(QVEDebugImpl& impl) : impl_(impl), errno_(errno) {
    bool nested = impl_.lock.lock();
    // Nested calls come from an output callback or a dump; any other (a
    // signal handler that traces on the thread it interrupted) would find
    // the state half changed.
    dropped_ = nested && impl_.lock.held.callbacks == 0 && impl_.lock.held.dumps == 0;
}

Operation::~Operation() {
    impl_.lock.unlock();
    errno = errno_;
}

#if defined(_WIN32)
static_assert(sizeof(void*) == sizeof(SRWLOCK));

TraceFolder fixTraceFolder(const char* path) {
    return _fullpath(nullptr, path, 0);
}

void releaseTraceFolder(TraceFolder folder) {
    std::free(folder);
}

TraceHandle openTraceFile(TraceFolder folder, const char* path, bool append, TraceIdentity&) {
    return _fsopen(folder != nullptr ? folder : path, append ? "a" : "w", _SH_DENYRW);
}

bool traceFileMoved(TraceFolder, const char*, const TraceIdentity&) {
    return false;
}

TraceWrite writeTraceFile(TraceHandle file, const char* text, size_t length) {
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
    return std::fclose(file) == 0;
}

bool hasStandardOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && _fileno(stdout) >= 0;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}
#else
TraceFolder fixTraceFolder(const char* path) {
    if (path[0] == '/') {
        return AT_FDCWD; // openat ignores the folder
    }
    int folder = qve::offStandardDescriptors(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder >= 0 ? folder : AT_FDCWD;
}

void releaseTraceFolder(TraceFolder folder) {
    if (folder >= 0) {
        ::close(folder);
    }
}

TraceHandle openTraceFile(TraceFolder folder, const char* path, bool append,
                          TraceIdentity& identity) {
    // Every write appends, so texts from several processes never overwrite
    // each other. Opened without blocking, so that a named pipe without a
    // reader is refused rather than waited on; blocking is restored after.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | (append ? 0 : O_TRUNC);
    int fd = ::openat(folder, path, flags, 0666);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        struct stat status;
        identity = ::fstat(fd, &status) == 0 ? TraceIdentity{status.st_dev, status.st_ino}
                                             : TraceIdentity{};
    }
    return qve::offStandardDescriptors(fd);
}

bool traceFileMoved(TraceFolder folder, const char* path, const TraceIdentity& identity) {
    struct stat status;
    return ::fstatat(folder, path, &status, 0) != 0 || status.st_dev != identity.device ||
           status.st_ino != identity.inode;
}

TraceWrite writeTraceFile(TraceHandle file, const char* text, size_t length) {
    // Only a text cut short costs more than its one write: where each of its
    // pieces ended, so that the cut-back removes this text and nothing else.
    off_t lastBegin = -1;
    off_t end = -1;
    bool together = true;
    size_t written = writeAll(file, text, length, [&](ssize_t n) {
        off_t after = ::lseek(file, 0, SEEK_CUR); // O_APPEND: just past this piece
        together = together && (end < 0 || after - n == end);
        lastBegin = after - n;
        end = after;
    });
    if (written == length) {
        return TraceWrite::Written;
    }
    if (written == 0) {
        return TraceWrite::Failed;
    }
    // Cut only while the file still ends where this text's last piece
    // ended: after another process's text, the cut would remove that text.
    struct stat status;
    if (::fstat(file, &status) != 0 || status.st_size != end || ::ftruncate(file, lastBegin) != 0) {
        return TraceWrite::FailedFragmentStays;
    }
    // Pieces with another process's text between them: the last is gone,
    // the earlier ones stay.
    return together ? TraceWrite::Failed : TraceWrite::FailedFragmentStays;
}

bool closeTrace(TraceHandle file) {
    return ::close(file) == 0;
}

bool hasStandardOutput() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, text, length, [](ssize_t) {});
}
#endif

namespace {

// Runs at normal exit (the module is pinned, so never at an unload). A
// thread blocked inside the library (writing to a pipe nobody reads) keeps
// the lock: the process then closes the file itself as it ends.
void teardown() {
    QVEDebugImpl& impl = theInstance();
    if (impl.lock.lockWithin(kExitForkWaitMs)) {
        impl.closeTraceFile();
        impl.lock.unlock();
    }
}

#if !defined(_WIN32)
// fork waits until no other thread is inside the library, so the child gets
// a consistent instance and a free lock. The forking thread may itself hold
// the lock (a callback that forks): both sides then give back one level. A
// thread that keeps the lock longer is blocked (on a full pipe, in a
// callback), between changes to the state: the child, where that thread
// does not exist, starts with a free lock.
bool forkHeld = false;

void beforeFork() {
    forkHeld = theInstance().lock.lockWithin(kExitForkWaitMs);
}
void afterForkInParent() {
    if (forkHeld) {
        theInstance().lock.unlock();
    }
}
void afterForkInChild() {
    QVEDebugImpl& impl = theInstance();
    // The trace file opened again, so that the child's file position is its
    // own: the cut-back after a failed write learns from it where this
    // process's text ended. (open, fstat and fcntl are async-signal-safe.)
    if (impl.traceFile != kNoTraceFile && impl.tracePath != nullptr &&
        !impl.traceFileOfEarlierPath) {
        TraceIdentity identity;
        int fd = openTraceFile(impl.traceFolder, impl.tracePath, true, identity);
        if (fd >= 0) {
            ::close(impl.traceFile);
            impl.traceFile = fd;
            impl.traceIdentity = identity;
        }
    }
    impl.lock.forgetOtherThreads();
    if (forkHeld) {
        impl.lock.unlock();
    } else {
        impl.lock.held = {};
    }
}
#endif

__attribute__((constructor)) void startup() {
    int saved = errno;
#if defined(_WIN32)
    // Pinned: a host that unloads its last plugin using the library must not
    // take the library with it, or the next load would read the setup file
    // again, empty the trace file and leave cached site indices stale.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&qveDbg), &self);
#endif
    std::atexit(teardown);
#if !defined(_WIN32)
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
#endif
    errno = saved;
}

} // namespace

#if defined(_WIN32)
// Start-up and teardown run from the runtime's own list; the entry routine
// reports success for every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
