// SPDX-License-Identifier: MIT
// The watch ring, with the raw system calls (no liburing): a setup, one
// multishot poll, and nothing more until the ring is let go.
#include "WatchRing.h"
#include "PosixDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qve {
namespace {

template <class T> T* at(void* base, uint32_t offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

} // namespace

bool WatchRing::start(int watched) {
    stop();
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    // Work deferred to the ring's own thread, which never runs it (a
    // single issuer: the ring is armed once, by the thread that makes it),
    // and marked by the flag that quiet() reads. A ring whose work ran on
    // the thread that armed it (or, once that thread exited, on a kernel
    // worker) cleared the flag before it posted the completion: a text
    // checked in between missed the change (2 of 30 runs of the ring's test
    // on a loaded machine).
    params.flags = IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SINGLE_ISSUER |
                   IORING_SETUP_TASKRUN_FLAG | IORING_SETUP_CQSIZE;
    params.cq_entries = 4;
    int fd = static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params));
    fd = outOfTheHostsWay(fd);
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    ringSize_ = std::max<size_t>(params.sq_off.array + params.sq_entries * sizeof(uint32_t),
                                 params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
    entriesSize_ = params.sq_entries * sizeof(io_uring_sqe);
    void* ring = ::mmap(nullptr, ringSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                        IORING_OFF_SQ_RING);
    ring_ = ring != MAP_FAILED ? ring : nullptr;
    void* entries = ring_ != nullptr ? ::mmap(nullptr, entriesSize_, PROT_READ | PROT_WRITE,
                                              MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES)
                                     : MAP_FAILED;
    entries_ = entries != MAP_FAILED ? entries : nullptr;
    // The watched descriptor as the ring's fixed file 0: held by reference.
    if (entries_ == nullptr || (params.features & IORING_FEAT_SINGLE_MMAP) == 0 ||
        ::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_FILES, &watched, 1) != 0) {
        stop();
        return false;
    }
    // The multishot poll, which stays as long as the ring.
    auto* tail = at<uint32_t>(ring_, params.sq_off.tail);
    const uint32_t index = *tail & *at<uint32_t>(ring_, params.sq_off.ring_mask);
    auto* entry = static_cast<io_uring_sqe*>(entries_) + index;
    std::memset(entry, 0, sizeof *entry);
    entry->opcode = IORING_OP_POLL_ADD;
    entry->flags = IOSQE_FIXED_FILE;
    entry->fd = 0;
    entry->len = IORING_POLL_ADD_MULTI;
    entry->poll32_events = POLLIN;
    at<uint32_t>(ring_, params.sq_off.array)[index] = index;
    std::atomic_ref(*tail).store(*tail + 1, std::memory_order_release);
    long submitted;
    do {
        submitted = ::syscall(__NR_io_uring_enter, fd_, 1, 0, 0, nullptr, 0);
    } while (submitted < 0 && errno == EINTR);
    if (submitted != 1) {
        stop();
        return false;
    }
    cqHead_ = at<uint32_t>(ring_, params.cq_off.head);
    cqTail_ = at<uint32_t>(ring_, params.cq_off.tail);
    // What the poll found at once is the caller's to read now: from here
    // on, quiet. A poll that ended at once was refused.
    const uint32_t done = std::atomic_ref(*cqTail_).load(std::memory_order_acquire);
    const auto* completions = at<io_uring_cqe>(ring_, params.cq_off.cqes);
    const uint32_t mask = *at<uint32_t>(ring_, params.cq_off.ring_mask);
    for (uint32_t head = *cqHead_; head != done; ++head) {
        if ((completions[head & mask].flags & IORING_CQE_F_MORE) == 0) {
            stop();
            return false;
        }
    }
    std::atomic_ref(*cqHead_).store(done, std::memory_order_release);
    flags_ = at<uint32_t>(ring_, params.sq_off.flags);
    return true;
}

void WatchRing::stop() {
    if (entries_ != nullptr) {
        ::munmap(entries_, entriesSize_);
    }
    if (ring_ != nullptr) {
        ::munmap(ring_, ringSize_);
    }
    if (stillOurs(fd_, device_, inode_)) {
        ::close(fd_);
    }
    fd_ = -1;
    ring_ = entries_ = nullptr;
    flags_ = nullptr;
}

} // namespace qve
