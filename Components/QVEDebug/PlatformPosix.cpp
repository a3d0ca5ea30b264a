// SPDX-License-Identifier: MIT
// The operating system's part on POSIX (Linux): descriptors written with
// write(2), a futex lock, fork handlers.
#include "Lock.h"
#include "Platform.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <langinfo.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qve {
namespace {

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

// `fd`, or a duplicate of it above descriptor 2 (closing `fd`), so that a
// file the library opens in a process without standard output never takes
// descriptor 1; -1 on failure.
int offStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return high;
}

int atFolder(TraceFolder folder) {
    return folder == kNoTraceFolder ? AT_FDCWD : static_cast<int>(folder);
}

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

uintptr_t currentThread() {
    return static_cast<uintptr_t>(::pthread_self()); // never 0 in glibc
}

const char* decimalPoint() {
    return ::nl_langinfo(RADIXCHAR);
}

FILE* openSetupFile(const char* path, long long* sizeAtOpen) {
    // Without blocking, so that a named pipe cannot hang the caller.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int reason = S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = reason;
        return nullptr;
    }
    if (sizeAtOpen != nullptr) {
        *sizeAtOpen = static_cast<long long>(status.st_size);
    }
    fd = offStandardDescriptors(fd);
    FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (file == nullptr && fd >= 0) {
        ::close(fd);
    }
    return file;
}

const bool kCloseTraceAfterEachText = false;

TraceFolder fixTraceFolder(const char* path) {
    if (path[0] == '/') {
        return kNoTraceFolder; // openat ignores the folder
    }
    int folder = offStandardDescriptors(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder >= 0 ? folder : kNoTraceFolder;
}

void releaseTraceFolder(TraceFolder folder) {
    if (folder >= 0) {
        ::close(static_cast<int>(folder));
    }
}

TraceHandle openTraceFile(TraceFolder folder, const char* path, bool append,
                          TraceIdentity& identity) {
    // Every write appends, so texts from several processes never overwrite
    // each other. Opened without blocking, so that a named pipe without a
    // reader is refused rather than waited on; blocking is restored after.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | (append ? 0 : O_TRUNC);
    int fd = ::openat(atFolder(folder), path, flags, 0666);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        struct stat status;
        identity = ::fstat(fd, &status) == 0 ? TraceIdentity{status.st_dev, status.st_ino}
                                             : TraceIdentity{};
    }
    fd = offStandardDescriptors(fd);
    return fd >= 0 ? fd : kNoTraceFile;
}

bool traceFileMoved(TraceFolder folder, const char* path, const TraceIdentity& identity) {
    struct stat status;
    return ::fstatat(atFolder(folder), path, &status, 0) != 0 || status.st_dev != identity.device ||
           status.st_ino != identity.inode;
}

TraceWrite writeTraceFile(TraceHandle handle, const char* text, size_t length) {
    const int file = static_cast<int>(handle);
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
    return ::close(static_cast<int>(file)) == 0;
}

bool hasStandardOutput() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, text, length, [](ssize_t) {});
}

NoCancellation::NoCancellation() {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_);
}

NoCancellation::~NoCancellation() {
    ::pthread_setcancelstate(state_, nullptr);
}

void installProcessHooks(const ProcessHooks& hooks) {
    std::atexit(hooks.atExit);
    ::pthread_atfork(hooks.beforeFork, hooks.afterForkInParent, hooks.afterForkInChild);
}

bool RecursiveLock::acquire(int milliseconds) {
    return acquireBy(milliseconds < 0 ? -1 : nowNs() + int64_t{milliseconds} * 1000000);
}

// Takes the lock, or gives up when the monotonic clock passes `deadlineNs`
// (negative: never); returns whether it took it.
bool RecursiveLock::acquireBy(int64_t deadlineNs) {
    uint32_t free = 0;
    if (primitive_.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
        return true;
    }
    const int64_t start = nowNs();
    for (int spin = 0;; ++spin) {
        free = 0;
        if (primitive_.state.load(std::memory_order_relaxed) == 0 &&
            primitive_.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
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
        if (primitive_.state.exchange(2, std::memory_order_acquire) == 0) {
            return true;
        }
        int64_t now = nowNs();
        if (deadlineNs >= 0 && now >= deadlineNs) {
            return false;
        }
        if (now - start >= kHandOverNs) {
            uint32_t none = 0;
            if (primitive_.handOver.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) {
                return awaitHandOver(deadlineNs);
            }
        }
        // Woken at the release, or in time to claim the lock.
        int64_t sleep = kHandOverNs - (now - start);
        futexWait(primitive_.state, 2, sleep > 0 ? sleep : kHandOverNs);
    }
}

// For the waiter that claimed the lock: waits until the holder hands it
// over, or takes it if it was freed before the holder saw the claim.
bool RecursiveLock::awaitHandOver(int64_t deadlineNs) {
    // Its turn comes at the holder's release: watched awake for a while,
    // since a wake-up costs more than the wait.
    const int64_t start = nowNs();
    for (int spin = 0;; ++spin) {
        if (primitive_.handOver.load(std::memory_order_acquire) == 2) {
            primitive_.handOver.store(0, std::memory_order_relaxed);
            return true;
        }
        uint32_t free = 0;
        if (primitive_.state.compare_exchange_strong(free, 2, std::memory_order_seq_cst)) {
            // Held now: no release can hand it over meanwhile.
            primitive_.handOver.store(0, std::memory_order_relaxed);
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
            if (primitive_.handOver.compare_exchange_strong(claimed, 0,
                                                            std::memory_order_acq_rel)) {
                return false;
            }
            primitive_.handOver.store(0, std::memory_order_relaxed); // handed over after all
            return true;
        }
        futexWait(primitive_.handOver, 1, std::min(left, kHandOverNs));
    }
}

void RecursiveLock::release() {
    // A waiter that has waited long gets the lock straight from here.
    uint32_t claimed = 1;
    if (primitive_.handOver.load(std::memory_order_relaxed) == 1 &&
        primitive_.handOver.compare_exchange_strong(claimed, 2, std::memory_order_release)) {
        futexWakeOne(primitive_.handOver);
        return;
    }
    if (primitive_.state.exchange(0, std::memory_order_seq_cst) == 2) {
        futexWakeOne(primitive_.state);
    }
    // A claim made as the lock was freed: the claimant takes it itself.
    if (primitive_.handOver.load(std::memory_order_seq_cst) == 1) {
        futexWakeOne(primitive_.handOver);
    }
}

void RecursiveLock::forgetOtherThreads() {
    // Waiters and claimants of the parent do not exist here.
    primitive_.handOver.store(0, std::memory_order_relaxed);
    if (owner_.load(std::memory_order_relaxed) == currentThread()) {
        primitive_.state.store(1, std::memory_order_relaxed);
    } else {
        primitive_.state.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
    }
}

} // namespace qve
