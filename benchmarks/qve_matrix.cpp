// SPDX-License-Identifier: MIT
// The processor-by-thread matrix: QVEDebug beside a plain pthread_mutex
// held around the same delivery (the text formatted outside it) and, for
// the trace file, spdlog's file sink flushed after every text, cell by
// cell. In each cell, threads confined by affinity to P processors each
// make their share of a fixed number of texts, every call timed. The three
// run in rotated order, round after round; each cell shows the median over
// the rounds of QVEDebug's ratio to the mutex (texts per second, slowest
// call, 99th and 99.9th percentiles) and its texts per second against
// spdlog's, and is marked where it misses a goal: at least 0.95 of the
// mutex's texts per second, at most 2 times its slowest call, at most 1.5
// times its p99 and p99.9. The 12- and 24-thread cells show the latency of
// a dozen or two waiters, which a change can worsen with the throughput
// unchanged.
//   qve_matrix [ROUNDS] [file|callback|both] [MODULE]
// (default 5 rounds, both sinks, the module built beside it; another build's
// module can be given to compare two builds on one machine).
#include "BenchCommon.h"
#include "ModuleLoader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#if defined(QVE_HAVE_SPDLOG)
#include "SpdlogSinks.h"

#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double textsPerSecond = 0;
    double slowestNs = 0;
    double p99Ns = 0;
    double p999Ns = 0;
};

// `threads` threads on the first `processors` processors the process may
// use, together making `texts` calls of call(thread, i).
Run run(const std::vector<int>& allowed, int processors, int threads, int texts,
        const std::function<void(int, int)>& call) {
    const int each = std::max(1, texts / threads);
    std::vector<std::vector<uint32_t>> times(static_cast<size_t>(threads));
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int p = 0; p < processors; ++p) {
                CPU_SET(allowed[static_cast<size_t>(p)], &set);
            }
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            auto& mine = times[static_cast<size_t>(t)];
            mine.reserve(static_cast<size_t>(each));
            {
                std::unique_lock<std::mutex> held(gate);
                opened.wait(held, [&] { return open; });
            }
            for (int i = 0; i < each; ++i) {
                auto before = Clock::now();
                call(t, i);
                mine.push_back(static_cast<uint32_t>(std::min<int64_t>(
                    std::chrono::nanoseconds(Clock::now() - before).count(), UINT32_MAX)));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = Clock::now();
    {
        std::lock_guard<std::mutex> held(gate);
        open = true;
    }
    opened.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint32_t> all = qvebench::sortedTimes(times);
    Run r;
    r.textsPerSecond = static_cast<double>(all.size()) / elapsed;
    r.slowestNs = all.back();
    r.p99Ns = qvebench::quantile(all, 0.99);
    r.p999Ns = qvebench::quantile(all, 0.999);
    return r;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 && std::string(argv[2]) != "both" ? argv[2] : "";
    const char* module = argc > 3 ? argv[3] : QVE_MODULE_PATH;
    fs::path work = fs::temp_directory_path() / ("qve-matrix-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::current_path(work);
    QVEDebug** slot = nullptr;
    std::string error;
    if (qvetest::loadModule(module, slot, error) == nullptr || slot == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    QVEDebug* dbg = *slot;
    cpu_set_t mask;
    sched_getaffinity(0, sizeof mask, &mask);
    std::vector<int> allowed;
    for (int p = 0; p < CPU_SETSIZE; ++p) {
        if (CPU_ISSET(p, &mask)) {
            allowed.push_back(p);
        }
    }
    bool allMet = true;
    for (bool file : {true, false}) {
        if (!only.empty() && only != (file ? "file" : "callback")) {
            continue;
        }
        const int texts = file ? 16000 : 64000;
        std::printf("\n%s, %d rounds, %d texts a cell: QVEDebug / plain mutex (texts per second; "
                    "slowest call; p99; p99.9)%s; * marks a missed goal\n\n",
                    file ? "Trace file" : "Discarding callback", rounds, texts,
                    file ? "; QVEDebug / spdlog's flushed file sink (texts per second)" : "");
        std::printf("| processors | 2 threads | 8 threads | 12 threads | 24 threads | 64 threads | "
                    "256 threads |\n");
        std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
        for (int processors : {1, 2, 4, 8}) {
            if (processors > static_cast<int>(allowed.size())) {
                continue;
            }
            std::printf("| %d |", processors);
            for (int threads : {2, 8, 12, 24, 64, 256}) {
                std::vector<std::vector<QVEDebugSite>> sites(1);
                sites[0].assign(static_cast<size_t>(threads),
                                QVEDebugSite{-1, 1, "bench/matrix.cpp", 0, 0});
                auto qveText = [&](int t, int i) {
                    dbg->print(&sites[0][static_cast<size_t>(t)], 8, QVE_BENCH_FORMAT, i, 16.667,
                               "draw");
                };
                pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
                int fd = -1;
                auto mutexText = [&](int, int i) {
                    char text[64];
                    int n = std::snprintf(text, sizeof text, QVE_BENCH_FORMAT, i, 16.667, "draw");
                    pthread_mutex_lock(&mutex);
                    if (fd >= 0) {
                        static_cast<void>(::write(fd, text, static_cast<size_t>(n)));
                    } else {
                        qvebench::countText("%s", text);
                    }
                    pthread_mutex_unlock(&mutex);
                };
                std::vector<double> rate, slowest, p99, p999, peerRate;
                for (int round = 0; round < rounds; ++round) {
                    Run qve, plain, peer;
                    for (int turn = 0; turn < 3; ++turn) {
                        switch ((round + turn) % 3) {
                        case 0:
                            dbg->setTraceFile(false, "qve.txt");
                            dbg->setOutputCallback(file ? nullptr : qvebench::countText);
                            qve = run(allowed, processors, threads, texts, qveText);
                            dbg->setOutputCallback(nullptr);
                            dbg->setTraceFile(false, "idle.txt"); // lets go of the file
                            break;
                        case 1:
                            fd = file ? ::open("mutex.txt",
                                               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                                               0600)
                                      : -1;
                            plain = run(allowed, processors, threads, texts, mutexText);
                            if (fd >= 0) {
                                ::close(fd);
                            }
                            break;
                        default:
#if defined(QVE_HAVE_SPDLOG)
                            if (file) {
                                auto log = qvebench::spdlogLogger(
                                    std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                                        "spdlog.txt", true));
                                log->flush_on(spdlog::level::trace);
                                peer = run(allowed, processors, threads, texts, [&](int, int i) {
                                    log->info("frame {} took {:.3f} ms in {}", i, 16.667, "draw");
                                });
                            }
#endif
                            break;
                        }
                    }
                    rate.push_back(qve.textsPerSecond / plain.textsPerSecond);
                    slowest.push_back(qve.slowestNs / plain.slowestNs);
                    p99.push_back(qve.p99Ns / plain.p99Ns);
                    p999.push_back(qve.p999Ns / plain.p999Ns);
                    if (peer.textsPerSecond > 0) {
                        peerRate.push_back(qve.textsPerSecond / peer.textsPerSecond);
                    }
                }
                double r = median(rate), s = median(slowest), q = median(p99), p = median(p999);
                bool met = r >= 0.95 && s <= 2 && q <= 1.5 && p <= 1.5;
                allMet = allMet && met;
                std::printf(" %s%.2f; %s%.2f; %s%.2f; %s%.2f", r < 0.95 ? "*" : "", r,
                            s > 2 ? "*" : "", s, q > 1.5 ? "*" : "", q, p > 1.5 ? "*" : "", p);
                if (!peerRate.empty()) {
                    std::printf("; %.2f", median(peerRate));
                }
                std::printf(" |");
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
    fs::current_path(fs::temp_directory_path());
    std::error_code ignored;
    fs::remove_all(work, ignored);
    std::printf("\n%s\n", allMet ? "every cell met its goals" : "some cells missed their goals");
    return 0;
}
