// SPDX-License-Identifier: MIT
// print through the module: the mask bits, indentation, anonymous sites,
// the formats left to the C library (glibc's %m among them), the fields no
// C library handles, and a format of any length.
#include "Harness.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

using namespace qvetest;

namespace {

using Print = Fresh;

// Each enabling bit shows exactly its level; levels 0 to 2 are never
// filtered.
TEST_F(Print, EachMaskBitEnablesExactlyItsLevel) {
    writeFile("QVESetup.txt", "lv3 00000001\nlv4 00000010\nlv5 00000100\nlv6 00001000\n"
                              "lv7 00010000\nlv8 00100000\nlv9 00200000\nlv10 00400000\n"
                              "lv11 00800000\nnone 0\nall ffffffff\n");
    for (int level = 3; level <= 11; ++level) {
        std::string path = "src/lv" + std::to_string(level) + ".cpp";
        EXPECT_EQ(shownLevels(path.c_str()), std::to_string(level));
    }
    EXPECT_EQ(shownLevels("src/none.cpp"), "");
    EXPECT_EQ(shownLevels("src/all.cpp"), "3 4 5 6 7 8 9 10 11");
    // Levels 0 to 2 pass whatever the mask.
    QVEDebugSite s = site("src/none.cpp", 1, true);
    std::string out = console([&] {
        for (uint32_t level = 0; level <= 2; ++level) {
            dbg()->print(&s, level, "x\n");
        }
    });
    EXPECT_EQ(out, nl(pad(": ") + "x\n" + pad("** CRITICAL! ** : ") + "x\n" + pad("* ERROR! * : ") +
                      "x\n"));
}

TEST_F(Print, DeepIndentationIsDeliveredWhole) {
    QVEDebugSite s = site("src/deep.cpp");
    for (int i = 0; i < 12000; ++i) {
        dbg()->indent();
    }
    std::string out = console([&] { dbg()->print(&s, 0, "%s\n", "end"); });
    EXPECT_EQ(out, nl(pad("deep: ") + std::string(24000, ' ') + "end\n"));
}

// A text without a conversion that outgrows the stack buffer keeps the name
// column in front of it.
TEST_F(Print, LongTextWithoutConversionKeepsItsNameColumn) {
    QVEDebugSite s = site("src/plain.cpp");
    const std::string format = std::string(3000, 'x') + "\n";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string out = console([&] { dbg()->print(&s, 0, format.c_str()); });
#pragma GCC diagnostic pop
    EXPECT_EQ(out, nl(pad("plain: ") + format));
}

TEST_F(Print, NullSiteIsAnAnonymousSite) {
    writeFile("QVESetup.txt", "default 00100000\n");
    std::string out = console([&] { dbg()->print(nullptr, 2, "x\n"); });
    EXPECT_EQ(out, nl(pad("* ERROR! * : ") + "x\n"));
}

TEST_F(Print, NullFilePathIsAnEmptyPath) {
    QVEDebugSite s = site(nullptr, 3);
    writeFile("QVESetup.txt", "default 00100000\n");
    std::string out = console([&] { dbg()->print(&s, 2, "x\n"); });
    EXPECT_EQ(out, nl("(3): \n" + pad("* ERROR! * : ") + "x\n"));
}

} // namespace

namespace {

// The filter at print's entry: a resolved site drops filtered levels at
// once, and a shown level reaches the composer with every argument intact,
// those in registers and those on the stack alike.
TEST_F(Print, ResolvedSiteFiltersAtOnceAndPassesEveryArgumentOn) {
    writeFile("QVESetup.txt", "foo 00000010\n");
    QVEDebugSite s = site("src/foo.cpp", 1, true);
    std::string out = console([&] {
        dbg()->print(&s, 9, "resolves the site\n");
        for (uint32_t level = 3; level <= 12; ++level) {
            dbg()->print(&s, level, "%u %d %s %c %ld %lld %.1f %.2f %.3f %g %g %g %g %g %g %s\n",
                         level, -2, "three", '4', 5L, 6LL, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0,
                         14.0, 15.0, "end");
        }
    });
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(out, nl(std::string(": ") + std::string(30, ' ') +
                      "4 -2 three 4 5 6 7.0 8.00 9.000 10 11 12 13 14 15 end\n"));
}

TEST_F(Print, FilteredLevelsOfStaleOrNullSitesTakeTheFullPath) {
    writeFile("QVESetup.txt", "foo 00000010\nnobody 0\n");
    QVEDebugSite stale = site("src/foo.cpp", 1, true);
    stale.index = 7; // not yet in the table: resolved afresh
    std::string out = console([&] {
        dbg()->print(&stale, 5, "filtered\n");
        dbg()->print(&stale, 4, "shown\n");
        dbg()->print(nullptr, 9, "anonymous, level 9 filtered by the default mask\n");
        dbg()->print(nullptr, 4, "anonymous, filtered\n");
    });
    EXPECT_EQ(stale.index, 0);
    EXPECT_EQ(out, nl(": " + std::string(30, ' ') + "shown\n"));
}

// (The grouping flag and positional arguments are POSIX, not ISO C++; one
// test's format is a buffer.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-non-iso"
#endif
// Formats that the library leaves to the C library reach the console as
// the C library writes them, each compared with snprintf's text, and the
// library's own formatting goes on after them.
TEST_F(Print, FormatsLeftToTheCLibraryGiveItsText) {
    QVEDebugSite s = site("src/formats.cpp");
#define QVE_EXPECT_AS_SNPRINTF(...)                                                                \
    do {                                                                                           \
        char want[256];                                                                            \
        std::snprintf(want, sizeof want, __VA_ARGS__);                                             \
        EXPECT_EQ(console([&] { dbg()->print(&s, 8, __VA_ARGS__); }), want) << #__VA_ARGS__;       \
    } while (false)
    QVE_EXPECT_AS_SNPRINTF("%La|%LA|%.2Lf", 1.0L, -0.375L, 3.1L); // %La, but not %Lf, is own
    QVE_EXPECT_AS_SNPRINTF("%Lf|%Lg|%.3Le", 1.5L, 2.5L, 1e-300L);
    QVE_EXPECT_AS_SNPRINTF("%ls|%lc|%5ls", L"wide", static_cast<wint_t>(L'w'), L"ab");
    QVE_EXPECT_AS_SNPRINTF("%'d|%'.2f", 1234567, 1234.5); // no grouping in the C locale
    int counted = 0;
    QVE_EXPECT_AS_SNPRINTF("abc%n|", &counted);
    EXPECT_EQ(counted, 3);
#if defined(_WIN32)
    QVE_EXPECT_AS_SNPRINTF("%p", static_cast<void*>(&counted));
#else
    QVE_EXPECT_AS_SNPRINTF("%2$s %1$s", "world", "hello");
    QVE_EXPECT_AS_SNPRINTF("%#g|%#.3G", 999999.5, 1e-5);
#endif
    QVE_EXPECT_AS_SNPRINTF("frame %d took %.3f ms in %s", 7, 16.667, "draw");
#undef QVE_EXPECT_AS_SNPRINTF
}
// A format buffer rewritten between two prints gives the second text, not
// the first one's plan.
TEST_F(Print, AFormatBufferRewrittenBetweenCallsIsFormattedAsItNowReads) {
    QVEDebugSite s = site("src/buffer.cpp");
    char format[32];
    std::strcpy(format, "count %d\n");
    std::string first = console([&] { dbg()->print(&s, 8, format, 1); });
    std::strcpy(format, "name %s\n");
    std::string second = console([&] { dbg()->print(&s, 8, format, "draw"); });
    EXPECT_EQ(first + second, nl("count 1\nname draw\n"));
}

#pragma GCC diagnostic pop

// Fields on which a C library crashes or hangs (mingw-w64 at about three
// million characters, and reading a written precision modulo 2^32) are
// formatted by the library: the first is delivered whole, the second, past
// INT_MAX, delivers nothing, and the message after it comes as usual.
TEST_F(Print, HugeWrittenFieldsAreDeliveredWholeOrNotAtAll) {
    QVEDebugSite s = site("src/wide.cpp");
    EXPECT_EQ(console([&] { dbg()->print(&s, 8, "%3000000d|\n", 5); }),
              nl(std::string(2999999, ' ') + "5|\n"));
    EXPECT_EQ(console([&] {
                  dbg()->print(&s, 8, "%.99999999999f\n", 1.0);
                  dbg()->print(&s, 8, "after\n");
              }),
              nl("after\n"));
}

using PrintHosts = Fresh;

// A format is read once, however long: its cost grows with its length.
// (Planned again from the start every 16 conversions, this one took
// minutes.)
TEST_F(PrintHosts, FormatOfManyConversionsCostsInProportionToItsLength) {
    constexpr size_t kConversions = 400000;
    std::string format;
    for (size_t i = 0; i < kConversions; ++i) {
        format += "%%";
    }
    QVEDebugSite s = site("src/long.cpp");
    auto start = std::chrono::steady_clock::now();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string out = console([&] { dbg()->print(&s, 8, format.c_str()); });
#pragma GCC diagnostic pop
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out, std::string(kConversions, '%'));
    EXPECT_LT(seconds, 20.0); // a bound for the slowest checker, not a speed target
}

#if !defined(_WIN32)
// glibc's %m, left to the C library, names the caller's error, not the one
// that looking for the setup file left.
TEST_F(PrintHosts, PercentMFormatsTheCallersErrno_Linux) {
    QVEDebugSite s = site("src/m.cpp");
    std::string out = console([&] {
        errno = EDOM;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        dbg()->print(&s, 8, "%m\n");
#pragma GCC diagnostic pop
    });
    EXPECT_EQ(out, std::string(std::strerror(EDOM)) + "\n");
}
#endif

} // namespace
