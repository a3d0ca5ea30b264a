// Load, unload and exit: the teardown closes the trace file, and the
// instance outlives it.
#include "Harness.h"

#include <cstdlib>

using namespace qvetest;

namespace {

using Lifecycle = Fresh;

TEST_F(Lifecycle, UnloadClosesTheTraceFile) {
    console([&] {
        dbg()->setTraceFile(true, "t.txt");
        QVEDebugSite s = site("src/a.cpp");
        dbg()->print(&s, 8, "kept\n");
    });
    EXPECT_TRUE(isOpenInProcess("t.txt"));
    module().unload();
    EXPECT_FALSE(isOpenInProcess("t.txt"));
    EXPECT_EQ(readFile("t.txt"), nl("kept\n"));
}

TEST_F(Lifecycle, TracingAfterTeardownAtExitStillEchoes) {
    std::string command =
        std::string("\"") + QVE_PROBE_PATH + "\" \"" + QVE_MODULE_PATH + "\" late-trace > out.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile("out.txt"),
              nl("in main\nfrom an at-exit routine\nfrom a static destructor\n"));
    EXPECT_EQ(readFile("t.txt"), nl("in main\n"));
}

} // namespace
