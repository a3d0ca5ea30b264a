// SPDX-License-Identifier: MIT
// Many threads and processes at once, with no lock of the caller's: every
// delivered text reaches every destination once and whole, masks are right
// for files met while the setup file is being read, dumps stay together,
// indentation balances; forks, full disks and a missing standard output;
// exit and fork with a thread blocked inside the library.
#include "Harness.h"
#include "SystemHooks.h"
#include "UnderValgrind.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace qvetest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 40; // 8 threads meet 337 source files: past the first table
constexpr int kTextsPerRound = 3;
constexpr int kDumpEvery = 4;
constexpr int kDumpBytes = 40;

// The payload of text x of round r of thread t; some are long enough for
// the heap path, one is 20 KB.
std::string payload(int t, int r, int x) {
    size_t length = r == 0 && x == 0 ? 20000 : static_cast<size_t>((r * 397 + x * 131) % 3000);
    return std::string(length, static_cast<char>('a' + t));
}

std::string dumpBytes(int t) {
    std::string bytes;
    for (int i = 0; i < kDumpBytes; ++i) {
        bytes += static_cast<char>('A' + (t + i) % 26);
    }
    return bytes;
}

// The three rows of thread t's dump, as printed behind its name column.
std::vector<std::string> dumpRows(int t) {
    static const char* hex = "0123456789ABCDEF";
    std::string bytes = dumpBytes(t);
    std::vector<std::string> rows;
    for (int row = 0; row * 16 < kDumpBytes; ++row) {
        std::string cells;
        std::string ascii;
        for (int i = 0; i < 16; ++i) {
            int at = row * 16 + i;
            cells += i == 8 ? '-' : ' ';
            if (at < kDumpBytes) {
                auto byte = static_cast<unsigned char>(bytes[static_cast<size_t>(at)]);
                cells += {hex[byte >> 4], hex[byte & 15]};
                ascii += static_cast<char>(byte);
            } else {
                cells += "  ";
                ascii += ' ';
            }
        }
        rows.push_back(pad("dump" + std::to_string(t) + ": ") + cells + "   " + ascii + "\n");
    }
    return rows;
}

// Text-mode output in the form the library was given it.
std::string withoutCr(const std::string& text) {
    std::string plain;
    for (char c : text) {
        if (c != '\r' || kNl[0] != '\r') {
            plain += c;
        }
    }
    return plain;
}

class Threads : public Fresh, public ::testing::WithParamInterface<bool> {
  protected:
    // What one thread does; `paths` holds its new source paths, one a round.
    void work(int t, const std::vector<const char*>& paths, const char* dumpPath,
              const unsigned char* dumpData) {
        QVEDebugSite texts = site(keepText_[static_cast<size_t>(t)]);
        QVEDebugSite indented = site(indentPath_);
        QVEDebugSite dump = site(dumpPath);
        for (int r = 0; r < kRounds; ++r) {
            QVEDebugSite fresh = site(paths[static_cast<size_t>(r)], 1, false, 1);
            dbg()->print(&fresh, 4, "L4 T%d R%d\n", t, r);
            std::string expression = 'T' + std::to_string(t) + " R" + std::to_string(r);
            EXPECT_EQ(dbg()->reportAssertion(&fresh, expression.c_str()), 1);
            for (int x = 0; x < kTextsPerRound; ++x) {
                dbg()->print(&texts, 8, "T%d R%d X%d %s\n", t, r, x, payload(t, r, x).c_str());
            }
            dbg()->indent();
            dbg()->print(&indented, 0, "I T%d R%d\n", t, r);
            dbg()->unindent();
            if (r % kDumpEvery == 0) {
                dbg()->dumpBuffer(&dump, 4, dumpData, kDumpBytes, 1, 16, false, false);
            }
        }
    }

    // Checks one destination's whole record, split into lines.
    void verify(const std::string& record, const std::string& what) {
        SCOPED_TRACE(what);
        std::vector<std::string> lines;
        for (size_t at = 0; at < record.size();) {
            size_t end = record.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "a torn text at the end";
            lines.push_back(record.substr(at, end + 1 - at));
            at = end + 1;
        }
        // Texts of levels below 8 carry the indentation of the moment: two
        // spaces for each thread inside its indent pair. It is taken out
        // here, and the last text, made after every pair, has none.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), pad("ind: ") + "back to no indentation\n");
        std::map<std::string, int> seen;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            bool column = !(line[0] == 'T' && isdigit(static_cast<unsigned char>(line[1]))) &&
                          line.compare(0, 3, "** ") != 0;
            if (!column) {
                ++seen[line];
                continue;
            }
            ASSERT_GT(line.size(), 32u) << line;
            bool isDump = line.compare(0, 4, "dump") == 0;
            size_t spaces = line.find_first_not_of(' ', 32) - 32 - (isDump ? 1 : 0);
            EXPECT_TRUE(spaces % 2 == 0 && spaces <= 2 * kThreads) << line;
            auto plain = [&](const std::string& text) {
                return text.substr(0, 32) + text.substr(32 + spaces);
            };
            if (isDump) {
                // A dump's rows come together and carry its own site.
                int t = line[4] - '0';
                auto rows = dumpRows(t);
                ASSERT_LE(i + rows.size(), lines.size());
                for (size_t k = 0; k < rows.size(); ++k) {
                    ASSERT_TRUE(plain(lines[i + k]) == rows[k])
                        << "row " << k << " of thread " << t << ": " << lines[i + k].substr(0, 100);
                }
                ++seen["dump " + std::to_string(t)];
                i += rows.size() - 1;
            } else {
                ++seen[plain(line)];
            }
        }
        std::map<std::string, int> expected;
        for (int t = 0; t < kThreads; ++t) {
            for (int r = 0; r < kRounds; ++r) {
                std::string id = 'T' + std::to_string(t) + " R" + std::to_string(r);
                if (r % 2 == 1) { // a "shown" file: level 4 and the assertion text
                    std::string name = "shown" + std::to_string(t) + "x" + std::to_string(r);
                    ++expected[pad(name + ": ") + "L4 " + id + "\n"];
                    ++expected["** CRITICAL! ** " + name + ": Assert (" + id + ") Failed!\n"];
                }
                for (int x = 0; x < kTextsPerRound; ++x) {
                    ++expected[id + " X" + std::to_string(x) + " " + payload(t, r, x) + "\n"];
                }
                ++expected[pad("ind: ") + "I " + id + "\n"];
            }
            expected["dump " + std::to_string(t)] = (kRounds + kDumpEvery - 1) / kDumpEvery;
        }
        ++expected[pad("ind: ") + "back to no indentation\n"];
        EXPECT_EQ(seen.size(), expected.size());
        for (const auto& [text, count] : expected) {
            EXPECT_EQ(seen[text], count) << text.substr(0, 80);
        }
    }

    const char* indentPath_ = "src/ind.cpp";
    std::vector<const char*> keepText_;
};

TEST_P(Threads, EightThreadsDeliverEveryTextOnceAndWhole) {
    bool toCallback = GetParam();
    std::vector<std::vector<const char*>> paths(kThreads);
    std::vector<const char*> dumpPaths;
    // Each on a 128-byte boundary: three rows, no blank line among them.
    struct alignas(128) DumpData {
        unsigned char bytes[128];
    };
    std::vector<DumpData> dumpData(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        keepText_.push_back(keep("src/t" + std::to_string(t) + "/text.cpp"));
        dumpPaths.push_back(
            keep("src/t" + std::to_string(t) + "/dump" + std::to_string(t) + ".cpp"));
        std::string bytes = dumpBytes(t);
        std::copy(bytes.begin(), bytes.end(), dumpData[static_cast<size_t>(t)].bytes);
        for (int r = 0; r < kRounds; ++r) {
            std::string name = (r % 2 == 1 ? "shown" : "hidden") + std::to_string(t) + "x" +
                               std::to_string(r) + ".cpp";
            paths[static_cast<size_t>(t)].push_back(keep("src/t" + std::to_string(t) + "/" + name));
        }
    }
    // Read by whichever thread's first message comes first, while the
    // others meet their own first files. The dump files show level 4 too.
    writeFile("QVESetup.txt", "shown 10\nind 0\ndump 10\n");
    if (toCallback) {
        dbg()->setOutputCallback(CallbackLog::record);
    }
    std::string out = console([&] {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                work(t, paths[static_cast<size_t>(t)], dumpPaths[static_cast<size_t>(t)],
                     dumpData[static_cast<size_t>(t)].bytes);
            });
        }
        go = true;
        for (auto& thread : threads) {
            thread.join();
        }
        QVEDebugSite last = site(indentPath_);
        dbg()->print(&last, 0, "back to no indentation\n");
    });
    verify(withoutCr(out), "standard output");
    module().unload(); // Windows shares the trace file with nobody while it is held
    if (toCallback) {
        for (const auto& text : CallbackLog::texts) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one text a call";
        }
        verify(CallbackLog::joined(), "callback");
        EXPECT_EQ(readFile("QVETrace.txt"), "");
    } else {
        verify(withoutCr(readFile("QVETrace.txt")), "trace file");
    }
}

INSTANTIATE_TEST_SUITE_P(Destination, Threads, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Callback" : "TraceFile"; });

using Fairness = Fresh;

// The lock is fair in the end: with eight threads appending to the trace
// file, none waits behind a long run of the others' texts, although a
// running thread may take a free lock straight back. (A lock without the
// hand-over to a waiter that has waited long made some calls wait a tenth
// of a second.) The bound is generous, for a loaded machine of two cores.
TEST_F(Fairness, NoCallWaitsLongWhileEightThreadsAppendToTheTraceFile) {
    constexpr int kTexts = 300;
    dbg()->setTraceFile(false, "t.txt");
    std::atomic<int64_t> longest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QVEDebugSite s = site("src/fair.cpp");
            for (int i = 0; i < kTexts; ++i) {
                auto start = std::chrono::steady_clock::now();
                dbg()->print(&s, 8, "T%d %d\n", t, i);
                int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
                for (int64_t seen = longest;
                     took > seen && !longest.compare_exchange_weak(seen, took);) {
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    module().unload();
    std::string file = readFile("t.txt");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), kThreads * kTexts);
    EXPECT_LT(longest.load(), 1000000) << "microseconds";
}

// To the trace file, with or without the console echo, a thread's text may
// go out joined with others in one write: still each whole, once, and in
// each thread's order, texts longer than one that joins among them, and the
// console gets the texts in the file's order.
class Joining : public Fresh, public ::testing::WithParamInterface<bool> {};

TEST_P(Joining, TextsJoinedInTheTraceFileStayWholeAndInEachThreadsOrder) {
    const bool echo = GetParam();
    const int kTexts = underValgrind() ? 40 : 200;
    auto length = [](int t, int i) {
        static const size_t lengths[] = {1, 40, 200, 3000, 4095, 4096, 4097, 20000, 60};
        return lengths[static_cast<size_t>(t + i) % std::size(lengths)];
    };
    std::string out = console([&] {
        dbg()->setTraceFile(echo, "t.txt");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                QVEDebugSite s = site("src/join.cpp");
                for (int i = 0; i < kTexts; ++i) {
                    std::string body(length(t, i), static_cast<char>('a' + t));
                    dbg()->print(&s, 8, "T%d %d %s\n", t, i, body.c_str());
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    module().unload();
    std::string file = withoutCr(readFile("t.txt"));
    std::vector<int> next(kThreads, 0);
    for (size_t at = 0; at < file.size();) {
        size_t end = file.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a torn text at the end";
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(file.c_str() + at, "T%d %d ", &t, &i), 2) << file.substr(at, 40);
        ASSERT_TRUE(t >= 0 && t < kThreads) << file.substr(at, 40);
        ASSERT_EQ(i, next[static_cast<size_t>(t)]) << "thread " << t << "'s order";
        char head[32];
        std::snprintf(head, sizeof head, "T%d %d ", t, i);
        std::string expected = head;
        expected.append(length(t, i), static_cast<char>('a' + t)).append("\n");
        ASSERT_EQ(file.compare(at, end + 1 - at, expected), 0) << file.substr(at, 40);
        ++next[static_cast<size_t>(t)];
        at = end + 1;
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[static_cast<size_t>(t)], kTexts) << "thread " << t;
    }
    EXPECT_TRUE(withoutCr(out) == (echo ? file : "")) << "the console's order differs";
}

INSTANTIATE_TEST_SUITE_P(Echo, Joining, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Console" : "FileOnly"; });

#if defined(QVE_SYSTEM_HOOKS)
// A thread that leaves its text to the holder returns only once the holder
// has written it: here the holder's write of it is held up, and the thread
// is still waiting. A run where the text came too late to be left is tried
// again.
using TextsLeftToTheHolder = Fresh;

TEST_F(TextsLeftToTheHolder, AThreadReturnsOnlyOnceItsTextIsInTheFile_Linux) {
    QVEDebugSite s = site("src/left.cpp");
    const std::thread::id holder = std::this_thread::get_id();
    bool left = false;
    for (int run = 0; run < 5 && !left; ++run) {
        std::filesystem::remove("t.txt");
        dbg()->setTraceFile(false, "t.txt");
        std::atomic<bool> returned{false};
        bool returnedBeforeWritten = false;
        std::thread other;
        beforeNextWrite([&](int, size_t) {
            other = std::thread([&] {
                dbg()->print(&s, 8, "b\n");
                returned = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            beforeNextWrite([&](int, size_t) {
                left = std::this_thread::get_id() == holder;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                returnedBeforeWritten = returned;
            });
        });
        dbg()->print(&s, 8, "a\n");
        other.join();
        EXPECT_EQ(readFile("t.txt"), "a\nb\n");
        EXPECT_FALSE(returnedBeforeWritten) << "returned before its text was written";
    }
    EXPECT_TRUE(left) << "the text was never left to the holder";
}
#endif

} // namespace

namespace {

// The processes of a package, each started from the probe, setting one
// trace file at once and tracing to it; the second one may be killed.
class SharedTraceFile : public Fresh {
  protected:
    // Starts `count` probes tracing `texts` texts each, lets them go once
    // each has set the path, and waits for them. With `kill`, the second
    // traces until it is killed, once it has traced 1000 texts.
    void run(int count, int texts, bool kill = false) {
        std::vector<ProcessId> processes;
        std::filesystem::remove("go");
        for (int p = 0; p < count; ++p) {
            std::filesystem::remove(std::string("ready.") + char('a' + p));
            std::filesystem::remove(std::string("progress.") + char('a' + p));
        }
        for (int p = 0; p < count; ++p) {
            const int mine = kill && p == 1 ? 1 << 30 : texts;
            processes.push_back(startProcess({QVE_PROBE_PATH, QVE_MODULE_PATH, "share",
                                              std::string(1, char('a' + p)), std::to_string(mine)},
                                             ""));
            ASSERT_NE(processes.back(), kNoProcess);
        }
        auto waitFor = [](const std::function<bool()>& done) {
            for (int ms = 0; ms < 60000 && !done(); ++ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        waitFor([&] {
            for (int p = 0; p < count; ++p) {
                if (!fileExists(std::string("ready.") + char('a' + p))) {
                    return false;
                }
            }
            return true;
        });
        writeFile("go", "");
        // A log viewer reads the file as it grows, sharing it with them.
        std::unique_ptr<FILE, int (*)(FILE*)> viewer(std::fopen("t.txt", "rb"), std::fclose);
        std::string viewed;
        auto view = [&] {
            char chunk[65536];
            // (A seek, which the Windows C library needs before it reads
            // past an end it met.)
            if (viewer == nullptr || std::fseek(viewer.get(), 0, SEEK_CUR) != 0) {
                return;
            }
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, viewer.get())) > 0;) {
                viewed.append(chunk, n);
            }
        };
        auto grownTo = [](size_t bytes) {
            return [bytes] {
                std::error_code error;
                return std::filesystem::file_size("t.txt", error) >= bytes;
            };
        };
        waitFor(grownTo(1000));
        view();
        if (kill) {
            waitFor([] { return fileExists("progress.b"); });
            killProcess(processes[1]);
        }
        for (int p = 0; p < count; ++p) {
            int status = waitProcess(processes[static_cast<size_t>(p)], 300);
            if (!kill || p != 1) {
                EXPECT_EQ(status, 0) << "process " << p;
            }
        }
        view();
        EXPECT_TRUE(viewer && viewed == readFile("t.txt")) << viewed.size();
    }

    // Each process's texts in the file, in the file's order; a text that is
    // not one whole text of theirs fails the case.
    std::map<char, std::vector<int>> textsByProcess(char cutOne = 0) {
        std::map<char, std::vector<int>> seen;
        std::string file = readFile("t.txt");
        const std::string nl = kNl;
        for (size_t at = 0; at < file.size();) {
            size_t end = file.find(nl, at);
            EXPECT_NE(end, std::string::npos) << "an unfinished text at byte " << at;
            std::string text = file.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? file.size() : end + nl.size();
            char id = text.empty() ? 0 : text[0];
            int i = -1;
            int xs = -1;
            if (std::sscanf(text.c_str(), "%*c %d %n", &i, &xs) >= 1 && xs > 0 &&
                text.substr(size_t(xs)) == std::string(size_t(i % 251), 'x')) {
                seen[id].push_back(i);
            } else if (id != cutOne || text.compare(0, 2, std::string(1, id) + " ") != 0) {
                ADD_FAILURE() << "not a whole text: \"" << text.substr(0, 40) << "\"";
            } else {
                cutOne = 0; // the killed process's last text may be cut, once
            }
        }
        return seen;
    }
};

std::vector<int> firstNumbers(int count) {
    std::vector<int> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        numbers[static_cast<size_t>(i)] = i;
    }
    return numbers;
}

// Every process's texts land whole and in its order, whichever process set
// the path first and however their writes meet.
TEST_F(SharedTraceFile, EveryProcessLandsEveryTextWholeInItsOrder) {
    struct Case {
        int processes, texts;
    };
    for (Case c : {Case{2, 300}, Case{3, 20000}}) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes");
        run(c.processes, c.texts);
        std::map<char, std::vector<int>> seen = textsByProcess();
        EXPECT_EQ(seen.size(), size_t(c.processes));
        for (const auto& [id, numbers] : seen) {
            EXPECT_TRUE(numbers == firstNumbers(c.texts))
                << "process " << id << ": " << numbers.size();
        }
    }
}

// A process killed while it traces stops none of the others; its texts up to
// the kill are whole (the one it was writing may be cut, and then ends its
// line).
TEST_F(SharedTraceFile, AProcessKilledWhileTracingStopsNoOther) {
    run(3, 20000, true);
    std::map<char, std::vector<int>> seen = textsByProcess('b');
    EXPECT_TRUE(seen['a'] == firstNumbers(20000)) << seen['a'].size();
    EXPECT_TRUE(seen['c'] == firstNumbers(20000)) << seen['c'].size();
    EXPECT_TRUE(seen['b'] == firstNumbers(int(seen['b'].size())));
    EXPECT_GT(seen['b'].size(), 1000u);
}

} // namespace

#if defined(_WIN32)
namespace {

HANDLE callbackEntered = nullptr;
std::vector<std::string> heard;

// Records each text; the text "block" never returns.
void recordOrBlock(const char*, const char* text) {
    if (std::string(text) == "block\n") {
        SetEvent(callbackEntered);
        Sleep(INFINITE);
    }
    heard.push_back(text);
}

using EndedHolder = Fresh;

// A thread ended by TerminateThread inside an output callback leaves the
// lock held: another thread that has waited for it takes it over, as an
// abandoned mutex is, tells so once, and every thread goes on tracing.
TEST_F(EndedHolder, ThreadTerminatedInsideTheCallbackLeavesTheOthersTracing_Windows) {
    callbackEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    heard.clear();
    dbg()->setTraceFile(false, "t.txt");
    dbg()->setOutputCallback(recordOrBlock);
    QVEDebug* d = dbg();
    HANDLE blocked = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            QVEDebugSite s = {-1, 1, "src/ended.cpp", 0, 0};
            static_cast<QVEDebug*>(p)->print(&s, 8, "block\n");
            return 0;
        },
        d, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(callbackEntered, 20000), WAIT_OBJECT_0);
    TerminateThread(blocked, 1);
    WaitForSingleObject(blocked, INFINITE);
    // One waiter alone first (it claims the lock, and takes it over from
    // its claim), then three at once.
    for (int threads : {1, 3}) {
        std::vector<std::thread> others;
        for (int t = 0; t < threads; ++t) {
            others.emplace_back([d, t, threads] {
                QVEDebugSite s = {-1, 1, "src/ended.cpp", 0, 0};
                for (int i = 0; i < 100; ++i) {
                    d->print(&s, 8, "thread %d of %d text %d\n", t, threads, i);
                }
            });
        }
        for (auto& thread : others) {
            thread.join();
        }
    }
    CloseHandle(blocked);
    CloseHandle(callbackEntered);
    ASSERT_EQ(heard.size(), 401u);
    EXPECT_EQ(heard[0], "a thread ended inside the trace library; its text may be cut\n");
    std::map<std::string, int> texts;
    for (size_t i = 1; i < heard.size(); ++i) {
        ++texts[heard[i]];
    }
    EXPECT_EQ(texts.size(), 400u);
    dbg()->setOutputCallback(nullptr);
}

} // namespace
#endif

#if !defined(_WIN32)
namespace {

using Processes = Fresh;

// Both processes append 20 KB texts to one trace file: each is one write
// with O_APPEND, so none tears another. ThreadSanitizer's allocator (clang
// 14) is not locked across fork, so a child that allocates while the
// parent's other thread is inside it hangs there: under it the texts fit the
// library's stack buffer and the test makes its strings before the fork.
TEST_F(Processes, TextsFromParentAndForkedChildStayWholeInOneTraceFile_Linux) {
    constexpr int kTexts = 40;
#if defined(QVE_UNDER_THREAD_SANITIZER)
    constexpr size_t kBody = 900;
#else
    constexpr size_t kBody = 20000;
#endif
    QVEDebugSite s = site("src/fork.cpp");
    dbg()->setTraceFile(false, "t.txt");
    const std::string parentBody(kBody, 'p'), childBody(kBody, 'c');
    auto writeTexts = [&](char mark, const std::string& body) {
        for (int i = 0; i < kTexts; ++i) {
            dbg()->print(&s, 8, "%c%02d %s\n", mark, i, body.c_str());
        }
        return 0;
    };
    std::thread parent([&] { writeTexts('p', parentBody); });
    EXPECT_EQ(inChild([&] { return writeTexts('c', childBody); }), 0);
    parent.join();

    std::string file = readFile("t.txt");
    std::map<std::string, int> texts;
    for (size_t at = 0; at < file.size();) {
        size_t end = file.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string text = file.substr(at, end - at);
        ASSERT_EQ(text.size(), 4u + kBody) << "a torn text at byte " << at;
        ASSERT_EQ(text.find_first_not_of(text[0], 4), std::string::npos) << "mixed texts at " << at;
        ++texts[text.substr(0, 3)];
        at = end + 1;
    }
    EXPECT_EQ(texts.size(), 2u * kTexts);
    for (const auto& [id, count] : texts) {
        EXPECT_EQ(count, 1) << id;
    }
}

// The child renames the trace file and puts a new one in its place; parent
// and child each notice: the child watches the path on its own, so neither
// takes the other's notice of it.
TEST_F(Processes, ParentAndChildBothFollowARenamedTraceFile_Linux) {
    QVEDebugSite s = site("src/fork.cpp");
    dbg()->setTraceFile(false, "t.txt");
    dbg()->print(&s, 8, "parent before\n");
    EXPECT_EQ(inChild([&] {
                  std::filesystem::rename("t.txt", "t.old");
                  writeFile("t.txt", "new\n");
                  dbg()->print(&s, 8, "child\n");
                  return 0;
              }),
              0);
    dbg()->print(&s, 8, "parent after\n");
    EXPECT_EQ(readFile("t.old"), "parent before\n");
    EXPECT_EQ(readFile("t.txt"), "new\nchild\nparent after\n");
}

// A fork while other threads are inside the library leaves the child a free
// lock and a consistent instance: the child traces, and none of the
// parent's texts come out of it twice.
TEST_F(Processes, ChildForkedWhileOtherThreadsTraceCanTrace_Linux) {
    QVEDebugSite s = site("src/busy.cpp");
    std::string childOut = root() + "/child.txt";
    console([&] {
        std::atomic<bool> stop{false};
        std::vector<std::thread> busy;
        struct Join {
            std::atomic<bool>& stop;
            std::vector<std::thread>& threads;
            ~Join() {
                stop = true;
                for (auto& thread : threads) {
                    thread.join();
                }
            }
        } join{stop, busy};
        for (int t = 0; t < 3; ++t) {
            busy.emplace_back([&] {
                QVEDebugSite mine = site("src/busy.cpp");
                while (!stop.load()) {
                    dbg()->print(&mine, 8, "parent\n");
                }
            });
        }
        for (int round = 0; round < 20; ++round) {
            int result = inChild([&] {
                int fd = open(childOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, 1);
                close(fd);
                dbg()->print(&s, 8, "child %d\n", round);
                return 0;
            });
            ASSERT_EQ(result, 0) << "round " << round;
            EXPECT_EQ(readFile(childOut), "child " + std::to_string(round) + "\n");
        }
    });
}

std::atomic<int> slowCallbackMs{0};
QVEDebug* tracingModule = nullptr; // the case's module, for callbacks that trace

void slowCallback(const char*, const char* text) {
    if (text[0] == 's') {
        std::this_thread::sleep_for(std::chrono::milliseconds(slowCallbackMs.load()));
    }
}

int rtDevNull = -1;
void writeToDevNull(const char*, const char* text) {
    static_cast<void>(write(rtDevNull, text, std::strlen(text)));
}

// A real-time host on one processor: 16 SCHED_FIFO threads at six
// priorities trace to a callback that writes each text, and to the trace
// file. A waiter never keeps a holder of lower
// priority from the processor, so every thread ends, and no call takes
// long (a plain mutex's slowest call here is some milliseconds).
TEST_F(Processes, RealTimeThreadsOnOneProcessorAllEnd_Linux) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time";
    }
#if defined(QVE_UNDER_THREAD_SANITIZER)
    // Seen: a real-time thread spinning with sched_yield on the runtime's
    // lock for an atomic, which a thread of lower priority on the same
    // processor held and could never run to give back.
    GTEST_SKIP() << "ThreadSanitizer's runtime spins on its own locks, which a real-time thread on "
                    "one processor never lets a lower-priority holder release";
#endif
    sched_param probe{};
    probe.sched_priority = 1;
    pthread_t self = pthread_self();
    int policy = 0;
    sched_param before{};
    pthread_getschedparam(self, &policy, &before);
    if (pthread_setschedparam(self, SCHED_FIFO, &probe) != 0) {
        GTEST_SKIP() << "real-time priorities need CAP_SYS_NICE";
    }
    pthread_setschedparam(self, policy, &before);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed)) {
        ++processor;
    }
    rtDevNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (bool callback : {true, false}) {
        SCOPED_TRACE(callback ? "callback" : "trace file");
        int slowestMs = inChild([&] {
            dbg()->setTraceFile(false, "t.txt");
            dbg()->setOutputCallback(callback ? writeToDevNull : nullptr);
            std::atomic<bool> go{false};
            std::atomic<int64_t> slowest{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 16; ++t) {
                threads.emplace_back([&, t] {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(processor, &one);
                    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                    sched_param priority{};
                    priority.sched_priority = 10 + 10 * (t % 6);
                    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
                    while (!go.load()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    QVEDebugSite s = {-1, 1, "src/realtime.cpp", 0, 0};
                    for (int i = 0; i < 2000; ++i) {
                        auto start = std::chrono::steady_clock::now();
                        dbg()->print(&s, 8, "thread %d text %d\n", t, i);
                        int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
                        int64_t seen = slowest.load();
                        while (took > seen && !slowest.compare_exchange_weak(seen, took)) {
                        }
                        if (i % 50 == 0) {
                            std::this_thread::sleep_for(std::chrono::microseconds(100));
                        }
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            go = true;
            for (auto& thread : threads) {
                thread.join();
            }
            return static_cast<int>(slowest.load());
        });
        EXPECT_GE(slowestMs, 0) << "the host did not end within 20 s";
        EXPECT_LT(slowestMs, 1000);
    }
    close(rtDevNull);
}

// Two threads fork at once while a third holds the lock for about as long
// as fork waits for it: whether a forking thread took the lock for its fork
// is its own, so neither the parent nor a child is left with the lock held.
TEST_F(Processes, TwoThreadsForkingAtOnceBesideAHolderLeaveTheLockFree_Linux) {
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind runs one thread at a time and forks slowly: twelve rounds beside "
                        "a 250 ms holder outlast the child's 20 s";
    }
    QVEDebugSite s = site("src/forks.cpp");
    int result = inChild([&] {
        dbg()->setTraceFile(false, "t.txt");
        dbg()->setOutputCallback(slowCallback);
        for (int round = 0; round < 12; ++round) {
            slowCallbackMs = 235 + round * 3;
            std::thread holder([&] { dbg()->print(&s, 8, "slow\n"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::atomic<int> failures{0};
            auto forker = [&] {
                pid_t child = fork();
                if (child == 0) {
                    dbg()->print(&s, 8, "child\n");
                    _exit(0);
                }
                failures += waitWithin(child, 10) == -2 ? 1 : 0;
            };
            std::thread first(forker), second(forker);
            first.join();
            second.join();
            holder.join();
            if (failures != 0) {
                return 1; // a child hung on the lock
            }
            // The parent's lock is free: a text goes through at once.
            std::atomic<bool> done{false};
            std::thread([&] {
                dbg()->print(&s, 8, "parent\n");
                done = true;
            }).detach();
            for (int wait = 0; wait < 2000 && !done; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!done) {
                return 2;
            }
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// The exit meets a thread that holds the lock for a while (an output
// callback of 50 ms): the teardown waits for it, within its bound, and the
// callback's text is out before the process ends.
TEST_F(Processes, ExitWaitsForAThreadInsideTheLibraryBriefly_Linux) {
    int output = -1;
    int child = startProbe("exit-brief", output);
    ASSERT_GT(child, 0);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(output, chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<size_t>(n));
    }
    close(output);
    EXPECT_EQ(waitWithin(child, 20), 0);
    EXPECT_EQ(out, "held\nfrom the callback: held\n");
}

std::atomic<bool> insideCallback{false};
std::atomic<bool> callbackDone{false};

// fork meets a thread that holds the lock for a while: it waits for it,
// within its bound, so the child starts after the callback ended.
TEST_F(Processes, ForkWaitsForAThreadInsideTheLibraryBriefly_Linux) {
    insideCallback = false;
    callbackDone = false;
    dbg()->setTraceFile(false, "t.txt");
    dbg()->setOutputCallback([](const char*, const char*) {
        insideCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        callbackDone = true;
    });
    std::thread holder([this] {
        QVEDebugSite s = site("src/brief.cpp");
        dbg()->print(&s, 8, "held\n");
    });
    while (!insideCallback) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(inChild([] { return callbackDone ? 0 : 1; }), 0);
    holder.join();
    dbg()->setOutputCallback(nullptr);
}

std::atomic<bool> insideNested{false};
std::vector<std::string> childTexts;

// A child forked while another thread of the parent holds the lock nested
// (its callback traces, and the callback for that text takes long) gets a
// free lock: each of its calls is delivered, not only its first.
TEST_F(Processes, ChildForkedBesideANestedHolderTracesFromItsFirstCall_Linux) {
    insideNested = false;
    dbg()->setTraceFile(false, "t.txt");
    dbg()->setOutputCallback([](const char*, const char* text) {
        static QVEDebugSite inner = {-1, 1, "src/nested.cpp", 0, 0};
        if (std::string(text) == "hold\n") {
            tracingModule->print(&inner, 8, "inner\n");
        } else if (std::string(text) == "inner\n") {
            insideNested = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        } else {
            childTexts.push_back(text);
        }
    });
    tracingModule = dbg();
    std::thread holder([this] {
        QVEDebugSite s = site("src/nested.cpp");
        dbg()->print(&s, 8, "hold\n");
    });
    while (!insideNested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(inChild([this] {
                  childTexts.clear();
                  QVEDebugSite s = site("src/child.cpp");
                  for (int i = 0; i < 3; ++i) {
                      dbg()->print(&s, 8, "child %d\n", i);
                  }
                  return childTexts ==
                                 std::vector<std::string>{"child 0\n", "child 1\n", "child 2\n"}
                             ? 0
                             : 1;
              }),
              0);
    holder.join();
    dbg()->setOutputCallback(nullptr);
}

// The process exits while eight threads trace to standard output (a pipe)
// and the trace file: every text that reached either is whole, the last one
// too. Repeated, as the exit meets the threads at a different point each
// time.
TEST_F(Processes, ExitWhileEightThreadsTraceLeavesEveryTextWhole_Linux) {
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        int output = -1;
        int child = startProbe("exit-tracing", output);
        ASSERT_GT(child, 0);
        std::string out;
        char chunk[65536];
        // Read slowly, so that texts longer than the pipe holds go out in
        // pieces as the exit comes.
        for (ssize_t n; (n = read(output, chunk, 4096)) > 0;) {
            out.append(chunk, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        close(output);
        ASSERT_EQ(waitWithin(child, 20), 0);
        std::string file = readFile("t.txt");
        for (const std::string* record : {&out, &file}) {
            size_t texts = 0;
            for (size_t at = 0; at < record->size(); ++texts) {
                size_t end = record->find('\n', at);
                ASSERT_NE(end, std::string::npos)
                    << (record == &out ? "console" : "file") << ": a text cut at byte " << at;
                std::string text = record->substr(at, end - at);
                // "Tnn <length> " and that many x.
                size_t space = text.find(' ', 4);
                ASSERT_NE(space, std::string::npos) << text.substr(0, 40);
                size_t length = std::stoul(text.substr(4, space - 4));
                ASSERT_EQ(text.size(), space + 1 + length) << "a torn text at byte " << at;
                at = end + 1;
            }
            EXPECT_GT(texts, 0u);
        }
    }
}

using ThreadsHosts = Fresh;

const std::string& longText() {
    static const std::string text(1 << 20, 'x');
    return text;
}

// The process ends although a thread is blocked inside the library,
// writing to a standard output that nobody reads: the teardown does not
// wait for it. What that thread had not written is lost with the process.
TEST_F(ThreadsHosts, ExitWithAThreadBlockedInsideTheLibraryEnds_Linux) {
    int output = -1;
    int child = startProbe("exit-blocked", output);
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitWithin(child, 20), 0);
    close(output);
    EXPECT_EQ(readFile("t.txt"), "before\n");
}

// fork does not wait for a thread blocked inside the library either: the
// child, where that thread does not exist, starts with a free lock.
TEST_F(ThreadsHosts, ForkWithAThreadBlockedInsideTheLibraryGivesTheChildAFreeLock_Linux) {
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

} // namespace
#endif
