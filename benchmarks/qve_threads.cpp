// SPDX-License-Identifier: MIT
// Many threads at once: texts per second from all threads together, and
// the spread of one call's time, for QVEDebug's output callback and trace
// file beside spdlog's mutex sink and its file sink flushed after every
// text, in one run. Each thread prints QVE_BENCH_FORMAT as fast as it can;
// every text is counted as delivered, and a case that lost one says so.
//   qve_threads [SECONDS_PER_CASE]     (default 0.5)
//   qve_threads --hostile [ROUNDS]     (default 3)
// The second form runs hosts with more threads than processors: 64 threads
// pinned to 2 processors and to 1, each tracing 500 texts, and 16 SCHED_FIFO
// threads of 4 priorities on 1 processor (as root), beside a plain
// pthread_mutex around the same formatting and write(2) in the same run.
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

#include <pthread.h>
#include <sched.h>

#if defined(QVE_HAVE_SPDLOG)
#include "SpdlogSinks.h"

#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// All fields start at zero, so a run in which no call was made comes back from run() as a row of
// zeros. calls is the figure that report() holds against the number delivered.
struct Result {
    double textsPerSecond = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0; // nanoseconds
    long calls = 0;
};

// `threads` threads call call(thread, i) until `seconds` have passed, each
// call timed on its own.
Result run(int threads, double seconds, const std::function<void(int, long)>& call) {
    // Each thread appends only to its own inner vector, so recording a time takes no lock. The
    // outer vector has its full size before any thread starts, which keeps the references to its
    // elements valid.
    std::vector<std::vector<uint32_t>> times(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // start and end are plain variables that the workers read without a lock. They are written
    // before the release store to go and read only after the acquire load has seen it, and that
    // order is what prevents a data race.
    Clock::time_point start;
    Clock::time_point end;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto& mine = times[static_cast<size_t>(t)];
            // Room for 1048576 times, reserved before the thread reports ready, so that
            // reallocations do not disturb the threads until one has made more calls than that.
            mine.reserve(1 << 20);
            ++ready;
            while (!go.load(std::memory_order_acquire)) {
            }
            for (long i = 0; Clock::now() < end; ++i) {
                auto before = Clock::now();
                call(t, i);
                auto took = Clock::now() - before;
                // Times are kept in 32 bits to save memory. A call longer than 4294967295 ns,
                // about 4.29 s, is recorded as that limit instead of wrapping round to a small
                // number.
                mine.push_back(static_cast<uint32_t>(
                    std::min<int64_t>(std::chrono::nanoseconds(took).count(), UINT32_MAX)));
            }
        });
    }
    // The clock starts only when every worker is spinning on go, so the cost of creating threads
    // stays out of the rate.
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
    // Taken after the joins because a call begun just before end still runs to its finish and is
    // counted. The rate therefore divides by the real time, a little over the seconds asked for.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint32_t> all = qvebench::sortedTimes(times);
    Result r;
    r.calls = static_cast<long>(all.size());
    // back() on an empty vector is undefined, so a run without calls leaves here.
    if (all.empty()) {
        return r;
    }
    r.textsPerSecond = static_cast<double>(all.size()) / elapsed;
    r.p50 = qvebench::quantile(all, 0.5);
    r.p99 = qvebench::quantile(all, 0.99);
    r.p999 = qvebench::quantile(all, 0.999);
    // Taking the last element as the maximum relies on the times being in ascending order.
    r.max = static_cast<double>(all.back());
    return r;
}

// The unit is chosen before rounding: 850 gives "850 ns", 16667 gives "16.7 µs" and 1234567 gives
// "1.2 ms", while 999.6 still prints as "1000 ns".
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

// Prints one Markdown table row, then compares the texts that arrived with the calls made. Surplus
// texts fail the case just as missing ones do.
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

// How a hostile host runs its threads.
struct Host {
    const char* name;
    int threads;
    int processors; // pinned to processors 0 .. processors - 1
    bool realTime;  // SCHED_FIFO, priorities 10, 20, 30, 40 in turn
};

// slowestNs is the longest single call of any thread in wall-clock time, so it includes time spent
// waiting for a lock or for a processor.
struct Tally {
    double textsPerSecond = 0;
    double slowestNs = 0;
    bool placed = true; // every thread got its processors and priority
};

// Each of the host's threads makes `texts` calls of call(thread, i).
Tally runHost(const Host& host, int texts, const std::function<void(int, long)>& call) {
    std::vector<double> slowest(static_cast<size_t>(host.threads), 0);
    // Threads only ever set this to false, so one failed placement marks the whole run. The thread
    // still makes its calls under whatever scheduling it has.
    std::atomic<bool> placed{true};
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::thread> workers;
    for (int t = 0; t < host.threads; ++t) {
        workers.emplace_back([&, t] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int p = 0; p < host.processors; ++p) {
                CPU_SET(p, &set);
            }
            if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
                placed = false;
            }
            if (host.realTime) {
                sched_param priority{};
                // Thread 0 gets 10, thread 3 gets 40 and thread 4 gets 10 again, so 16 threads
                // make four at each priority.
                priority.sched_priority = 10 * (1 + t % 4);
                if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
                    placed = false;
                }
            }
            // Asleep until all are placed: a real-time thread that spun here
            // would keep the others from the processor.
            {
                std::unique_lock<std::mutex> held(gate);
                // The predicate covers spurious wake-ups and also a thread that gets here after
                // the gate has opened, which then goes straight on.
                opened.wait(held, [&] { return open; });
            }
            // The running maximum stays local and is stored once at the end, so threads do not
            // keep writing to neighbouring elements while they are timed.
            double mine = 0;
            for (long i = 0; i < texts; ++i) {
                auto before = Clock::now();
                call(t, i);
                mine = std::max(
                    mine, std::chrono::duration<double, std::nano>(Clock::now() - before).count());
            }
            slowest[static_cast<size_t>(t)] = mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = Clock::now();
    {
        // open changes under the mutex because a thread that has just found it false, but is not
        // yet asleep, would otherwise miss the notification and wait for ever.
        std::lock_guard<std::mutex> held(gate);
        open = true;
    }
    opened.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Tally tally;
    // 64 threads with 500 texts each make 32000 texts; finished in 0.1 s, that is 320000 per
    // second.
    tally.textsPerSecond = host.threads * static_cast<double>(texts) / elapsed;
    tally.slowestNs = *std::max_element(slowest.begin(), slowest.end());
    tally.placed = placed;
    return tally;
}

// The hostile hosts, `rounds` times: the library's trace file and callback
// beside a pthread_mutex around the same formatting and write(2).
int hostile(QVEDebug* dbg, int rounds) {
    constexpr int kTexts = 500;
    const Host hosts[] = {
        {"64 threads on 2 processors", 64, 2, false},
        {"64 threads on 1 processor", 64, 1, false},
        {"16 SCHED_FIFO threads, 4 priorities, 1 processor", 16, 1, true},
    };
    // One site shared by all threads of a host, whereas the cases in main() give each thread its
    // own.
    QVEDebugSite site{-1, 1, "bench/threads.cpp", 0, 0};
    auto qveText = [&](int, long i) {
        dbg->print(&site, 8, QVE_BENCH_FORMAT, static_cast<int>(i), 16.667, "draw");
    };
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1;
    // fd is captured by reference, so the code below switches this between writing to a file and
    // only formatting by changing fd between runs, when no worker is alive. Formatting happens
    // inside the lock, so the lock is held for the whole cost of a text.
    auto mutexText = [&](int, long i) {
        char text[64];
        pthread_mutex_lock(&mutex);
        int n =
            std::snprintf(text, sizeof text, QVE_BENCH_FORMAT, static_cast<int>(i), 16.667, "draw");
        if (fd >= 0) {
            static_cast<void>(::write(fd, text, static_cast<size_t>(n)));
        }
        pthread_mutex_unlock(&mutex);
    };
    bool ok = true;
    std::printf("| Host | Sink | Texts per second | slowest call | plain mutex: texts per second "
                "| plain mutex: slowest call |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    auto row = [&](const Host& host, const char* sink, const Tally& qve, const Tally& plain) {
        char qveRate[32], plainRate[32];
        std::snprintf(qveRate, sizeof qveRate, "%.0f k", qve.textsPerSecond / 1e3);
        std::snprintf(plainRate, sizeof plainRate, "%.0f k", plain.textsPerSecond / 1e3);
        std::printf("| %s | %s | %s | %s | %s | %s |%s\n", host.name, sink, qveRate,
                    duration(qve.slowestNs).c_str(), plainRate, duration(plain.slowestNs).c_str(),
                    qve.placed && plain.placed ? "" : " (not placed: needs root)");
    };
    for (int round = 0; round < rounds; ++round) {
        for (const Host& host : hosts) {
            dbg->setTraceFile(false, "hostile.txt");
            Tally qve = runHost(host, kTexts, qveText);
            // The switch has to come before the count, which reads hostile.txt by name.
            dbg->setTraceFile(false, "callback.txt"); // lets go of the file
            long lines = qvebench::countLines("hostile.txt", "frame ");
            // O_TRUNC empties the file for each host, and O_APPEND puts each write at its end.
            fd = ::open("plain.txt", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
            Tally plain = runHost(host, kTexts, mutexText);
            ::close(fd);
            row(host, "trace file", qve, plain);
            // The file must hold this host's texts and no others: 32000 for 64 threads, 8000 for
            // 16.
            if (lines != long{host.threads} * kTexts) {
                std::printf("ERROR: the trace file has %ld texts\n", lines);
                ok = false;
            }

            // The counter is shared by all callback cases, so it is reset before the threads of
            // each one start.
            qvebench::callbackTexts = 0;
            dbg->setOutputCallback(qvebench::countText);
            qve = runHost(host, kTexts, qveText);
            dbg->setOutputCallback(nullptr);
            // A negative fd makes mutexText skip write(2), the counterpart of a callback that
            // discards its text.
            fd = -1;
            plain = runHost(host, kTexts, mutexText);
            row(host, "discarding callback", qve, plain);
            if (qvebench::callbackTexts != long{host.threads} * kTexts) {
                std::printf("ERROR: the callback got %ld texts\n", qvebench::callbackTexts.load());
                ok = false;
            }
        }
    }
    fs::remove("hostile.txt");
    fs::remove("plain.txt");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    bool hostileHosts = argc > 1 && std::string(argv[1]) == "--hostile";
    // atof gives 0 for text that is not a number; the deadline is then already past when the
    // threads start, and the rows show zeros.
    double seconds = argc > 1 && !hostileHosts ? std::atof(argv[1]) : 0.5;
    // The process id keeps simultaneous runs apart. The relative file names used from here on all
    // land in this folder.
    fs::path work = fs::temp_directory_path() / ("qve-threads-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::current_path(work);
    QVEDebug** slot = nullptr;
    std::string error;
    if (qvetest::loadModule(QVE_MODULE_PATH, slot, error) == nullptr || slot == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        // Status 2 means the module did not load, as opposed to 1 for texts that went astray.
        return 2;
    }
    QVEDebug* dbg = *slot;
    if (hostileHosts) {
        int status = hostile(dbg, argc > 2 ? std::atoi(argv[2]) : 3);
        // The process leaves the folder before deleting it, and the error_code overload keeps a
        // failed clean-up from throwing and replacing the status.
        fs::current_path(fs::temp_directory_path());
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return status;
    }
    bool ok = true;
    std::printf("| Threads | Sink | Texts per second | p50 | p99 | p99.9 | max |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
    for (int threads : {1, 2, 4, 8, 15}) {
        // One site per thread, indexed by thread number. print() is given pointers into this
        // vector, so it must not be resized during a run.
        std::vector<QVEDebugSite> sites(static_cast<size_t>(threads),
                                        QVEDebugSite{-1, 1, "bench/threads.cpp", 0, 0});
        auto qveText = [&](int t, long i) {
            dbg->print(&sites[static_cast<size_t>(t)], 8, QVE_BENCH_FORMAT, static_cast<int>(i),
                       16.667, "draw");
        };

        qvebench::callbackTexts = 0;
        dbg->setTraceFile(false, "callback.txt");
        dbg->setOutputCallback(qvebench::countText);
        Result r = run(threads, seconds, qveText);
        // report() stands to the left of && so that its row is printed even after an earlier case
        // has failed.
        ok = report(threads, "QVEDebug, discarding callback", r, qvebench::callbackTexts.load()) &&
             ok;
        dbg->setOutputCallback(nullptr);

#if defined(QVE_HAVE_SPDLOG)
        {
            auto sink = std::make_shared<qvebench::CountingSink<std::mutex>>();
            auto log = qvebench::spdlogLogger(sink);
            r = run(threads, seconds, [&](int, long i) {
                // The file case below finds its texts by the prefix "frame ", so its format and
                // the string given to countLines must change together.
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
                // The logger lives only in this inner block, so it is released before the file is
                // counted. The true argument truncates a file left from before.
                auto log = qvebench::spdlogLogger(
                    std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlogFile, true));
                // An info text ranks above trace, so each one triggers a flush.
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
