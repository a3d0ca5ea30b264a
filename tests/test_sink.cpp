// SPDX-License-Identifier: MIT
// Output settings and the sink: where each text goes, and the trace file's
// life between messages: a change of folder, a callback that throws on a
// report, a non-blocking standard output; on Windows a viewer or another
// program holding the file, and long or non-ANSI paths.
#include "Harness.h"
#if defined(QVE_SYSTEM_HOOKS)
#include "SystemHooks.h"
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using namespace qvetest;

namespace {

class Sink : public Fresh {
  protected:
    // Prints a bare level-8 line (the default mask shows level 8).
    void line(const char* text) {
        QVEDebugSite s = site("src/sink.cpp");
        dbg()->print(&s, 8, "%s", text);
    }
};

enum class Trace { NullPath, OpenFile, ClosedFile, OpenFileNullPath };

struct DeliveryCase {
    const char* name;
    bool toConsole;
    Trace trace;
    bool callback;
    bool expectConsole;
    bool expectFile;
    bool expectCallback;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) {
    *os << c.name;
}

class Delivery : public Sink, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(Delivery, ConsoleFirstThenCallbackOrFile) {
    const DeliveryCase& c = GetParam();
    console([&] {
        if (c.callback) {
            dbg()->setOutputCallback(CallbackLog::record);
        }
        switch (c.trace) {
        case Trace::NullPath:
            dbg()->setTraceFile(c.toConsole, nullptr);
            break;
        case Trace::OpenFile:
            dbg()->setTraceFile(c.toConsole, "t.txt");
            break;
        case Trace::ClosedFile: // the open fails, so the path is set with no file
            dbg()->setTraceFile(c.toConsole, "missing/t.txt");
            break;
        case Trace::OpenFileNullPath:
            dbg()->setTraceFile(c.toConsole, "t.txt");
            dbg()->setTraceFile(c.toConsole, nullptr);
            break;
        }
    });
    CallbackLog::texts.clear();
    std::string out = console([&] { line("hello\n"); });
    module().unload(); // releases the trace file, which is not shared on Windows
    EXPECT_EQ(out, c.expectConsole ? nl("hello\n") : "");
    EXPECT_EQ(CallbackLog::joined(), c.expectCallback ? "hello\n" : "");
    bool fileMade = c.trace == Trace::OpenFile || c.trace == Trace::OpenFileNullPath;
    EXPECT_EQ(readFile("t.txt"), c.expectFile ? nl("hello\n") : fileMade ? "" : "<missing>");
    for (const auto& format : CallbackLog::formats) {
        EXPECT_EQ(format, "%s");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Delivery,
    ::testing::Values(
        DeliveryCase{"ConsoleOnly", true, Trace::NullPath, false, true, false, false},
        DeliveryCase{"Silent", false, Trace::NullPath, false, false, false, false},
        DeliveryCase{"CallbackWithoutPathNeverCalled", true, Trace::NullPath, true, true, false,
                     false},
        DeliveryCase{"File", true, Trace::OpenFile, false, true, true, false},
        DeliveryCase{"FileOnly", false, Trace::OpenFile, false, false, true, false},
        DeliveryCase{"CallbackReplacesFile", true, Trace::OpenFile, true, true, false, true},
        DeliveryCase{"CallbackOnly", false, Trace::OpenFile, true, false, false, true},
        DeliveryCase{"ClosedFileNoSecond", true, Trace::ClosedFile, false, true, false, false},
        DeliveryCase{"ClosedFileCallback", false, Trace::ClosedFile, true, false, false, true},
        DeliveryCase{"NullPathKeepsFileOpenUnwritten", true, Trace::OpenFileNullPath, false, true,
                     false, false},
        DeliveryCase{"NullPathNoCallback", false, Trace::OpenFileNullPath, true, false, false,
                     false}),
    [](const auto& param) { return std::string(param.param.name); });

#if !defined(_WIN32)
// On Windows nobody else can read the trace file while the library holds it.
TEST_F(Sink, TraceFileIsCompleteOnDiskAfterEveryMessage_Linux) {
    console([&] {
        dbg()->setTraceFile(false, "t.txt");
        line("one\n");
        EXPECT_EQ(readFile("t.txt"), nl("one\n"));
        line("two\n");
        EXPECT_EQ(readFile("t.txt"), nl("one\ntwo\n"));
    });
}
#endif

TEST_F(Sink, SamePathAgainNeitherClosesNorTruncates) {
    std::string samePath = "t.txt"; // equal text, another pointer
    std::string out = console([&] {
        dbg()->setTraceFile(true, "t.txt");
        line("a\n");
        dbg()->setTraceFile(false, samePath.c_str());
        line("b\n");
    });
    module().unload();
    EXPECT_EQ(out, nl("a\n"));
    EXPECT_EQ(readFile("t.txt"), nl("a\nb\n"));
}

TEST_F(Sink, AnotherPathClosesTheOldFileAndCreatesTheNewOneEmpty) {
    writeFile("t2.txt", "stale");
    console([&] {
        dbg()->setTraceFile(false, "t1.txt");
        line("a\n");
        dbg()->setTraceFile(false, "t2.txt");
        EXPECT_FALSE(isOpenInProcess("t1.txt"));
        EXPECT_EQ(std::filesystem::file_size("t2.txt"), 0u);
        line("b\n");
    });
    module().unload();
    EXPECT_EQ(readFile("t1.txt"), nl("a\n"));
    EXPECT_EQ(readFile("t2.txt"), nl("b\n"));
}

// Paths are compared over their first 1024 characters to decide whether the
// file is kept; the texts then go to the file the new path names in full.
TEST_F(Sink, PathEqualToTheSetOneOnlyAsFarAsPathsAreComparedLeadsToItsOwnFile) {
    std::string folder = std::string(200, 'd');
    for (int i = 0; i < 5; ++i) {
        folder += "/" + std::string(200, 'd');
    }
    std::filesystem::create_directories(folder);
    std::string t1 = folder + "/t1.txt";
    std::string t2 = folder + "/t2.txt";
    ASSERT_GT(folder.size(), 1024u);
    std::string out = console([&] {
        dbg()->setTraceFile(false, t1.c_str());
        line("1\n");
        dbg()->setTraceFile(false, t2.c_str());
        line("2\n");
        line("3\n");
    });
    module().unload();
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFile(t1), nl("1\n"));
    EXPECT_EQ(readFile(t2), nl("2\n3\n"));
}

TEST_F(Sink, NullPathStopsDeliveryButLeavesTheFileOpenUntilTeardown) {
    std::string out = console([&] {
        dbg()->setTraceFile(false, "t.txt");
        line("a\n");
        dbg()->setTraceFile(false, nullptr);
        line("b\n");
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(isOpenInProcess("t.txt"));
    module().unload();
    EXPECT_FALSE(isOpenInProcess("t.txt"));
    EXPECT_EQ(readFile("t.txt"), nl("a\n"));
}

// The stream opened for the first path takes the next text; the reopen then
// switches to the second path, appending.
TEST_F(Sink, StreamKeptAcrossNullPathWritesOnceMoreThenSwitches) {
    writeFile("t2.txt", "kept\n");
    console([&] {
        dbg()->setTraceFile(false, "t1.txt");
        dbg()->setTraceFile(false, nullptr);
        dbg()->setTraceFile(false, "t2.txt");
        line("first\n");
        line("second\n");
    });
    module().unload();
    EXPECT_EQ(readFile("t1.txt"), nl("first\n"));
    EXPECT_EQ(readFile("t2.txt"), "kept\n" + nl("second\n"));
}

TEST_F(Sink, FileThatCannotBeCreatedIsReportedWithThePreviousSettings) {
    std::string out = console([&] { dbg()->setTraceFile(false, "missing/t.txt"); });
    EXPECT_EQ(out, nl("can't open trace file: missing/t.txt\n"));
    // The report reaches the destinations set before the failing call.
    out = console([&] {
        dbg()->setOutputCallback(CallbackLog::record);
        dbg()->setTraceFile(false, "t.txt");
        dbg()->setTraceFile(true, "missing/u.txt");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(CallbackLog::joined(), "can't open trace file: missing/u.txt\n");
    // Later messages skip the file until a setTraceFile opens one.
    dbg()->setOutputCallback(nullptr);
    out = console([&] { line("x\n"); });
    EXPECT_EQ(out, nl("x\n"));
    out = console([&] {
        dbg()->setTraceFile(true, "t3.txt");
        line("y\n");
    });
    module().unload();
    EXPECT_EQ(out, nl("y\n"));
    EXPECT_EQ(readFile("t3.txt"), nl("y\n"));
}

// A NUL made by a conversion ends the text on the console, in the file and
// for the callback alike.
TEST_F(Sink, TextEndsAtANulFromAConversion) {
    QVEDebugSite s = site("src/nul.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "t.txt");
        dbg()->print(&s, 8, "before%cafter\n", 0);
    });
    module().unload();
    EXPECT_EQ(out, "before");
    EXPECT_EQ(readFile("t.txt"), "before");
}

TEST_F(Sink, EmptyTextIsStillDelivered) {
    dbg()->setOutputCallback(CallbackLog::record);
    std::string out = console([&] {
        dbg()->setTraceFile(true, "cb.txt");
        line("");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(CallbackLog::texts, std::vector<std::string>{""});
}

TEST_F(Sink, UnindentStopsAtZero) {
    QVEDebugSite s = site("src/foo.cpp");
    std::string out = console([&] {
        dbg()->unindent();
        dbg()->print(&s, 0, "a\n");
        dbg()->indent();
        dbg()->indent();
        dbg()->print(&s, 0, "b\n");
        dbg()->unindent();
        dbg()->unindent();
        dbg()->unindent();
        dbg()->print(&s, 0, "c\n");
    });
    std::string column = "foo: " + std::string(27, ' ');
    EXPECT_EQ(out, nl(column + "a\n" + column + "    b\n" + column + "c\n"));
}

// Texts around the sink's stack buffer and far past the 20480-byte
// composition size arrive whole.
TEST_F(Sink, TextsOfEveryLengthArriveWhole) {
    dbg()->setTraceFile(false, "t.txt");
    dbg()->setOutputCallback(CallbackLog::record);
    for (size_t length :
         {0u, 1u, 1022u, 1023u, 1024u, 1025u, 2047u, 20479u, 20480u, 20481u, 100000u}) {
        CallbackLog::texts.clear();
        std::string text(length, 'x');
        QVEDebugSite s = site("src/long.cpp");
        dbg()->print(&s, 8, "%s", text.c_str());
        EXPECT_EQ(CallbackLog::texts, std::vector<std::string>{text}) << length;
    }
}

// Below level 8 the stack buffer also holds the 32-character column and the
// indentation, so its boundary lies lower.
TEST_F(Sink, TextsBehindTheColumnArriveWholeAroundTheStackBuffer) {
    dbg()->setTraceFile(false, "t.txt");
    dbg()->setOutputCallback(CallbackLog::record);
    dbg()->indent();
    std::string lead = "long: " + std::string(26, ' ') + "  ";
    for (size_t length : {988u, 989u, 990u, 991u, 992u, 1023u, 1024u, 5000u}) {
        CallbackLog::texts.clear();
        std::string text(length, 'y');
        QVEDebugSite s = site("src/long.cpp");
        dbg()->print(&s, 0, "%s", text.c_str());
        EXPECT_EQ(CallbackLog::texts, std::vector<std::string>{lead + text}) << length;
    }
}

TEST_F(Sink, ManyConversionsInOneMessage) {
    QVEDebugSite s = site("src/many.cpp");
    std::string out = console([&] {
        dbg()->print(&s, 8, "%d %u %x %X %o %c %s %5.2f %e %g %ld %lld %zu %% %-4d| %+d %p\n", -1,
                     2u, 255u, 255u, 8u, 'q', "str", 3.14159, 1e10, 0.5, -7L, 1LL << 40,
                     static_cast<size_t>(9), 3, 4, static_cast<void*>(nullptr));
    });
    std::string pointer = []() {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(nullptr));
        return std::string(buffer);
    }();
    EXPECT_EQ(out, nl("-1 2 ff FF 10 q str  3.14 1.000000e+10 0.5 -7 1099511627776 9 % 3   | +4 " +
                      pointer + "\n"));
}

// Formatter failures: nothing is delivered for that message, and the next
// one is delivered normally.
TEST_F(Sink, UnformattableMessageDeliversNothing_Linux) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows formatter writes what it can";
#endif
    QVEDebugSite s = site("src/bad.cpp");
    const wchar_t unconvertible[] = {0x263A, 0};
    std::string out = console([&] {
        dbg()->print(&s, 8, "bad %ls\n", unconvertible);
        dbg()->print(&s, 8, "good\n");
    });
    EXPECT_EQ(out, "good\n");
}

TEST_F(Sink, NullFormatPrintsTheLineHeaderOnly) {
    QVEDebugSite s = site("src/nul.cpp");
    const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string out = console([&] {
        dbg()->print(&s, 8, noFormat);
        dbg()->print(&s, 0, noFormat);
        dbg()->print(&s, 8, "next\n");
    });
#pragma GCC diagnostic pop
    EXPECT_EQ(out, nl("nul: " + std::string(27, ' ') + "next\n"));
}

#if !defined(_WIN32)
// An open file cannot be deleted on Windows, so these faults are Linux's.
// Every text reaches the file that the path names when it is made: a file
// deleted (to clear it), renamed (to rotate it) or replaced, or a folder on
// its way replaced, is followed, not written. The changes are noticed by
// inotify, told through a ring in memory; without the ring, by asking the
// inotify descriptor at each text; without inotify (its limit reached), a
// statx checks the path at every text, and without statx (an old kernel, a
// sandbox) a plain stat.
enum class PathCheck { Ring, Notified, Statx, Stat };

class FollowedTraceFile : public Sink, public ::testing::WithParamInterface<PathCheck> {};

TEST_P(FollowedTraceFile, TextsAfterADeleteARenameOrAReplacementGoToTheFileAtThePath_Linux) {
#if defined(QVE_SYSTEM_HOOKS)
    setRingMissing(GetParam() != PathCheck::Ring);
    setNotificationsMissing(GetParam() == PathCheck::Statx || GetParam() == PathCheck::Stat);
    setStatxMissing(GetParam() == PathCheck::Stat);
    struct Restore {
        ~Restore() {
            setRingMissing(false);
            setNotificationsMissing(false);
            setStatxMissing(false);
        }
    } restore;
#else
    if (GetParam() != PathCheck::Ring) {
        GTEST_SKIP() << "needs the system hooks";
    }
#endif
    namespace fs = std::filesystem;
    fs::create_directories("a/b");
    console([&] {
        dbg()->setTraceFile(false, "a/b/t.txt");
        line("a\n");
        fs::remove("a/b/t.txt");
        line("b\n");
        line("c\n");
        fs::rename("a/b/t.txt", "a/b/t.1.txt");
        line("d\n");
        writeFile("new.txt", "new\n");
        fs::rename("new.txt", "a/b/t.txt");
        line("e\n");
        fs::rename("a", "old");
        fs::create_directories("a/b");
        line("f\n");
    });
    EXPECT_EQ(readFile("old/b/t.1.txt"), "b\nc\n");
    EXPECT_EQ(readFile("old/b/t.txt"), "new\ne\n");
    EXPECT_EQ(readFile("a/b/t.txt"), "f\n");
}

std::string pathCheckName(const ::testing::TestParamInfo<PathCheck>& info) {
    switch (info.param) {
    case PathCheck::Ring:
        return "NotifiedThroughARing";
    case PathCheck::Notified:
        return "Notified";
    case PathCheck::Statx:
        return "WithStatx";
    case PathCheck::Stat:
        return "WithoutStatx";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Sink, FollowedTraceFile,
                         ::testing::Values(PathCheck::Ring, PathCheck::Notified, PathCheck::Statx,
                                           PathCheck::Stat),
                         pathCheckName);

// The thread that opened the trace file (and made the watch) has exited;
// another one renames the file, and its next text, at once, goes to the
// file at the path.
TEST_F(Sink, RenameByAnotherThreadAfterTheOpenersEndIsFollowedAtOnce_Linux) {
    for (int round = 0; round < 50; ++round) {
        std::thread([&] {
            dbg()->setTraceFile(false, "t.txt");
            line("a\n");
        }).join();
        std::filesystem::rename("t.txt", "t.1.txt");
        line("b\n");
        ASSERT_EQ(readFile("t.1.txt"), "a\n") << round;
        ASSERT_EQ(readFile("t.txt"), "b\n") << round;
        dbg()->setTraceFile(false, "other.txt"); // lets go of t.txt
    }
}

// A path that cannot be opened again is reported once; each later text
// tries it again, and goes to the file there once it can be made.
TEST_F(Sink, FailedReopenIsReportedOnceAndThePathTriedAgain_Linux) {
    std::filesystem::create_directory("sub");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "sub/t.txt");
        line("a\n");
        std::filesystem::remove_all("sub");
        line("b\n");
        line("c\n");
        std::filesystem::create_directory("sub");
        line("d\n");
    });
    EXPECT_EQ(out, "a\nb\ncan't open trace file: sub/t.txt\nc\nd\n");
    EXPECT_EQ(readFile("sub/t.txt"), "d\n");
}
#endif

using SinkHosts = Fresh;
namespace fs = std::filesystem;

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
TEST_F(SinkHosts, LogViewerHoldingTheTraceFileMissesNoText_Windows) {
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
// that program lets go reach the file. They are appended: by then another
// process of the package may have written the file, which a later open
// must not empty.
TEST_F(SinkHosts, TraceFileHeldByAnotherProgramIsOpenedOnceItLetsGo_Windows) {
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
    EXPECT_EQ(readFile("t.txt"), "old\n" + nl("two\n"));
}

// A trace path longer than MAX_PATH is opened in its long form.
TEST_F(SinkHosts, TracePathLongerThanMaxPathWorks_Windows) {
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
TEST_F(SinkHosts, FolderNamedOutsideTheAnsiCodePageHoldsTheTraceFile_Windows) {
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

// A narrow path names the file that the ANSI code page spells with it (é
// is \xE9 in code page 1252): the trace path, and the folder that holds
// the setup file and its trace file.
TEST_F(SinkHosts, NarrowPathInTheAnsiCodePageNamesThatFile_Windows) {
    auto narrow = [](const wchar_t* wide) {
        char text[64];
        BOOL lossy = FALSE;
        int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, &lossy);
        return length > 0 && !lossy ? std::string(text) : std::string();
    };
    const std::string folder = narrow(L"caf\u00e9");
    if (folder.size() != 4) {
        GTEST_SKIP() << "the ANSI code page (" << GetACP() << ") has no one-byte e acute";
    }
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    writeFile("QVESetup.txt", "default 00900000\n");
    const std::string path = narrow(L"caf\u00e9.txt");
    QVEDebugSite s = site("src/cafe.cpp");
    std::string out = console([&] {
        dbg()->print(&s, 8, "one\n");
        dbg()->setTraceFile(true, path.c_str());
        dbg()->print(&s, 8, "two\n");
    });
    module().releaseTraceFile();
    SetCurrentDirectoryW(L"..");
    EXPECT_EQ(out, nl("one\ntwo\n"));
    EXPECT_EQ(readWide(L"caf\u00e9\\QVETrace.txt"), nl("one\n"));
    EXPECT_EQ(readWide(L"caf\u00e9\\caf\u00e9.txt"), nl("two\n"));
}
#endif

// A relative trace path names the file in the folder current when it was
// set; a later change of folder does not move it.
TEST_F(SinkHosts, ChangingFolderDoesNotMoveTheTraceFile) {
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
TEST_F(SinkHosts, CallbackThatThrowsOnAReportLeavesSetTraceFileDone) {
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

#if !defined(_WIN32)
// Writing to a full non-blocking standard output waits for room: every
// text arrives whole.
TEST_F(SinkHosts, NonBlockingStandardOutputLosesNothing_Linux) {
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
#endif

} // namespace
