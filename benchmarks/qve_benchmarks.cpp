// QVEDebug's hot paths, each beside a hand-written floor in the same run.
// The module is loaded afresh from QVE_MODULE_PATH where a case needs a new
// instance, in a temporary working directory without a setup file.
#include "BenchCommon.h"
#include "ModuleLoader.h"
#include "QVEDebug.h"
#include "Rules.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#define kFormat QVE_BENCH_FORMAT

// A fresh copy of the module, loaded; unloaded at destruction.
class Module {
  public:
    Module() {
        static int copies = 0;
        fs::path copy = fs::temp_directory_path() / ("qve-bench-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(copies++) + ".so");
        fs::copy_file(QVE_MODULE_PATH, copy, fs::copy_options::overwrite_existing);
        QVEDebug** slot = nullptr;
        std::string error;
        handle_ = qvetest::loadModule(copy.string(), slot, error);
        fs::remove(copy);
        if (handle_ == nullptr || slot == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", QVE_MODULE_PATH, error.c_str());
            std::abort();
        }
        dbg = *slot;
    }
    ~Module() { qvetest::unloadModule(handle_); }
    QVEDebug* dbg = nullptr;

  private:
    void* handle_ = nullptr;
};

// A scratch working directory for the process.
struct WorkDir {
    WorkDir() {
        path = fs::temp_directory_path() / ("qve-bench-work-" + std::to_string(getpid()));
        fs::create_directories(path);
        fs::current_path(path);
    }
    ~WorkDir() {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void discard(const char*, const char* text) {
    benchmark::DoNotOptimize(text);
}

// Standard output sent to /dev/null for the life of the object.
struct QuietStdout : qvebench::Redirect {
    QuietStdout() : Redirect(1, "/dev/null") {}
};

// 1. A filtered-out print from one call site.
void BM_FilteredPrint(benchmark::State& state) {
    Module module;
    QVEDebug* dbg = module.dbg;
    static QVEDebugSite site = {-1, 1, "bench/filtered.cpp", 0, 0};
    site.index = -1;
    dbg->print(&site, 9, "resolve the site once\n");
    for (auto _ : state) {
        dbg->print(&site, 9, kFormat, 1, 2.5, "draw");
    }
}
BENCHMARK(BM_FilteredPrint);

// 1b. The same from a site of the Nth source file met: the 1st is in the
// instance's own table, the 300th and the 10 000th in its extension.
std::vector<std::string> sourcePaths(size_t count) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        paths.push_back("/work/src/component" + std::to_string(i % 16) + "/source_file_" +
                        std::to_string(i) + ".cpp");
    }
    return paths;
}

// Meets the files of `paths` in order, one filtered message each.
void meetFiles(QVEDebug* dbg, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        QVEDebugSite site = {-1, 1, path.c_str(), 0, 0};
        dbg->print(&site, 9, "filtered\n");
    }
}

void BM_FilteredPrintFromFile(benchmark::State& state) {
    Module module;
    auto paths = sourcePaths(static_cast<size_t>(state.range(0)));
    meetFiles(module.dbg, paths);
    QVEDebugSite site = {-1, 1, paths.back().c_str(), 0, 0};
    module.dbg->print(&site, 9, "resolve the site once\n");
    for (auto _ : state) {
        module.dbg->print(&site, 9, kFormat, 1, 2.5, "draw");
    }
}
BENCHMARK(BM_FilteredPrintFromFile)->ArgName("file")->Arg(1)->Arg(300)->Arg(10000);

// The ABI's own cost: the same call through an object whose print returns
// at once (floor.cpp, out of the compiler's sight here, so the call stays
// virtual). The library's own part of case 1 is the difference.
void BM_FilteredCallFloor(benchmark::State& state) {
    QVEDebug* dbg = qvebench::returnAtOnce();
    static QVEDebugSite site = {-1, 1, "bench/filtered.cpp", 0, 0};
    for (auto _ : state) {
        dbg->print(&site, 9, kFormat, 1, 2.5, "draw");
    }
}
BENCHMARK(BM_FilteredCallFloor);

void BM_FilteredFloor(benchmark::State& state) {
    struct Site {
        uint32_t mask;
    };
    static Site site = {qve::kDefaultMask};
    benchmark::DoNotOptimize(&site);
    for (auto _ : state) {
        if ((site.mask & qve::kLevelBits[9]) != 0) {
            std::printf(kFormat, 1, 2.5, "draw");
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilteredFloor);

// 2. A delivered message, CPU only: console off, callback that discards.
void BM_DeliveredToCallback(benchmark::State& state) {
    Module module;
    QVEDebug* dbg = module.dbg;
    uint32_t level = static_cast<uint32_t>(state.range(0));
    QVEDebugSite site = {-1, 1, "bench/callback.cpp", 0, 0};
    dbg->setOutputCallback(discard);
    dbg->setTraceFile(false, "unused.txt");
    for (auto _ : state) {
        dbg->print(&site, level, kFormat, 7, 16.667, "draw");
    }
}
BENCHMARK(BM_DeliveredToCallback)->Arg(8)->Arg(0);

void BM_DeliveredFloor(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, kFormat, 7, 16.667, "draw");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_DeliveredFloor);

// 3. A delivered message to the trace file, console off.
void BM_DeliveredToFile(benchmark::State& state) {
    Module module;
    QVEDebug* dbg = module.dbg;
    QVEDebugSite site = {-1, 1, "bench/file.cpp", 0, 0};
    dbg->setTraceFile(false, "trace.txt");
    for (auto _ : state) {
        dbg->print(&site, 8, kFormat, 7, 16.667, "draw");
    }
    dbg->setTraceFile(false, nullptr);
    fs::remove("trace.txt");
}
BENCHMARK(BM_DeliveredToFile);

void BM_FileFloor(benchmark::State& state) {
    char text[128];
    std::snprintf(text, sizeof text, kFormat, 7, 16.667, "draw");
    for (auto _ : state) {
        FILE* file = std::fopen("floor.txt", "a");
        std::fputs(text, file);
        std::fclose(file);
    }
    fs::remove("floor.txt");
}
BENCHMARK(BM_FileFloor);

// 4. The console echo, standard output on /dev/null.
void BM_ConsoleEcho(benchmark::State& state) {
    Module module;
    QVEDebug* dbg = module.dbg;
    QVEDebugSite site = {-1, 1, "bench/console.cpp", 0, 0};
    QuietStdout quiet;
    for (auto _ : state) {
        dbg->print(&site, 8, kFormat, 7, 16.667, "draw");
    }
}
BENCHMARK(BM_ConsoleEcho);

void BM_ConsoleFloor(benchmark::State& state) {
    char text[128];
    std::snprintf(text, sizeof text, kFormat, 7, 16.667, "draw");
    QuietStdout quiet;
    for (auto _ : state) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_ConsoleFloor);

// Delivered texts per second from 1 and 8 threads at once, to a discarding
// callback (range 0) or to the trace file (range 1), console off. Thread 0
// sets the module up before the timed loop, which starts on a barrier.
void BM_Throughput(benchmark::State& state) {
    static std::unique_ptr<Module> module;
    if (state.thread_index() == 0) {
        module = std::make_unique<Module>();
        if (state.range(0) == 0) {
            module->dbg->setOutputCallback(discard);
        }
        module->dbg->setTraceFile(false, "throughput.txt");
    }
    QVEDebugSite site = {-1, 1, "bench/throughput.cpp", 0, 0};
    for (auto _ : state) {
        module->dbg->print(&site, 8, kFormat, 7, 16.667, "draw");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (state.thread_index() == 0) {
        module.reset();
        fs::remove("throughput.txt");
    }
}
BENCHMARK(BM_Throughput)->ArgName("file")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// 5. A 4 KiB dump, 16 one-byte words a line, through a discarding callback.
alignas(64) unsigned char dumpData[4096];

void BM_Dump(benchmark::State& state) {
    Module module;
    QVEDebug* dbg = module.dbg;
    QVEDebugSite site = {-1, 1, "bench/dump.cpp", 0, 0};
    dbg->setOutputCallback(discard);
    dbg->setTraceFile(false, "unused.txt");
    for (size_t i = 0; i < sizeof dumpData; ++i) {
        dumpData[i] = static_cast<unsigned char>(i * 31);
    }
    for (auto _ : state) {
        dbg->dumpBuffer(&site, 8, dumpData, sizeof dumpData, 1, 16, false, false);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Dump);

// The same lines formatted by hand, one snprintf per cell.
void dumpByHand() {
    char line[128];
    for (size_t row = 0; row < sizeof dumpData; row += 16) {
        char* p = line;
        for (size_t k = 0; k < 16; ++k) {
            p += std::snprintf(p, 5, "%c%02X", k == 8 ? '-' : ' ', dumpData[row + k]);
        }
        p += std::snprintf(p, 4, "   ");
        for (size_t k = 0; k < 16; ++k) {
            unsigned char c = dumpData[row + k];
            *p++ = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
        }
        *p = '\0';
        char text[sizeof line + 2];
        std::snprintf(text, sizeof text, "%s\n", line);
        discard("%s", text);
    }
}

void BM_DumpFloor(benchmark::State& state) {
    for (auto _ : state) {
        dumpByHand();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_DumpFloor);

// A setup file of `entries` folder entries, none of which matches the
// benchmarks' paths, so every new file walks all of them.
void writeSetup(int entries) {
    std::string setup;
    for (int i = 0; i < entries; ++i) {
        setup += "module" + std::to_string(i) + "/ 00000011\n";
    }
    FILE* file = std::fopen("QVESetup.txt", "w");
    std::fputs(setup.c_str(), file);
    std::fclose(file);
}

// 6. The first message from each of N source files, with M setup entries
// (none of which matches, so every file walks the whole table); the setup
// file is read once, at the first of them.
void BM_FirstMessagePerSite(benchmark::State& state) {
    int entries = static_cast<int>(state.range(0));
    int sourceFiles = static_cast<int>(state.range(1));
    auto paths = sourcePaths(static_cast<size_t>(sourceFiles));
    std::vector<QVEDebugSite> sites(paths.size());
    for (auto _ : state) {
        state.PauseTiming();
        writeSetup(entries);
        auto module = std::make_unique<Module>();
        for (size_t i = 0; i < paths.size(); ++i) {
            sites[i] = QVEDebugSite{-1, 1, paths[i].c_str(), 0, 0};
        }
        state.ResumeTiming();
        for (auto& site : sites) {
            module->dbg->print(&site, 9, "filtered\n");
        }
        state.PauseTiming();
        module.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
    fs::remove("QVESetup.txt");
    fs::remove("QVETrace.txt");
}
BENCHMARK(BM_FirstMessagePerSite)
    ->Args({16, 64})
    ->Args({64, 64})
    ->Args({16, 256})
    ->Args({64, 256})
    ->Unit(benchmark::kMicrosecond);

// 6b. The first message of each of 1000 new files, after N files seen, with
// 16 setup entries: the cost must not grow with N.
void BM_FirstMessageAfterFilesSeen(benchmark::State& state) {
    constexpr size_t kNewFiles = 1000;
    auto seen = static_cast<size_t>(state.range(0));
    auto paths = sourcePaths(seen + kNewFiles);
    std::vector<std::string> before(paths.begin(), paths.begin() + static_cast<long>(seen));
    std::vector<std::string> fresh(paths.begin() + static_cast<long>(seen), paths.end());
    for (auto _ : state) {
        state.PauseTiming();
        writeSetup(16);
        auto module = std::make_unique<Module>();
        meetFiles(module->dbg, before);
        state.ResumeTiming();
        meetFiles(module->dbg, fresh);
        state.PauseTiming();
        module.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNewFiles));
    fs::remove("QVESetup.txt");
    fs::remove("QVETrace.txt");
}
BENCHMARK(BM_FirstMessageAfterFilesSeen)
    ->ArgName("seen")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

// For callgrind and strace: N repetitions of one case and nothing else, so
// that two runs with different N differ by exactly N repetitions.
int loop(const char* which, long count) {
    Module module;
    QVEDebug* dbg = module.dbg;
    static QVEDebugSite site = {-1, 1, "bench/loop.cpp", 0, 0};
    dbg->print(&site, 9, "resolve the site once\n");
    char buffer[1024];
    std::string name = which;
    if (name == "filtered") {
        for (long i = 0; i < count; ++i) {
            dbg->print(&site, 9, kFormat, 1, 2.5, "draw");
        }
    } else if (name == "filtered-floor") {
        QVEDebug* floor = qvebench::returnAtOnce();
        for (long i = 0; i < count; ++i) {
            floor->print(&site, 9, kFormat, 1, 2.5, "draw");
        }
    } else if (name == "filtered300" || name == "filtered10000") {
        auto paths = sourcePaths(name == "filtered300" ? 300 : 10000);
        meetFiles(dbg, paths);
        QVEDebugSite far = {-1, 1, paths.back().c_str(), 0, 0};
        dbg->print(&far, 9, "resolve the site once\n");
        for (long i = 0; i < count; ++i) {
            dbg->print(&far, 9, kFormat, 1, 2.5, "draw");
        }
    } else if (name == "callback8" || name == "callback0") {
        uint32_t level = name == "callback8" ? 8 : 0;
        dbg->setOutputCallback(discard);
        dbg->setTraceFile(false, "unused.txt");
        for (long i = 0; i < count; ++i) {
            dbg->print(&site, level, kFormat, 7, 16.667, "draw");
        }
    } else if (name == "snprintf") {
        for (long i = 0; i < count; ++i) {
            std::snprintf(buffer, sizeof buffer, kFormat, 7, 16.667, "draw");
            benchmark::DoNotOptimize(buffer);
        }
    } else if (name == "file") {
        dbg->setTraceFile(false, "trace.txt");
        for (long i = 0; i < count; ++i) {
            dbg->print(&site, 8, kFormat, 7, 16.667, "draw");
        }
    } else if (name == "file-floor") {
        std::snprintf(buffer, sizeof buffer, kFormat, 7, 16.667, "draw");
        for (long i = 0; i < count; ++i) {
            FILE* file = std::fopen("floor.txt", "a");
            std::fputs(buffer, file);
            std::fclose(file);
        }
    } else if (name == "console") {
        QuietStdout quiet;
        for (long i = 0; i < count; ++i) {
            dbg->print(&site, 8, kFormat, 7, 16.667, "draw");
        }
    } else if (name == "console-floor") {
        std::snprintf(buffer, sizeof buffer, kFormat, 7, 16.667, "draw");
        QuietStdout quiet;
        for (long i = 0; i < count; ++i) {
            std::fputs(buffer, stdout);
            std::fflush(stdout);
        }
    } else if (name == "dump") {
        dbg->setOutputCallback(discard);
        dbg->setTraceFile(false, "unused.txt");
        for (long i = 0; i < count; ++i) {
            dbg->dumpBuffer(&site, 8, dumpData, sizeof dumpData, 1, 16, false, false);
        }
    } else if (name == "dump-floor") {
        for (long i = 0; i < count; ++i) {
            dumpByHand();
        }
    } else {
        std::fprintf(stderr, "unknown loop %s\n", which);
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    WorkDir work;
    if (argc == 4 && std::strcmp(argv[1], "--loop") == 0) {
        return loop(argv[2], std::atol(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
