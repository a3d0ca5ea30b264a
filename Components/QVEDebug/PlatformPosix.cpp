// SPDX-License-Identifier: MIT
// The operating system's part on POSIX (Linux): descriptors written with
// write(2), a futex lock, fork handlers.
#include "Lock.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <langinfo.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

} // namespace

#if !defined(__x86_64__) || !defined(__GLIBC__)
uintptr_t currentThread() {
    return static_cast<uintptr_t>(::pthread_self()); // never 0 in glibc
}
#endif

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
    // Asks for the inode alone: a stat that reads the file's times makes
    // the kernel give the next write a fine-grained time stamp, which costs
    // that write as much again.
    struct statx found;
    if (::statx(atFolder(folder), path, AT_STATX_DONT_SYNC, STATX_INO, &found) == 0) {
        return makedev(found.stx_dev_major, found.stx_dev_minor) != identity.device ||
               found.stx_ino != identity.inode;
    }
    if (errno != ENOSYS && errno != EPERM) {
        return true;
    }
    struct stat status; // a kernel or sandbox without statx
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

void waitOnWord(std::atomic<uint32_t>& word, uint32_t value, int64_t ns) {
    ns = std::max<int64_t>(ns, 1000);
    timespec wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, &wait, nullptr, 0);
}

void wakeOnWord(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void pauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool processEnding() {
    return false; // exit runs the at-exit routines with every thread alive
}

void installProcessHooks(const ProcessHooks& hooks) {
    std::atexit(hooks.atExit);
    ::pthread_atfork(hooks.beforeFork, hooks.afterForkInParent, hooks.afterForkInChild);
}

} // namespace qve
