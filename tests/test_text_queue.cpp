// SPDX-License-Identifier: MIT
// The queue of texts that wait for the trace file, driven directly: a text
// offered while the holder serves is the holder's, and its thread returns
// only once the holder has written it; an offer made as serving stops is
// either taken or given back, never lost or taken twice; once the process
// ends, an offer that no holder takes is given back.
#include "Lock.h"
#include "TextQueue.h"
#include "UnderValgrind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qve::RecursiveLock;
using qve::TextQueue;
using Clock = std::chrono::steady_clock;

// Takes what has been offered, until something is or `seconds` pass.
uint64_t takeWithin(TextQueue& queue, double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (uint64_t taken; Clock::now() < until;) {
        if ((taken = queue.take()) != 0) {
            return taken;
        }
        std::this_thread::yield();
    }
    return 0;
}

struct Fixture {
    RecursiveLock lock;
    TextQueue queue;
};

TEST(TextQueue, OfferedTextIsTheServingHoldersAndItsThreadReturnsOnceWritten) {
    auto f = std::make_unique<Fixture>();
    ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
    f->queue.startServing();
    std::atomic<bool> returned{false};
    bool written = false;
    std::thread offerer([&] {
        written = f->queue.offer("text\n", 5, f->lock);
        returned = true;
    });
    uint64_t taken = takeWithin(f->queue, 10);
    ASSERT_EQ(std::popcount(taken), 1);
    auto slot = static_cast<uint32_t>(std::countr_zero(taken));
    EXPECT_EQ(std::string(f->queue.text(slot), f->queue.length(slot)), "text\n");
    // Long enough for the offerer to have gone to sleep on its slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load()) << "returned before its text was written";
    uint64_t asleep = f->queue.finish(taken);
    EXPECT_FALSE(f->queue.stopServing());
    f->lock.unlock();
    f->queue.wake(asleep);
    offerer.join();
    EXPECT_TRUE(written);
}

TEST(TextQueue, NothingIsOfferedWhileNoHolderServesNorByTheHolderItself) {
    auto f = std::make_unique<Fixture>();
    EXPECT_FALSE(f->queue.offer("a\n", 2, f->lock));
    ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
    f->queue.startServing();
    EXPECT_FALSE(f->queue.offer("b\n", 2, f->lock)) << "the holder would wait for itself";
    EXPECT_EQ(f->queue.take(), 0u);
    EXPECT_FALSE(f->queue.stopServing());
    f->lock.unlock();
}

// Four threads offer texts without pause while the holder serves in spells
// of 50 µs, until it has taken some thousands (or 20 s have passed): every
// text is written once, by the holder (taken) or by its own thread (given
// back), including those offered just as a spell ends.
TEST(TextQueue, OfferAsServingStopsIsTakenOrGivenBackExactlyOnce) {
    if (qvetest::underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time, seldom within a spell";
    }
    constexpr int kThreads = 4;
    constexpr long kTaken = 5000;
    auto f = std::make_unique<Fixture>();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::atomic<long> offered{0};
    std::atomic<long> givenBack{0};
    std::vector<std::thread> offerers;
    for (int t = 0; t < kThreads; ++t) {
        offerers.emplace_back([&] {
            while (!stop.load()) {
                ++offered;
                if (!f->queue.offer("x\n", 2, f->lock)) {
                    ++givenBack;
                }
            }
            ++done;
        });
    }
    long taken = 0;
    auto serve = [&] {
        uint64_t slots = f->queue.take();
        taken += std::popcount(slots);
        f->queue.wake(f->queue.finish(slots));
    };
    auto until = Clock::now() + std::chrono::seconds(20);
    while (done.load() < kThreads) {
        stop = stop || taken >= kTaken || Clock::now() > until;
        ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
        f->queue.startServing();
        for (auto spell = Clock::now() + std::chrono::microseconds(50); Clock::now() < spell;) {
            serve();
        }
        if (f->queue.stopServing()) {
            serve();
        }
        f->lock.unlock();
        std::this_thread::yield();
    }
    for (auto& thread : offerers) {
        thread.join();
    }
    EXPECT_EQ(taken + givenBack.load(), offered.load());
    EXPECT_GT(taken, 0);
    EXPECT_EQ(f->queue.take(), 0u);
}

TEST(TextQueue, OfferThatNoHolderTakesIsGivenBackOnceTheProcessEnds) {
    auto f = std::make_unique<Fixture>();
    ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
    f->queue.startServing();
    f->lock.boundWaits();
    auto start = Clock::now();
    bool written = true;
    std::thread([&] { written = f->queue.offer("late\n", 5, f->lock); }).join();
    EXPECT_FALSE(written);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_EQ(f->queue.take(), 0u) << "given back, so not to be written";
}

} // namespace
