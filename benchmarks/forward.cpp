// SPDX-License-Identifier: MIT
// The forwarders, each beside its peer with the same text: toSyslog beside
// spdlog's syslog_sink, both into a datagram socket that a thread here
// drains (spdlog's sink sends through syslog(3) to /dev/log, so that case
// runs only where the machine has no /dev/log of its own, which it binds for
// the run), and toSpdlog beside the same spdlog logger called directly.
#include <benchmark/benchmark.h>

#if !defined(_WIN32)
#include "QVEDebugForward.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(QVE_HAVE_SPDLOG) && defined(QVE_HAVE_FORWARD_SPDLOG)
#include "QVEDebugForwardSpdlog.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

// Ends in a line end because both forwarders take it off; the direct spdlog cases pass the same
// words without one.
const char* const kText = "render:                          frame 17 took 16.667 ms\n";

// A log socket at `path` whose datagrams a thread reads and counts.
class Drain {
  public:
    // Binds first and starts the reader only when that worked, so a failed setup leaves ok() false
    // and no thread to join. The old path is unlinked beforehand because bind refuses a name that
    // exists, even one left by a run that ended early.
    explicit Drain(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        ok_ = fd_ >= 0 &&
              ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (ok_) {
            reader_ = std::thread([this] {
                // Room for a text cut at 8 KiB (8192 bytes) plus its syslog header. A longer
                // datagram would be truncated by recv but still count once.
                char datagram[9000];
                // Blocks until a datagram arrives; the destructor's shutdown makes it return 0,
                // which ends the thread.
                while (::recv(fd_, datagram, sizeof datagram, 0) > 0) {
                    received_.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
    }
    // The order matters: shutdown wakes the blocked reader, join waits for it, and only then is
    // the descriptor closed, so the thread never reads from a closed or reused number.
    ~Drain() {
        if (ok_) {
            ::shutdown(fd_, SHUT_RDWR);
            reader_.join();
            ::unlink(path_.c_str());
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Not copyable: the thread holds `this`, and a copy would close the same descriptor twice.
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<long> received_{0};
    std::thread reader_;
};

void BM_Forward_syslog(benchmark::State& state) {
    std::string path = "/tmp/qve-bench-log-" + std::to_string(::getpid());
    Drain drain(path);
    if (!drain.ok()) {
        state.SkipWithError("cannot bind the log socket");
        return;
    }
    qveforward::configureSyslog({path.c_str(), "bench", 1 << 3});
    // The count runs from the start of the process and this function can run several times, so
    // only the difference belongs to this run.
    uint64_t droppedBefore = qveforward::syslogDropped();
    for (auto _ : state) {
        qveforward::toSyslog("%s", kText);
    }
    state.counters["dropped"] = static_cast<double>(qveforward::syslogDropped() - droppedBefore);
}
BENCHMARK(BM_Forward_syslog);

#if defined(QVE_HAVE_SPDLOG) && defined(QVE_HAVE_FORWARD_SPDLOG)
void BM_syslog_sink_spdlog(benchmark::State& state) {
    // Must come before Drain, whose constructor unlinks its path and would remove the system's own
    // socket.
    if (::access("/dev/log", F_OK) == 0) {
        state.SkipWithError("/dev/log is the system logger's: not flooded by a benchmark");
        return;
    }
    Drain drain("/dev/log");
    if (!drain.ok()) {
        state.SkipWithError("cannot bind /dev/log");
        return;
    }
    auto logger = std::make_shared<spdlog::logger>(
        "syslog", std::make_shared<spdlog::sinks::syslog_sink_mt>("bench", 0, 1 << 3, false));
    logger->set_pattern("%v");
    for (auto _ : state) {
        logger->info("render:                          frame 17 took 16.667 ms");
    }
}
BENCHMARK(BM_syslog_sink_spdlog);

std::shared_ptr<spdlog::logger> nullLogger() {
    auto logger =
        std::make_shared<spdlog::logger>("null", std::make_shared<spdlog::sinks::null_sink_mt>());
    // Lets every level through, so whichever one toSpdlog picks for the text still reaches the
    // sink.
    logger->set_level(spdlog::level::trace);
    return logger;
}

void BM_Forward_spdlog(benchmark::State& state) {
    qveforward::setSpdlogLogger(nullLogger());
    for (auto _ : state) {
        qveforward::toSpdlog("%s", kText);
    }
    // Drops the forwarder's reference, so the logger does not outlive the case.
    qveforward::setSpdlogLogger(nullptr);
}
BENCHMARK(BM_Forward_spdlog);

void BM_Direct_spdlog(benchmark::State& state) {
    auto logger = nullLogger();
    for (auto _ : state) {
        logger->info("render:                          frame 17 took 16.667 ms");
    }
}
BENCHMARK(BM_Direct_spdlog);
#endif

} // namespace
#endif
