// SPDX-License-Identifier: MIT
// The instance's one lock. It must be usable before any constructor code has
// run (the instance is constant-initialised and clients may trace from their
// own static constructors), and re-entrant, because an output callback may
// trace and a dump prints its lines through qveDbg.
#ifndef QVEDEBUG_LOCK_H
#define QVEDEBUG_LOCK_H

#include "Platform.h"

#include <atomic>
#include <cstdint>

namespace qve {

class RecursiveLock {
  public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Takes the lock; again, without waiting, for the thread that holds it.
    // Returns whether this thread already held it. Inline, as is taking a
    // free lock: every delivered text pays for them.
    bool lock() {
        bool nested = false;
        enter(-1, nested);
        return nested;
    }
    void unlock() {
        if (--depth_ > 0) {
            return;
        }
        owner_.store(0, std::memory_order_relaxed);
        release();
    }
    // Takes the lock unless another thread keeps it for longer than
    // `milliseconds` (negative: waits as long as it takes); returns whether
    // it did. For exit and fork, which must not wait for a thread blocked
    // inside the library.
    bool lockWithin(int milliseconds) {
        bool nested = false;
        return enter(milliseconds, nested);
    }
    // In a child just forked: forgets the threads that exist only in the
    // parent, as holder or as waiters. The lock stays with this thread if
    // it held it, and is free otherwise.
    void forgetOtherThreads();

    // The holder's own counts of why it holds the lock more than once, on
    // the holder's line: every delivery changes them, and a line apart would
    // move between cores at every hand-over too.
    struct Nested {
        uint32_t callbacks = 0; // output callback calls under way
        uint32_t dumps = 0;     // dumps under way
    };

  private:
    // The lock itself, not re-entrant: taken within `milliseconds`
    // (negative: no limit), and given back. A running thread may take it
    // the moment it is free, the cheapest change of hands. Of the threads
    // that find it held, one at a time watches it and the others sleep at
    // once, so that under contention it moves between two cores rather than
    // among all of them, and the sleepers cost no system call at a release.
    // Every wait is bounded: a thread that has waited kHandOverNs claims the
    // lock, and the holder hands it over at its release. Sleeping goes
    // through the platform's wait on a word (a futex on Linux). libstdc++'s
    // std::mutex has no constant initialiser on mingw-w64, and an SRWLOCK
    // costs ten times as much under wine.
    bool acquire(int milliseconds);
    bool acquireBy(int64_t deadlineNs);
    bool awaitHandOver(int64_t deadlineNs);
    bool tryTake() {
        uint32_t free = 0;
        return primitive_.state.load(std::memory_order_relaxed) == 0 &&
               primitive_.state.compare_exchange_strong(free, 1, std::memory_order_acquire);
    }
    void release();
    // Tried first, and the holder asked only when the lock is held: the
    // holder's line has moved to the last holder's core, and a free lock
    // needs no look.
    bool enter(int milliseconds, bool& nested) {
        uintptr_t self = currentThread();
        nested = false;
        if (!tryTake()) {
            if (owner_.load(std::memory_order_relaxed) == self) {
                nested = true;
                ++depth_;
                return true;
            }
            if (!acquire(milliseconds)) {
                return false;
            }
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // Each word the waiters write on a line apart from the lock's, which the
    // holder writes at its release.
    struct Primitive {
        alignas(64) std::atomic<uint32_t> state{0};    // 0 free, 1 held
        alignas(64) std::atomic<uint32_t> watcher{0};  // 1 while a waiter watches the lock
        alignas(64) std::atomic<uint32_t> sleepers{0}; // waiters asleep on `wakes`
        std::atomic<uint32_t> wakes{0};                // changed to wake a sleeper
        std::atomic<uint32_t> watcherGaveUp{0};        // the lock was held longer than a watch
        // 0 none, 1 claimed, 2 handed over, 3 claimed with the claimant asleep
        alignas(64) std::atomic<uint32_t> handOver{0};
    } primitive_;
    // The holder's thread id, 0 when free. Only the holder stores its own id,
    // so a relaxed load tells a thread whether it is the holder. On a line of
    // its own with the holder's other fields.
    alignas(64) std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;

  public:
    Nested held;
};

} // namespace qve

#endif // QVEDEBUG_LOCK_H
