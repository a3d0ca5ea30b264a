// SPDX-License-Identifier: MIT
// Load, unload and exit: the module stays loaded once loaded, the teardown
// at exit closes the trace file, and the instance outlives it; plugins that
// come and go.
#include "Harness.h"
#include "ModuleLoader.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace qvetest;

namespace {

using Lifecycle = Fresh;
using Plugins = Fresh;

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

// The open trace file is shared for reading and writing, with the package's
// other processes and log viewers, but not for deleting or renaming, and not
// with an opener that shares nothing; once let go, anyone may open it.
TEST_F(Lifecycle, OpenTraceFileIsSharedForReadingAndWriting_Windows) {
    dbg()->setTraceFile(false, "t.txt");
    struct Opener {
        DWORD access, sharing;
        bool opens;
    };
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (Opener opener :
         {Opener{GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
          Opener{GENERIC_READ, kAll, true}, Opener{GENERIC_WRITE, 0, false},
          Opener{GENERIC_READ, FILE_SHARE_READ, false}, Opener{DELETE, kAll, false}}) {
        HANDLE other = CreateFileA("t.txt", opener.access, opener.sharing, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(other != INVALID_HANDLE_VALUE, opener.opens)
            << std::hex << opener.access << " " << opener.sharing;
        if (other != INVALID_HANDLE_VALUE) {
            CloseHandle(other);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
    module().unload();
    HANDLE other = CreateFileA("t.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Letting go of the module's last handle leaves it loaded: the next load
// gets the same instance, which neither reads the setup file again nor
// empties the trace file, and a site's cached index stays right.
TEST_F(Plugins, UnloadedModuleStaysLoadedWithItsState) {
    writeFile("QVESetup.txt", "a 10\n");
    QVEDebugSite s = site("src/a.cpp");
    QVEDebug** slot = module().slot();
    std::string out = console([&] { (*slot)->print(&s, 4, "before\n"); });
    module().unload(false);
    QVEDebug** again = nullptr;
    std::string error;
    void* handle = loadModule(module().path(), again, error);
    ASSERT_NE(handle, nullptr) << error;
    EXPECT_EQ(again, slot);
    out += console([&] { (*again)->print(&s, 4, "after\n"); });
    module().releaseTraceFile();
    unloadModule(handle);
    std::string expected = pad("a: ") + "before\n" + pad("a: ") + "after\n";
    EXPECT_EQ(out, nl(expected));
    EXPECT_EQ(readFile("QVETrace.txt"), nl(expected));
}

// A plugin's __FILE__ strings go away with it. The library keeps its own
// copy of each path: a host site that shares the plugin's entry still shows
// its file's name, the index still grows, and the same path through another
// pointer still finds the entry.
TEST_F(Plugins, SourcePathsOutliveTheStringsTheyCameFrom) {
    auto pluginPath = std::make_unique<char[]>(32);
    std::strcpy(pluginPath.get(), "src/shared.cpp");
    QVEDebugSite fromPlugin = site(pluginPath.get());
    QVEDebugSite fromHost = site("src/shared.cpp");
    QVEDebugSite again = site(keep("src/shared.cpp"));
    std::vector<const char*> more;
    for (int i = 0; i < 600; ++i) { // past the index's first size: it is built again
        more.push_back(keep("more/file" + std::to_string(i) + ".cpp"));
    }
    std::string out = console([&] {
        dbg()->print(&fromPlugin, 0, "plugin\n");
        dbg()->print(&fromHost, 0, "host\n");
        std::strcpy(pluginPath.get(), "src/zapped.cpp"); // its memory reused, then freed
        pluginPath.reset();
        for (const char* path : more) {
            QVEDebugSite s = site(path);
            dbg()->print(&s, 9, "filtered out\n");
        }
        dbg()->print(&fromHost, 0, "host again\n");
        dbg()->print(&again, 0, "same file\n");
    });
    EXPECT_EQ(out, nl(pad("shared: ") + "plugin\n" + pad("shared: ") + "host\n" + pad("shared: ") +
                      "host again\n" + pad("shared: ") + "same file\n"));
    EXPECT_EQ(again.index, fromHost.index);
}

// A host that does not link the library loads a plugin that does, unloads
// it, uses the library itself, meets many files, and loads the plugin
// again: one instance serves it all, and the trace file keeps every line.
TEST_F(Plugins, HostWithoutTheLibraryUnloadsAndReloadsAPluginThatTraces) {
    writeFile("QVESetup.txt", "default 00900000\n");
    ASSERT_EQ(runProcess({QVE_PROBE_PATH, QVE_MODULE_PATH, "plugin", QVE_PLUGIN_PATH}, "out.txt"),
              0);
    std::string expected = pad("plugin: ") + "plugin round 1\n" + pad("host: ") + "host\n" +
                           pad("plugin: ") + "plugin round 2\n" + pad("host: ") + "host again\n";
    EXPECT_EQ(readFile("out.txt"), nl(expected));
    EXPECT_EQ(readFile("QVETrace.txt"), nl(expected));
}

#if defined(_WIN32)
// At exit Windows ends a thread that holds the lock (inside a callback),
// then a plugin traces from its detach routine: its wait is bounded once
// the process is ending, so the text is dropped and the process ends.
TEST_F(Plugins, DetachRoutineThatTracesAfterWindowsEndedTheHolderLetsTheProcessEnd_Windows) {
    ASSERT_EQ(
        runProcess({QVE_PROBE_PATH, QVE_MODULE_PATH, "detach-held", QVE_PLUGIN_PATH}, "out.txt"),
        0);
    EXPECT_EQ(readFile("out.txt"), nl("before\nheld\n"));
    EXPECT_EQ(readFile("t.txt"), nl("before\n"));
}
#endif

} // namespace
