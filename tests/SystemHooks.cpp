// SPDX-License-Identifier: MIT
#include "SystemHooks.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<size_t> shortenTo{0};
std::atomic<int> failWith{0};
std::function<void()> afterShortWrite;
std::function<void(int, size_t)> beforeWrite;
std::atomic<bool> beforeWriteSet{false};
std::function<void()> beforePositionedWrite;
std::function<void()> afterSeek;
std::function<void()> afterStat;
std::atomic<bool> statxMissing{false};
std::atomic<bool> notificationsMissing{false};
std::atomic<bool> ringMissing{false};

// Empties the hook before calling it. A hook that makes the same system call therefore does not
// run again, and it may set a new hook for a later call.
void runOnce(std::function<void()>& hook) {
    if (hook) {
        auto run = std::move(hook);
        hook = nullptr;
        run();
    }
}

} // namespace

namespace qvetest {

// The nonzero size is what arms the hook, so it is stored last: a thread that sees it finds
// `after` already in place.
void shortenNextWrite(size_t bytes, std::function<void()> after) {
    afterShortWrite = std::move(after);
    shortenTo = bytes;
}

void failNextWrite(int error) {
    failWith = error;
}

void beforeNextWrite(std::function<void(int, size_t)> hook) {
    beforeWrite = std::move(hook);
    beforeWriteSet = true;
}

void beforeNextPositionedWrite(std::function<void()> hook) {
    beforePositionedWrite = std::move(hook);
}

void afterNextSeek(std::function<void()> hook) {
    afterSeek = std::move(hook);
}

void afterNextStat(std::function<void()> hook) {
    afterStat = std::move(hook);
}

void setStatxMissing(bool missing) {
    statxMissing = missing;
}

void setNotificationsMissing(bool missing) {
    notificationsMissing = missing;
}

void setRingMissing(bool missing) {
    ringMissing = missing;
}

} // namespace qvetest

extern "C" ssize_t write(int fd, const void* data, size_t count) {
    static auto real =
        reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    if (fd > 2 && beforeWriteSet.exchange(false)) {
        auto run = std::move(beforeWrite);
        beforeWrite = nullptr;
        run(fd, count);
    }
    if (int error = fd > 2 ? failWith.exchange(0) : 0; error != 0) {
        errno = error;
        return -1;
    }
    if (size_t to = shortenTo.load(); to != 0 && fd > 2 && count > to) {
        shortenTo = 0;
        ssize_t written = real(fd, data, to);
        runOnce(afterShortWrite);
        return written;
    }
    return real(fd, data, count);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t count, off_t at) {
    static auto real =
        reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
    runOnce(beforePositionedWrite);
    return real(fd, data, count, at);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
    static auto real = reinterpret_cast<off_t (*)(int, off_t, int)>(dlsym(RTLD_NEXT, "lseek"));
    off_t result = real(fd, offset, whence);
    runOnce(afterSeek);
    return result;
}

extern "C" int fstat(int fd, struct stat* status) {
    static auto real = reinterpret_cast<int (*)(int, struct stat*)>(dlsym(RTLD_NEXT, "fstat"));
    int result = real(fd, status);
    runOnce(afterStat);
    return result;
}

extern "C" int statx(int folder, const char* path, int flags, unsigned mask, struct statx* found) {
    static auto real = reinterpret_cast<int (*)(int, const char*, int, unsigned, struct statx*)>(
        dlsym(RTLD_NEXT, "statx"));
    // Unlike the hooks that run once, this flag holds until it is set back to false.
    if (statxMissing) {
        errno = ENOSYS;
        return -1;
    }
    return real(folder, path, flags, mask, found);
}

extern "C" int inotify_init1(int flags) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "inotify_init1"));
    if (notificationsMissing) {
        errno = EMFILE;
        return -1;
    }
    return real(flags);
}

// The library makes its system calls without a wrapper of the C library
// (the futex, the ring) through syscall, whose arguments go on as five
// words, which come in registers; a sixth would be read from the caller's
// stack, past what a shorter call passed, and the library's six-argument
// calls (futex, io_uring_enter) pass 0 there.
namespace {
using Syscall = long (*)(long, long, long, long, long, long, long);
Syscall findSyscall() {
    return reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
}
// Found at start-up, not at the first call: a thread that makes that call
// while another forks would leave the child a lock held for good.
std::atomic<Syscall> realSyscall{findSyscall()};
} // namespace

extern "C" long syscall(long number, ...) {
    Syscall real = realSyscall.load(std::memory_order_relaxed);
    if (real == nullptr) { // called by a constructor that ran before this file's
        real = findSyscall();
        realSyscall.store(real, std::memory_order_relaxed);
    }
    if (number == SYS_io_uring_setup && ringMissing) {
        errno = ENOSYS;
        return -1;
    }
    va_list args;
    va_start(args, number);
    long words[6] = {};
    for (int i = 0; i < 5; ++i) {
        words[i] = va_arg(args, long);
    }
    va_end(args);
    return real(number, words[0], words[1], words[2], words[3], words[4], words[5]);
}
