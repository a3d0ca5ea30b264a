// SPDX-License-Identifier: MIT
// A ring (Linux io_uring) that keeps watch on one descriptor for the trace
// file's path check, so that a text where nothing happened asks no system
// call: a multishot poll on the descriptor makes the kernel set a flag in
// the ring's memory at the moment the descriptor becomes readable, in the
// context of whoever made the change (any thread, any process). The poll
// holds the descriptor by reference, so it goes on watching after a host
// closes or reuses its number; the caller reads the descriptor by number
// only once it knows the number is still its own.
//
// Invariant: while running() and quiet(), nothing has made the watched
// descriptor readable since the last settle(); not quiet() means it may have.
// Not thread-safe: every call comes with the instance's lock held.
#ifndef QVEDEBUG_WATCH_RING_H
#define QVEDEBUG_WATCH_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace qve {

class WatchRing {
  public:
    constexpr WatchRing() = default;
    WatchRing(const WatchRing&) = delete;
    WatchRing& operator=(const WatchRing&) = delete;

    // Watches `watched`, a non-blocking descriptor; false, with nothing
    // held, where the kernel refuses a ring (older than 5.19, disabled, a
    // seccomp filter) or anything else fails. Starts no thread, and makes
    // the kernel start none.
    bool start(int watched);
    // Lets go of the ring (not of the watched descriptor). In a child after
    // fork, lets go of the parent's without touching it.
    void stop();
    bool running() const { return flags_ != nullptr; }
    // Whether nothing may have happened: two loads from the ring's memory.
    bool quiet() const {
        return (std::atomic_ref(*flags_).load(std::memory_order_acquire) & kPendingFlags) == 0 &&
               std::atomic_ref(*cqTail_).load(std::memory_order_acquire) == *cqHead_;
    }
    // Reaps the completions and arms the poll again where it ended (its
    // arming thread exited, or the kernel ended it), so that what happens
    // from now on marks the ring; the caller then reads what waits on the
    // watched descriptor. False where the ring no longer answers (the host
    // took its number): it is then stopped.
    bool settle();
    // After settle and the read: whether the ring is still marked by a
    // wake-up that waits for the thread that armed the poll, and that is
    // not this one: it may be asleep for long, and the ring stays marked
    // until it runs. The caller then makes a ring of its own.
    bool markedForAnotherThread() const;

  private:
    static constexpr uint32_t kPendingFlags = 2 | 4; // IORING_SQ_CQ_OVERFLOW, IORING_SQ_TASKRUN
    bool arm();
    void reap();
    bool ours() const;

    int fd_ = -1;
    uint64_t device_ = 0, inode_ = 0; // of the ring's own file, to know its number is still ours
    uintptr_t armedBy_ = 0;           // the thread whose task the poll's wake-ups run on
    void* ring_ = nullptr;            // the rings' shared memory, and its size
    size_t ringSize_ = 0;
    void* entries_ = nullptr; // the submission entries
    size_t entriesSize_ = 0;
    uint32_t* flags_ = nullptr;
    uint32_t* sqTail_ = nullptr;
    uint32_t* sqMask_ = nullptr;
    uint32_t* sqArray_ = nullptr;
    uint32_t* cqHead_ = nullptr;
    uint32_t* cqTail_ = nullptr;
    uint32_t* cqMask_ = nullptr;
    void* cqes_ = nullptr;
    bool pollEnded_ = false;
};

} // namespace qve

#endif // QVEDEBUG_WATCH_RING_H
