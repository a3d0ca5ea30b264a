// SPDX-License-Identifier: MIT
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

// A fresh copy of the module, loaded. The module stays loaded for the life
// of the process (it is pinned), so the copy lets go of its trace file at
// destruction, and cases that need many fresh copies make few iterations.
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
    ~Module() {
        dbg->setTraceFile(false, ""); // cannot be opened: closes the trace file
        qvetest::unloadModule(handle_);
    }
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

// Source paths as a package's build would give them.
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

alignas(64) unsigned char dumpData[4096];

// The dump's lines formatted by hand, one snprintf per cell.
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

// The cases measured both by Google Benchmark and, for callgrind and strace,
// by --loop: each sets itself up in its constructor, makes one repetition in
// operator(), and cleans up in its destructor. They are run through
// templates, so a repetition is inlined exactly as written.

// 1. A filtered-out print from a resolved site of the Nth source file met
// (0: a site of its own): the 1st is in the instance's own table, the 300th
// and the 10 000th in its extension.
// The cases' sites live apart from the case objects, whose address so never
// escapes into print: their members stay in registers, as locals would.
QVEDebugSite filteredSite;
QVEDebugSite deliveredSite;

QVEDebugSite* freshSite(QVEDebugSite& site, const char* file) {
    site = {-1, 1, file, 0, 0};
    return &site;
}

struct Filtered {
    explicit Filtered(int64_t file) {
        if (file > 0) {
            paths = sourcePaths(static_cast<size_t>(file));
            meetFiles(dbg, paths);
            site->file = paths.back().c_str();
        }
        dbg->print(site, 9, "resolve the site once\n");
    }
    void operator()() { dbg->print(site, 9, kFormat, 1, 2.5, "draw"); }
    Module module;
    QVEDebug* dbg = module.dbg;
    std::vector<std::string> paths;
    QVEDebugSite* site = freshSite(filteredSite, "bench/filtered.cpp");
};

// The interface's own cost: the same call through an object whose print
// returns at once (floor.cpp, out of the compiler's sight, so the call stays
// virtual). The library's own part of case 1 is the difference.
struct FilteredCallFloor {
    explicit FilteredCallFloor(int64_t) {}
    void operator()() { dbg->print(site, 9, kFormat, 1, 2.5, "draw"); }
    QVEDebug* dbg = qvebench::returnAtOnce();
    QVEDebugSite* site = freshSite(filteredSite, "bench/filtered.cpp");
};

// 2. A delivered message at `level`, CPU only: console off, a callback that
// discards.
struct DeliveredToCallback {
    explicit DeliveredToCallback(int64_t printLevel) : level(static_cast<uint32_t>(printLevel)) {
        dbg->setOutputCallback(discard);
        dbg->setTraceFile(false, "unused.txt");
    }
    void operator()() { dbg->print(site, level, kFormat, 7, 16.667, "draw"); }
    Module module;
    QVEDebug* dbg = module.dbg;
    uint32_t level;
    QVEDebugSite* site = freshSite(deliveredSite, "bench/callback.cpp");
};

struct DeliveredFloor {
    explicit DeliveredFloor(int64_t) {}
    void operator()() {
        std::snprintf(buffer, sizeof buffer, kFormat, 7, 16.667, "draw");
        benchmark::DoNotOptimize(buffer);
    }
    char buffer[1024];
};

// 3. A delivered message to the trace file, console off.
struct DeliveredToFile {
    explicit DeliveredToFile(int64_t) { dbg->setTraceFile(false, "trace.txt"); }
    ~DeliveredToFile() {
        dbg->setTraceFile(false, nullptr);
        fs::remove("trace.txt");
    }
    void operator()() { dbg->print(site, 8, kFormat, 7, 16.667, "draw"); }
    Module module;
    QVEDebug* dbg = module.dbg;
    QVEDebugSite* site = freshSite(deliveredSite, "bench/file.cpp");
};

// The finished text appended by stdio.
struct FileFloor {
    explicit FileFloor(int64_t) { std::snprintf(text, sizeof text, kFormat, 7, 16.667, "draw"); }
    ~FileFloor() { fs::remove("floor.txt"); }
    void operator()() {
        FILE* file = std::fopen("floor.txt", "a");
        std::fputs(text, file);
        std::fclose(file);
    }
    char text[128];
};

// The finished text in one write(2) to a file kept open for appending:
// what a text to the trace file cannot cost less than.
struct WriteFloor {
    explicit WriteFloor(int64_t)
        : fd(::open("write-floor.txt", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)),
          length(
              static_cast<size_t>(std::snprintf(text, sizeof text, kFormat, 7, 16.667, "draw"))) {}
    ~WriteFloor() {
        ::close(fd);
        fs::remove("write-floor.txt");
    }
    void operator()() { benchmark::DoNotOptimize(::write(fd, text, length)); }
    int fd;
    char text[128];
    size_t length;
};

// 4. The console echo, standard output on /dev/null.
struct ConsoleEcho {
    explicit ConsoleEcho(int64_t) {}
    void operator()() { dbg->print(site, 8, kFormat, 7, 16.667, "draw"); }
    Module module;
    QVEDebug* dbg = module.dbg;
    QVEDebugSite* site = freshSite(deliveredSite, "bench/console.cpp");
    QuietStdout quiet;
};

struct ConsoleFloor {
    explicit ConsoleFloor(int64_t) { std::snprintf(text, sizeof text, kFormat, 7, 16.667, "draw"); }
    void operator()() {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    char text[128];
    QuietStdout quiet;
};

// 5. A 4 KiB dump, 16 one-byte words a line, through a discarding callback.
struct Dump {
    explicit Dump(int64_t) {
        dbg->setOutputCallback(discard);
        dbg->setTraceFile(false, "unused.txt");
        for (size_t i = 0; i < sizeof dumpData; ++i) {
            dumpData[i] = static_cast<unsigned char>(i * 31);
        }
    }
    void operator()() { dbg->dumpBuffer(site, 8, dumpData, sizeof dumpData, 1, 16, false, false); }
    Module module;
    QVEDebug* dbg = module.dbg;
    QVEDebugSite* site = freshSite(deliveredSite, "bench/dump.cpp");
};

struct DumpFloor {
    explicit DumpFloor(int64_t) {}
    void operator()() { dumpByHand(); }
};

template <class Case> void measure(benchmark::State& state, int64_t argument, int64_t bytes) {
    Case repetition(argument);
    for (auto _ : state) {
        repetition();
    }
    if (bytes > 0) {
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    }
}

template <class Case> void repeat(int64_t argument, long count) {
    Case repetition(argument);
    for (long i = 0; i < count; ++i) {
        repetition();
    }
}

struct CaseEntry {
    const char* benchmark; // Google Benchmark's name
    const char* loop;      // --loop's name
    int64_t argument;
    int64_t bytes; // per repetition, when it is a throughput
    void (*measure)(benchmark::State&, int64_t, int64_t);
    void (*repeat)(int64_t, long);
};

#define QVE_CASE(benchmarkName, loopName, Case, argument, bytes)                                   \
    CaseEntry {                                                                                    \
        benchmarkName, loopName, argument, bytes, measure<Case>, repeat<Case>                      \
    }

const CaseEntry kCases[] = {
    QVE_CASE("BM_FilteredPrint", "filtered", Filtered, 0, 0),
    QVE_CASE("BM_FilteredPrintFromFile/file:1", "filtered1", Filtered, 1, 0),
    QVE_CASE("BM_FilteredPrintFromFile/file:300", "filtered300", Filtered, 300, 0),
    QVE_CASE("BM_FilteredPrintFromFile/file:10000", "filtered10000", Filtered, 10000, 0),
    QVE_CASE("BM_FilteredCallFloor", "filtered-floor", FilteredCallFloor, 0, 0),
    QVE_CASE("BM_DeliveredToCallback/8", "callback8", DeliveredToCallback, 8, 0),
    QVE_CASE("BM_DeliveredToCallback/0", "callback0", DeliveredToCallback, 0, 0),
    QVE_CASE("BM_DeliveredFloor", "snprintf", DeliveredFloor, 0, 0),
    QVE_CASE("BM_DeliveredToFile", "file", DeliveredToFile, 0, 0),
    QVE_CASE("BM_FileFloor", "file-floor", FileFloor, 0, 0),
    QVE_CASE("BM_WriteFloor", "write-floor", WriteFloor, 0, 0),
    QVE_CASE("BM_ConsoleEcho", "console", ConsoleEcho, 0, 0),
    QVE_CASE("BM_ConsoleFloor", "console-floor", ConsoleFloor, 0, 0),
    QVE_CASE("BM_Dump", "dump", Dump, 0, sizeof dumpData),
    QVE_CASE("BM_DumpFloor", "dump-floor", DumpFloor, 0, sizeof dumpData),
};

// The filtered case beside a floor that only loads and tests a cached mask.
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
    ->Iterations(40)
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

} // namespace

int main(int argc, char** argv) {
    WorkDir work;
    if (argc == 4 && std::strcmp(argv[1], "--loop") == 0) {
        // N repetitions of one case and nothing else, so that two runs with
        // different N differ by exactly N repetitions.
        for (const CaseEntry& entry : kCases) {
            if (std::strcmp(argv[2], entry.loop) == 0) {
                entry.repeat(entry.argument, std::atol(argv[3]));
                return 0;
            }
        }
        if (qvebench::repeatPeer(argv[2], std::atol(argv[3]))) {
            return 0;
        }
        std::fprintf(stderr, "unknown loop %s (or its peer is not built in)\n", argv[2]);
        return 2;
    }
    for (const CaseEntry& entry : kCases) {
        benchmark::RegisterBenchmark(entry.benchmark, entry.measure, entry.argument, entry.bytes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
