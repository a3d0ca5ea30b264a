// SPDX-License-Identifier: MIT
// The lock's waits (its contract and invariant are in Lock.h).
#include "Lock.h"
#include "Platform.h"
#include "Waiting.h"

#include <algorithm>

namespace qve {

SpinAdvice spinAdvice;

namespace {

// Each constant with its reason (measured on the matrix of processors by
// threads; docs/benchmarks.md).
// The spinner's spin: a few holds of a text, far below a sleep's wake-up.
constexpr int64_t kSpinNs = 4000;
// A sleeper also wakes by the clock, after kRetryNs for each sleeper, so
// that many sleepers do not flood a few processors with wake-ups.
constexpr int64_t kRetryNs = 25000;
// A sleeper that has waited this long takes the spinning over, so that the
// threads awake do not keep the lock among themselves.
constexpr int64_t kDisplaceNs = 50000;
// A clock read costs some pauses' time: while looking all along, read it
// every so many looks only.
constexpr int kLooksPerClockRead = 16;
// A waiter that has waited this long claims the lock (fairness in the end).
constexpr int64_t kStarvedNs = 1000000;
// At most one hand-over in this time, so that barging keeps its throughput.
constexpr int64_t kFairEveryNs = 1000000;
// A claimant that does not take a handed-over lock within this time (it
// cannot run) loses it to any running thread.
constexpr int64_t kReserveNs = 100000;
// Long past any hold of a text, and rare enough that asking the system
// whether the holder still exists costs nothing worth measuring.
constexpr int64_t kAskHolderEveryNs = 100000000;
// No sleep is longer: a wake that went to a thread which then stopped
// running (a signal handler on it) costs at most this.
constexpr int64_t kLongestSleepNs = 10000000;

// `until`, or the deadline where that comes first (a negative one: none).
int64_t bounded(int64_t until, int64_t deadlineNs) {
    return deadlineNs >= 0 ? std::min(until, deadlineNs) : until;
}

} // namespace

bool RecursiveLock::acquire(uintptr_t self, int milliseconds, bool& tookOver) {
    const int64_t start = nowNs();
    int64_t holderAskedNs = start;
    const int64_t deadline = milliseconds < 0 ? -1 : start + int64_t{milliseconds} * 1000000;
    if (processEnding()) {
        boundWaits();
    }
    // A real-time thread that may run on one processor alone never spins
    // (see Waiting.h).
    const bool maySpin = spinAdvice.maySpin(self, start);
    for (bool slept = false;; slept = true) {
        if (refusedAtTheEnd(self)) {
            waiters_.woken.store(0, std::memory_order_relaxed);
            return false;
        }
        int64_t limit = this->limit(start, deadline);
        int64_t now = nowNs();
        bool taken =
            maySpin ? spin(self, bounded(now + kSpinNs, limit), slept && now - start >= kDisplaceNs)
                    : tryTake(self, true);
        now = nowNs();
        if (taken || (limit >= 0 && now >= limit)) {
            waiters_.woken.store(0, std::memory_order_relaxed);
            return taken;
        }
        if (takeFromEnded(self, now, holderAskedNs)) {
            waiters_.woken.store(0, std::memory_order_relaxed);
            tookOver = true;
            return true;
        }
        uint32_t none = kNoClaim;
        if (now - start >= kStarvedNs &&
            waiters_.claim.compare_exchange_strong(none, kClaimed, std::memory_order_seq_cst)) {
            waiters_.woken.store(0, std::memory_order_relaxed);
            return awaitHandOver(self, start, deadline, holderAskedNs, tookOver);
        }
        sleep(start, now, limit);
    }
}

int64_t RecursiveLock::limit(int64_t startNs, int64_t deadlineNs) const {
    switch (ending_.load(std::memory_order_relaxed)) {
    case kRunning:
        return deadlineNs;
    case kEnding:
        return bounded(startNs + int64_t{kEndingWaitMs} * 1000000, deadlineNs);
    default:
        return startNs; // kept to the end by another thread: no wait at all
    }
}

// One waiter at a time spins; the others look once. While holds are
// short, the spinner looks at the lock only as it comes and when its time
// is up: each look takes the lock word's line away from the holder's
// processor, which then pays to write it again, and a thread that lets a
// briefly held lock go and comes straight back takes it again without the
// line moving. While holds are system calls it looks all along, so that
// the lock is not left free while the spinner does not look. With
// `takeOver` (a waiter that has slept and waited long) it takes the
// spinning over, so that the threads awake do not keep the lock among
// themselves; the one it displaces goes to sleep. A signal handler that
// traces on the spinning thread spins in its stead.
bool RecursiveLock::spin(uintptr_t self, int64_t untilNs, bool takeOver) {
    uintptr_t spinner = waiters_.spinner.load(std::memory_order_relaxed);
    if (takeOver) {
        waiters_.spinner.store(self, std::memory_order_seq_cst);
    } else if (spinner != self && (spinner != 0 || !waiters_.spinner.compare_exchange_strong(
                                                       spinner, self, std::memory_order_seq_cst))) {
        return tryTake(self, true);
    }
    const bool lookAtEnds = waiters_.shortHolds.load(std::memory_order_relaxed);
    bool taken = false;
    for (int look = 1;; ++look) {
        if ((look == 1 || !lookAtEnds) && tryTake(self, true)) {
            taken = true;
            break;
        }
        pauseProcessor();
        if ((lookAtEnds || look % kLooksPerClockRead == 0) &&
            (nowNs() >= untilNs || waiters_.spinner.load(std::memory_order_relaxed) != self)) {
            taken = lookAtEnds && tryTake(self, true);
            break;
        }
    }
    waiters_.spinner.compare_exchange_strong(self, 0, std::memory_order_seq_cst);
    return taken;
}

// A holder that keeps the lock long may be a thread that ended inside the
// library: asked now and then, never often.
bool RecursiveLock::takeFromEnded(uintptr_t self, int64_t nowNs, int64_t& askedNs) {
    // As the process ends, the system ends the other threads wherever they
    // are; the ending's own bounded waits decide then, and no text of a
    // holder's callback is begun again.
    if (nowNs - askedNs < kAskHolderEveryNs || ending()) {
        return false;
    }
    askedNs = nowNs;
    uintptr_t holder = owner_.load(std::memory_order_relaxed);
    if (holder == 0 || holder == kReserved || !threadHasEnded(holder) ||
        !owner_.compare_exchange_strong(holder, self, std::memory_order_acquire)) {
        return false;
    }
    depth_.store(0, std::memory_order_relaxed); // its nested levels are gone with it
    takeovers_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// A free lock, or with `steal` one whose claimant has not come for it.
bool RecursiveLock::tryTake(uintptr_t self, bool steal) {
    uintptr_t seen = owner_.load(std::memory_order_acquire);
    if (seen == kReserved && steal &&
        nowNs() - waiters_.reservedAtNs.load(std::memory_order_relaxed) > kReserveNs) {
        return owner_.compare_exchange_strong(seen, self, std::memory_order_acquire);
    }
    return seen == 0 && owner_.compare_exchange_strong(seen, self, std::memory_order_acquire);
}

// Asleep until a release wakes it, its claim is due, or a reservation runs
// out; the caller looks again.
void RecursiveLock::sleep(int64_t startNs, int64_t nowNs, int64_t limitNs) {
    int64_t until = nowNs + kLongestSleepNs;
    if (nowNs - startNs < kStarvedNs) {
        until = startNs + kStarvedNs;
    }
    uint32_t seen = waiters_.wakes.load(std::memory_order_seq_cst);
    uint32_t sleepers = waiters_.sleepers.fetch_add(1, std::memory_order_seq_cst) + 1;
    until = std::min(until, nowNs + kRetryNs * sleepers);
    // This thread runs, whether or not it was the one woken: the next
    // release may wake another.
    waiters_.woken.store(0, std::memory_order_seq_cst);
    uintptr_t owner = owner_.load(std::memory_order_seq_cst);
    if (owner == kReserved) {
        until = std::min(until,
                         waiters_.reservedAtNs.load(std::memory_order_relaxed) + kReserveNs + 1000);
    }
    if (owner != 0) {
        waitOnWord(waiters_.wakes, seen, bounded(until, limitNs) - nowNs);
    }
    waiters_.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// For the claimant: takes the lock when it is handed over, or free.
bool RecursiveLock::awaitHandOver(uintptr_t self, int64_t startNs, int64_t deadlineNs,
                                  int64_t& holderAskedNs, bool& tookOver) {
    for (;;) {
        uint32_t claim = waiters_.claim.load(std::memory_order_acquire);
        if (claim == kHandedOver) {
            uintptr_t reserved = kReserved;
            if (owner_.compare_exchange_strong(reserved, self, std::memory_order_acquire)) {
                waiters_.claim.store(kNoClaim, std::memory_order_relaxed);
                return true;
            }
            // A running thread took it first: claimed again.
            waiters_.claim.store(kClaimed, std::memory_order_seq_cst);
            continue;
        }
        if (tryTake(self, false)) {
            waiters_.claim.store(kNoClaim, std::memory_order_relaxed);
            return true;
        }
        int64_t now = nowNs();
        if (takeFromEnded(self, now, holderAskedNs)) {
            waiters_.claim.store(kNoClaim, std::memory_order_relaxed);
            tookOver = true;
            return true;
        }
        int64_t limit = this->limit(startNs, deadlineNs);
        if (limit >= 0 && now >= limit) {
            if (waiters_.claim.compare_exchange_strong(claim, kNoClaim,
                                                       std::memory_order_seq_cst)) {
                return false;
            }
            continue; // handed over meanwhile
        }
        // Marked asleep, so that the hand-over wakes it; a lock freed before
        // the release could see the mark is taken here.
        if (claim == kClaimed && !waiters_.claim.compare_exchange_strong(
                                     claim, kClaimedAsleep, std::memory_order_seq_cst)) {
            continue;
        }
        if (owner_.load(std::memory_order_seq_cst) == 0) {
            continue;
        }
        // Woken by the hand-over, or where the lock is freed with nobody
        // else to take it; the clock is only a bound. A claimant that woke
        // by the clock any sooner would, at a higher priority than the
        // holder on its processor, keep the holder from finishing.
        waitOnWord(waiters_.claim, kClaimedAsleep, bounded(now + kLongestSleepNs, limit) - now);
    }
}

// At a release with a claim: hands the lock over if one is due, and returns
// whether the lock has left this thread.
bool RecursiveLock::handOver() {
    int64_t now = nowNs();
    if (now - waiters_.lastHandOverNs.load(std::memory_order_relaxed) < kFairEveryNs) {
        return false;
    }
    waiters_.reservedAtNs.store(now, std::memory_order_relaxed);
    owner_.store(kReserved, std::memory_order_release);
    uint32_t claim = waiters_.claim.load(std::memory_order_relaxed);
    while (claim == kClaimed || claim == kClaimedAsleep) {
        if (waiters_.claim.compare_exchange_weak(claim, kHandedOver, std::memory_order_seq_cst)) {
            waiters_.lastHandOverNs.store(now, std::memory_order_relaxed);
            if (claim == kClaimedAsleep) {
                wakeOnWord(waiters_.claim);
            }
            return true;
        }
    }
    // Withdrawn, or handed over before and not yet taken: freed as by a
    // plain release, unless a running thread took the reserved lock while
    // this one was not running.
    uintptr_t reserved = kReserved;
    owner_.compare_exchange_strong(reserved, 0, std::memory_order_seq_cst);
    if (waiters_.sleepers.load(std::memory_order_seq_cst) != 0) {
        wakeOne();
    }
    return true;
}

// After a release that found sleepers or a sleeping claimant. While holds
// are system calls a sleeper is woken even while a waiter spins: it needs
// tens of microseconds to run, by which time the spinner has had the lock,
// and it would otherwise wait for the clock.
void RecursiveLock::wakeOne() {
    const bool spinning = waiters_.spinner.load(std::memory_order_seq_cst) != 0;
    if (spinning && waiters_.shortHolds.load(std::memory_order_relaxed)) {
        return; // it takes the lock
    }
    if (waiters_.sleepers.load(std::memory_order_relaxed) != 0) {
        uint32_t idle = 0;
        if (waiters_.woken.load(std::memory_order_relaxed) == 0 &&
            waiters_.woken.compare_exchange_strong(idle, 1, std::memory_order_seq_cst)) {
            waiters_.wakes.fetch_add(1, std::memory_order_seq_cst);
            wakeOnWord(waiters_.wakes);
        }
        return;
    }
    // Nobody else would take the free lock before the claim is due.
    if (waiters_.spinner.load(std::memory_order_seq_cst) == 0 &&
        waiters_.claim.load(std::memory_order_seq_cst) == kClaimedAsleep) {
        wakeOnWord(waiters_.claim);
    }
}

void RecursiveLock::forgetOtherThreads() {
    // Waiters and claimants of the parent do not exist here.
    waiters_.spinner.store(0, std::memory_order_relaxed);
    waiters_.sleepers.store(0, std::memory_order_relaxed);
    waiters_.woken.store(0, std::memory_order_relaxed);
    waiters_.claim.store(kNoClaim, std::memory_order_relaxed);
    if (owner_.load(std::memory_order_relaxed) != currentThread()) {
        depth_.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
    }
}

} // namespace qve
