// SPDX-License-Identifier: MIT
// The instance's one lock. It must be usable before any constructor code has
// run (the instance is constant-initialised and clients may trace from their
// own static constructors), and re-entrant, because an output callback may
// trace and a dump prints its lines through qveDbg.
#ifndef QVEDEBUG_LOCK_H
#define QVEDEBUG_LOCK_H

#include <atomic>
#include <cstdint>

namespace qve {

class RecursiveLock {
  public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Takes the lock; again, without waiting, for the thread that holds it.
    // Returns whether this thread already held it.
    bool lock();
    void unlock();
    // Takes the lock unless another thread keeps it for longer than
    // `milliseconds` (negative: waits as long as it takes); returns whether
    // it did. For exit and fork, which must not wait for a thread blocked
    // inside the library.
    bool lockWithin(int milliseconds);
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
    // (negative: no limit), and given back. A mutex that a running thread
    // may take at once, the cheapest hand-over, with a bound on every wait:
    // a waiter that has waited long claims the lock, and the holder then
    // hands it over directly at its release rather than free it for
    // whoever comes first. It sleeps through the platform's wait on a word
    // (a futex on Linux). libstdc++'s std::mutex has no constant
    // initialiser on mingw-w64, and an SRWLOCK costs ten times as much
    // under wine.
    bool acquire(int milliseconds);
    void release();
    bool acquireBy(int64_t deadlineNs);
    bool awaitHandOver(int64_t deadlineNs);
    struct Primitive {
        alignas(64) std::atomic<uint32_t> state{0}; // 0 free, 1 held, 2 held with sleepers
        std::atomic<uint32_t> handOver{0};          // 0 none, 1 claimed, 2 handed over
    } primitive_;
    // The holder's thread id, 0 when free. Only the holder stores its own id,
    // so a relaxed load tells a thread whether it is the holder. On a line of
    // its own with the holder's other fields: the waiters watch the primitive.
    alignas(64) std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;

  public:
    Nested held;
};

} // namespace qve

#endif // QVEDEBUG_LOCK_H
