// SPDX-License-Identifier: MIT
// Faults inside the library's own work, allocation failure, and setup files
// that are folders, named pipes or binary.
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
#endif

} // namespace
