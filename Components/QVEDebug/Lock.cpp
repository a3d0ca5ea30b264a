// SPDX-License-Identifier: MIT
// The lock: a mutex that a running thread may take at once, the cheapest
// hand-over, with one watching waiter, sleepers that cost a release nothing
// and a bound on every wait, over the operating system's way of waiting on a
// word (Platform.h); and the re-entrance above it.
#include "Lock.h"
#include "Platform.h"

#include <algorithm>
#include <chrono>

namespace qve {
namespace {

// The watching waiter pauses between looks, reads the clock every
// kLooksPerClockRead looks, and after kTightNs yields the processor between
// them (to the holder, on a machine with fewer cores than threads); after
// kWatchNs it sleeps. A thread that has waited kHandOverNs claims the lock.
constexpr int kLooksPerClockRead = 32;
constexpr int64_t kTightNs = 10000;
constexpr int64_t kWatchNs = 20000;
constexpr int64_t kHandOverNs = 70000;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `until`, or the deadline where that comes first (a negative one: none).
int64_t bounded(int64_t until, int64_t deadlineNs) {
    return deadlineNs >= 0 ? std::min(until, deadlineNs) : until;
}

// Looks until done() holds or the clock passes `until`; returns whether it
// held.
template <class Done> bool watch(int64_t from, int64_t until, Done&& done) {
    for (int look = 1;; ++look) {
        if (done()) {
            return true;
        }
        pauseProcessor();
        if (look % kLooksPerClockRead != 0) {
            continue;
        }
        int64_t now = nowNs();
        if (now >= until) {
            return false;
        }
        if (now - from > kTightNs) {
            yieldProcessor();
        }
    }
}

} // namespace

bool RecursiveLock::acquire(int milliseconds) {
    return acquireBy(milliseconds < 0 ? -1 : nowNs() + int64_t{milliseconds} * 1000000);
}

// Takes the lock, or gives up when the monotonic clock passes `deadlineNs`
// (negative: never); returns whether it took it.
bool RecursiveLock::acquireBy(int64_t deadlineNs) {
    const int64_t start = nowNs();
    for (;;) {
        if (primitive_.watcher.load(std::memory_order_relaxed) == 0 &&
            primitive_.watcher.exchange(1, std::memory_order_acquire) == 0) {
            int64_t from = nowNs();
            bool taken =
                watch(from, bounded(from + kWatchNs, deadlineNs), [this] { return tryTake(); });
            primitive_.watcher.store(0, std::memory_order_seq_cst);
            if (taken) {
                return true;
            }
            primitive_.watcherGaveUp.store(1, std::memory_order_relaxed);
        }
        if (tryTake()) {
            return true;
        }
        int64_t now = nowNs();
        if (deadlineNs >= 0 && now >= deadlineNs) {
            return false;
        }
        if (now - start >= kHandOverNs) {
            uint32_t none = 0;
            if (primitive_.handOver.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) {
                return awaitHandOver(deadlineNs);
            }
            // The claim before it is served at the next release: awake for
            // a while, on a line that the holder does not write.
            if (now - start < 2 * kHandOverNs) {
                yieldProcessor();
                continue;
            }
        }
        // Asleep on a word that changes only when a release wakes a sleeper,
        // not at every change of hands. Its claim comes by the clock: where
        // the system cannot sleep that briefly (Windows), it stays awake
        // until then, giving the processor away.
        int64_t sleep =
            bounded(now + std::max(kHandOverNs - (now - start), kWatchNs), deadlineNs) - now;
        if (sleep < kShortestWaitNs && now - start < 2 * kHandOverNs) {
            yieldProcessor();
            continue;
        }
        uint32_t seen = primitive_.wakes.load(std::memory_order_relaxed);
        primitive_.sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (primitive_.state.load(std::memory_order_seq_cst) != 0) {
            waitOnWord(primitive_.wakes, seen, sleep);
        }
        primitive_.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

// For the waiter that claimed the lock: waits until the holder hands it
// over, or takes it if it was freed before the holder saw the claim.
bool RecursiveLock::awaitHandOver(int64_t deadlineNs) {
    auto served = [this] {
        if (primitive_.handOver.load(std::memory_order_acquire) == 2 || tryTake()) {
            // Held now: no release can hand it over meanwhile.
            primitive_.handOver.store(0, std::memory_order_relaxed);
            return true;
        }
        return false;
    };
    for (;;) {
        // Awake for a while, since a wake-up costs more than the wait.
        int64_t now = nowNs();
        if (watch(now, bounded(now + kWatchNs, deadlineNs), served)) {
            return true;
        }
        now = nowNs();
        uint32_t claim = primitive_.handOver.load(std::memory_order_acquire);
        if (deadlineNs >= 0 && now >= deadlineNs) {
            // Withdrawn, unless it was handed over meanwhile.
            if (claim != 2 &&
                primitive_.handOver.compare_exchange_strong(claim, 0, std::memory_order_acq_rel)) {
                return false;
            }
            primitive_.handOver.store(0, std::memory_order_relaxed);
            return true;
        }
        // Marked asleep, so that the hand-over wakes it; a lock freed before
        // the release could see the mark is taken here.
        if (claim == 1 &&
            !primitive_.handOver.compare_exchange_strong(claim, 3, std::memory_order_seq_cst)) {
            continue; // handed over
        }
        if (served()) {
            return true;
        }
        waitOnWord(primitive_.handOver, 3, bounded(now + kHandOverNs, deadlineNs) - now);
    }
}

void RecursiveLock::release() {
    // A waiter that has waited long gets the lock straight from here.
    for (uint32_t claim = primitive_.handOver.load(std::memory_order_relaxed);
         claim == 1 || claim == 3;) {
        if (primitive_.handOver.compare_exchange_weak(claim, 2, std::memory_order_release)) {
            if (claim == 3) {
                wakeOnWord(primitive_.handOver);
            }
            return;
        }
    }
    primitive_.state.store(0, std::memory_order_seq_cst);
    // The watcher takes it; sleepers wake by the clock. Only after a hold
    // that outlasted a watch is a sleeper woken, as no watcher may be left.
    if (primitive_.watcherGaveUp.load(std::memory_order_relaxed) != 0 &&
        primitive_.sleepers.load(std::memory_order_seq_cst) != 0 &&
        primitive_.watcher.load(std::memory_order_seq_cst) == 0) {
        primitive_.watcherGaveUp.store(0, std::memory_order_relaxed);
        primitive_.wakes.fetch_add(1, std::memory_order_seq_cst);
        wakeOnWord(primitive_.wakes);
    }
    // A claimant asleep as the lock was freed takes it itself.
    if (primitive_.handOver.load(std::memory_order_seq_cst) == 3) {
        wakeOnWord(primitive_.handOver);
    }
}

void RecursiveLock::forgetOtherThreads() {
    // Waiters and claimants of the parent do not exist here.
    primitive_.handOver.store(0, std::memory_order_relaxed);
    primitive_.watcher.store(0, std::memory_order_relaxed);
    primitive_.sleepers.store(0, std::memory_order_relaxed);
    primitive_.watcherGaveUp.store(0, std::memory_order_relaxed);
    if (owner_.load(std::memory_order_relaxed) == currentThread()) {
        primitive_.state.store(1, std::memory_order_relaxed);
    } else {
        primitive_.state.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
    }
}

} // namespace qve
