// SPDX-License-Identifier: MIT
// The queue of texts that wait for the trace file, driven directly, its
// holder's side through serve with a sink that records each write: a text
// offered while the holder serves is written by it, and its thread returns
// only once it has been; an offer made as serving stops is either taken or given back,
// never lost or taken twice; once the process ends, an offer that no holder
// takes is given back.
#include "Lock.h"
#include "TextQueue.h"
#include "UnderValgrind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qve::RecursiveLock;
using qve::TextQueue;
using Clock = std::chrono::steady_clock;

// Waits until `done` says so, for at most 10 s.
void waitFor(const std::function<bool()>& done) {
    for (auto until = Clock::now() + std::chrono::seconds(10); !done() && Clock::now() < until;) {
        std::this_thread::yield();
    }
}

// The holder's destinations: every text in the order written, and a hook
// that runs inside each write.
struct RecordingSink {
    std::vector<std::string> texts;
    std::function<void()> duringWrite;
    void alone(const char* text, size_t length) {
        texts.emplace_back(text, length);
        during();
    }
    void joined(const char* bytes, size_t, qve::JoinedTexts& joined, const TextQueue::Piece*) {
        for (size_t i = 0, start = 0; i < joined.count; start = joined.ends[i++]) {
            texts.emplace_back(bytes + start, joined.ends[i] - start);
        }
        during();
    }
    void during() {
        if (duringWrite) {
            duringWrite();
        }
    }
};

struct Fixture {
    RecursiveLock lock;
    TextQueue queue;
};

TEST(TextQueue, AnOfferedTextIsWrittenByTheServingHolderBeforeItsThreadReturns) {
    auto f = std::make_unique<Fixture>();
    std::atomic<bool> returned{false};
    bool written = false;
    std::thread offerer;
    RecordingSink sink;
    bool returnedDuringItsWrite = true;
    sink.duringWrite = [&] {
        if (sink.texts.size() == 1) { // the holder's own: an offer comes meanwhile
            offerer = std::thread([&] {
                written = f->queue.offer("text\n", 5, f->lock);
                returned = true;
            });
            waitFor([&] { return f->queue.offersQueued() == 1; });
        } else {
            // Long enough for the offerer to have gone to sleep on its slot.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            returnedDuringItsWrite = returned.load();
        }
    };
    ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
    uint64_t asleep = f->queue.serve("own\n", 4, sink, f->lock);
    f->lock.unlock();
    f->queue.wake(asleep);
    offerer.join();
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"own\n", "text\n"}));
    EXPECT_FALSE(returnedDuringItsWrite) << "returned before its text was written";
    EXPECT_TRUE(written);
}

TEST(TextQueue, NothingIsOfferedWhileNoHolderServesNorByTheHolderItself) {
    auto f = std::make_unique<Fixture>();
    EXPECT_FALSE(f->queue.offer("a\n", 2, f->lock));
    ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
    RecordingSink sink;
    bool offeredByTheHolder = true;
    sink.duringWrite = [&] {
        offeredByTheHolder = f->queue.offer("b\n", 2, f->lock); // would wait for itself
    };
    f->queue.serve("own\n", 4, sink, f->lock);
    f->lock.unlock();
    EXPECT_FALSE(offeredByTheHolder);
    EXPECT_EQ(sink.texts, std::vector<std::string>{"own\n"});
}

// Four threads offer numbered texts without pause while a holder serves
// again and again, until it has written some thousands (or 20 s have
// passed): every text is written once, by the holder or by its own thread
// (given back), including those offered just as a serving ends, and each
// thread's texts in the holder's writes keep their order.
TEST(TextQueue, OfferAsServingStopsIsTakenOrGivenBackExactlyOnceAndInOrder) {
    if (qvetest::underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time, seldom within a serving";
    }
    constexpr int kThreads = 4;
    constexpr size_t kTaken = 5000;
    auto f = std::make_unique<Fixture>();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::atomic<long> offered{0};
    std::atomic<long> givenBack{0};
    std::vector<std::thread> offerers;
    for (int t = 0; t < kThreads; ++t) {
        offerers.emplace_back([&, t] {
            for (long n = 0; !stop.load(); ++n) {
                ++offered;
                std::string text = std::to_string(t) + " " + std::to_string(n) + "\n";
                if (!f->queue.offer(text.data(), text.size(), f->lock)) {
                    ++givenBack;
                }
            }
            ++done;
        });
    }
    RecordingSink sink;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (done.load() < kThreads) {
        stop = stop || sink.texts.size() >= kTaken || Clock::now() > until;
        ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
        uint64_t asleep = f->queue.serve(nullptr, 0, sink, f->lock);
        f->lock.unlock();
        f->queue.wake(asleep);
        std::this_thread::yield();
    }
    for (auto& thread : offerers) {
        thread.join();
    }
    EXPECT_EQ(static_cast<long>(sink.texts.size()) + givenBack.load(), offered.load());
    EXPECT_GT(sink.texts.size(), 0u);
    long last[kThreads] = {-1, -1, -1, -1};
    for (const std::string& text : sink.texts) {
        int thread = std::stoi(text);
        long n = std::stol(text.substr(text.find(' ') + 1));
        EXPECT_GT(n, last[thread]) << text;
        last[thread] = n;
    }
}

TEST(TextQueue, OfferThatNoHolderTakesIsGivenBackOnceTheProcessEnds) {
    auto f = std::make_unique<Fixture>();
    ASSERT_EQ(f->lock.lock(), RecursiveLock::Entry::Taken);
    RecordingSink sink;
    bool written = true;
    double waited = 0;
    sink.duringWrite = [&] { // a holder that never comes back to take it
        f->lock.boundWaits();
        auto start = Clock::now();
        std::thread([&] { written = f->queue.offer("late\n", 5, f->lock); }).join();
        waited = std::chrono::duration<double>(Clock::now() - start).count();
    };
    f->queue.serve("own\n", 4, sink, f->lock);
    f->lock.unlock();
    EXPECT_FALSE(written);
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(sink.texts, std::vector<std::string>{"own\n"}) << "given back, so not written";
}

} // namespace
