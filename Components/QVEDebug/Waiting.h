// SPDX-License-Identifier: MIT
// What the lock and the text queue share about waiting: one clock, and
// whether a thread that waits may spin at all. Spinning helps only where
// the thread that is awaited can run at the same time, on another
// processor: a waiter that may run on one processor alone (a host that
// pins its threads, a container of one) keeps the holder from it instead,
// and a real-time waiter there would keep it so for good.
#ifndef QVEDEBUG_WAITING_H
#define QVEDEBUG_WAITING_H

#include "Platform.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qve {

// Nanoseconds of the steady clock.
inline int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the calling thread may run on more than one processor, as its
// affinity says, asked of the system at most every kProcessorsTtlNs for a
// thread (a host may move its threads at any time) and remembered in a
// small table by thread id, so that no waiter pays a system call each time
// it waits. A thread that shares its entry with another asks again.
class SpinAdvice {
  public:
    bool maySpin(uintptr_t self, int64_t nowNs) {
        Entry& entry = entries_[(self >> 6) % kEntries];
        if (entry.thread.load(std::memory_order_relaxed) == self &&
            nowNs - entry.askedNs.load(std::memory_order_relaxed) < kProcessorsTtlNs) {
            return entry.several.load(std::memory_order_relaxed);
        }
        bool several = processorsOfThisThread() > 1;
        entry.thread.store(self, std::memory_order_relaxed);
        entry.askedNs.store(nowNs, std::memory_order_relaxed);
        entry.several.store(several, std::memory_order_relaxed);
        return several;
    }

  private:
    // Long against a wait, short against a host's change of affinity.
    static constexpr int64_t kProcessorsTtlNs = 50000000;
    static constexpr uint32_t kEntries = 64;
    struct Entry {
        std::atomic<uintptr_t> thread{0};
        std::atomic<int64_t> askedNs{0};
        std::atomic<bool> several{false};
    };
    Entry entries_[kEntries];
};

// The one table, for every waiter of the process (Lock.cpp).
extern SpinAdvice spinAdvice;

} // namespace qve

#endif // QVEDEBUG_WAITING_H
