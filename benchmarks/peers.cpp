// SPDX-License-Identifier: MIT
// The cases of qve_benchmarks.cpp with the logging libraries a team would
// pick instead, set up to produce the same text: spdlog with the pattern
// "%v", glog without its prefix. Every case checks that its texts arrived:
// one that delivered nothing fails instead of looking fast.
#include "BenchCommon.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include <filesystem>
#include <iomanip>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr int kCheckTexts = 100;

// Fails the case unless `delivered` is `expected`.
bool delivered(benchmark::State& state, long delivered, long expected) {
    if (delivered != expected) {
        std::string why =
            "delivered " + std::to_string(delivered) + " of " + std::to_string(expected) + " texts";
        state.SkipWithError(why.c_str());
        return false;
    }
    return true;
}

} // namespace

#if defined(QVE_HAVE_SPDLOG)
#include "SpdlogSinks.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace {

using SingleThreadSink = qvebench::CountingSink<spdlog::details::null_mutex>;
using qvebench::spdlogLogger;

void spdlogText(spdlog::logger& to) {
    to.info("frame {} took {:.3f} ms in {}", 7, 16.667, "draw");
}

void BM_Filtered_spdlog(benchmark::State& state) {
    auto sink = std::make_shared<SingleThreadSink>();
    auto log = spdlogLogger(sink);
    for (auto _ : state) {
        log->debug("frame {} took {:.3f} ms in {}", 1, 2.5, "draw");
    }
    delivered(state, sink->count, 0);
}
BENCHMARK(BM_Filtered_spdlog);

void BM_Delivered_spdlog(benchmark::State& state) {
    auto sink = std::make_shared<SingleThreadSink>();
    auto log = spdlogLogger(sink);
    for (auto _ : state) {
        spdlogText(*log);
    }
    delivered(state, sink->count, static_cast<long>(state.iterations()));
}
BENCHMARK(BM_Delivered_spdlog);

// Flushed after every text, the file kept open.
void BM_File_spdlog(benchmark::State& state) {
    {
        auto log =
            spdlogLogger(std::make_shared<spdlog::sinks::basic_file_sink_st>("spdlog.txt", true));
        log->flush_on(spdlog::level::trace);
        for (auto _ : state) {
            spdlogText(*log);
        }
    }
    delivered(state, qvebench::countLines("spdlog.txt", "frame 7 took 16.667 ms in draw"),
              static_cast<long>(state.iterations()));
    fs::remove("spdlog.txt");
}
BENCHMARK(BM_File_spdlog);

void BM_Console_spdlog(benchmark::State& state) {
    auto log = spdlogLogger(std::make_shared<spdlog::sinks::stdout_sink_st>());
    {
        qvebench::Redirect check(1, "spdlog-console.txt");
        for (int i = 0; i < kCheckTexts; ++i) {
            spdlogText(*log);
        }
    }
    long got = qvebench::countLines("spdlog-console.txt", "frame 7 took 16.667 ms in draw");
    fs::remove("spdlog-console.txt");
    if (!delivered(state, got, kCheckTexts)) {
        return;
    }
    qvebench::Redirect quiet(1, "/dev/null");
    for (auto _ : state) {
        spdlogText(*log);
    }
}
BENCHMARK(BM_Console_spdlog);

} // namespace
#endif

#if defined(QVE_HAVE_GLOG)
#include <glog/logging.h>

namespace {

class CountingLogSink : public google::LogSink {
  public:
    long count = 0;
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t) override {
        benchmark::DoNotOptimize(message);
        ++count;
    }
};

// glog's state is the process's: set up once, without prefixes, writing to
// no file and nothing to the terminal until a case asks for it.
void setUpGlog() {
    static bool done = [] {
        google::InitGoogleLogging("qve_benchmarks");
        FLAGS_log_prefix = false;
        FLAGS_logtostderr = false;
        FLAGS_stderrthreshold = google::GLOG_FATAL;
        FLAGS_logbufsecs = 0; // a file is flushed after every text
        FLAGS_v = 0;
        for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
            google::SetLogDestination(severity, "");
        }
        return true;
    }();
    benchmark::DoNotOptimize(done);
}

void glogText() {
    LOG(INFO) << "frame " << 7 << " took " << std::fixed << std::setprecision(3) << 16.667
              << " ms in "
              << "draw";
}

void BM_Filtered_glog(benchmark::State& state) {
    setUpGlog();
    CountingLogSink sink;
    google::AddLogSink(&sink);
    for (auto _ : state) {
        VLOG(1) << "frame " << 1 << " took " << 2.5 << " ms in "
                << "draw";
    }
    google::RemoveLogSink(&sink);
    delivered(state, sink.count, 0);
}
BENCHMARK(BM_Filtered_glog);

void BM_Delivered_glog(benchmark::State& state) {
    setUpGlog();
    CountingLogSink sink;
    google::AddLogSink(&sink);
    for (auto _ : state) {
        glogText();
    }
    google::RemoveLogSink(&sink);
    delivered(state, sink.count, static_cast<long>(state.iterations()));
}
BENCHMARK(BM_Delivered_glog);

void BM_File_glog(benchmark::State& state) {
    setUpGlog();
    fs::create_directories("glog");
    google::SetLogDestination(google::GLOG_INFO, "glog/bench.");
    for (auto _ : state) {
        glogText();
    }
    google::FlushLogFiles(google::GLOG_INFO);
    google::SetLogDestination(google::GLOG_INFO, "");
    long got = 0;
    for (const auto& file : fs::directory_iterator("glog")) {
        if (!file.is_symlink()) { // glog links its latest file under the program's name
            got += qvebench::countLines(file.path().string(), "frame 7 took 16.667 ms in draw");
        }
    }
    fs::remove_all("glog");
    delivered(state, got, static_cast<long>(state.iterations()));
}
BENCHMARK(BM_File_glog);

// glog's console is standard error.
void BM_Console_glog(benchmark::State& state) {
    setUpGlog();
    FLAGS_logtostderr = true;
    {
        qvebench::Redirect check(2, "glog-console.txt");
        for (int i = 0; i < kCheckTexts; ++i) {
            glogText();
        }
    }
    long got = qvebench::countLines("glog-console.txt", "frame 7 took 16.667 ms in draw");
    fs::remove("glog-console.txt");
    if (delivered(state, got, kCheckTexts)) {
        qvebench::Redirect quiet(2, "/dev/null");
        for (auto _ : state) {
            glogText();
        }
    }
    FLAGS_logtostderr = false;
}
BENCHMARK(BM_Console_glog);

} // namespace
#endif

// --loop's peer cases, for callgrind: "spdlog" is its delivered case.
bool qvebench::repeatPeer(const char* name, long count) {
#if defined(QVE_HAVE_SPDLOG)
    if (std::strcmp(name, "spdlog") == 0) {
        auto sink = std::make_shared<SingleThreadSink>();
        auto log = spdlogLogger(sink);
        for (long i = 0; i < count; ++i) {
            spdlogText(*log);
        }
        return sink->count == count;
    }
#endif
    (void)name;
    (void)count;
    return false;
}
