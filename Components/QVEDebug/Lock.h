// The instance's one lock. It must be usable before any constructor code has
// run (the instance is constant-initialised and clients may trace from their
// own static constructors), and re-entrant, because an output callback may
// trace and a dump prints its lines through qveDbg.
#ifndef QVEDEBUG_LOCK_H
#define QVEDEBUG_LOCK_H

#include <atomic>
#include <cstdint>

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
    // `milliseconds`; returns whether it did. For exit and fork, which must
    // not wait for a thread blocked inside the library.
    bool lockWithin(int milliseconds);
    // In a child just forked: forgets the threads that exist only in the
    // parent, as holder or as waiters. The lock stays with this thread if
    // it held it, and is free otherwise.
    void forgetOtherThreads();

    // The holder's own counts of why it holds the lock more than once, on
    // the line where the lock changes hands: every delivery changes them,
    // and a line apart would move between cores at every hand-over too.
    struct Nested {
        uint32_t callbacks = 0; // output callback calls under way
        uint32_t dumps = 0;     // dumps under way
    };

  private:
#if defined(_WIN32)
    // An SRWLOCK: one pointer, zero when free. libstdc++'s std::mutex has no
    // constant initialiser on mingw-w64.
    void* srw_ = nullptr;
#else
    // A ticket lock, so that the lock changes hands in arrival order and no
    // thread waits behind an unbounded run of another's texts. A waiter
    // spins briefly, then sleeps on the futex word of its ticket's slot,
    // which the releasing thread wakes when that ticket's turn comes.
    struct alignas(64) Slot {
        std::atomic<uint32_t> turn{0};     // the futex word: changes at each wake
        std::atomic<uint32_t> sleepers{0}; // waiters asleep on it
    };
    static constexpr uint32_t kSlots = 16;
    // The ticket served (low half) and, in the high half, the ticket + 1 of
    // a waiter that gave up (lockWithin), to be skipped; one word, so that
    // giving up and handing over cannot cross.
    bool waitForTurn(uint32_t ticket, int64_t deadlineNs);
    bool giveUpTicket(uint32_t ticket);
    alignas(64) std::atomic<uint32_t> next_{0};
    Slot slots_[kSlots];
    // On one line with the holder's fields, which the holder writes anyway.
    alignas(64) std::atomic<uint64_t> state_{0};
#endif
    // The holder's thread id, 0 when free. Only the holder stores its own id,
    // so a relaxed load tells a thread whether it is the holder.
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;

  public:
    Nested held;
};

#endif // QVEDEBUG_LOCK_H
