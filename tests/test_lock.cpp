// SPDX-License-Identifier: MIT
// The library's lock, driven directly: mutual exclusion, re-entrance, the
// bounded wait, the hand-over to a starved waiter, the end of the process,
// a child after fork, signal handlers that take it, and more threads than
// processors.
#include "Lock.h"
#include "UnderValgrind.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using qve::RecursiveLock;
using Clock = std::chrono::steady_clock;
using Entry = RecursiveLock::Entry;
// Times under valgrind say nothing of the lock.
using qvetest::underValgrind;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether another thread could take `lock` within `milliseconds` (and gave
// it back).
bool takenElsewhere(RecursiveLock& lock, int milliseconds) {
    bool taken = false;
    std::thread([&] {
        taken = lock.lockWithin(milliseconds);
        if (taken) {
            lock.unlock();
        }
    }).join();
    return taken;
}

// The contention cases run with both ways of spinning: looking all along
// (holds that are system calls) and looking only at the spin's ends (short
// holds, as with an output callback).
std::string spinning(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "ShortHolds" : "LongHolds";
}

class LockContention : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { lock.expectShortHolds(GetParam()); }
    RecursiveLock lock;
};
INSTANTIATE_TEST_SUITE_P(Spinning, LockContention, ::testing::Bool(), spinning);

TEST_P(LockContention, NoTwoThreadsHoldItAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    long counter = 0; // not atomic: the lock alone keeps it whole
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(lock.lock(), Entry::Taken);
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                ++counter;
                inside.fetch_sub(1);
                lock.unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_TRUE(takenElsewhere(lock, 0));
}

TEST(Lock, HolderTakesItAgainAndKeepsItUntilTheLastUnlock) {
    RecursiveLock lock;
    ASSERT_EQ(lock.lock(), Entry::Taken);
    EXPECT_EQ(lock.lock(), Entry::Nested);
    EXPECT_TRUE(lock.lockWithin(0));
    EXPECT_TRUE(lock.heldByThisThread());
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(takenElsewhere(lock, 10));
    lock.unlock();
    EXPECT_FALSE(lock.heldByThisThread());
    EXPECT_TRUE(takenElsewhere(lock, 0));
}

TEST(Lock, BoundedWaitGivesUpWhileAnotherThreadHoldsIt) {
    RecursiveLock lock;
    ASSERT_EQ(lock.lock(), Entry::Taken);
    auto start = Clock::now();
    EXPECT_FALSE(takenElsewhere(lock, 50));
    EXPECT_GE(secondsSince(start), 0.05);
    lock.unlock();
    EXPECT_TRUE(takenElsewhere(lock, 50));
}

// A thread that takes the lock straight back after every release cannot
// keep a waiter out: after a millisecond's wait the waiter gets it handed
// over, or takes it as it is freed.
TEST_P(LockContention, WaiterGetsTheLockFromAThreadThatKeepsRetakingIt) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time";
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> holding{false};
    std::thread hog([&] {
        while (!stop) {
            lock.lock();
            holding = true;
            auto until = Clock::now() + std::chrono::microseconds(200);
            while (Clock::now() < until) {
            }
            lock.unlock();
        }
    });
    while (!holding) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        EXPECT_TRUE(lock.lockWithin(5000));
        lock.unlock();
        EXPECT_LT(secondsSince(start), 1.0);
    }
    stop = true;
    hog.join();
}

// The lock's clock, stopped and moved by the test alone.
class StoppedClock {
  public:
    StoppedClock() { qve::stoppedClockNs = kStart; }
    ~StoppedClock() { qve::stoppedClockNs = 0; }
    void advance(std::chrono::nanoseconds by) { qve::stoppedClockNs += by.count(); }

  private:
    static constexpr int64_t kStart = int64_t{1} << 40;
};

// Waits (for real) until `done` holds; false after `seconds`.
template <typename Done> bool within(double seconds, Done done) {
    auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// However eagerly the holder takes the lock back, a waiter that has waited
// 1 ms claims it and is handed it at the holder's next release: the holder
// cannot take it back before the waiter has had it. In the lock's time, so
// that a thread's scheduling decides nothing (a waiter that began its wait
// only after the clock moved claims after the second millisecond); twice,
// a millisecond apart.
TEST_P(LockContention, StarvedWaiterIsHandedTheLockAtTheHoldersNextRelease) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time";
    }
    StoppedClock clock;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(lock.lock(), Entry::Taken);
        std::atomic<int> had{0};
        std::atomic<bool> waiting{false};
        std::thread waiter([&] {
            waiting = true;
            lock.lock();
            had = round;
            lock.unlock();
            // A holder that spins looking only at its spin's ends (short
            // holds) sees the lock free once the clock has moved.
            clock.advance(std::chrono::milliseconds(1));
        });
        bool claimed = within(10.0, [&] { return waiting.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.advance(std::chrono::milliseconds(1));
        if (!within(0.2, [&] { return lock.claimed(); })) {
            clock.advance(std::chrono::milliseconds(1));
        }
        claimed = claimed && within(10.0, [&] { return lock.claimed(); });
        lock.unlock();
        if (claimed) {
            lock.lock();
            EXPECT_EQ(had, round) << "the holder took the lock back first";
            lock.unlock();
        }
        waiter.join();
        ASSERT_TRUE(claimed) << "round " << round << ": a waiter of 1 ms never claimed the lock";
    }
}

TEST(Lock, KeptToTheEndRefusesOtherThreadsAtOnceButNotItsHolder) {
    RecursiveLock lock;
    lock.boundWaits();
    ASSERT_TRUE(lock.lockWithin(RecursiveLock::kEndingWaitMs));
    lock.keepToTheEnd();
    EXPECT_EQ(lock.lock(), Entry::Nested);
    lock.unlock();
    Entry other = Entry::Taken;
    auto start = Clock::now();
    std::thread([&] { other = lock.lock(); }).join();
    EXPECT_EQ(other, Entry::Refused);
    EXPECT_LT(secondsSince(start), 0.1);
}

// Once the teardown has begun, no thread but its own begins anything under
// the lock, so that the end of the process cuts no text: a thread that was
// waiting is refused, one that comes later too, also with the lock free,
// and the teardown takes it as soon as the holder gives it back.
TEST(Lock, OnceTheTeardownBeginsOnlyItsThreadTakesTheLock) {
    RecursiveLock lock;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        lock.lock();
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.unlock();
    });
    while (!holding.load()) {
        std::this_thread::yield();
    }
    Entry waiter = Entry::Taken;
    std::atomic<bool> waiting{false};
    std::thread waiterThread([&] {
        waiting = true;
        waiter = lock.lock();
    });
    while (!waiting.load()) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.boundWaits();
    EXPECT_TRUE(lock.lockWithin(RecursiveLock::kEndingWaitMs));
    holder.join();
    waiterThread.join();
    EXPECT_EQ(waiter, Entry::Refused);
    lock.unlock();
    Entry later = Entry::Taken;
    bool laterIfFree = true;
    std::thread([&] {
        later = lock.lock();
        laterIfFree = lock.lockIfFree();
    }).join();
    EXPECT_EQ(later, Entry::Refused) << "the lock is free, but the process is ending";
    EXPECT_FALSE(laterIfFree);
    EXPECT_TRUE(lock.lockIfFree()) << "the refused thread left the lock free";
    lock.unlock();
}

// A thread with another way to wait takes the lock only where it is free,
// and never waits for it.
TEST(Lock, LockIfFreeTakesOnlyAFreeLock) {
    RecursiveLock lock;
    ASSERT_TRUE(lock.lockIfFree());
    EXPECT_FALSE(lock.lockIfFree()) << "held, even by this thread";
    bool other = true;
    std::thread([&] { other = lock.lockIfFree(); }).join();
    EXPECT_FALSE(other);
    lock.unlock();
    EXPECT_FALSE(lock.isHeld());
    std::thread([&] {
        other = lock.lockIfFree();
        lock.unlock();
    }).join();
    EXPECT_TRUE(other);
}

// Once the process ends, a holder that never comes back (a thread the
// system ended) costs a waiter the bound, not the rest of its life.
TEST(Lock, EveryWaitIsBoundedOnceTheProcessEnds) {
    RecursiveLock lock;
    std::thread([&] { lock.lock(); }).join(); // ended while holding it
    lock.boundWaits();
    auto start = Clock::now();
    EXPECT_EQ(lock.lock(), Entry::Refused);
    double waited = secondsSince(start);
    EXPECT_GE(waited, RecursiveLock::kEndingWaitMs / 1000.0);
    EXPECT_LT(waited, 5.0);
}

#if !defined(_WIN32)

// Runs `body` in a forked child; its exit status, or -1.
int inChild(void (*body)(RecursiveLock&), RecursiveLock& lock) {
    pid_t child = fork();
    if (child == 0) {
        body(lock);
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Lock, ChildForgetsTheParentsHolderAndKeepsItsOwnHold_Linux) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time";
    }
    RecursiveLock lock;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock.unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    // A waiter asleep in the parent, too.
    std::thread waiter([&] {
        lock.lock();
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(inChild(
                  [](RecursiveLock& inherited) {
                      inherited.forgetOtherThreads();
                      if (!inherited.lockWithin(1000)) {
                          _exit(1);
                      }
                      inherited.unlock();
                      _exit(inherited.lockWithin(0) ? 0 : 2);
                  },
                  lock),
              0);
    release = true;
    holder.join();
    waiter.join();

    ASSERT_EQ(lock.lock(), Entry::Taken);
    ASSERT_EQ(lock.lock(), Entry::Nested);
    EXPECT_EQ(inChild(
                  [](RecursiveLock& inherited) {
                      inherited.forgetOtherThreads();
                      if (!inherited.heldByThisThread()) {
                          _exit(1);
                      }
                      inherited.unlock();
                      inherited.unlock();
                      _exit(inherited.heldByThisThread() ? 2 : 0);
                  },
                  lock),
              0);
    lock.unlock();
    lock.unlock();
}

RecursiveLock signalLock;
std::atomic<int> handlerEntry{-1};

// The lock's sleeps set errno; the library's operations keep the caller's
// around them, as this handler does.
void takeInHandler(int) {
    int saved = errno;
    Entry entry = signalLock.lock();
    handlerEntry = static_cast<int>(entry);
    if (entry != Entry::Refused) {
        signalLock.unlock();
    }
    errno = saved;
}

class LockSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        handlerEntry = -1;
        struct sigaction action = {};
        action.sa_handler = takeInHandler;
        sigaction(SIGUSR1, &action, &saved_);
    }
    void TearDown() override { sigaction(SIGUSR1, &saved_, nullptr); }

  private:
    struct sigaction saved_ = {};
};

class LockSignalsWhileSpinning : public LockSignals, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        LockSignals::SetUp();
        signalLock.expectShortHolds(GetParam());
    }
    void TearDown() override {
        signalLock.expectShortHolds(false);
        LockSignals::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(Spinning, LockSignalsWhileSpinning, ::testing::Bool(), spinning);

// A handler on the thread that has just taken the lock sees itself as the
// holder: the id is stored by the very compare-and-swap that takes it.
TEST_F(LockSignals, HandlerOnTheHolderFindsItNested_Linux) {
    std::thread([] {
        ASSERT_EQ(signalLock.lock(), Entry::Taken);
        pthread_kill(pthread_self(), SIGUSR1);
        EXPECT_TRUE(signalLock.heldByThisThread());
        signalLock.unlock();
    }).join();
    EXPECT_EQ(handlerEntry, static_cast<int>(Entry::Nested));
    EXPECT_TRUE(takenElsewhere(signalLock, 0));
}

// A handler on a thread that waits for the lock waits its turn, as with a
// plain mutex, and the interrupted wait goes on after it; repeated against
// a waiter caught asleep, spinning or claiming.
TEST_F(LockSignals, HandlerOnAWaiterWaitsItsTurnAndTheWaitGoesOn_Linux) {
    for (int delayUs : {0, 2, 500, 3000}) {
        SCOPED_TRACE(delayUs);
        handlerEntry = -1;
        ASSERT_EQ(signalLock.lock(), Entry::Taken);
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            EXPECT_EQ(signalLock.lock(), Entry::Taken);
            signalLock.unlock();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        signalLock.unlock();
        auto start = Clock::now();
        while (!done && secondsSince(start) < 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done) << "the waiter hangs";
        waiter.join();
        EXPECT_EQ(handlerEntry, static_cast<int>(Entry::Taken));
    }
}

// Eight threads contend while signals whose handlers take the lock keep
// landing on them, wherever they are: nobody hangs.
TEST_P(LockSignalsWhileSpinning, HandlersLandingOnContendingThreadsNeverHang_Linux) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind delivers a signal only when it switches threads";
    }
    constexpr int kThreads = 8;
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                signalLock.lock();
                ++rounds;
                signalLock.unlock();
            }
        });
    }
    auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        pthread_kill(threads[static_cast<size_t>(i % kThreads)].native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    long before = rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(rounds.load(), before) << "no thread gets the lock any more";
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LT(secondsSince(start), 30.0);
}

// More threads than processors: 64 threads pinned to 2 processors. No call
// waits long, as no hand-over goes to a thread that cannot run. The bound
// is generous, for a loaded machine.
TEST_P(LockContention, SixtyFourThreadsOnTwoProcessorsNeverWaitLong_Linux) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time";
    }
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++chosen;
        }
    }
    constexpr int kThreads = 64;
    constexpr int kRounds = 500;
    std::atomic<int64_t> longestNs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof two, &two);
            for (int i = 0; i < kRounds; ++i) {
                auto start = Clock::now();
                lock.lock();
                int64_t took =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                        .count();
                auto until = Clock::now() + std::chrono::microseconds(2);
                while (Clock::now() < until) {
                }
                lock.unlock();
                for (int64_t seen = longestNs;
                     took > seen && !longestNs.compare_exchange_weak(seen, took);) {
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LT(longestNs.load(), 1000000000) << "nanoseconds";
}

#endif

} // namespace
