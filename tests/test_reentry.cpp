// SPDX-License-Identifier: MIT
// Re-entrance: output callbacks that trace or dump, a callback that traces
// while the setup file is read, and many threads re-entering the lock at
// once.
#include "Harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace qvetest;

namespace {

using Reentry = Fresh;

QVEDebug* reentryDbg = nullptr;
QVEDebugSite reentrySite = {-1, 3, "src/inner.cpp", 0, 0};
std::vector<std::string> reentryTexts;

// Traces once more for every text it receives: without a bound this would
// recurse until the stack ran out.
void tracingCallback(const char*, const char* text) {
    reentryTexts.emplace_back(text);
    reentryDbg->print(&reentrySite, 8, "inner %zu\n", reentryTexts.size());
}

TEST_F(Reentry, CallbackThatTracesIsCalledAgainToABoundedDepth) {
    reentryDbg = dbg();
    reentryTexts.clear();
    reentrySite.index = -1;
    QVEDebugSite outer = site("src/outer.cpp");
    std::string out = console([&] {
        dbg()->setOutputCallback(tracingCallback);
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&outer, 8, "outer\n");
        dbg()->print(&outer, 8, "next\n");
    });
    // Each text is echoed before the callback gets it; texts made four
    // callbacks deep reach only the console.
    EXPECT_EQ(reentryTexts,
              (std::vector<std::string>{"outer\n", "inner 1\n", "inner 2\n", "inner 3\n", "next\n",
                                        "inner 5\n", "inner 6\n", "inner 7\n"}));
    EXPECT_EQ(out, nl("outer\ninner 1\ninner 2\ninner 3\ninner 4\n"
                      "next\ninner 5\ninner 6\ninner 7\ninner 8\n"));
}

alignas(16) const unsigned char innerBytes[2] = {'i', 'n'};
int dumpsInCallback = 0;

void dumpingCallback(const char*, const char* text) {
    reentryTexts.emplace_back(text);
    if (dumpsInCallback++ == 0) {
        reentryDbg->dumpBuffer(&reentrySite, 4, innerBytes, 2, 1, 2, false, false);
    }
}

// A dump started from the callback takes over the site and level for the
// rest of the outer dump: its later lines carry the inner site's column.
TEST_F(Reentry, DumpFromTheCallbackTakesOverTheOuterDumpsLevel) {
    reentryDbg = dbg();
    reentryTexts.clear();
    reentrySite.index = -1;
    dumpsInCallback = 0;
    writeFile("QVESetup.txt", "inner 00000010\n");
    // On a 128-byte boundary, so that no blank line comes between its rows.
    alignas(128) unsigned char outerBytes[32] = "0123456789abcdefghijklmnopqrstu";
    QVEDebugSite outer = site("src/outer.cpp");
    std::string out = console([&] {
        dbg()->setOutputCallback(dumpingCallback);
        dbg()->dumpBuffer(&outer, 8, outerBytes, 32, 1, 16, false, false);
    });
    std::string first = " 30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66   0123456789abcdef\n";
    std::string column = "inner: " + std::string(25, ' ');
    std::string inner = column + " 69-6E   in\n";
    std::string second =
        column + " 67 68 69 6A 6B 6C 6D 6E-6F 70 71 72 73 74 75 00   ghijklmnopqrstu.\n";
    EXPECT_EQ(reentryTexts, (std::vector<std::string>{first, inner, second}));
    EXPECT_EQ(out, nl(first + inner + second));
}

} // namespace

namespace {

QVEDebugSite callbackSite = {-1, 5, "src/cb.cpp", 0, 0};

void traceOnceCallback(const char*, const char* text) {
    reentryTexts.emplace_back(text);
    if (reentryTexts.size() == 1) {
        reentryDbg->print(&callbackSite, 0, "inner\n");
    }
}

// The first message reads the setup file, whose trace file cannot be
// created; the report reaches a callback that traces while the setup file
// is being read. The file is read once and both sites get their entries.
TEST_F(Reentry, CallbackTracingWhileTheSetupFileIsReadGetsItsOwnEntry) {
    reentryDbg = dbg();
    reentryTexts.clear();
    callbackSite.index = -1;
    std::filesystem::create_directory("QVETrace.txt");
    writeFile("QVESetup.txt", "foo 10\n");
    QVEDebugSite outer = site("src/foo.cpp");
    std::string out = console([&] {
        dbg()->setOutputCallback(traceOnceCallback);
        dbg()->setTraceFile(false, "mine.txt");
        dbg()->print(&outer, 4, "outer\n");
    });
    std::string column = std::string(32, ' ');
    EXPECT_EQ(reentryTexts, (std::vector<std::string>{"can't open trace file: QVETrace.txt\n",
                                                      "cb:" + column.substr(3) + "inner\n",
                                                      "foo:" + column.substr(4) + "outer\n"}));
    EXPECT_EQ(out, nl("foo:" + column.substr(4) + "outer\n"));
    EXPECT_EQ(callbackSite.index, 0);
    EXPECT_EQ(outer.index, 1);
    EXPECT_EQ(shownLevels("src/foo.cpp"), "4");
    EXPECT_EQ(shownLevels("src/cb.cpp"), "8 11");
}

} // namespace

namespace {

const char* const kFooPath = "src/foo.cpp";
QVEDebugSite fooSites[3] = {
    {-1, 1, kFooPath, 1, 0}, {-1, 2, kFooPath, 1, 0}, {-1, 3, kFooPath, 1, 0}};

void traceFromSiteZero(const char*, const char* text) {
    reentryTexts.emplace_back(text);
    if (reentryTexts.size() == 1) {
        reentryDbg->print(&fooSites[0], 0, "from the callback\n");
    }
}

// The first message, from site 1, reads the setup file; the report of its
// trace file, which cannot be created, reaches a callback that traces from
// site 0 of the same file. One entry serves all three sites, with the
// setup file's mask, so every one of them shows level 3.
TEST_F(Reentry, SitesOfOneFileShareItsEntryWhenACallbackTracesDuringTheSetupRead) {
    reentryDbg = dbg();
    reentryTexts.clear();
    for (auto& s : fooSites) {
        s.index = -1;
    }
    std::filesystem::create_directory("QVETrace.txt");
    writeFile("QVESetup.txt", "foo 1\n");
    std::string out = console([&] {
        dbg()->setOutputCallback(traceFromSiteZero);
        dbg()->setTraceFile(false, "mine.txt");
        for (auto& s : fooSites) {
            dbg()->print(&s, 3, "level 3 from line %d\n", s.line);
            dbg()->print(&s, 8, "level 8 from line %d\n", s.line);
        }
    });
    std::string column = pad("WARNING: : ");
    EXPECT_EQ(out, nl(column + "level 3 from line 1\n" + column + "level 3 from line 2\n" + column +
                      "level 3 from line 3\n"));
    EXPECT_EQ(fooSites[0].index, 0);
    EXPECT_EQ(fooSites[1].index, 0);
    EXPECT_EQ(fooSites[2].index, 0);
}

} // namespace

namespace {

using ReentryThreads = Fresh;

QVEDebug* stressDbg = nullptr;
QVEDebugSite stressInner = {-1, 9, "src/stress_inner.cpp", 0, 0};
std::atomic<long> stressTexts{0};

// Every outer text traces once more from inside the callback.
void stressCallback(const char*, const char* text) {
    stressTexts.fetch_add(1, std::memory_order_relaxed);
    if (text[0] == 'o') {
        stressDbg->print(&stressInner, 8, "inner\n");
    }
}

// Many threads, more than the machine has cores, each re-entering the lock
// from its callback and from its dumps, over and over: the lock's holder is
// never lost in a hand-over (a holder that let go before it cleared its
// mark would clear the next holder's, which then waits on itself). A
// thread that never finishes fails the case at once, with the count.
TEST_F(ReentryThreads, ThreadsReenteringTheLockAtOnceAllFinish) {
    stressDbg = dbg();
    stressTexts = 0;
    const int threadCount =
        static_cast<int>(std::min(64u, std::max(16u, 4 * std::thread::hardware_concurrency())));
    constexpr int kRepeats = 300;
    alignas(16) static const unsigned char bytes[4] = {1, 2, 3, 4}; // one row
    dbg()->setOutputCallback(stressCallback);
    dbg()->setTraceFile(false, "unused.txt");
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            QVEDebugSite outer = {-1, 1, "src/stress_outer.cpp", 0, 0};
            for (int i = 0; i < kRepeats; ++i) {
                stressDbg->print(&outer, 8, "outer %d\n", i);
                stressDbg->dumpBuffer(&outer, 8, bytes, 4, 1, 16, false, false);
            }
            finished.fetch_add(1);
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < threadCount && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (finished.load() < threadCount) {
        std::fprintf(stderr, "%d of %d threads still inside the library after 60 s\n",
                     threadCount - finished.load(), threadCount);
        std::abort(); // the others can't be joined
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each repeat: the outer text, the inner one, the dump's one row.
    EXPECT_EQ(stressTexts.load(), 3L * threadCount * kRepeats);
}

} // namespace
