// SPDX-License-Identifier: MIT
// The lock: a mutex that a running thread may take at once, the cheapest
// hand-over, with a bound on every wait, over the operating system's way of
// waiting on a word (Platform.h); and the re-entrance above it.
#include "Lock.h"
#include "Platform.h"

#include <algorithm>
#include <chrono>

namespace qve {
namespace {

// A waiter spins for a while (yielding the processor after the first
// moments, to the holder on a machine with fewer cores than threads)
// before it sleeps; once it has waited kHandOverNs, it claims the lock.
constexpr int kTightSpins = 128;
constexpr int64_t kSpinNs = 20000;
constexpr int64_t kHandOverNs = 100000;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool RecursiveLock::acquire(int milliseconds) {
    return acquireBy(milliseconds < 0 ? -1 : nowNs() + int64_t{milliseconds} * 1000000);
}

// Takes the lock, or gives up when the monotonic clock passes `deadlineNs`
// (negative: never); returns whether it took it.
bool RecursiveLock::acquireBy(int64_t deadlineNs) {
    uint32_t free = 0;
    if (primitive_.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
        return true;
    }
    const int64_t start = nowNs();
    for (int spin = 0;; ++spin) {
        free = 0;
        if (primitive_.state.load(std::memory_order_relaxed) == 0 &&
            primitive_.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            return true;
        }
        if (spin < kTightSpins) {
            pauseProcessor();
            continue;
        }
        int64_t now = nowNs();
        if (now - start > kSpinNs || (deadlineNs >= 0 && now > deadlineNs)) {
            break;
        }
        yieldProcessor();
    }
    for (;;) {
        // Marked 2, so that the release wakes a sleeper.
        if (primitive_.state.exchange(2, std::memory_order_acquire) == 0) {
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
        }
        // Woken at the release, or in time to claim the lock.
        int64_t sleep = kHandOverNs - (now - start);
        waitOnWord(primitive_.state, 2, sleep > 0 ? sleep : kHandOverNs);
    }
}

// For the waiter that claimed the lock: waits until the holder hands it
// over, or takes it if it was freed before the holder saw the claim.
bool RecursiveLock::awaitHandOver(int64_t deadlineNs) {
    // Its turn comes at the holder's release: watched awake for a while,
    // since a wake-up costs more than the wait.
    const int64_t start = nowNs();
    for (int spin = 0;; ++spin) {
        if (primitive_.handOver.load(std::memory_order_acquire) == 2) {
            primitive_.handOver.store(0, std::memory_order_relaxed);
            return true;
        }
        uint32_t free = 0;
        if (primitive_.state.compare_exchange_strong(free, 2, std::memory_order_seq_cst)) {
            // Held now: no release can hand it over meanwhile.
            primitive_.handOver.store(0, std::memory_order_relaxed);
            return true;
        }
        int64_t now = nowNs();
        if (spin < kTightSpins) {
            pauseProcessor();
            continue;
        }
        if (now - start < kSpinNs && (deadlineNs < 0 || now < deadlineNs)) {
            yieldProcessor();
            continue;
        }
        int64_t left = deadlineNs >= 0 ? deadlineNs - now : kHandOverNs;
        if (left <= 0) {
            uint32_t claimed = 1;
            if (primitive_.handOver.compare_exchange_strong(claimed, 0,
                                                            std::memory_order_acq_rel)) {
                return false;
            }
            primitive_.handOver.store(0, std::memory_order_relaxed); // handed over after all
            return true;
        }
        waitOnWord(primitive_.handOver, 1, std::min(left, kHandOverNs));
    }
}

void RecursiveLock::release() {
    // A waiter that has waited long gets the lock straight from here.
    uint32_t claimed = 1;
    if (primitive_.handOver.load(std::memory_order_relaxed) == 1 &&
        primitive_.handOver.compare_exchange_strong(claimed, 2, std::memory_order_release)) {
        wakeOnWord(primitive_.handOver);
        return;
    }
    if (primitive_.state.exchange(0, std::memory_order_seq_cst) == 2) {
        wakeOnWord(primitive_.state);
    }
    // A claim made as the lock was freed: the claimant takes it itself.
    if (primitive_.handOver.load(std::memory_order_seq_cst) == 1) {
        wakeOnWord(primitive_.handOver);
    }
}

void RecursiveLock::forgetOtherThreads() {
    // Waiters and claimants of the parent do not exist here.
    primitive_.handOver.store(0, std::memory_order_relaxed);
    if (owner_.load(std::memory_order_relaxed) == currentThread()) {
        primitive_.state.store(1, std::memory_order_relaxed);
    } else {
        primitive_.state.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
    }
}

bool RecursiveLock::lock() {
    bool nested = owner_.load(std::memory_order_relaxed) == currentThread();
    lockWithin(-1);
    return nested;
}

bool RecursiveLock::lockWithin(int milliseconds) {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    if (!acquire(milliseconds)) {
        return false;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void RecursiveLock::unlock() {
    if (--depth_ > 0) {
        return;
    }
    owner_.store(0, std::memory_order_relaxed);
    release();
}

} // namespace qve
