// SPDX-License-Identifier: MIT
// Texts that wait for the trace file. The state of a slot is what decides
// who has its text: an offering thread gives it back only by changing
// kOffered to kFilling, the holder takes it only by changing kOffered to
// kTaken. `queued_` is a hint of which slots to look at.
#include "TextQueue.h"
#include "Platform.h"
#include "Waiting.h"

namespace qve {
namespace {

// An offering thread looks for its text this long before it sleeps: about
// one write, and short enough for a real-time thread on the holder's
// processor. While its text is in the write under way and fewer than
// kFewWaiting threads wait, it looks on up to kWriteSpinNs: the write ends
// soon, and a sleep and its wake-up cost tens of microseconds where
// processors idle deeply. With kManyWaiting or more waiting it sleeps at
// once: its text is unlikely to be written within the look, and where
// threads outnumber processors a spinning thread keeps a processor from the
// others and, once preempted, waits behind every runnable thread (with 64
// threads on 2 processors the slowest calls were several times a plain
// mutex's).
constexpr int64_t kSpinNs = 3000;
constexpr int64_t kWriteSpinNs = 6000;
constexpr int kFewWaiting = 8;
constexpr int kManyWaiting = 32;
// The longest sleep on a slot: a wake-up that was missed (the holder ended)
// costs at most this.
constexpr int64_t kSleepNs = 10000000;
// How long a thread that finds the lock held between two texts waits for
// its holder to start serving: about the time from taking the lock to it.
constexpr int64_t kCatchNs = 2000;
// Once the process ends, an offer that no holder takes is given back after
// the lock's own bound on waits.
constexpr int64_t kEndingWaitNs = int64_t{RecursiveLock::kEndingWaitMs} * 1000000;

} // namespace

bool TextQueue::offerToTheHolder(const char* text, size_t length, const RecursiveLock& lock) {
    if (length > kLongestOffered || lock.heldByThisThread() || !awaitServing(lock)) {
        return false;
    }
    // Threads start at different slots, so that they seldom meet.
    static_assert(kSlots == kThreadSlots);
    uint32_t first = threadSlot(currentThread());
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint32_t index = (first + i) % kSlots;
        Slot& slot = slots_[index];
        uint32_t free = kFree;
        if (slot.state.load(std::memory_order_relaxed) != kFree ||
            !slot.state.compare_exchange_strong(free, kFilling, std::memory_order_acquire)) {
            continue;
        }
        slot.text = text;
        slot.length = length;
        slot.state.store(kOffered, std::memory_order_release);
        queued_.fetch_or(uint64_t{1} << index, std::memory_order_seq_cst);
        // A holder that stopped serving before it could see the offer does
        // not take it: given back, unless it was taken after all.
        uint32_t offered = kOffered;
        if (!serving_.load(std::memory_order_seq_cst) &&
            slot.state.compare_exchange_strong(offered, kFilling, std::memory_order_relaxed)) {
            slot.state.store(kFree, std::memory_order_relaxed);
            return false;
        }
        waiting_.fetch_add(1, std::memory_order_relaxed);
        bool written = awaitWritten(slot, lock);
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        slot.state.store(kFree, std::memory_order_release);
        return written;
    }
    return false; // every slot in use
}

bool TextQueue::awaitServing(const RecursiveLock& lock) const {
    if (serving_.load(std::memory_order_relaxed)) {
        return true;
    }
    // A free lock is the caller's to take, without a clock read.
    if (!servingLikely_.load(std::memory_order_relaxed) || !lock.isHeld()) {
        return false;
    }
    // A lock held between two texts is soon held by a thread that writes to
    // the trace file: a thread that waits so briefly joins it rather than
    // queueing for the lock.
    const int64_t start = nowNs();
    if (!spinAdvice.maySpin(currentThread(), start)) {
        return false;
    }
    for (int look = 1; lock.isHeld(); ++look) {
        if (serving_.load(std::memory_order_relaxed)) {
            return true;
        }
        pauseProcessor();
        if (look % 16 == 0 && nowNs() - start >= kCatchNs) {
            break;
        }
    }
    return false;
}

bool TextQueue::beingWritten(const Slot& slot) const {
    return (slot.state.load(std::memory_order_relaxed) & ~kAsleep) == kTaken &&
           waiting_.load(std::memory_order_relaxed) < kFewWaiting;
}

bool TextQueue::awaitWritten(Slot& slot, const RecursiveLock& lock) {
    const int64_t start = nowNs();
    const uint32_t takeoversAtStart = lock.takeovers();
    const bool sleepAtOnce = waiting_.load(std::memory_order_relaxed) >= kManyWaiting ||
                             !spinAdvice.maySpin(currentThread(), start);
    for (int look = 1; !sleepAtOnce; ++look) {
        if (slot.state.load(std::memory_order_acquire) == kWritten) {
            return true;
        }
        pauseProcessor();
        if (look % 16 == 0) {
            int64_t spun = nowNs() - start;
            if (spun >= kSpinNs && (spun >= kWriteSpinNs || !beingWritten(slot))) {
                break;
            }
        }
    }
    for (;;) {
        uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state == kWritten) {
            return true;
        }
        // A holder that ended inside the library (its lock taken over since
        // this text was offered) never writes a text it took: counted as
        // written, cut with it; one it did not take is given back.
        if (lock.takeovers() != takeoversAtStart) {
            uint32_t offered = state & ~kAsleep;
            if (offered == kOffered &&
                slot.state.compare_exchange_strong(state, kFilling, std::memory_order_relaxed)) {
                return false;
            }
            if (offered == kTaken && nowNs() - start >= kSleepNs) {
                return true;
            }
        }
        // Once the process ends, a holder may be a thread that the system has
        // ended: an offered text is given back after the ending wait, and the
        // caller's own bounded wait for the lock then decides.
        if (lock.ending() && nowNs() - start >= kEndingWaitNs) {
            uint32_t offered = state & ~kAsleep;
            if (offered == kOffered &&
                slot.state.compare_exchange_strong(state, kFilling, std::memory_order_relaxed)) {
                return false;
            }
            if (nowNs() - start >= 2 * kEndingWaitNs) {
                return true; // taken by a holder that never finished: as written
            }
        }
        if ((state & kAsleep) == 0 && !slot.state.compare_exchange_strong(
                                          state, state | kAsleep, std::memory_order_acquire)) {
            continue;
        }
        waitOnWord(slot.state, state | kAsleep, kSleepNs);
    }
}

uint64_t TextQueue::take() {
    uint64_t hinted = queued_.exchange(0, std::memory_order_seq_cst);
    uint64_t taken = 0;
    forEachSlot(hinted, [&](uint32_t index) {
        Slot& slot = slots_[index];
        uint32_t state = slot.state.load(std::memory_order_acquire);
        while ((state & ~kAsleep) == kOffered &&
               !slot.state.compare_exchange_weak(state, kTaken | (state & kAsleep),
                                                 std::memory_order_acquire)) {
        }
        if ((state & ~kAsleep) == kOffered) {
            taken |= uint64_t{1} << index;
        }
    });
    return taken;
}

uint64_t TextQueue::finish(uint64_t taken) {
    uint64_t asleep = 0;
    forEachSlot(taken, [&](uint32_t index) {
        if ((slots_[index].state.exchange(kWritten, std::memory_order_release) & kAsleep) != 0) {
            asleep |= uint64_t{1} << index;
        }
    });
    return asleep;
}

void TextQueue::wakeAll(uint64_t asleep) {
    // A slot may have been freed and offered again meanwhile: its new thread
    // wakes, finds its text not written yet, and sleeps again.
    forEachSlot(asleep, [this](uint32_t index) { wakeOnWord(slots_[index].state); });
}

void TextQueue::forgetOtherThreads() {
    serving_.store(false, std::memory_order_relaxed);
    queued_.store(0, std::memory_order_relaxed);
    waiting_.store(0, std::memory_order_relaxed);
    for (Slot& slot : slots_) {
        slot.state.store(kFree, std::memory_order_relaxed);
    }
}

} // namespace qve
