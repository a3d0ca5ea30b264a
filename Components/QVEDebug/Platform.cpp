// Platform glue: the lock, what every operation does around its work, how
// files and the console are opened and written, and the one start-up action,
// which pins the module, registers the teardown that closes the trace file
// at exit and, on POSIX, the fork handlers.
#include "QVEDebugImpl.h"
#include "SetupFile.h"

#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <climits>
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
bool RecursiveLock::lock() {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return false;
}

bool RecursiveLock::lockWithin(int milliseconds) {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    // At exit Windows has already ended the other threads: a lock one of
    // them held is never given back.
    bool taken = false;
    for (int waited = 0; !taken && waited <= milliseconds; ++waited) {
        taken = TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)) != 0;
        if (!taken) {
            Sleep(1);
        }
    }
    if (taken) {
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    return taken;
}

void RecursiveLock::unlock() {
    if (--depth_ > 0) {
        return;
    }
    owner_.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
}

void RecursiveLock::forgetOtherThreads() {}
#else
namespace {

// A waiter looks for its turn in a tight loop for a while, then yielding
// the processor between looks (to the holder, on a machine with fewer
// cores than threads), and sleeps only after kSpinNs. Waking a sleeper
// takes tens of microseconds, and a fair lock waits for it, so sleeping
// early makes every later hand-over that slow.
constexpr int kTightSpins = 128;
constexpr int64_t kSpinNs = 100000;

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

uint32_t served(uint64_t state) {
    return static_cast<uint32_t>(state & 0xFFFFFFFFu);
}

} // namespace

// Waits until `ticket` is served, or until the monotonic clock passes
// `deadlineNs` (negative: no deadline); returns whether it was served.
bool RecursiveLock::waitForTurn(uint32_t ticket, int64_t deadlineNs) {
    // Each waiter watches the word of its own slot, which changes only when
    // a ticket of that slot is handed the lock: a hand-over disturbs the
    // next waiter alone.
    Slot& slot = slots_[ticket % kSlots];
    uint32_t seen = slot.turn.load(std::memory_order_acquire);
    if (served(state_.load(std::memory_order_acquire)) == ticket) {
        return true;
    }
    int64_t spinUntil = 0;
    for (int spin = 0;; ++spin) {
        if (uint32_t turn = slot.turn.load(std::memory_order_acquire); turn != seen) {
            seen = turn;
            if (served(state_.load(std::memory_order_acquire)) == ticket) {
                return true;
            }
        }
        if (spin < kTightSpins) {
            cpuRelax();
            continue;
        }
        int64_t now = nowNs();
        if (spinUntil == 0) {
            spinUntil = now + kSpinNs;
        } else if (now > spinUntil || (deadlineNs >= 0 && now > deadlineNs)) {
            break;
        }
        ::sched_yield();
    }
    for (;;) {
        uint32_t turn = slot.turn.load(std::memory_order_seq_cst);
        if (served(state_.load(std::memory_order_seq_cst)) == ticket) {
            return true;
        }
        timespec wait = {0, 0};
        timespec* timeout = nullptr;
        if (deadlineNs >= 0) {
            int64_t left = deadlineNs - nowNs();
            if (left <= 0) {
                return false;
            }
            wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            timeout = &wait;
        }
        // Counted before the last look, so that a release after it wakes.
        slot.sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (served(state_.load(std::memory_order_seq_cst)) != ticket) {
            ::syscall(SYS_futex, &slot.turn, FUTEX_WAIT_PRIVATE, turn, timeout, nullptr, 0);
        }
        slot.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

// For a waiter whose time ran out: marks its ticket to be skipped, unless
// its turn has come meanwhile (then it holds the lock and returns true).
// Another ticket already marked (exit and fork giving up at once) leaves
// this one waiting for its turn.
bool RecursiveLock::giveUpTicket(uint32_t ticket) {
    uint64_t state = state_.load(std::memory_order_acquire);
    for (;;) {
        if (served(state) == ticket) {
            return true;
        }
        if ((state >> 32) != 0 || ticket + 1 == 0) {
            return waitForTurn(ticket, -1);
        }
        uint64_t marked = state | (static_cast<uint64_t>(ticket + 1) << 32);
        if (state_.compare_exchange_weak(state, marked, std::memory_order_acq_rel)) {
            return false;
        }
    }
}

bool RecursiveLock::lock() {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    waitForTurn(next_.fetch_add(1, std::memory_order_relaxed), -1);
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return false;
}

bool RecursiveLock::lockWithin(int milliseconds) {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
    if (!waitForTurn(ticket, nowNs() + int64_t{milliseconds} * 1000000) && !giveUpTicket(ticket)) {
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
    // The next ticket, or the one after it when that one gave up.
    uint64_t state = state_.load(std::memory_order_relaxed);
    uint64_t handed;
    do {
        uint32_t next = served(state) + 1;
        auto skipped = static_cast<uint32_t>(state >> 32); // its ticket + 1, or 0
        handed = skipped != 0 && skipped == next + 1
                     ? next + 1
                     : (static_cast<uint64_t>(skipped) << 32) | next;
    } while (!state_.compare_exchange_weak(state, handed, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
    Slot& slot = slots_[served(handed) % kSlots];
    slot.turn.fetch_add(1, std::memory_order_seq_cst);
    if (slot.sleepers.load(std::memory_order_seq_cst) > 0) {
        ::syscall(SYS_futex, &slot.turn, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    }
}

void RecursiveLock::forgetOtherThreads() {
    uint32_t current = served(state_.load(std::memory_order_relaxed));
    if (owner_.load(std::memory_order_relaxed) == currentThread()) {
        next_.store(current + 1, std::memory_order_relaxed);
        state_.store(current, std::memory_order_relaxed);
    } else {
        state_.store(next_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
    }
    for (Slot& slot : slots_) {
        slot.sleepers.store(0, std::memory_order_relaxed);
    }
}
#endif

Operation::Operation(QVEDebugImpl& impl) : impl_(impl), errno_(errno) {
#if !defined(_WIN32)
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState_);
#endif
    bool nested = impl_.lock.lock();
    // Nested calls come from an output callback or a dump; any other (a
    // signal handler that traces on the thread it interrupted) would find
    // the state half changed.
    dropped_ = nested && impl_.lock.held.callbacks == 0 && impl_.lock.held.dumps == 0;
}

Operation::~Operation() {
    impl_.lock.unlock();
#if !defined(_WIN32)
    ::pthread_setcancelstate(cancelState_, nullptr);
#endif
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
