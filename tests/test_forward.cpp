// SPDX-License-Identifier: MIT
// The forwarders, each against the real destination: a tee of two
// callbacks, spdlog's own ostream sink, and on Linux a real rsyslogd that
// the test starts with a configuration of its own.
#include "Pieces.h"
#include "QVEDebugForward.h"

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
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
            size_t n = qveforward::nextPiece(text, left, c.most);
            pieces.emplace_back(text, n);
            text += n;
            left -= n;
        }
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

#if defined(QVEDEBUG_FORWARD_SPDLOG)
TEST(Forward, SpdlogGetsEachTextAtItsLevelWithoutItsLineEnd) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("qve", sink);
    logger->set_level(spdlog::level::trace);
    qveforward::setSpdlogLogger(logger);
    for (const char* text : kTexts) {
        qveforward::toSpdlog("%s", text);
    }
    qveforward::setSpdlogLogger(nullptr);
    qveforward::toSpdlog("%s", "no logger\n");
    EXPECT_EQ(out.str(), "critical|** CRITICAL! ** net: link down\n"
                         "error|* ERROR! * net: no route\n"
                         "warning|WARNING: net:                   slow\n"
                         "debug|src/net.cpp(42): \n"
                         "info|net:                             connected\n");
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
#endif

} // namespace
