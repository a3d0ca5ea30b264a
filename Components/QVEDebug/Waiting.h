// SPDX-License-Identifier: MIT
// What the lock and the text queue share about waiting: one clock, and
// whether a thread that waits may spin at all. A real-time thread that may
// run on one processor alone never spins: the holder it waits for could
// run only on that processor, which it would keep from it for good. An
// ordinary thread there spins as on any machine: the scheduler takes the
// processor from it within its slice, and where threads outnumber
// processors a brief spin keeps the tails shorter than going to sleep at
// once (measured with 64 and 256 threads on one processor).
#ifndef QVEDEBUG_WAITING_H
#define QVEDEBUG_WAITING_H

#include "Platform.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qve {

// While not zero, the time that nowNs tells: a test stops the clock and
// moves it, and so shows the waits' rules in their own time rather than by
// timing luck.
inline std::atomic<int64_t> stoppedClockNs{0};

// A thread's place among kThreadSlots, by Fibonacci hashing of its whole
// id: thread blocks lie a stack's size apart, so their addresses share
// their low bits (with `id >> 6` every thread of a process met in one
// place).
inline constexpr uint32_t kThreadSlots = 64;
inline uint32_t threadSlot(uintptr_t id) {
    return static_cast<uint32_t>((uint64_t{id} * 0x9E3779B97F4A7C15u) >> 58);
}

// Nanoseconds of the steady clock.
inline int64_t nowNs() {
    if (int64_t stopped = stoppedClockNs.load(std::memory_order_relaxed); stopped != 0) {
        return stopped;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the calling thread may spin, as its scheduling policy and
// affinity say, asked of the system at most every kAskedTtlNs for a thread
// (a host may change them at any time) and remembered in a small table by
// thread id, so that no waiter pays a system call each time it waits.
class SpinAdvice {
  public:
    bool maySpin(uintptr_t self, int64_t nowNs) {
        // Two entries a thread may use, so that two threads whose ids meet
        // seldom push each other out; the one asked longer ago is reused.
        Entry* pair[2] = {&entries_[threadSlot(self)], &entries_[threadSlot(self) ^ 1]};
        for (Entry* entry : pair) {
            if (entry->thread.load(std::memory_order_relaxed) == self &&
                nowNs - entry->askedNs.load(std::memory_order_relaxed) < kAskedTtlNs) {
                return entry->maySpin.load(std::memory_order_relaxed);
            }
        }
        Entry& entry = pair[0]->askedNs.load(std::memory_order_relaxed) <=
                               pair[1]->askedNs.load(std::memory_order_relaxed)
                           ? *pair[0]
                           : *pair[1];
        bool maySpin = !isRealTimeThread() || processorsOfThisThread() > 1;
        entry.thread.store(self, std::memory_order_relaxed);
        entry.askedNs.store(nowNs, std::memory_order_relaxed);
        entry.maySpin.store(maySpin, std::memory_order_relaxed);
        return maySpin;
    }

  private:
    // Long against a wait, short against a host's change of affinity.
    static constexpr int64_t kAskedTtlNs = 50000000;
    static constexpr uint32_t kEntries = kThreadSlots;
    struct Entry {
        std::atomic<uintptr_t> thread{0};
        std::atomic<int64_t> askedNs{0};
        std::atomic<bool> maySpin{false};
    };
    Entry entries_[kEntries];
};

// The one table, for every waiter of the process (Lock.cpp).
extern SpinAdvice spinAdvice;

} // namespace qve

#endif // QVEDEBUG_WAITING_H
