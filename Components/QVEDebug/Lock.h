// SPDX-License-Identifier: MIT
// The instance's one lock, re-entrant, one algorithm on both platforms.
//
// A lock of its own rather than the system's mutex, because it must work
// before any constructor code has run (the instance is constant-initialised
// and clients trace from their own static constructors; libstdc++'s
// std::mutex has no constant initialiser on mingw-w64), be re-entrant (an
// output callback may trace, a dump prints its lines through qveDbg), name
// its holder in one word (a signal handler on the thread that has just
// taken it sees itself as the holder; a holder that ended inside the
// library is found and the lock taken over), and bound every wait once the
// process ends.
//
// Barging, fair in the end, never a convoy. A running thread takes a free
// lock at once, the cheapest change of hands. Of the threads that find it
// held, one at a time spins for a few microseconds and the others sleep in
// the kernel at once, so that a real-time waiter never keeps the holder
// from its processor (one that may run on one processor alone never spins:
// Waiting.h). A release wakes one sleeper unless a woken one has not yet
// run, and none while holds are short (sleepers also wake by the clock).
// A waiter that has waited 1 ms claims the lock and a release hands it
// over, at most once a millisecond; a claimant that does not come within
// 100 us loses the lock to any running thread, so that a hand-over to a
// thread that cannot run (preempted, or inside a signal handler that waits
// for this lock) costs no more than that. The times are Lock.cpp's.
//
// Invariant: owner_ is 0 (free), kReserved (handed over: the claimant's
// alone to take until the reservation runs out, then anyone's), or the id
// of the one thread that holds it; only that thread writes depth_, its
// nested levels. At most one waiter claims at a time, and the claim word
// moves only so:
//   kNoClaim -> kClaimed            a waiter starved for 1 ms claims
//   kClaimed -> kClaimedAsleep      the claimant sleeps: a hand-over must wake it
//   kClaimed[Asleep] -> kHandedOver a release hands over, owner_ kReserved
//   kHandedOver -> kNoClaim         the claimant takes the reserved lock
//   kHandedOver -> kClaimed         a running thread took it first: claims again
//   kClaimed[Asleep] -> kNoClaim    the claimant took a free lock, took it
//                                   over from an ended holder, or gave up at
//                                   its deadline (a fork's child: from any)
#ifndef QVEDEBUG_LOCK_H
#define QVEDEBUG_LOCK_H

#include "Platform.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace qve {

class RecursiveLock {
  public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    enum class Entry : uint8_t {
        Taken,     // this thread holds it now, and did not before
        Nested,    // this thread held it already
        Refused,   // the process is ending and the lock is out of reach
        TakenOver, // taken from a holder that ended inside the library (Windows
                   // TerminateThread), as an abandoned mutex is: what it was
                   // doing is left half done
    };
    // Takes the lock; again, without waiting, for the thread that holds it.
    // Inline, as is taking a free lock: every delivered text pays for them.
    Entry lock() { return enter(-1); }
    // Takes the lock if it is free, and never waits: for a thread that has
    // another way to wait (a text that may join the holder's write). Like
    // lock, it refuses the threads that the teardown keeps out.
    bool lockIfFree() {
        uintptr_t seen = 0;
        return takeIfFree(currentThread(), seen) == Entry::Taken;
    }
    // Gives the lock back: a nested level, or else one store, unless a claim
    // is due, when the lock goes to the claimant instead (handOver). Wakes a
    // sleeper only where no woken one is on its way and holds are long, or
    // a claimant asleep, so that a release of a short hold costs no system
    // call.
    void unlock() {
        uint32_t depth = depth_.load(std::memory_order_relaxed);
        if (depth > 0) {
            depth_.store(depth - 1, std::memory_order_relaxed);
            return;
        }
        uint32_t claim = waiters_.claim.load(std::memory_order_relaxed);
        if (claim != kNoClaim && handOver()) {
            return;
        }
        owner_.store(0, std::memory_order_seq_cst);
        // While holds are short, the threads awake take the lock again soon
        // and sleepers wake by the clock: waking one here would cost this
        // thread many holds' time. A starved claimant is always woken.
        if ((waiters_.sleepers.load(std::memory_order_seq_cst) != 0 &&
             !waiters_.shortHolds.load(std::memory_order_relaxed)) ||
            claim == kClaimedAsleep) {
            wakeOne();
        }
    }
    // Takes the lock unless another thread keeps it for longer than
    // `milliseconds` (negative: waits as long as it takes); returns whether
    // it did. For exit and fork, which must not wait for a thread blocked
    // inside the library.
    bool lockWithin(int milliseconds) { return enter(milliseconds) != Entry::Refused; }
    bool isHeld() const { return owner_.load(std::memory_order_relaxed) != 0; }
    // Whether a starved waiter has claimed the lock, to be handed it.
    bool claimed() const {
        uint32_t claim = waiters_.claim.load(std::memory_order_relaxed);
        return claim == kClaimed || claim == kClaimedAsleep;
    }
    // How many times the lock was taken over from an ended holder: a thread
    // that waits for a text that holder took sees its text will not come.
    uint32_t takeovers() const { return takeovers_.load(std::memory_order_relaxed); }
    bool heldByThisThread() const {
        return owner_.load(std::memory_order_relaxed) == currentThread();
    }

    // The end of the process. From boundWaits on, no wait lasts longer than
    // kEndingWaitMs: the holder may be a thread that the system has ended.
    // The thread that calls it (the one that runs the teardown) is then the
    // only one that takes the lock: the others are refused, so that no text
    // begins that the end of the process could cut. keepToTheEnd, by the
    // holder, keeps the lock for the rest of the process: its own later
    // calls go on as nested ones.
    void boundWaits() {
        if (ending_.load(std::memory_order_seq_cst) == kRunning) {
            endingThread_.store(currentThread(), std::memory_order_seq_cst);
            uint32_t running = kRunning;
            ending_.compare_exchange_strong(running, kEnding, std::memory_order_seq_cst);
        }
    }
    void keepToTheEnd() { ending_.store(kKeptToTheEnd, std::memory_order_seq_cst); }
    bool keptToTheEnd() const { return ending_.load(std::memory_order_relaxed) == kKeptToTheEnd; }
    // Whether the process is ending, so that waits are bounded.
    bool ending() const {
        return ending_.load(std::memory_order_relaxed) != kRunning || processEnding();
    }

    // Whether the holder's work is usually short (a text handed to an
    // output callback) rather than a system call; it changes how a waiter
    // spins and whether a release wakes a sleeper.
    void expectShortHolds(bool shortHolds) {
        waiters_.shortHolds.store(shortHolds, std::memory_order_relaxed);
    }

    // In a child just forked: forgets the threads that exist only in the
    // parent, as holder or as waiters. The lock stays with this thread if
    // it held it, and is free otherwise.
    void forgetOtherThreads();

    // How long exit and fork wait for a thread inside the library before
    // they go on without it, and every wait once the process is ending.
    static constexpr int kEndingWaitMs = 250;

  private:
    // The states of a claim (the invariant above).
    static constexpr uint32_t kNoClaim = 0;
    static constexpr uint32_t kClaimed = 1;       // the claimant is awake
    static constexpr uint32_t kClaimedAsleep = 2; // a hand-over must wake it
    static constexpr uint32_t kHandedOver = 3;    // reserved for the claimant
    // The owner word while the lock is reserved for its claimant. Thread ids
    // are the addresses of thread blocks, or multiples of 4 on Windows.
    static constexpr uintptr_t kReserved = 1;

    // Takes the lock if `seen`, its word as last read, says it is free:
    // Taken, or Refused where the teardown keeps this thread out; nothing
    // where a thread holds it, `seen` then naming that thread.
    std::optional<Entry> takeIfFree(uintptr_t self, uintptr_t& seen) {
        if (seen != 0 || !owner_.compare_exchange_strong(seen, self, std::memory_order_acquire)) {
            return std::nullopt;
        }
        if (ending_.load(std::memory_order_relaxed) != kRunning && refusedAtTheEnd(self)) {
            unlock(); // taken as the teardown began
            return Entry::Refused;
        }
        return Entry::Taken;
    }
    Entry enter(int milliseconds) {
        uintptr_t self = currentThread();
        uintptr_t seen = owner_.load(std::memory_order_relaxed);
        if (std::optional<Entry> entry = takeIfFree(self, seen)) {
            return *entry;
        }
        if (seen == self) {
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return Entry::Nested;
        }
        bool tookOver = false;
        if (!acquire(self, milliseconds, tookOver)) {
            return Entry::Refused;
        }
        if (refusedAtTheEnd(self)) { // the teardown began while this thread waited
            unlock();
            return Entry::Refused;
        }
        return tookOver ? Entry::TakenOver : Entry::Taken;
    }
    bool acquire(uintptr_t self, int milliseconds, bool& tookOver);
    // Takes the lock from its holder if that thread has ended, asking at
    // most every kAskHolderEveryNs since `askedNs`.
    bool takeFromEnded(uintptr_t self, int64_t nowNs, int64_t& askedNs);
    // Once the process is ending, whether `self` is one of the threads that
    // the teardown keeps out.
    bool refusedAtTheEnd(uintptr_t self) const {
        return ending_.load(std::memory_order_seq_cst) == kEnding &&
               endingThread_.load(std::memory_order_seq_cst) != self;
    }
    bool spin(uintptr_t self, int64_t untilNs, bool takeOver);
    bool tryTake(uintptr_t self, bool steal);
    bool awaitHandOver(uintptr_t self, int64_t startNs, int64_t deadlineNs, int64_t& holderAskedNs,
                       bool& tookOver);
    void sleep(int64_t startNs, int64_t nowNs, int64_t limitNs);
    // The deadline as the end of the process bounds it.
    int64_t limit(int64_t startNs, int64_t deadlineNs) const;
    bool handOver();
    void wakeOne();

    static constexpr uint32_t kRunning = 0;
    static constexpr uint32_t kEnding = 1;
    static constexpr uint32_t kKeptToTheEnd = 2;

    // The lock word: 0 free, kReserved, or the holder's thread id. Taking it
    // is one compare-and-swap of the taker's id, so that a signal handler on
    // the thread that has just taken it already sees itself as the holder,
    // and giving it back is one store.
    alignas(64) std::atomic<uintptr_t> owner_{0};
    // What the waiters write, on a line apart from the lock word, which the
    // spinning waiter reads.
    struct Waiters {
        alignas(64) std::atomic<uintptr_t> spinner{0}; // the waiter that spins, if any
        alignas(64) std::atomic<uint32_t> sleepers{0}; // waiters asleep on `wakes`
        std::atomic<uint32_t> wakes{0};                // changed to wake a sleeper
        std::atomic<uint32_t> woken{0};                // 1: a woken sleeper has not yet run
        alignas(64) std::atomic<uint32_t> claim{kNoClaim};
        std::atomic<int64_t> reservedAtNs{0};   // when the lock was handed over
        std::atomic<int64_t> lastHandOverNs{0}; // the same, kept past the claim
        // See expectShortHolds; beside the claim, which a release reads too.
        std::atomic<bool> shortHolds{false};
    } waiters_;
    std::atomic<uint32_t> ending_{kRunning};
    std::atomic<uint32_t> takeovers_{0};
    std::atomic<uintptr_t> endingThread_{0}; // the thread that called boundWaits
    // The holder's own fields, on a line of their own. The depth counts
    // nested levels only, so that a signal handler that interrupts the
    // holder between its compare-and-swap and its return finds it right.
    alignas(64) std::atomic<uint32_t> depth_{0};
};

} // namespace qve

#endif // QVEDEBUG_LOCK_H
