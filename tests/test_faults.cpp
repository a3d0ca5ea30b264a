// SPDX-License-Identifier: MIT
// Faults inside the library's own work: allocation failure.
#include "FailingAllocator.h"
#include "Harness.h"

#include <filesystem>
#include <new>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace qvetest;

namespace {

// ThreadSanitizer's runtime owns operator new, so the failing allocator
// cannot stand in for it there.
#if !defined(_WIN32) && !defined(QVE_NO_FAILING_ALLOCATOR)
using Faults = Fresh;

TEST_F(Faults, FailedTextAllocationThrowsAndTheNextMessageIsDelivered_Linux) {
    std::string longText(5000, 'x');
    QVEDebugSite s = site("src/alloc.cpp");
    std::string out = console([&] {
        failAllocationAfter(0);
        EXPECT_THROW(dbg()->print(&s, 8, "%s\n", longText.c_str()), std::bad_alloc);
        failAllocationAfter(-1);
        dbg()->print(&s, 8, "%s\n", longText.c_str());
    });
    EXPECT_EQ(out, longText + "\n");
}

TEST_F(Faults, FailedDumpLineBufferThrowsAfterTheHeaderAndTheNextDumpWorks_Linux) {
    alignas(16) unsigned char buffer[2] = {'o', 'k'};
    QVEDebugSite s = site("src/alloc.cpp");
    std::string out = console([&] {
        failAllocationAfter(0);
        EXPECT_THROW(dbg()->dumpBuffer(&s, 8, buffer, 2, 1, 2, false, false), std::bad_alloc);
        failAllocationAfter(-1);
        dbg()->dumpBuffer(&s, 8, buffer, 2, 1, 2, false, false);
    });
    EXPECT_EQ(out, " 6F-6B   ok\n");
}

TEST_F(Faults, ShortMessagesDoNotAllocate_Linux) {
    QVEDebugSite s = site("src/alloc.cpp");
    dbg()->setTraceFile(false, nullptr);
    dbg()->print(&s, 8, "warm %d\n", 0); // the first message resolves the site
    resetAllocationCount();
    dbg()->print(&s, 8, "frame %d took %.3f ms in %s\n", 7, 1.5, "draw");
    dbg()->print(&s, 0, "frame %d took %.3f ms in %s\n", 7, 1.5, "draw");
    EXPECT_EQ(allocationCount(), 0);
}
#endif

} // namespace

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

using BadFiles = Fresh;

TEST_F(BadFiles, SetupFileThatIsAFolderCountsAsNone) {
    std::filesystem::create_directory("QVESetup.txt");
    EXPECT_EQ(shownLevels("src/a.cpp"), "8 11");
    EXPECT_FALSE(fileExists("QVETrace.txt"));
}

TEST_F(BadFiles, BinarySetupFileWithLongLinesScansSafely) {
    std::string setup = std::string("foo 10\n") + std::string(1, '\0') + "bar 1\n" +
                        std::string(100000, 'x') + " 1\n" + "\xFF\xFE\x01 7\n" + "baz 100\n";
    writeFile("QVESetup.txt", setup);
    EXPECT_EQ(shownLevels("src/foo.cpp"), "4");
    EXPECT_EQ(shownLevels("src/baz.cpp"), "5");
    // The NUL ends the scanned text of its chunk, so bar is no entry.
    EXPECT_EQ(shownLevels("src/bar.cpp"), "8 11");
}

#if !defined(_WIN32)
TEST_F(BadFiles, SetupFileThatIsANamedPipeCountsAsNone_Linux) {
    ASSERT_EQ(mkfifo("QVESetup.txt", 0600), 0);
    EXPECT_EQ(shownLevels("src/a.cpp"), "8 11"); // and no hang waiting for a writer
    EXPECT_FALSE(fileExists("QVETrace.txt"));
}

TEST_F(BadFiles, TraceFileReplacedByAFolderIsReportedOnce_Linux) {
    QVEDebugSite s = site("src/a.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&s, 8, "a\n");
        std::filesystem::remove("t.txt");
        std::filesystem::create_directory("t.txt");
        dbg()->print(&s, 8, "b\n");
        dbg()->print(&s, 8, "c\n");
    });
    EXPECT_EQ(out, "a\nb\ncan't open trace file: t.txt\nc\n");
}

TEST_F(BadFiles, TracePathThatIsANamedPipeWithoutReaderCannotBeOpened_Linux) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string out = console([&] { dbg()->setTraceFile(true, "pipe"); });
    EXPECT_EQ(out, "can't open trace file: pipe\n");
}
#endif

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
