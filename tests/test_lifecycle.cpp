// SPDX-License-Identifier: MIT
// Load, unload and exit: the module stays loaded once loaded, the teardown
// at exit closes the trace file, and the instance outlives it.
#include "Harness.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace qvetest;

namespace {

using Lifecycle = Fresh;

// Pinned: unloading runs no teardown, so the trace file stays open until
// exit (or until the library is pointed elsewhere).
TEST_F(Lifecycle, UnloadLeavesTheTraceFileOpen) {
    console([&] {
        dbg()->setTraceFile(true, "t.txt");
        QVEDebugSite s = site("src/a.cpp");
        dbg()->print(&s, 8, "kept\n");
    });
    EXPECT_TRUE(isOpenInProcess("t.txt"));
    module().unload(false);
    EXPECT_TRUE(isOpenInProcess("t.txt"));
    module().releaseTraceFile();
    EXPECT_FALSE(isOpenInProcess("t.txt"));
    EXPECT_EQ(readFile("t.txt"), nl("kept\n"));
}

TEST_F(Lifecycle, TracingAfterTeardownAtExitStillEchoes) {
    ASSERT_EQ(runProcess({QVE_PROBE_PATH, QVE_MODULE_PATH, "late-trace"}, "out.txt"), 0);
    std::string all = "in main\nfrom an at-exit routine\nfrom a static destructor\n";
    EXPECT_EQ(readFile("out.txt"), nl(all));
#if defined(_WIN32)
    // The executable's exit routines run before the DLL is detached, so the
    // file is still open for them.
    EXPECT_EQ(readFile("t.txt"), nl(all));
#else
    EXPECT_EQ(readFile("t.txt"), nl("in main\n"));
#endif
}

TEST_F(Lifecycle, ProcessWithoutStandardOutputDropsTheEcho) {
    ASSERT_EQ(runProcess({QVE_PROBE_PATH, QVE_MODULE_PATH, "trace"}, ""), 0);
    EXPECT_EQ(readFile("t.txt"), nl("one\ntwo\n"));
}

#if !defined(_WIN32)
// Descriptor 1 missing at the first echo: the echo is dropped for good, and
// never reaches a file that the client opens on descriptor 1 later.
TEST_F(Lifecycle, StandardOutputClosedAtStartStaysDroppedAfterTheClientReusesIt_Linux) {
    QVEDebugSite s = site("src/closed.cpp");
    std::string clientFile = root() + "/client.txt";
    int result = inChild([&] {
        close(1);
        dbg()->print(&s, 8, "before\n");
        int fd = open(clientFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&s, 8, "after\n");
        return fd == 1 ? 0 : 3;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(readFile(clientFile), "");
    EXPECT_EQ(readFile("t.txt"), "after\n");
}
#endif

#if defined(_WIN32)
TEST_F(Lifecycle, TraceFileAndConsoleWriteCrLf_Windows) {
    QVEDebugSite s = site("src/a.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&s, 8, "a\nb\n");
    });
    module().unload();
    EXPECT_EQ(out, "a\r\nb\r\n");
    EXPECT_EQ(readFile("t.txt"), "a\r\nb\r\n");
}

TEST_F(Lifecycle, OpenTraceFileIsSharedWithNobody_Windows) {
    dbg()->setTraceFile(false, "t.txt");
    HANDLE other = CreateFileA("t.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    module().unload();
    other = CreateFileA("t.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
}

TEST_F(Lifecycle, SetupFileIsReadWhileOthersReadIt_Windows) {
    writeFile("QVESetup.txt", "foo 10\n");
    HANDLE reader = CreateFileA("QVESetup.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(shownLevels("src/foo.cpp"), "4");
    CloseHandle(reader);
}
#endif

} // namespace
