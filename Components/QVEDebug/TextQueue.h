// SPDX-License-Identifier: MIT
// The joined write, both its sides. While the lock's holder delivers a text
// to the trace file (and the console), a thread that comes with a finished
// text of its own leaves it here instead of waiting for the lock (offer),
// and the holder writes it with the others queued behind it in one write
// to each destination (serve, which hands the sink only bytes to write).
// Each caller returns only once its own text is in the file, so the file
// is still complete after every text, and each thread's texts keep their
// order (a thread has one text here at most).
#ifndef QVEDEBUG_TEXT_QUEUE_H
#define QVEDEBUG_TEXT_QUEUE_H

#include "Lock.h"
#include "Platform.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    // A holder serves at most this many rounds, each taking the texts
    // offered while the last was written, and stops after the round that
    // reaches kServeBytes of others' texts: its own call ends soon, and a
    // thread that waits for the lock (the teardown at exit) does not wait
    // long. A round that finds nothing ends the serving, the first one too
    // (its look comes before the holder's own write, so it seldom finds
    // any): the texts offered until then are taken in one more round.
    static constexpr int kServeRounds = 8;
    static constexpr size_t kServeBytes = 65536;

    // One text of a joined write.
    struct Piece {
        const char* text;
        size_t length;
    };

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
    // the caller delivers it itself, under the lock. Inline as far as a
    // free lock that no holder serves, which is the caller's at once: a
    // thread alone pays two loads for the queue.
    bool offer(const char* text, size_t length, const RecursiveLock& lock) {
        if (!serving_.load(std::memory_order_relaxed) && !lock.isHeld()) {
            return false;
        }
        return offerToTheHolder(text, length, lock);
    }

    // For the holder of the lock: whether holders may serve under the
    // destinations set now, so that a thread that finds the lock held waits
    // briefly for serving to begin only where it may.
    void noteServingLikely(bool likely) {
        if (servingLikely_.load(std::memory_order_relaxed) != likely) {
            servingLikely_.store(likely, std::memory_order_relaxed);
        }
    }
    // For the holder of `lock`, as it delivers its own text to the trace
    // file: that text and the texts offered meanwhile, each whole and each
    // thread's in its order, joined into as few writes as kJoinedSize allows
    // and handed to `sink`, in rounds (kServeRounds, kServeBytes). Each
    // offering thread is told its text is written only once the sink has
    // written it. `sink` is the holder's destinations:
    //   sink.alone(text, length)    one text, delivered as any text is;
    //   sink.joined(bytes, length, texts, pieces)   several whole texts
    //     joined in `bytes`, `texts` their ends; the sink writes alone
    //     those from `texts.kept` on that the joined write did not land.
    // Returns the offering threads asleep, for wake() once the lock is let
    // go, so that no wake-up lengthens the time it is held.
    // Out of line: inlined, its rounds would cost every other text's call
    // registers and stack.
    template <class Sink>
    [[gnu::noinline]] uint64_t serve(const char* own, size_t ownLength, Sink& sink,
                                     const RecursiveLock& lock) {
        serving_.store(true, std::memory_order_release);
        uint64_t asleep = 0;
        size_t bytes = 0;
        bool serving = true;
        for (int round = 0;; ++round) {
            uint64_t taken = take();
            if (round == 0 || taken != 0) {
                bytes += writeRound(round == 0 ? own : nullptr, ownLength, taken, sink);
                asleep |= finish(taken); // the slots are no longer this thread's
            }
            if (!serving) {
                return asleep;
            }
            if (taken == 0 || round + 1 == kServeRounds || bytes >= kServeBytes || lock.ending()) {
                // Texts offered before serving stopped are still this thread's.
                serving = false;
                serving_.store(false, std::memory_order_seq_cst);
                if (queued_.load(std::memory_order_seq_cst) == 0) {
                    return asleep;
                }
            }
        }
    }
    void wake(uint64_t asleep) {
        if (asleep != 0) {
            wakeAll(asleep);
        }
    }
    // How many texts were offered since a holder last took them (a hint:
    // one may have been given back meanwhile).
    int offersQueued() const { return std::popcount(queued_.load(std::memory_order_acquire)); }

    // In a child just forked: the parent's other threads left nothing here.
    void forgetOtherThreads();

  private:
    // Calls `f` with the index of each slot of `slots`, lowest first.
    template <typename F> static void forEachSlot(uint64_t slots, F f) {
        for (; slots != 0; slots &= slots - 1) {
            f(static_cast<uint32_t>(std::countr_zero(slots)));
        }
    }
    // The texts offered so far, now the holder's: a set of slots.
    uint64_t take();
    // Tells the offering threads of `taken` that their texts are in the
    // file; returns those asleep.
    uint64_t finish(uint64_t taken);

    // `own` (if any) and the texts of `slots`, each whole, joined into as
    // few writes as the joining room allows. Returns the bytes of the
    // slots' texts.
    template <class Sink>
    size_t writeRound(const char* own, size_t ownLength, uint64_t slots, Sink& sink) {
        Piece pieces[kSlots + 1];
        size_t count = 0;
        if (own != nullptr) {
            pieces[count++] = {own, ownLength};
        }
        size_t others = 0;
        forEachSlot(slots, [&](uint32_t slot) {
            pieces[count++] = {slots_[slot].text, slots_[slot].length};
            others += slots_[slot].length;
        });
        if (count == 1) {
            sink.alone(pieces[0].text, pieces[0].length);
            return others;
        }
        size_t ends[kSlots + 1]; // of each piece of the run, in `joined_`
        size_t first = 0;        // the first piece of the joined run
        size_t used = 0;
        auto writeRun = [&](size_t end) {
            if (end - first == 1) {
                sink.alone(pieces[first].text, pieces[first].length);
            } else if (end > first) {
                JoinedTexts texts{ends, end - first};
                sink.joined(joined_, used, texts, pieces + first);
            }
            first = end;
            used = 0;
        };
        for (size_t i = 0; i < count; ++i) {
            if (pieces[i].length > kJoinedSize - used) {
                writeRun(i);
            }
            if (pieces[i].length > kJoinedSize) {
                writeRun(i + 1); // alone
                continue;
            }
            std::memcpy(joined_ + used, pieces[i].text, pieces[i].length);
            used += pieces[i].length;
            ends[i - first] = used;
        }
        writeRun(count);
        return others;
    }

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
    bool offerToTheHolder(const char* text, size_t length, const RecursiveLock& lock);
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
