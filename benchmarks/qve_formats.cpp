// SPDX-License-Identifier: MIT
// One delivered text against one snprintf of the same text, format by format,
// in the same run: the library's time includes the whole print (the entry,
// the lock, a discarding callback). Plain C++ with no benchmark library, so
// that the same program runs on Linux and, cross-built, under wine.
//   qve_formats [ITERATIONS]      prints a Markdown table: format, ns, ns, ratio;
//                                 then one text to the trace file against
//                                 fputs and fflush to a stream kept open
//   qve_formats ITERATIONS ROW    only row ROW (from 0), the library's side, once
//                                 (for callgrind)
#include "QVEDebug.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void discard(const char*, const char*) {}

QVEDebugSite site{-1, 1, "bench/formats.cpp", 0, 0};
char buffer[1024];

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-non-iso"
#endif
// Each row formats its format with the same arguments both ways; `print`
// says which way.
#define QVE_ROWS(X)                                                                                \
    X("`frame %d took %.3f ms\\n`", "frame %d took %.3f ms\n", 7, 16.667)                          \
    X("`%s:%d: %s\\n`", "%s:%d: %s\n", "src/render/draw.cpp", 120, "cannot open texture")          \
    X("`%08x %08x %08x %08x\\n`", "%08x %08x %08x %08x\n", 0xdeadbeefu, 0x1234u, 0xffu, 0u)        \
    X("`%ld bytes in %zu blocks\\n`", "%ld bytes in %zu blocks\n", 1234567L, size_t{42})           \
    X("`%g` of 0.1", "%g", 0.1)                                                                    \
    X("20 x `%d`", "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", 1, -22, 333,   \
      4444, -55555, 666666, 7, 88, 999, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20)                \
    X("`%a` of 0.1", "%a\n", 0.1)                                                                  \
    X("`%La` of 0.1L", "%La\n", 0.1L)                                                              \
    X("fall-back `%Lg`", "%Lg\n", 0.1L)                                                            \
    X("fall-back `%ls`", "%ls\n", L"wide")                                                         \
    X("positional `%1$d %1$x` (a fall-back on Windows)", "%1$d %1$x\n", 255)                       \
    X("plain text, no conversion", "texture cache flushed, nothing to reload\n")

// snprintf with a format the compiler can't see, as the library's callers'
// formats reach the library: otherwise it makes a plain text a memcpy.
template <typename... Args> void cFormat(const char* format, Args... args) {
    asm volatile("" : "+r"(format));
    std::snprintf(buffer, sizeof buffer, format, args...);
    asm volatile("" : : "r"(buffer) : "memory");
}

template <typename Call> double nanosecondsPerCall(Call call, long iterations) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        call();
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(iterations);
}

// The median of 9 runs of each, the two taking turns, so that a noisy
// stretch of the machine falls on both alike.
template <typename Own, typename C>
void measureRow(const char* name, Own own, C c, long iterations) {
    std::vector<double> owns, cs;
    for (int run = 0; run < 9; ++run) {
        owns.push_back(nanosecondsPerCall(own, iterations));
        cs.push_back(nanosecondsPerCall(c, iterations));
    }
    std::sort(owns.begin(), owns.end());
    std::sort(cs.begin(), cs.end());
    double o = owns[owns.size() / 2], f = cs[cs.size() / 2];
    std::printf("| %s | %.0f ns | %.0f ns | %.2f |\n", name, o, f, o / f);
}

} // namespace

int main(int argc, char** argv) {
    long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    int only = argc > 2 ? std::atoi(argv[2]) : -1;
    int row = 0;
    qveDbg->setOutputCallback(discard);
    qveDbg->setTraceFile(false, "unused.txt");
    if (only < 0) {
        std::printf("| Format | QVEDebug | snprintf | Ratio |\n| --- | --- | --- | --- |\n");
    }
#define QVE_ROW(name, ...)                                                                         \
    if (only == row++) {                                                                           \
        for (long i = 0; i < iterations; ++i) {                                                    \
            qveDbg->print(&site, 8, __VA_ARGS__);                                                  \
        }                                                                                          \
    } else if (only < 0) {                                                                         \
        measureRow(                                                                                \
            name, [] { qveDbg->print(&site, 8, __VA_ARGS__); }, [] { cFormat(__VA_ARGS__); },      \
            iterations);                                                                           \
    }
    QVE_ROWS(QVE_ROW)
    if (only < 0) {
        // The floor is one write of the finished text, as the library makes.
        static FILE* floor = std::fopen("bench-floor.txt", "w");
        qveDbg->setOutputCallback(nullptr);
        qveDbg->setTraceFile(false, "bench-trace.txt");
        std::printf("\n| Text | QVEDebug, trace file | `fputs`, `fflush` | Ratio |\n"
                    "| --- | --- | --- | --- |\n");
        measureRow(
            "`frame %d took %.3f ms\\n`",
            [] { qveDbg->print(&site, 8, "frame %d took %.3f ms\n", 7, 16.667); },
            [] {
                std::fputs("frame 7 took 16.667 ms\n", floor);
                std::fflush(floor);
            },
            std::max(iterations / 100, 1L));
        qveDbg->setTraceFile(false, nullptr);
        std::fclose(floor);
    }
    return 0;
}
#pragma GCC diagnostic pop
