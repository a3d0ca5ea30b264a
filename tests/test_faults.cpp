// Faults inside the library's own work: allocation failure.
#include "FailingAllocator.h"
#include "Harness.h"

#include <new>

using namespace qvetest;

namespace {

#if !defined(_WIN32)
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
