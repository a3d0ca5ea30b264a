// SPDX-License-Identifier: MIT
// The watch ring, with the raw system calls (no liburing): a setup, and a
// poll armed once and again only where it ended.
#include "WatchRing.h"
#include "Platform.h"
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

constexpr uint64_t kPollTag = 1;

int ringEnter(int fd, unsigned submit, unsigned wait, unsigned flags) {
    return static_cast<int>(::syscall(__NR_io_uring_enter, fd, submit, wait, flags, nullptr, 0));
}

template <class T> T* at(void* base, uint32_t offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

} // namespace

bool WatchRing::start(int watched) {
    pollEnded_ = false;
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    // Cooperative task running with its flag: a wake-up only marks the ring
    // (no interrupt of the arming thread), and the mark is what quiet()
    // reads. Setups older than 5.19 refuse these flags. The completion
    // queue has room for many wake-ups between two texts.
    params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG | IORING_SETUP_CQSIZE;
    params.cq_entries = 16;
    int fd = static_cast<int>(::syscall(__NR_io_uring_setup, 2, &params));
    if (fd < 0) {
        return false;
    }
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
    if ((params.features & IORING_FEAT_SINGLE_MMAP) == 0) { // before Linux 5.4
        stop();
        return false;
    }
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
    if (entries_ == nullptr ||
        ::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_FILES, &watched, 1) != 0) {
        stop();
        return false;
    }
    flags_ = at<uint32_t>(ring_, params.sq_off.flags);
    sqTail_ = at<uint32_t>(ring_, params.sq_off.tail);
    sqMask_ = at<uint32_t>(ring_, params.sq_off.ring_mask);
    sqArray_ = at<uint32_t>(ring_, params.sq_off.array);
    cqHead_ = at<uint32_t>(ring_, params.cq_off.head);
    cqTail_ = at<uint32_t>(ring_, params.cq_off.tail);
    cqMask_ = at<uint32_t>(ring_, params.cq_off.ring_mask);
    cqes_ = at<void>(ring_, params.cq_off.cqes);
    // A poll that ends at once was refused.
    if (!arm() || (reap(), pollEnded_)) {
        stop();
        return false;
    }
    return true;
}

void WatchRing::stop() {
    if (entries_ != nullptr) {
        ::munmap(entries_, entriesSize_);
    }
    if (ring_ != nullptr) {
        ::munmap(ring_, ringSize_);
    }
    if (ours()) {
        ::close(fd_);
    }
    fd_ = -1;
    ring_ = entries_ = nullptr;
    flags_ = nullptr;
}

bool WatchRing::ours() const {
    return stillOurs(fd_, device_, inode_);
}

// The multishot poll on the fixed file, which stays until its thread
// exits or the kernel ends it.
bool WatchRing::arm() {
    const uint32_t tail = *sqTail_;
    const uint32_t index = tail & *sqMask_;
    auto* entry = static_cast<io_uring_sqe*>(entries_) + index;
    std::memset(entry, 0, sizeof *entry);
    entry->opcode = IORING_OP_POLL_ADD;
    entry->flags = IOSQE_FIXED_FILE;
    entry->fd = 0;
    entry->user_data = kPollTag;
    entry->len = IORING_POLL_ADD_MULTI;
    entry->poll32_events = POLLIN;
    armedBy_ = currentThread();
    sqArray_[index] = index;
    std::atomic_ref(*sqTail_).store(tail + 1, std::memory_order_release);
    int submitted;
    do {
        submitted = ringEnter(fd_, 1, 0, 0);
    } while (submitted < 0 && errno == EINTR);
    return submitted == 1;
}

// Takes every completion, noting a poll that ended.
void WatchRing::reap() {
    uint32_t head = *cqHead_;
    const uint32_t tail = std::atomic_ref(*cqTail_).load(std::memory_order_acquire);
    for (; head != tail; ++head) {
        const auto& done = static_cast<const io_uring_cqe*>(cqes_)[head & *cqMask_];
        pollEnded_ = pollEnded_ || (done.flags & IORING_CQE_F_MORE) == 0;
    }
    std::atomic_ref(*cqHead_).store(head, std::memory_order_release);
}

bool WatchRing::settle() {
    // Every system call goes to the ring's own number only once it is
    // known to be the ring's still.
    if (!ours()) {
        fd_ = -1; // the host's now: not ours to close
        stop();
        return false;
    }
    if ((std::atomic_ref(*flags_).load(std::memory_order_acquire) & IORING_SQ_CQ_OVERFLOW) != 0) {
        ringEnter(fd_, 0, 0, IORING_ENTER_GETEVENTS); // the completions kept aside, into the queue
    }
    reap();
    if (pollEnded_) {
        pollEnded_ = false;
        if (!arm()) {
            stop();
            return false;
        }
    }
    return true;
}

bool WatchRing::markedForAnotherThread() const {
    return (std::atomic_ref(*flags_).load(std::memory_order_acquire) & IORING_SQ_TASKRUN) != 0 &&
           armedBy_ != currentThread();
}

} // namespace qve
