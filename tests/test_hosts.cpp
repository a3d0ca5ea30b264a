// SPDX-License-Identifier: MIT
// Hosts as they really behave: plugins that come and go, a changed folder,
// errno, formats of any length, a callback that throws; on Linux also exits
// and forks with a thread stuck inside the library, cancelled threads, named
// pipes, a non-blocking standard output, a setup file still being written
// and a signal handler that traces.
#include "Harness.h"
#include "ModuleLoader.h"
#include "SystemHooks.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using namespace qvetest;
namespace fs = std::filesystem;

namespace {

using Plugins = Fresh;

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

using Hosts = Fresh;

#if defined(_WIN32)
// Everything in a file, read by its wide name.
std::string readWide(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<missing>";
    }
    std::string content;
    char chunk[4096];
    for (DWORD n = 0; ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0;) {
        content.append(chunk, n);
    }
    CloseHandle(file);
    return content;
}

// A log viewer opens the trace file while the program runs and holds it
// between texts: every text reaches the file, and the viewer reads each
// as it comes.
TEST_F(Hosts, LogViewerHoldingTheTraceFileMissesNoText_Windows) {
    QVEDebugSite s = site("src/viewer.cpp");
    dbg()->setTraceFile(false, "t.txt");
    HANDLE viewer = CreateFileA("t.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    std::string expected, seen;
    for (int i = 0; i < 300; ++i) {
        dbg()->print(&s, 8, "text %d\n", i);
        expected += nl("text " + std::to_string(i) + "\n");
        char chunk[64];
        for (DWORD n = 0; ReadFile(viewer, chunk, sizeof chunk, &n, nullptr) && n > 0;) {
            seen.append(chunk, n);
        }
    }
    CloseHandle(viewer);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(readFile("t.txt"), expected);
}

// A program holds the trace file with no sharing when the path is set: the
// open is reported once and tried again at each text, so the texts after
// that program lets go reach the file, created empty as the path asked.
TEST_F(Hosts, TraceFileHeldByAnotherProgramIsOpenedOnceItLetsGo_Windows) {
    writeFile("t.txt", "old\n");
    HANDLE holder = CreateFileA("t.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    QVEDebugSite s = site("src/held.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&s, 8, "one\n");
        CloseHandle(holder);
        dbg()->print(&s, 8, "two\n");
    });
    EXPECT_EQ(out, nl("can't open trace file: t.txt\none\ntwo\n"));
    EXPECT_EQ(readFile("t.txt"), nl("two\n"));
}

// A trace path longer than MAX_PATH is opened in its long form.
TEST_F(Hosts, TracePathLongerThanMaxPathWorks_Windows) {
    std::wstring folder = L"\\\\?\\" + fs::current_path().wstring();
    std::string path = fs::current_path().string();
    for (int i = 0; i < 3; ++i) {
        folder += L"\\" + std::wstring(100, L'd');
        path += "\\" + std::string(100, 'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    path += "\\t.txt";
    QVEDebugSite s = site("src/long.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, path.c_str());
        dbg()->print(&s, 8, "one\n");
    });
    module().releaseTraceFile();
    EXPECT_EQ(out, nl("one\n"));
    EXPECT_EQ(readWide(folder + L"\\t.txt"), nl("one\n"));
}

// A folder whose name the ANSI code page cannot spell holds the setup
// file's trace file and a relative trace path's file, as a relative open
// from it would.
TEST_F(Hosts, FolderNamedOutsideTheAnsiCodePageHoldsTheTraceFile_Windows) {
    const std::wstring folder = L"\u03A9mega";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    writeFile("QVESetup.txt", "default 00900000\n");
    QVEDebugSite s = site("src/omega.cpp");
    std::string out = console([&] {
        dbg()->print(&s, 8, "one\n");
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&s, 8, "two\n");
    });
    module().releaseTraceFile();
    SetCurrentDirectoryW(L"..");
    EXPECT_EQ(out, nl("one\ntwo\n"));
    EXPECT_EQ(readWide(folder + L"\\QVETrace.txt"), nl("one\n"));
    EXPECT_EQ(readWide(folder + L"\\t.txt"), nl("two\n"));
}
#endif

// A relative trace path names the file in the folder current when it was
// set; a later change of folder does not move it.
TEST_F(Hosts, ChangingFolderDoesNotMoveTheTraceFile) {
    fs::create_directory("sub");
    writeFile("QVESetup.txt", "default 00900000\n");
    QVEDebugSite s = site("src/a.cpp");
    std::string out = console([&] {
        dbg()->print(&s, 8, "one\n"); // reads the setup file: QVETrace.txt here
        fs::current_path("sub");
        dbg()->print(&s, 8, "two\n");
        dbg()->setTraceFile(true, "t.txt"); // in sub
        dbg()->print(&s, 8, "three\n");
        fs::current_path("..");
        dbg()->print(&s, 8, "four\n");
    });
    module().unload();
    EXPECT_EQ(out, nl("one\ntwo\nthree\nfour\n"));
    EXPECT_EQ(readFile("QVETrace.txt"), nl("one\ntwo\n"));
    EXPECT_EQ(readFile("sub/t.txt"), nl("three\nfour\n"));
    EXPECT_FALSE(fileExists("sub/QVETrace.txt"));
    EXPECT_FALSE(fileExists("t.txt"));
}

// Every operation leaves errno (and on Windows GetLastError) as the caller
// had it, though its own work (looking for the setup file, a file that
// cannot be opened, a callback that fails) changes them.
TEST_F(Hosts, EveryOperationLeavesTheCallersErrors) {
    alignas(16) const unsigned char bytes[4] = {1, 2, 3, 4};
    QVEDebugSite s = site("src/errno.cpp");
    struct Operation {
        const char* name;
        std::function<void(QVEDebug*)> run;
    };
    static auto failingCallback = [](const char*, const char*) {
        errno = EBADF;
#if defined(_WIN32)
        SetLastError(ERROR_ACCESS_DENIED);
#endif
    };
    const std::vector<Operation> operations = {
        {"first print", [&](QVEDebug* d) { d->print(&s, 8, "first\n"); }},
        {"setTraceFile, failing", [](QVEDebug* d) { d->setTraceFile(true, "missing/t.txt"); }},
        {"setTraceFile", [](QVEDebug* d) { d->setTraceFile(true, "t.txt"); }},
        {"print to the file", [&](QVEDebug* d) { d->print(&s, 0, "delivered\n"); }},
        {"filtered print", [&](QVEDebug* d) { d->print(&s, 9, "filtered\n"); }},
        {"reportAssertion", [&](QVEDebug* d) { d->reportAssertion(&s, "x"); }},
        {"dumpBuffer", [&](QVEDebug* d) { d->dumpBuffer(&s, 8, bytes, 4, 1, 16, false, true); }},
        {"indent", [](QVEDebug* d) { d->indent(); }},
        {"unindent", [](QVEDebug* d) { d->unindent(); }},
        {"setOutputCallback", [](QVEDebug* d) { d->setOutputCallback(failingCallback); }},
        {"print to a failing callback", [&](QVEDebug* d) { d->print(&s, 8, "called\n"); }},
        {"setTraceFile again", [](QVEDebug* d) { d->setTraceFile(true, "other.txt"); }},
    };
    console([&] {
        for (const Operation& operation : operations) {
            errno = EDOM;
#if defined(_WIN32)
            SetLastError(ERROR_FILE_EXISTS);
#endif
            operation.run(dbg());
            EXPECT_EQ(errno, EDOM) << operation.name;
#if defined(_WIN32)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS)) << operation.name;
#endif
        }
    });
}

// A format is read once, however long: its cost grows with its length.
// (Planned again from the start every 16 conversions, this one took
// minutes.)
TEST_F(Hosts, FormatOfManyConversionsCostsInProportionToItsLength) {
    constexpr size_t kConversions = 400000;
    std::string format;
    for (size_t i = 0; i < kConversions; ++i) {
        format += "%%";
    }
    QVEDebugSite s = site("src/long.cpp");
    auto start = std::chrono::steady_clock::now();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string out = console([&] { dbg()->print(&s, 8, format.c_str()); });
#pragma GCC diagnostic pop
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out, std::string(kConversions, '%'));
    EXPECT_LT(seconds, 20.0); // a bound for the slowest checker, not a speed target
}

std::vector<std::string> callbackTexts;

void throwOnReports(const char*, const char* text) {
    if (std::strncmp(text, "can't", 5) == 0) {
        throw std::runtime_error(text);
    }
    callbackTexts.emplace_back(text);
}

// The report of a file that cannot be opened goes out with the settings of
// before the call, yet a callback that throws on it leaves the call done:
// the console is off and the new path set.
TEST_F(Hosts, CallbackThatThrowsOnAReportLeavesSetTraceFileDone) {
    callbackTexts.clear();
    QVEDebugSite s = site("src/throw.cpp");
    std::string out = console([&] {
        dbg()->setOutputCallback(throwOnReports);
        dbg()->setTraceFile(true, "a.txt");
        EXPECT_THROW(dbg()->setTraceFile(false, "missing/t.txt"), std::runtime_error);
        dbg()->print(&s, 8, "after\n");
    });
    EXPECT_EQ(out, nl("can't open trace file: missing/t.txt\n"));
    EXPECT_EQ(callbackTexts, std::vector<std::string>{"after\n"});
}

} // namespace

#if !defined(_WIN32)
namespace {

const std::string& longText() {
    static const std::string text(1 << 20, 'x');
    return text;
}

// The process ends although a thread is blocked inside the library,
// writing to a standard output that nobody reads: the teardown does not
// wait for it. What that thread had not written is lost with the process.
TEST_F(Hosts, ExitWithAThreadBlockedInsideTheLibraryEnds_Linux) {
    int output = -1;
    int child = startProbe("exit-blocked", output);
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitWithin(child, 20), 0);
    close(output);
    EXPECT_EQ(readFile("t.txt"), "before\n");
}

// fork does not wait for a thread blocked inside the library either: the
// child, where that thread does not exist, starts with a free lock.
TEST_F(Hosts, ForkWithAThreadBlockedInsideTheLibraryGivesTheChildAFreeLock_Linux) {
    QVEDebugSite s = site("src/fork.cpp");
    int result = inChild([&] {
        int fds[2];
        if (pipe(fds) != 0) {
            return 4;
        }
        dup2(fds[1], 1); // fds[0] stays open, never read
        close(fds[1]);
        dbg()->setTraceFile(true, "t.txt");
        std::thread([&] { dbg()->print(&s, 8, "%s\n", longText().c_str()); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pid_t grandchild = fork();
        if (grandchild == 0) {
            dbg()->setTraceFile(false, "t.txt");
            dbg()->print(&s, 8, "from the child\n");
            _exit(0);
        }
        // Ended in time; its status is not looked at, which a checker such
        // as valgrind may set to its own.
        return waitWithin(grandchild, 10) == -2 ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile("t.txt"), "from the child\n");
}

// A thread cancelled while it traces to the file leaves the library sound:
// the file stays open and every text in it is whole.
TEST_F(Hosts, CancelledThreadsLeaveTheTraceFileOpen_Linux) {
    dbg()->setTraceFile(false, "t.txt");
    for (int run = 0; run < 40; ++run) {
        pthread_t thread;
        auto body = [](void* d) -> void* {
            QVEDebugSite s = {-1, 1, "src/cancel.cpp", 0, 0};
            for (;;) {
                static_cast<QVEDebug*>(d)->print(&s, 8, "text\n");
                pthread_testcancel();
            }
        };
        ASSERT_EQ(pthread_create(&thread, nullptr, body, dbg()), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 37 * run));
        pthread_cancel(thread);
        pthread_join(thread, nullptr);
    }
    QVEDebugSite s = site("src/cancel.cpp");
    dbg()->print(&s, 8, "after\n");
    std::string file = readFile("t.txt");
    std::string texts;
    for (size_t n = file.size() >= 6 ? (file.size() - 6) / 5 : 0; n > 0; --n) {
        texts += "text\n";
    }
    EXPECT_EQ(file, texts + "after\n");
}

// A trace file replaced by a named pipe is followed there, opened without
// blocking: with a reader the texts reach it, without one the library
// reports it rather than waiting.
// Traces "one" to t.txt, puts the named pipe "pipe" in its place, traces
// "two" and "three"; returns what reached the console.
std::string traceWhileAPipeReplacesTheFile(QVEDebug* dbg) {
    QVEDebugSite s = site("src/fifo.cpp");
    return captureStdout([&] {
        dbg->setTraceFile(true, "t.txt");
        dbg->print(&s, 8, "one\n");
        fs::rename("pipe", "t.txt");
        dbg->print(&s, 8, "two\n");
        dbg->print(&s, 8, "three\n");
    });
}

TEST_F(Hosts, TraceFileReplacedByANamedPipeWithAReader_Linux) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string out = traceWhileAPipeReplacesTheFile(dbg());
    module().releaseTraceFile();
    std::string fromPipe;
    char chunk[256];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) {
        fromPipe.append(chunk, static_cast<size_t>(n));
    }
    close(reader);
    EXPECT_EQ(out, "one\ntwo\nthree\n");
    EXPECT_EQ(fromPipe, "two\nthree\n");
}

TEST_F(Hosts, TraceFileReplacedByANamedPipeWithoutAReaderIsReported_Linux) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    EXPECT_EQ(traceWhileAPipeReplacesTheFile(dbg()),
              "one\ntwo\ncan't open trace file: t.txt\nthree\n");
}

// Whether bytes wait to be read on `fd`.
bool dataWaits(int fd) {
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

// The reader of a named pipe that replaced the trace file goes away in the
// middle of a long text: the write fails with EPIPE, and the SIGPIPE that
// would end the host is not raised. What the reader got of the text cannot
// be taken back, and the report says so; the failures after it are the
// same run.
TEST_F(Hosts, NamedPipeWhoseReaderLeavesDoesNotKillTheHost_Linux) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    QVEDebugSite s = site("src/fifo.cpp");
    const std::string longText(200000, 'x');
    int result = 0;
    std::string out = console([&] {
        result = inChild([&] {
            dbg()->setTraceFile(true, "t.txt");
            dbg()->print(&s, 8, "one\n");
            int reader = open("pipe", O_RDONLY | O_NONBLOCK);
            fs::rename("pipe", "t.txt");
            dbg()->print(&s, 8, "two\n");
            char got[16] = {};
            bool read = ::read(reader, got, sizeof got) == 4 && std::string(got) == "two\n";
            // Reads a little of the long text once part of it is there, then
            // goes.
            std::thread leaving([reader] {
                for (int waiting = 0; waiting < 10000 && !dataWaits(reader); ++waiting) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                char some[1000];
                static_cast<void>(::read(reader, some, sizeof some));
                close(reader);
            });
            dbg()->print(&s, 8, "%s\n", longText.c_str());
            leaving.join();
            dbg()->print(&s, 8, "four\n");
            return read ? 0 : 1;
        });
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "one\ntwo\n" + longText +
                       "\ncan't write trace file: t.txt (part of a text stays)\nfour\n");
}

// A host that puts its own file over the library's descriptor itself: the
// library does not close it when it lets go of the trace file.
TEST_F(Hosts, DescriptorTheHostPutOverTheLibrarysIsNotClosedByIt_Linux) {
    dbg()->setTraceFile(false, "t.txt");
    int library = -1;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == fs::absolute("t.txt")) {
            library = std::stoi(fd.path().filename().string());
        }
    }
    ASSERT_GT(library, 2);
    int host = open("host.dat", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(dup2(host, library), library);
    dbg()->setTraceFile(false, "other.txt");
    EXPECT_EQ(write(library, "HOST|", 5), 5);
    close(library);
    close(host);
    EXPECT_EQ(readFile("host.dat"), "HOST|");
}

// A daemon's clean-up after the first text: it closes every descriptor
// above 2, or puts its own files over descriptors 3 and 4 (the numbers a
// host's first files get) with dup2, and then uses its own files. The
// library's descriptors were elsewhere: its later texts reach the trace
// file, the host's files hold only the host's bytes, and none of them was
// closed by the library.
TEST_F(Hosts, HostThatClosesOrReplacesDescriptorsKeepsItsFilesAndTheTrace_Linux) {
    struct Case {
        const char* folder;
        bool absolute;
        bool closesAll;
    };
    const Case cases[] = {{"absolute-closed", true, true},
                          {"relative-closed", false, true},
                          {"absolute-dup2", true, false},
                          {"relative-dup2", false, false}};
    QVEDebugSite s = site("src/daemon.cpp");
    for (const Case& c : cases) {
        fs::create_directory(c.folder);
        const std::string folder = fs::absolute(c.folder).string();
        const std::string path = c.absolute ? folder + "/t.txt" : "t.txt";
        // Its own child, so that each case has an instance that has not
        // traced, and no harness pipe that the clean-up would close.
        pid_t child = fork();
        if (child == 0) {
            alarm(20);
            fs::current_path(folder);
            dbg()->setTraceFile(false, path.c_str());
            dbg()->print(&s, 8, "before\n");
            if (c.closesAll) {
                syscall(SYS_close_range, 3U, ~0U, 0U);
            }
            int host[2];
            const char* names[2] = {"host-a.dat", "host-b.dat"};
            for (int i = 0; i < 2; ++i) {
                host[i] = open(names[i], O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (!c.closesAll && host[i] != 3 + i) {
                    dup2(host[i], 3 + i);
                    close(host[i]);
                    host[i] = 3 + i;
                }
            }
            dbg()->print(&s, 8, "after\n");
            bool hostWrites =
                write(host[0], "HOST-A|", 7) == 7 && write(host[1], "HOST-B|", 7) == 7;
            _exit(hostWrites && host[0] == 3 && host[1] == 4 ? 0 : 1);
        }
        EXPECT_EQ(waitWithin(child, 20), 0) << c.folder;
        EXPECT_EQ(readFile(folder + "/t.txt"), "before\nafter\n") << c.folder;
        EXPECT_EQ(readFile(folder + "/host-a.dat"), "HOST-A|") << c.folder;
        EXPECT_EQ(readFile(folder + "/host-b.dat"), "HOST-B|") << c.folder;
    }
}

// The trace file's folder is renamed between two texts: the path names no
// file and cannot be opened again, so the text goes to the file that is
// open, now sub2/t.txt, and then the report; later texts follow it there.
TEST_F(Hosts, RenamedFolderKeepsTheTextsInTheOpenFile_Linux) {
    fs::create_directory("sub");
    QVEDebugSite s = site("src/renamed.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "sub/t.txt");
        dbg()->print(&s, 8, "one\n");
        fs::rename("sub", "sub2");
        dbg()->print(&s, 8, "two\n");
        dbg()->print(&s, 8, "three\n");
    });
    EXPECT_EQ(out, "one\ntwo\ncan't open trace file: sub/t.txt\nthree\n");
    EXPECT_EQ(readFile("sub2/t.txt"), "one\ntwo\nthree\n");
}

// Writing to a full non-blocking standard output waits for room: every
// text arrives whole.
TEST_F(Hosts, NonBlockingStandardOutputLosesNothing_Linux) {
    QVEDebugSite s = site("src/nonblocking.cpp");
    int result = inChild([&] {
        int fds[2];
        if (pipe(fds) != 0) {
            return 4;
        }
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        dup2(fds[1], 1);
        close(fds[1]);
        std::string got;
        std::thread reader([&] {
            char chunk[4096];
            for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
                got.append(chunk, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        std::string expected;
        for (int i = 0; i < 40; ++i) {
            std::string text =
                std::to_string(i) + std::string(20000, static_cast<char>('a' + i % 26));
            dbg()->print(&s, 8, "%s\n", text.c_str());
            expected += text + "\n";
        }
        close(1);
        reader.join();
        return got == expected ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// glibc's %m, left to the C library, names the caller's error, not the one
// that looking for the setup file left.
TEST_F(Hosts, PercentMFormatsTheCallersErrno_Linux) {
    QVEDebugSite s = site("src/m.cpp");
    std::string out = console([&] {
        errno = EDOM;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        dbg()->print(&s, 8, "%m\n");
#pragma GCC diagnostic pop
    });
    EXPECT_EQ(out, std::string(std::strerror(EDOM)) + "\n");
}

#if defined(QVE_SYSTEM_HOOKS)
// Read as far as it reached when opened: a setup file that another process
// keeps writing does not hold the first message. Here that process appends
// an entry just after the library opened the file (at its one fstat of it).
TEST_F(Hosts, SetupFileIsReadAsFarAsItReachedWhenOpened_Linux) {
    writeFile("QVESetup.txt", "foo 10\n");
    afterNextStat([] {
        std::FILE* file = std::fopen("QVESetup.txt", "a");
        std::fputs("bar 00000100\n", file);
        std::fclose(file);
    });
    EXPECT_EQ(shownLevels("src/foo.cpp"), "4");
    EXPECT_EQ(shownLevels("src/bar.cpp"), "8 11");
}
#endif

QVEDebug* signalDbg = nullptr;
QVEDebugSite signalSite = {-1, 1, "src/handler.cpp", 0, 0};

// A signal handler that traces on the thread it interrupted inside the
// library is dropped, rather than breaking into the text being written.
TEST_F(Hosts, SignalHandlerThatTracesInsideTheLibraryIsDropped_Linux) {
    signalDbg = dbg();
    signalSite.index = -1;
    QVEDebugSite s = site("src/signal.cpp");
    int result = inChild([&] {
        int fds[2];
        if (pipe(fds) != 0) {
            return 4;
        }
        dup2(fds[1], 1);
        close(fds[1]);
        struct sigaction action = {};
        action.sa_handler = [](int) { signalDbg->print(&signalSite, 8, "from the handler\n"); };
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
        pthread_t tracer = pthread_self();
        std::string got;
        std::thread reader([&] {
            char chunk[65536];
            for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
                if (got.empty()) {
                    pthread_kill(tracer, SIGUSR1); // blocked inside print, holding the lock
                }
                got.append(chunk, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        dbg()->print(&s, 8, "%s\n", longText().c_str());
        dbg()->print(&s, 8, "after\n");
        close(1);
        reader.join();
        return got == longText() + "\nafter\n" ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

} // namespace
#endif
