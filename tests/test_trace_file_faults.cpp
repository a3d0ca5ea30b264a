// SPDX-License-Identifier: MIT
// The trace file's faults: a full device, a file-size limit (the part of a
// text cut back, never another process's text), a path that becomes a
// folder or is a named pipe.
#include "Harness.h"
#include "SystemHooks.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace qvetest;

namespace {

using TraceFileFaults = Fresh;

TEST_F(TraceFileFaults, FullDeviceIsReportedOnceAndLaterTextsStillGoToTheConsole_Linux) {
    QVEDebugSite s = site("src/full.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "/dev/full");
        dbg()->print(&s, 8, "one\n");
        dbg()->print(&s, 8, "two\n");
        dbg()->print(&s, 8, "three\n");
    });
    EXPECT_EQ(out, "one\ncan't write trace file: /dev/full\ntwo\nthree\n");
}

void setSizeLimit(rlim_t bytes) {
    rlimit limit = {bytes, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs `body` in a child whose files may grow to 100 bytes (SIGXFSZ
// ignored) and whose standard output is a pipe, to which the limit does not
// apply; returns what the child echoed, and its result in `result`.
std::string underSizeLimit(const std::function<void()>& body, int& result) {
    int fds[2];
    if (pipe(fds) != 0) {
        result = -1;
        return "";
    }
    result = inChild([&] {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        signal(SIGXFSZ, SIG_IGN);
        setSizeLimit(100);
        body();
        return 0;
    });
    close(fds[1]);
    std::string out;
    char chunk[512];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    return out;
}

// Under a file-size limit a text that does not fit leaves nothing of itself
// in the file: its part is taken back by its own length, to where it began,
// right after the failed write (the part, 95 bytes, is longer than the text
// before it). Once there is room again, texts are appended as before.
TEST_F(TraceFileFaults, FileSizeLimitLeavesNoTornTextAndRoomAgainResumes_Linux) {
    QVEDebugSite s = site("src/limit.cpp");
    int result = 0;
    std::string out = underSizeLimit(
        [&] {
            dbg()->setTraceFile(true, "t.txt");
            dbg()->print(&s, 8, "fits\n");
            dbg()->print(&s, 8, "%s\n", std::string(200, 'x').c_str());
            if (std::string now = readFile("t.txt"); now != "fits\n") {
                dbg()->print(&s, 8, "after the cut, the file held: %s|\n", now.c_str());
            }
            dbg()->print(&s, 8, "%s\n", std::string(100, 'y').c_str());
            setSizeLimit(RLIM_INFINITY);
            dbg()->print(&s, 8, "room again\n");
        },
        result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "fits\n" + std::string(200, 'x') + "\ncan't write trace file: t.txt\n" +
                       std::string(100, 'y') + "\nroom again\n");
    EXPECT_EQ(readFile("t.txt"), "fits\nroom again\n");
}

#if defined(QVE_SYSTEM_HOOKS)
// A text cut short by the limit is cut off again only while the file still
// ends where its part ended. Here another process appends in between (at
// the library's only seek, after the partial write): the cut would remove
// that text, so the part stays before it, and the report says so.
TEST_F(TraceFileFaults, CutBackNeverRemovesAnotherProcesssText_Linux) {
    QVEDebugSite s = site("src/two.cpp");
    std::string text(200, 'x');
    int result = 0;
    std::string out = underSizeLimit(
        [&] {
            dbg()->setTraceFile(true, "t.txt");
            dbg()->print(&s, 8, "fits\n");
            afterNextSeek([] {
                // Another process's own file description, without a limit.
                setSizeLimit(RLIM_INFINITY);
                int other = open("t.txt", O_WRONLY | O_APPEND);
                static_cast<void>(write(other, "other\n", 6));
                close(other);
                setSizeLimit(100);
            });
            dbg()->print(&s, 8, "%s\n", text.c_str());
            setSizeLimit(RLIM_INFINITY);
            dbg()->print(&s, 8, "room again\n");
        },
        result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "fits\n" + text +
                       "\ncan't write trace file: t.txt (another process wrote after part of a "
                       "text, which stays)\nroom again\n");
    EXPECT_EQ(readFile("t.txt"), "fits\n" + text.substr(0, 95) + "other\nroom again\n");
}
#endif

TEST_F(TraceFileFaults, TraceFileReplacedByAFolderIsReportedOnce_Linux) {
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

TEST_F(TraceFileFaults, TracePathThatIsANamedPipeWithoutReaderCannotBeOpened_Linux) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string out = console([&] { dbg()->setTraceFile(true, "pipe"); });
    EXPECT_EQ(out, "can't open trace file: pipe\n");
}

} // namespace
#endif
