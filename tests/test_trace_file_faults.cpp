// SPDX-License-Identifier: MIT
// The trace file's faults: a full device, a file-size limit (the part of a
// text blanked, never another process's text removed), joined writes that
// fail, a path that becomes a folder or a named pipe (whose reader may
// leave), a renamed folder, and descriptors the host closes or reuses.
#include "Harness.h"
#include "SystemHooks.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A blank line of `n` bytes: what a text cut short is turned into.
std::string blank(size_t n) {
    return std::string(n - 1, ' ') + "\n";
}

// Under a file-size limit a text that does not fit leaves nothing of itself
// that could be read as a text: its part, 95 bytes (longer than the text
// before it), becomes a blank line in place, the file's size unchanged,
// also when it went out in two pieces (the first cut short). Once there is
// room again, texts are appended as before.
TEST_F(TraceFileFaults, FileSizeLimitLeavesNoTornTextAndRoomAgainResumes_Linux) {
    QVEDebugSite s = site("src/limit.cpp");
#if defined(QVE_SYSTEM_HOOKS)
    const size_t firstPieces[] = {0, 40};
#else
    const size_t firstPieces[] = {0};
#endif
    for (size_t firstPiece : firstPieces) {
        std::filesystem::remove("t.txt");
        int result = 0;
        std::string out = underSizeLimit(
            [&] {
                dbg()->setTraceFile(true, "t.txt");
                dbg()->print(&s, 8, "fits\n");
#if defined(QVE_SYSTEM_HOOKS)
                shortenNextWrite(firstPiece);
#endif
                dbg()->print(&s, 8, "%s\n", std::string(200, 'x').c_str());
                dbg()->print(&s, 8, "%s\n", std::string(100, 'y').c_str());
                setSizeLimit(RLIM_INFINITY);
                dbg()->print(&s, 8, "room again\n");
            },
            result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "fits\n" + std::string(200, 'x') + "\ncan't write trace file: t.txt\n" +
                           std::string(100, 'y') + "\nroom again\n")
            << firstPiece;
        EXPECT_EQ(readFile("t.txt"), "fits\n" + blank(95) + "room again\n") << firstPiece;
    }
}

#if defined(QVE_SYSTEM_HOOKS)
// Another process appends while a text is being cut short: between its two
// pieces, or just before they are blanked. The file is never cut back, so
// that text stays whole wherever it came; each piece of this text becomes a
// blank line where it is.
TEST_F(TraceFileFaults, TextCutShortNeverRemovesAnotherProcesssText_Linux) {
    QVEDebugSite s = site("src/two.cpp");
    auto otherProcessAppends = [] {
        // Another process's own file description, without a limit.
        setSizeLimit(RLIM_INFINITY);
        int other = open("t.txt", O_WRONLY | O_APPEND);
        static_cast<void>(write(other, "other\n", 6));
        close(other);
        setSizeLimit(100);
    };
    enum class When { AfterAPiece, AfterItsMeasuring, BeforeTheBlanking };
    struct Case {
        const char* when;
        When at;
        std::string file;
    };
    // A piece's place is this process's own file position after it: another
    // process's text appended before it is measured does not move it.
    const std::string between = "fits\n" + blank(40) + "other\n" + blank(49) + "room again\n";
    const Case cases[] = {
        {"between a piece and its measuring", When::AfterAPiece, between},
        {"between the pieces", When::AfterItsMeasuring, between},
        {"before the blanking", When::BeforeTheBlanking,
         "fits\n" + blank(95) + "other\nroom again\n"},
    };
    std::string text(200, 'x');
    for (const Case& c : cases) {
        std::filesystem::remove("t.txt");
        int result = 0;
        std::string out = underSizeLimit(
            [&] {
                dbg()->setTraceFile(true, "t.txt");
                dbg()->print(&s, 8, "fits\n");
                shortenNextWrite(40, c.at == When::AfterAPiece ? otherProcessAppends
                                                               : std::function<void()>());
                if (c.at == When::AfterItsMeasuring) {
                    afterNextSeek(otherProcessAppends);
                } else if (c.at == When::BeforeTheBlanking) {
                    beforeNextPositionedWrite(otherProcessAppends);
                }
                dbg()->print(&s, 8, "%s\n", text.c_str());
                setSizeLimit(RLIM_INFINITY);
                dbg()->print(&s, 8, "room again\n");
            },
            result);
        EXPECT_EQ(result, 0) << c.when;
        EXPECT_EQ(out, "fits\n" + text + "\ncan't write trace file: t.txt\nroom again\n") << c.when;
        EXPECT_EQ(readFile("t.txt"), c.file) << c.when;
    }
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

#if defined(QVE_SYSTEM_HOOKS)
// A trace path of its own for each run of a case that tries again: the
// same path set again after its file was removed would be followed to a
// new file, and the text after such a reopen states the path again rather
// than join others.
const char* runPath(int run) {
    static const char* const paths[] = {"t0.txt", "t1.txt", "t2.txt", "t3.txt", "t4.txt",
                                        "t5.txt", "t6.txt", "t7.txt", "t8.txt", "t9.txt"};
    return paths[run];
}

// Prints `first`; while its write is under way two other threads print
// `others`, which the holder then writes joined; `atJoinedWrite` runs just
// before that write, with its descriptor and size. (A run where the two
// came too late to join writes them otherwise: the callers try again.)
void printWithTwoJoining(QVEDebug* dbg, QVEDebugSite& s, const std::string& first,
                         const std::array<std::string, 2>& others,
                         std::function<void(int, size_t)> atJoinedWrite) {
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    beforeNextWrite([&](int, size_t) {
        for (const std::string& text : others) {
            threads.emplace_back([&s, dbg, &text, &started] {
                ++started;
                dbg->print(&s, 8, "%s", text.c_str());
            });
        }
        for (int i = 0; i < 500 && started.load() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        beforeNextWrite(std::move(atJoinedWrite));
    });
    dbg->print(&s, 8, "%s", first.c_str());
    for (auto& thread : threads) {
        thread.join();
    }
}

// Texts that other threads left for the holder go out joined; where that
// joined write fails (here the host has closed the library's descriptor),
// each text is written alone, which opens the file again: none is lost.
// Two threads print while the holder is inside its own write, so that both
// join it; a run where they came too late to join is tried again.
TEST_F(TraceFileFaults, JoinedWriteThatFailsIsWrittenTextByText_Linux) {
    QVEDebugSite s = site("src/joined.cpp");
    bool joined = false;
    for (int run = 0; run < 10 && !joined; ++run) {
        dbg()->setTraceFile(false, runPath(run));
        size_t secondWrite = 0;
        printWithTwoJoining(dbg(), s, "a\n", {"bb\n", "ccc\n"}, [&](int fd, size_t size) {
            secondWrite = size;
            close(fd);
        });
        joined = secondWrite == 7;
        std::string file = readFile(runPath(run));
        EXPECT_TRUE(file == "a\nbb\nccc\n" || file == "a\nccc\nbb\n") << file;
    }
    EXPECT_TRUE(joined) << "the two texts never went out joined";
}

// A joined write that fails part-way, after its first text went out whole:
// that text stays, once; the part of the second is blanked, and the second
// is then written alone, which works again.
TEST_F(TraceFileFaults, JoinedWriteFailingPartWayWritesEachTextOnce_Linux) {
    QVEDebugSite s = site("src/joined.cpp");
    bool joined = false;
    for (int run = 0; run < 10 && !joined; ++run) {
        dbg()->setTraceFile(false, runPath(run));
        printWithTwoJoining(dbg(), s, "a\n", {"bbbb\n", "cccc\n"}, [&](int, size_t size) {
            joined = size == 10;
            shortenNextWrite(7, [] { failNextWrite(ENOSPC); });
        });
        if (joined) {
            std::string file = readFile(runPath(run));
            std::string first = file.substr(2, 5), second = first == "bbbb\n" ? "cccc\n" : "bbbb\n";
            EXPECT_EQ(file, "a\n" + first + blank(2) + second);
        }
    }
    EXPECT_TRUE(joined) << "the two texts never went out joined";
}

// A joined write cut short by a file-size limit keeps the texts that went
// out whole before the cut, as one write a text would have: here the first
// of the two joined texts fits, the second is blanked and then reported as
// it fails alone. Which of the two comes first is the queue's order.
TEST_F(TraceFileFaults, JoinedWriteCutShortKeepsTheTextsThatWentOutWhole_Linux) {
    QVEDebugSite s = site("src/joined.cpp");
    const std::string a(29, 'a'), b(39, 'b'), c(39, 'c');
    bool joined = false;
    for (int run = 0; run < 10 && !joined; ++run) {
        std::filesystem::remove("t.txt");
        std::filesystem::remove("joined");
        int result = 0;
        std::string out = underSizeLimit(
            [&] {
                dbg()->setTraceFile(true, "t.txt");
                size_t secondWrite = 0;
                printWithTwoJoining(dbg(), s, a + "\n", {b + "\n", c + "\n"},
                                    [&](int, size_t size) { secondWrite = size; });
                if (secondWrite == 80) {
                    close(open("joined", O_CREAT | O_WRONLY, 0600));
                }
            },
            result);
        EXPECT_EQ(result, 0);
        joined = std::filesystem::exists("joined");
        if (!joined) {
            continue;
        }
        std::string file = readFile("t.txt");
        const std::string& whole = file.compare(30, 39, b) == 0 ? b : c;
        const std::string& cut = &whole == &b ? c : b;
        EXPECT_EQ(file, a + "\n" + whole + "\n" + blank(40 - 10));
        // The console had the two joined in one write, then the report.
        EXPECT_EQ(out, a + "\n" + whole + "\n" + cut + "\ncan't write trace file: t.txt\n");
    }
    EXPECT_TRUE(joined) << "the two texts never went out joined";
}
#endif

using TraceFileHosts = Fresh;
namespace fs = std::filesystem;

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

TEST_F(TraceFileHosts, TraceFileReplacedByANamedPipeWithAReader_Linux) {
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

TEST_F(TraceFileHosts, TraceFileReplacedByANamedPipeWithoutAReaderIsReported_Linux) {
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
TEST_F(TraceFileHosts, NamedPipeWhoseReaderLeavesDoesNotKillTheHost_Linux) {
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

// A failed write to a pipe whose reader has gone raises SIGPIPE, which the
// library takes back, and only that one: a host that keeps SIGPIPE blocked
// with one of its own pending finds it still pending, and one with none
// finds none.
TEST_F(TraceFileHosts, FailedWriteToAPipeLeavesTheHostsPendingSigpipeAsItWas_Linux) {
    QVEDebugSite s = site("src/fifo.cpp");
    for (bool pendingBefore : {true, false}) {
        std::filesystem::remove("pipe");
        ASSERT_EQ(mkfifo("pipe", 0600), 0);
        int result = inChild([&] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (pendingBefore) {
                raise(SIGPIPE);
            }
            int reader = open("pipe", O_RDONLY | O_NONBLOCK);
            dbg()->setTraceFile(false, "pipe");
            close(reader);
            dbg()->print(&s, 8, "lost\n");
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, SIGPIPE) == (pendingBefore ? 1 : 0) ? 0 : 1;
        });
        EXPECT_EQ(result, 0) << (pendingBefore ? "one pending before" : "none before");
    }
}

// A host that puts its own file over the library's descriptor itself: the
// library does not close it when it lets go of the trace file.
TEST_F(TraceFileHosts, DescriptorTheHostPutOverTheLibrarysIsNotClosedByIt_Linux) {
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
TEST_F(TraceFileHosts, HostThatClosesOrReplacesDescriptorsKeepsItsFilesAndTheTrace_Linux) {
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

// The numbers of the descriptors that are open now.
std::vector<int> openNumbers() {
    std::vector<int> numbers;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        numbers.push_back(std::stoi(fd.path().filename().string()));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A host that takes every number the library used, once it has traced: it
// closes every descriptor above 2 and puts its own file, or a pipe holding
// bytes, under each of those numbers, then traces on. With the ring, the
// watch without it (asked by number), and a soft limit of 64 descriptors
// with the host's 54 files opened after the clean-up: the library never
// writes into the host's files, never reads its pipes or blocks on them,
// closes none of them, and its later texts reach the trace file.
TEST_F(TraceFileHosts, HostsFilesAndPipesUnderTheLibrarysNumbersAreLeftAlone_Linux) {
    struct Case {
        const char* name;
        bool ring;
        bool pipes;
        int softLimit; // with the host's files at the lowest numbers
    };
    const Case cases[] = {{"ring-files", true, false, 0},
                          {"ring-pipes", true, true, 0},
                          {"watch-files", false, false, 0},
                          {"watch-pipes", false, true, 0},
                          {"limit-64", false, false, 64}};
    QVEDebugSite s = site("src/daemon.cpp");
    for (const Case& c : cases) {
#if defined(QVE_SYSTEM_HOOKS)
        setRingMissing(!c.ring);
#else
        if (!c.ring) {
            continue; // needs the system hooks
        }
#endif
        fs::create_directory(c.name);
        const std::string folder = fs::absolute(c.name).string();
        pid_t child = fork();
        if (child == 0) {
            alarm(20);
            fs::current_path(folder);
            if (c.softLimit > 0) {
                rlimit limit;
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = static_cast<rlim_t>(c.softLimit);
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<int> before = openNumbers();
            dbg()->setTraceFile(false, (folder + "/t.txt").c_str());
            dbg()->print(&s, 8, "before\n");
            std::vector<int> library;
            for (int fd : openNumbers()) {
                if (!std::binary_search(before.begin(), before.end(), fd)) {
                    library.push_back(fd);
                }
            }
            syscall(SYS_close_range, 3U, ~0U, 0U);
            std::vector<int> numbers = library;
            if (c.softLimit > 0) {
                numbers.clear();
                for (int fd = 3; fd < 3 + 54; ++fd) {
                    numbers.push_back(fd);
                }
            }
            for (int fd : numbers) {
                int host[2] = {-1, -1};
                if (c.pipes) {
                    pipe2(host, O_CLOEXEC);
                    static_cast<void>(write(host[1], "HOST|", 5));
                } else {
                    host[0] = open(("host-" + std::to_string(fd)).c_str(),
                                   O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    static_cast<void>(write(host[0], "HOST|", 5));
                    lseek(host[0], 0, SEEK_SET);
                }
                if (host[0] != fd) {
                    dup2(host[0], fd);
                    close(host[0]);
                }
            }
            dbg()->print(&s, 8, "after\n");
            dbg()->print(&s, 8, "again\n");
            // Each host descriptor is open, untouched and where it was.
            int untouched = 0;
            for (int fd : numbers) {
                int waiting = 0;
                untouched += ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 5 &&
                             (c.pipes || lseek(fd, 0, SEEK_CUR) == 0);
            }
            _exit(untouched == static_cast<int>(numbers.size()) && !library.empty() ? 0 : 1);
        }
        EXPECT_EQ(waitWithin(child, 20), 0) << c.name;
        EXPECT_EQ(readFile(folder + "/t.txt"), "before\nafter\nagain\n") << c.name;
        if (!c.pipes) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().filename().string().rfind("host-", 0) == 0) {
                    EXPECT_EQ(readFile(entry.path().string()), "HOST|") << entry.path();
                }
            }
        }
    }
#if defined(QVE_SYSTEM_HOOKS)
    setRingMissing(false);
#endif
}

// The trace file's folder is renamed between two texts: the path names no
// file and cannot be opened again, so the text goes to the file that is
// open, now sub2/t.txt, and then the report; later texts follow it there.
TEST_F(TraceFileHosts, RenamedFolderKeepsTheTextsInTheOpenFile_Linux) {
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

// The folder moved away, back, and away again: two runs of failures, each
// reported once; every text stays in the open file.
TEST_F(TraceFileHosts, EachRunOfFailedReopensIsReportedOnce_Linux) {
    fs::create_directory("sub");
    QVEDebugSite s = site("src/renamed.cpp");
    std::string out = console([&] {
        dbg()->setTraceFile(true, "sub/t.txt");
        dbg()->print(&s, 8, "one\n");
        fs::rename("sub", "sub2");
        dbg()->print(&s, 8, "two\n");
        fs::rename("sub2", "sub");
        dbg()->print(&s, 8, "three\n");
        fs::rename("sub", "sub2");
        dbg()->print(&s, 8, "four\n");
        dbg()->print(&s, 8, "five\n");
    });
    EXPECT_EQ(out, "one\ntwo\ncan't open trace file: sub/t.txt\nthree\nfour\n"
                   "can't open trace file: sub/t.txt\nfive\n");
    EXPECT_EQ(readFile("sub2/t.txt"), "one\ntwo\nthree\nfour\nfive\n");
}

} // namespace
#endif
