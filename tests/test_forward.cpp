// SPDX-License-Identifier: MIT
// The forwarders, each against the real destination: a tee of two
// callbacks, spdlog's own ostream sink, and on Linux a real rsyslogd that
// the test starts with a configuration of its own.

#include "QVEDebugForward.h"
#include "TextParts.h"

#if defined(QVEDEBUG_FORWARD_SPDLOG)
#include "QVEDebugForwardSpdlog.h"

#include <spdlog/sinks/ostream_sink.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The texts every forwarder is given: one of each severity.
const char* const kTexts[] = {"** CRITICAL! ** net: link down\n", "* ERROR! * net: no route\n",
                              "WARNING: net:                   slow\n", "src/net.cpp(42): \n",
                              "net:                             connected\n"};

std::vector<std::string> first;
std::vector<std::string> second;
std::vector<int> errnoSeen; // by each destination as it is called

// Each destination gets each text in order, and the caller's errno: not
// the one the destination before it left.
TEST(Forward, TeePassesEachTextToEachDestinationInOrderAndKeepsErrno) {
    const QVEOutputCallback both[] = {
        [](const char* format, const char* text) {
            errnoSeen.push_back(errno);
            errno = EBADF;
            first.push_back(std::string(format) + text);
        },
        nullptr,
        [](const char*, const char* text) {
            errnoSeen.push_back(errno);
            errno = EBADF;
            second.push_back(text);
        },
    };
    qveforward::setTee(both, 3);
    errno = EDOM;
    qveforward::toTee("%s", "one\n");
    qveforward::toTee("%s", "two\n");
    EXPECT_EQ(errno, EDOM);
    qveforward::setTee(nullptr, 0);
    qveforward::toTee("%s", "dropped\n");
    EXPECT_EQ(first, (std::vector<std::string>{"%sone\n", "%stwo\n"}));
    EXPECT_EQ(second, (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(errnoSeen, (std::vector<int>{EDOM, EDOM, EDOM, EDOM}));
}

std::atomic<long> counted{0};

// Many threads at once, while the tee's list is set again and again: every
// text reaches the counting callback, and syslog without a daemon drops
// (and counts) every text without waiting.
TEST(Forward, ForwardersTakeTextsFromManyThreadsAtOnce) {
    const QVEOutputCallback counting[] = {
        [](const char*, const char*) { counted.fetch_add(1, std::memory_order_relaxed); }};
    qveforward::setTee(counting, 1);
#if !defined(_WIN32)
    std::string missing = (fs::temp_directory_path() / "qve-no-such-log-socket").string();
    qveforward::configureSyslog({missing.c_str(), "qvetest", 1 << 3});
    uint64_t dropped = qveforward::syslogDropped();
#endif
    std::atomic<bool> going{true};
    std::thread setter([&] {
        while (going) {
            qveforward::setTee(counting, 1);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                qveforward::toTee("%s", "text\n");
#if !defined(_WIN32)
                qveforward::toSyslog("%s", "text\n");
#endif
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    going = false;
    setter.join();
    qveforward::setTee(nullptr, 0);
    EXPECT_EQ(counted.load(), 8000);
#if !defined(_WIN32)
    EXPECT_EQ(qveforward::syslogDropped(), dropped + 8000);
#endif
}

// A long text is cut at a line end in the second half of a piece, else at
// the piece's length; what fits goes whole.
TEST(Forward, LongTextsGoInPiecesThatEndAtLineEnds) {
    struct Case {
        const char* text;
        size_t most;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"short\n", 10, {"short\n"}},
        {"aaaa\nbbbb\ncc", 10, {"aaaa\nbbbb\n", "cc"}},
        {"a\nbbbbbbbbbbbb", 10, {"a\nbbbbbbbb", "bbbb"}},
        {"abcdefghijklmnopqrstuvwxy", 10, {"abcdefghij", "klmnopqrst", "uvwxy"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces;
        const char* text = c.text;
        for (size_t left = std::strlen(text); left > 0;) {
            size_t n = qveforward::detail::nextPiece(text, left, c.most);
            pieces.emplace_back(text, n);
            text += n;
            left -= n;
        }
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// The texts as the library lays them out: a name column of 32 characters
// below level 8, a location line, a bare text.
const char* const kLaidOut[] = {"** CRITICAL! ** net:            link down\n",
                                "* ERROR! * net:                 no route\n",
                                "WARNING: net:                   slow\n",
                                "src/net.cpp(42): \n",
                                "net:                              nested, indented\n",
                                "aVeryLongSourceFileNameOf30...: cut\n",
                                ":                               anonymous\n",
                                "frame 7\nsecond line\n"};

// A text's parts as the journal and spdlog get them: the module its name
// column names, the message behind the column, a location line's file and
// line; a text without a column is all message.
TEST(Forward, TextPartsFollowTheLineLayout) {
    const char* const severities[] = {"critical", "error", "warning", "info", "debug"};
    auto describe = [&](const char* text) {
        qveforward::TextParts parts = qveforward::partsOf(text);
        return std::string(severities[static_cast<int>(parts.severity)]) + "|" +
               std::string(parts.module) + "|" + std::string(parts.message) + "|" +
               std::string(parts.codeFile) + "|" + std::string(parts.codeLine);
    };
    std::vector<std::string> got;
    for (const char* text : kLaidOut) {
        got.push_back(describe(text));
    }
    for (const char* text : {"a: b\n", "net:                            ", ""}) {
        got.push_back(describe(text));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "critical|net|link down||", "error|net|no route||", "warning|net|slow||",
                       "debug||src/net.cpp(42): |src/net.cpp|42", "info|net|  nested, indented||",
                       "info|aVeryLongSourceFileNameOf30|cut||", "info||anonymous||",
                       "info||frame 7\nsecond line||", "info||a: b||", "info|net|||", "info||||"}));
}

#if defined(QVEDEBUG_FORWARD_SPDLOG)
// spdlog gets each text at its level: the message behind the name column,
// the module as the logger's name, a location line as the next text's
// source location; the given logger's level decides, also for the
// modules' loggers. Asked for, the texts whole.
TEST(Forward, SpdlogGetsTheLevelModuleLocationAndMessageOfEachText) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l|%n|%s|%#|%v");
    auto logger = std::make_shared<spdlog::logger>("qve", sink);
    logger->set_level(spdlog::level::trace);
    qveforward::setSpdlogLogger(logger);
    for (const char* text : kLaidOut) {
        qveforward::toSpdlog("%s", text);
    }
    logger->set_level(spdlog::level::warn);
    qveforward::toSpdlog("%s", "net:                            not at warn\n");
    qveforward::setSpdlogLogger(logger, qveforward::SpdlogText::Whole);
    qveforward::toSpdlog("%s", kLaidOut[1]);
    qveforward::setSpdlogLogger(nullptr);
    qveforward::toSpdlog("%s", "no logger\n");
    EXPECT_EQ(out.str(), "critical|net|||link down\n"
                         "error|net|||no route\n"
                         "warning|net|||slow\n"
                         "info|net|net.cpp|42|  nested, indented\n"
                         "info|aVeryLongSourceFileNameOf30|||cut\n"
                         "info|qve|||anonymous\n"
                         "info|qve|||frame 7\nsecond line\n"
                         "error|qve|||* ERROR! * net:                 no route\n");
}
#endif

#if !defined(_WIN32)
#if defined(QVE_RSYSLOGD)
// A real rsyslogd on a socket in the test's folder, writing what it
// receives to a file: severity, tag, message.
class Rsyslog {
  public:
    explicit Rsyslog(const fs::path& folder) : folder_(folder) {
        std::ofstream(folder / "rsyslog.conf")
            << "global(workDirectory=\"" << folder.string() << "\" maxMessageSize=\"64k\")\n"
            << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
            << "input(type=\"imuxsock\" Socket=\"" << socket() << "\")\n"
            << "template(name=\"plain\" type=\"string\" "
               "string=\"%syslogseverity-text% %syslogfacility-text% %syslogtag%%msg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << (folder / "out.log").string()
            << "\" template=\"plain\")\n";
    }
    ~Rsyslog() { stop(); }
    Rsyslog(const Rsyslog&) = delete;
    Rsyslog& operator=(const Rsyslog&) = delete;

    std::string socket() const { return (folder_ / "log.sock").string(); }
    bool start() {
        fs::remove(socket());
        pid_ = fork();
        if (pid_ == 0) {
            std::string conf = (folder_ / "rsyslog.conf").string();
            std::string pid = (folder_ / "rsyslog.pid").string();
            execl(QVE_RSYSLOGD, QVE_RSYSLOGD, "-n", "-f", conf.c_str(), "-i", pid.c_str(), nullptr);
            _exit(127);
        }
        return waitFor([this] { return fs::exists(socket()); });
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The file's lines, once it has `count` of them (or after 10 s).
    std::string lines(size_t count) const {
        std::string text;
        waitFor([&] {
            std::ifstream in(folder_ / "out.log");
            text.assign(std::istreambuf_iterator<char>(in), {});
            return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
        });
        return text;
    }

  private:
    template <class Done> static bool waitFor(Done done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    fs::path folder_;
    pid_t pid_ = -1;
};

#endif

// Each text reaches the daemon at the severity its prefix gives it, with the
// identity and facility set; while the daemon is gone the texts are dropped
// and counted, at once; after its restart they arrive again, also when none
// was sent while it was gone; a text over 8 KiB is cut there.
TEST(Forward, SyslogReachesARealDaemonAndOutlivesItsRestart_Linux) {
#if !defined(QVE_RSYSLOGD)
    GTEST_SKIP() << "needs rsyslogd (Debian: rsyslog)";
#else
    fs::path folder = fs::temp_directory_path() / ("qve-syslog-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        Rsyslog daemon(folder);
        ASSERT_TRUE(daemon.start());
        qveforward::configureSyslog({daemon.socket().c_str(), "qvetest", 16 << 3}); // local0
        errno = EDOM;
        for (const char* text : kTexts) {
            qveforward::toSyslog("%s", text);
        }
        EXPECT_EQ(errno, EDOM);
        std::string tag = "qvetest[" + std::to_string(getpid()) + "]:";
        EXPECT_EQ(daemon.lines(5), "crit local0 " + tag + " ** CRITICAL! ** net: link down\n" +
                                       "err local0 " + tag + " * ERROR! * net: no route\n" +
                                       "warning local0 " + tag +
                                       " WARNING: net:                   slow\n" + "debug local0 " +
                                       tag + " src/net.cpp(42): \n" + "info local0 " + tag +
                                       " net:                             connected\n");
        daemon.stop();
        uint64_t dropped = qveforward::syslogDropped();
        auto start = std::chrono::steady_clock::now();
        qveforward::toSyslog("%s", "while it is gone\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(qveforward::syslogDropped(), dropped + 1);
        ASSERT_TRUE(daemon.start());
        qveforward::toSyslog("%s", "after the restart\n");
        EXPECT_EQ(daemon.lines(6).substr(daemon.lines(6).rfind("info local0")),
                  "info local0 " + tag + " after the restart\n");
        // Restarted with no text sent while it was gone: the first text
        // after it finds the old connection dead and goes on a new one.
        daemon.stop();
        ASSERT_TRUE(daemon.start());
        qveforward::toSyslog("%s", "first after a quiet restart\n");
        EXPECT_EQ(daemon.lines(7).substr(daemon.lines(7).rfind("info local0")),
                  "info local0 " + tag + " first after a quiet restart\n");
        // A text over 8 KiB is cut there and sent.
        const std::string longText(20000, 'x');
        qveforward::toSyslog("%s", longText.c_str());
        EXPECT_EQ(daemon.lines(8).substr(daemon.lines(8).rfind("info local0")),
                  "info local0 " + tag + " " + std::string(8192, 'x') + "\n");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
#endif
}
#if defined(QVE_JOURNALD) && defined(QVE_JOURNALCTL)
// The fields of each entry that `journalctl -o export` shows, one line an
// entry: PRIORITY|QVE_MODULE|MESSAGE|CODE_FILE|CODE_LINE.
std::vector<std::string> journalEntries(const std::string& exported) {
    std::vector<std::string> entries;
    std::map<std::string, std::string> fields;
    auto flush = [&] {
        if (!fields.empty()) {
            entries.push_back(fields["PRIORITY"] + "|" + fields["QVE_MODULE"] + "|" +
                              fields["MESSAGE"] + "|" + fields["CODE_FILE"] + "|" +
                              fields["CODE_LINE"]);
            fields.clear();
        }
    };
    for (size_t at = 0; at < exported.size();) {
        size_t end = exported.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        std::string line = exported.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            flush();
        } else if (size_t equals = line.find('='); equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        } else if (at + 8 <= exported.size()) { // a binary field: its length, then its bytes
            uint64_t length = 0;
            for (int i = 7; i >= 0; --i) {
                length =
                    length << 8 | static_cast<unsigned char>(exported[at + static_cast<size_t>(i)]);
            }
            fields[line] = exported.substr(at + 8, length);
            at += 8 + length + 1;
        }
    }
    flush();
    return entries;
}

// A journald of its own, in a mount namespace of this child process (root
// only), as on a system that runs systemd; what it shows is written to
// `out`. Exits 0 when done, 77 where the namespace cannot be made.
[[noreturn]] void journalScenario(const fs::path& out) {
    auto fail = [&](const std::string& why, int status) {
        std::ofstream(out) << why;
        _exit(status);
    };
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail(std::string("no mount namespace: ") + std::strerror(errno), 77);
    }
    for (const char* folder : {"/run/systemd", "/run/log"}) {
        mkdir(folder, 0755);
        if (mount("tmpfs", folder, "tmpfs", 0, nullptr) != 0) {
            fail(std::string("cannot mount a tmpfs on ") + folder, 77);
        }
    }
    // The host's own journal, if it keeps one on disk, out of reach, and this
    // journald's kept in memory whatever the host's settings say.
    if (fs::exists("/var/log") && mount("tmpfs", "/var/log", "tmpfs", 0, nullptr) != 0) {
        fail("cannot mount a tmpfs on /var/log", 77);
    }
    mkdir("/run/systemd/journal", 0755);
    mkdir("/run/systemd/journald.conf.d", 0755);
    std::ofstream("/run/systemd/journald.conf.d/qvetest.conf") << "[Journal]\nStorage=volatile\n";
    pid_t journald = -1;
    auto start = [&] {
        fs::remove("/run/systemd/journal/socket");
        journald = fork();
        if (journald == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl(QVE_JOURNALD, QVE_JOURNALD, nullptr);
            _exit(127);
        }
        for (int i = 0; i < 1000 && !fs::exists("/run/systemd/journal/socket"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    auto stop = [&] {
        kill(journald, SIGTERM);
        waitpid(journald, nullptr, 0);
    };
    // What journalctl shows, once it shows `count` entries (or after 10 s).
    auto shown = [&](size_t count) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text.clear();
            FILE* pipe = popen(QVE_JOURNALCTL " --directory=/run/log/journal -o export "
                                              "SYSLOG_IDENTIFIER=qvetest 2>/dev/null",
                               "r");
            char chunk[4096];
            for (size_t n; pipe != nullptr && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
                text.append(chunk, n);
            }
            if (pipe != nullptr) {
                pclose(pipe);
            }
            if (journalEntries(text).size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    };
    start();
    qveforward::configureJournal({"/run/systemd/journal/socket", "qvetest"});
    errno = EDOM;
    for (const char* text : kLaidOut) {
        qveforward::toJournal("%s", text);
    }
    const std::string longText(20000, 'x');
    qveforward::toJournal("%s", longText.c_str());
    if (errno != EDOM) {
        fail("errno changed", 1);
    }
    shown(std::size(kLaidOut) + 1);
    stop();
    // Gone: dropped and counted, at once; started again: reached again.
    uint64_t dropped = qveforward::journalDropped();
    auto before = std::chrono::steady_clock::now();
    qveforward::toJournal("%s", "while it is gone\n");
    bool quick = std::chrono::steady_clock::now() - before < std::chrono::seconds(1);
    if (!quick || qveforward::journalDropped() != dropped + 1) {
        fail("a text while journald was gone was not dropped at once", 1);
    }
    start();
    qveforward::toJournal("%s", "after the restart\n");
    std::string text = shown(std::size(kLaidOut) + 2);
    stop();
    std::ofstream(out, std::ios::binary) << text;
    _exit(0);
}
#endif

// Each text becomes one journal entry with its fields, as journalctl shows
// them: the message without prefix, column and line end (a long one cut at
// 8 KiB, one of two lines whole), the priority its prefix gives it, the
// module, and a location line's file and line. A journald that is gone
// drops the text at once, counted; once it is back, texts arrive again.
TEST(Forward, JournalGetsEachTextWithItsFields_Linux) {
#if !defined(QVE_JOURNALD) || !defined(QVE_JOURNALCTL)
    GTEST_SKIP() << "needs systemd-journald and journalctl (Debian: systemd)";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, for a journald of its own in a mount namespace";
    }
    fs::path folder = fs::temp_directory_path() / ("qve-journal-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path out = folder / "shown.txt";
    pid_t child = fork();
    if (child == 0) {
        journalScenario(out);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream in(out, std::ios::binary);
    std::string shown((std::istreambuf_iterator<char>(in)), {});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << shown;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_EQ(
        journalEntries(shown),
        (std::vector<std::string>{
            "2|net|link down||", "3|net|no route||", "4|net|slow||",
            "7||src/net.cpp(42): |src/net.cpp|42", "6|net|  nested, indented||",
            "6|aVeryLongSourceFileNameOf30|cut||", "6||anonymous||", "6||frame 7\nsecond line||",
            "6||" + std::string(8192, 'x') + "||", "6||after the restart||"}));
#endif
}

#endif

} // namespace
