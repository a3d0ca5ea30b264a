// SPDX-License-Identifier: MIT
// A ring (Linux io_uring) that keeps watch on one descriptor for the trace
// file's path check, so that a text where nothing happened asks no system
// call: a multishot poll on the descriptor makes the kernel set a flag in
// the ring's memory at the moment the descriptor becomes readable, in the
// context of whoever made the change (any thread, any process). The ring
// defers its work to the thread that made it, which never asks for it, so
// nothing but a new ring clears the flag: whatever became of that thread,
// a change stays seen until the caller has looked. The poll holds the
// descriptor by reference, so it goes on watching after a host closes or
// reuses its number; the caller reads the descriptor by number only once it
// knows the number is still its own.
//
// Invariant: while running() and quiet(), nothing has made the watched
// descriptor readable since start(); not quiet() means something may have,
// and stays so until the next start().
// Not thread-safe: every call comes with the instance's lock held.
#ifndef QVEDEBUG_WATCH_RING_H
#define QVEDEBUG_WATCH_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qve {

class WatchRing {
  public:
    constexpr WatchRing() = default;
    WatchRing(const WatchRing&) = delete;
    WatchRing& operator=(const WatchRing&) = delete;

    // Watches `watched`, a non-blocking descriptor, from now on; false, with
    // nothing held, where the kernel refuses such a ring (older than 6.1,
    // io_uring disabled, a seccomp filter) or anything else fails. Starts no
    // thread, and makes the kernel start none. Costs some ten system calls:
    // made when a trace file opens and after each change it tells of.
    bool start(int watched);
    // Lets go of the ring (not of the watched descriptor). In a child after
    // fork, lets go of the parent's without touching it.
    void stop();
    bool running() const { return flags_ != nullptr; }
    // Whether nothing has happened since start(): two loads from the ring's
    // memory.
    bool quiet() const {
        return (std::atomic_ref(*flags_).load(std::memory_order_acquire) & kPendingFlags) == 0 &&
               std::atomic_ref(*cqTail_).load(std::memory_order_acquire) == *cqHead_;
    }

  private:
    static constexpr uint32_t kPendingFlags = 2 | 4; // IORING_SQ_CQ_OVERFLOW, IORING_SQ_TASKRUN

    int fd_ = -1;
    uint64_t device_ = 0, inode_ = 0; // of the ring's own file, to know its number is still ours
    void* ring_ = nullptr;            // the rings' shared memory, and its size
    size_t ringSize_ = 0;
    void* entries_ = nullptr; // the submission entries
    size_t entriesSize_ = 0;
    uint32_t* flags_ = nullptr;
    uint32_t* cqHead_ = nullptr;
    uint32_t* cqTail_ = nullptr;
};

} // namespace qve

#endif // QVEDEBUG_WATCH_RING_H
