// SPDX-License-Identifier: MIT
// Texts that wait for the trace file. While the lock's holder delivers a
// text to the trace file (and the console), a thread that comes with a
// finished text of its own leaves it here instead of waiting for the lock,
// and the holder writes it with the others queued behind it in one write to
// each destination. Each caller returns only
// once its own text is in the file, so the file is still complete after
// every text, and each thread's texts keep their order (a thread has one
// text here at most).
#ifndef QVEDEBUG_TEXT_QUEUE_H
#define QVEDEBUG_TEXT_QUEUE_H

#include "Lock.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qve {

class TextQueue {
  public:
    static constexpr uint32_t kSlots = 64;
    // Room for one write of several texts; a text that does not fit in what
    // is left goes in the next one, and a longer text alone.
    static constexpr size_t kJoinedSize = 16384;
    // Longer texts take the lock themselves, so that the time the holder
    // spends on others' texts stays short.
    static constexpr size_t kLongestOffered = 4096;

    constexpr TextQueue() = default;
    TextQueue(const TextQueue&) = delete;
    TextQueue& operator=(const TextQueue&) = delete;

    // Whether a holder serves, or may under the destinations set now: where
    // not, offer is not worth asking. Inline, as every delivered text asks
    // it: two loads.
    bool mayServe() const {
        return serving_.load(std::memory_order_relaxed) ||
               servingLikely_.load(std::memory_order_relaxed);
    }
    // For a thread that does not hold `lock`: leaves the text for the holder
    // if it is writing to the trace file now, and returns once the text has
    // been written. False when the text was not taken, or was given back:
    // the caller delivers it itself, under the lock.
    bool offer(const char* text, size_t length, const RecursiveLock& lock);

    // For the holder of the lock: whether holders may serve under the
    // destinations set now, so that a thread that finds the lock held waits
    // briefly for serving to begin only where it may.
    void noteServingLikely(bool likely) {
        if (servingLikely_.load(std::memory_order_relaxed) != likely) {
            servingLikely_.store(likely, std::memory_order_relaxed);
        }
    }
    // For the holder, while it writes to the trace file: texts offered from
    // startServing until stopServing are its to write.
    void startServing() { serving_.store(true, std::memory_order_release); }
    // Stops taking texts; whether some were offered meanwhile, which the
    // holder must then take and write too.
    bool stopServing() {
        serving_.store(false, std::memory_order_seq_cst);
        return queued_.load(std::memory_order_seq_cst) != 0;
    }
    // Calls `f` with the index of each slot of `slots`, lowest first.
    template <typename F> static void forEachSlot(uint64_t slots, F f) {
        for (; slots != 0; slots &= slots - 1) {
            f(static_cast<uint32_t>(std::countr_zero(slots)));
        }
    }
    // The texts offered so far, now the holder's: a set of slots.
    uint64_t take();
    const char* text(uint32_t slot) const { return slots_[slot].text; }
    size_t length(uint32_t slot) const { return slots_[slot].length; }
    // Tells the offering threads of `taken` that their texts are in the
    // file; returns those asleep, for wake() once the lock is let go.
    uint64_t finish(uint64_t taken);
    void wake(uint64_t asleep) {
        if (asleep != 0) {
            wakeAll(asleep);
        }
    }
    // Room for joining texts; the holder's alone.
    char* joined() { return joined_; }

    // In a child just forked: the parent's other threads left nothing here.
    void forgetOtherThreads();

  private:
    // A slot's state. kAsleep is added while its thread sleeps on it.
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kFilling = 1; // claimed by a thread, not offered yet
    static constexpr uint32_t kOffered = 2;
    static constexpr uint32_t kTaken = 3; // being written by the holder
    static constexpr uint32_t kWritten = 4;
    static constexpr uint32_t kAsleep = 8;

    struct alignas(64) Slot {
        std::atomic<uint32_t> state{kFree};
        const char* text = nullptr;
        size_t length = 0;
    };
    // Whether a holder serves, or soon does while the lock is held.
    bool awaitServing(const RecursiveLock& lock) const;
    void wakeAll(uint64_t asleep);
    // Waits until the holder has written the slot's text; false when the
    // text was given back (the process is ending and no holder came).
    bool awaitWritten(Slot& slot, const RecursiveLock& lock);
    // Whether the holder is writing the slot's text, with few threads
    // waiting for theirs.
    bool beingWritten(const Slot& slot) const;

    alignas(64) std::atomic<bool> serving_{false};
    std::atomic<bool> servingLikely_{false};
    std::atomic<uint64_t> queued_{0}; // slots that may hold an offered text
    std::atomic<int> waiting_{0};     // threads that wait for their texts
    Slot slots_[kSlots];
    char joined_[kJoinedSize] = {};
};

} // namespace qve

#endif // QVEDEBUG_TEXT_QUEUE_H
