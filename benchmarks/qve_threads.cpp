// SPDX-License-Identifier: MIT
// Many threads at once: texts per second from all threads together, and
// the spread of one call's time, for QVEDebug's output callback and trace
// file beside spdlog's mutex sink and its file sink flushed after every
// text, in one run. Each thread prints QVE_BENCH_FORMAT as fast as it can;
// every text is counted as delivered, and a case that lost one says so.
//   qve_threads [SECONDS_PER_CASE]     (default 0.5)
#include "BenchCommon.h"
#include "ModuleLoader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(QVE_HAVE_SPDLOG)
#include "SpdlogSinks.h"

#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double textsPerSecond = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0; // nanoseconds
    long calls = 0;
};

// `threads` threads call call(thread, i) until `seconds` have passed, each
// call timed on its own.
Result run(int threads, double seconds, const std::function<void(int, long)>& call) {
    std::vector<std::vector<uint32_t>> times(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start;
    Clock::time_point end;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto& mine = times[static_cast<size_t>(t)];
            mine.reserve(1 << 20);
            ++ready;
            while (!go.load(std::memory_order_acquire)) {
            }
            for (long i = 0; Clock::now() < end; ++i) {
                auto before = Clock::now();
                call(t, i);
                auto took = Clock::now() - before;
                mine.push_back(static_cast<uint32_t>(
                    std::min<int64_t>(std::chrono::nanoseconds(took).count(), UINT32_MAX)));
            }
        });
    }
    while (ready.load() < threads) {
        std::this_thread::yield();
    }
    start = Clock::now();
    end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go.store(true, std::memory_order_release);
    for (auto& worker : workers) {
        worker.join();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint32_t> all;
    for (auto& mine : times) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    Result r;
    r.calls = static_cast<long>(all.size());
    if (all.empty()) {
        return r;
    }
    auto at = [&](double q) {
        return static_cast<double>(all[std::min(
            all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))]);
    };
    r.textsPerSecond = static_cast<double>(all.size()) / elapsed;
    r.p50 = at(0.5);
    r.p99 = at(0.99);
    r.p999 = at(0.999);
    r.max = static_cast<double>(all.back());
    return r;
}

std::string duration(double ns) {
    char text[32];
    if (ns < 1000) {
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(text, sizeof text, "%.1f µs", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
    }
    return text;
}

bool report(int threads, const char* sink, const Result& r, long delivered) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f M", r.textsPerSecond / 1e6);
    std::printf("| %d | %s | %s | %s | %s | %s | %s |\n", threads, sink, rate,
                duration(r.p50).c_str(), duration(r.p99).c_str(), duration(r.p999).c_str(),
                duration(r.max).c_str());
    if (delivered != r.calls) {
        std::printf("ERROR: %s delivered %ld of %ld texts\n", sink, delivered, r.calls);
        return false;
    }
    return true;
}

std::atomic<long> callbackTexts{0};

void countText(const char*, const char* text) {
    if (text[0] == 'f') {
        callbackTexts.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    fs::path work = fs::temp_directory_path() / ("qve-threads-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::current_path(work);
    QVEDebug** slot = nullptr;
    std::string error;
    if (qvetest::loadModule(QVE_MODULE_PATH, slot, error) == nullptr || slot == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    QVEDebug* dbg = *slot;
    bool ok = true;
    std::printf("| Threads | Sink | Texts per second | p50 | p99 | p99.9 | max |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
    for (int threads : {1, 2, 4, 8, 15}) {
        std::vector<QVEDebugSite> sites(static_cast<size_t>(threads),
                                        QVEDebugSite{-1, 1, "bench/threads.cpp", 0, 0});
        auto qveText = [&](int t, long i) {
            dbg->print(&sites[static_cast<size_t>(t)], 8, QVE_BENCH_FORMAT, static_cast<int>(i),
                       16.667, "draw");
        };

        callbackTexts = 0;
        dbg->setTraceFile(false, "callback.txt");
        dbg->setOutputCallback(countText);
        Result r = run(threads, seconds, qveText);
        ok = report(threads, "QVEDebug, discarding callback", r, callbackTexts.load()) && ok;
        dbg->setOutputCallback(nullptr);

#if defined(QVE_HAVE_SPDLOG)
        {
            auto sink = std::make_shared<qvebench::CountingSink<std::mutex>>();
            auto log = qvebench::spdlogLogger(sink);
            r = run(threads, seconds, [&](int, long i) {
                log->info("frame {} took {:.3f} ms in {}", i, 16.667, "draw");
            });
            ok = report(threads, "spdlog, `base_sink<std::mutex>`", r, sink->count) && ok;
        }
#endif

        std::string file = "qve-" + std::to_string(threads) + ".txt";
        dbg->setTraceFile(false, file.c_str());
        r = run(threads, seconds, qveText);
        dbg->setTraceFile(false, "callback.txt"); // lets go of the file
        ok = report(threads, "QVEDebug, trace file", r, qvebench::countLines(file, "frame ")) && ok;
        fs::remove(file);

#if defined(QVE_HAVE_SPDLOG)
        {
            std::string spdlogFile = "spdlog-" + std::to_string(threads) + ".txt";
            {
                auto log = qvebench::spdlogLogger(
                    std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlogFile, true));
                log->flush_on(spdlog::level::trace);
                r = run(threads, seconds, [&](int, long i) {
                    log->info("frame {} took {:.3f} ms in {}", i, 16.667, "draw");
                });
            }
            ok = report(threads, "spdlog, file, `flush_on(trace)`", r,
                        qvebench::countLines(spdlogFile, "frame ")) &&
                 ok;
            fs::remove(spdlogFile);
        }
#endif
    }
    fs::current_path(fs::temp_directory_path());
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ok ? 0 : 1;
}
