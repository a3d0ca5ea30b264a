// SPDX-License-Identifier: MIT
// Message composition through the module: filter, prefix, name column,
// indentation and location line, compared byte for byte.
#include "Harness.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

using namespace qvetest;

namespace {

using Print = Fresh;

struct LayoutCase {
    const char* name;
    const char* setup; // QVESetup.txt, or null for none
    uint32_t level;
    const char* path;
    bool omitName;
    int indents;
    std::string expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layout : public Fresh, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, WholeLine) {
    const LayoutCase& c = GetParam();
    if (c.setup != nullptr) {
        writeFile("QVESetup.txt", c.setup);
    }
    QVEDebugSite s = site(c.path, 42, c.omitName);
    std::string out = console([&] {
        for (int i = 0; i < c.indents; ++i) {
            dbg()->indent();
        }
        dbg()->print(&s, c.level, "x=%d\n", 5);
    });
    EXPECT_EQ(out, nl(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(
        LayoutCase{"ErrorIndented", "default 0\n", 2, "src/foo.cpp", false, 1,
                   pad("* ERROR! * foo: ") + "  x=5\n"},
        LayoutCase{"Level8IsBare", nullptr, 8, "src/foo.cpp", false, 3, "x=5\n"},
        LayoutCase{"Level11IsBare", nullptr, 11, "src/foo.cpp", false, 1, "x=5\n"},
        LayoutCase{"Level0", nullptr, 0, "src/foo.cpp", false, 0, pad("foo: ") + "x=5\n"},
        LayoutCase{"CriticalLongNameCut", "default 0\n", 1, "src/fourteencharsx.cpp", false, 0,
                   "** CRITICAL! ** fourteencha...: x=5\n"},
        LayoutCase{"CriticalThirteenKept", "default 0\n", 1, "src/thirteenchars.cpp", false, 0,
                   pad("** CRITICAL! ** thirteenchars: ") + "x=5\n"},
        LayoutCase{"Warning", "foo 1\n", 3, "src/foo.cpp", false, 2,
                   pad("WARNING: foo: ") + "    x=5\n"},
        LayoutCase{"WarningFilteredByDefault", nullptr, 3, "src/foo.cpp", false, 0, ""},
        LayoutCase{"OmitName", nullptr, 0, "src/foo.cpp", true, 1, pad(": ") + "  x=5\n"},
        LayoutCase{"OmitNameNoLocation", "foo 00100000\n", 2, "src/foo.cpp", true, 0,
                   pad("* ERROR! * : ") + "x=5\n"},
        LayoutCase{"LocationLineByDefault", nullptr, 2, "src/foo.cpp", false, 0,
                   "src/foo.cpp(42): \n" + pad("* ERROR! * foo: ") + "x=5\n"},
        LayoutCase{"LocationLineFirst", "foo 00100000\n", 2, "src/foo.cpp", false, 0,
                   "src/foo.cpp(42): \n" + pad("* ERROR! * foo: ") + "x=5\n"},
        LayoutCase{"LocationLineCritical", "foo 00100000\n", 1, "C:\\w\\foo.cpp", false, 0,
                   "C:\\w\\foo.cpp(42): \n" + pad("** CRITICAL! ** foo: ") + "x=5\n"},
        LayoutCase{"LocationLineWarning", "foo 00100001\n", 3, "src/foo.cpp", false, 0,
                   "src/foo.cpp(42): \n" + pad("WARNING: foo: ") + "x=5\n"},
        LayoutCase{"NoLocationBelowLevel1", "foo 00100000\n", 0, "src/foo.cpp", false, 0,
                   pad("foo: ") + "x=5\n"},
        LayoutCase{"NoLocationWithoutBit", "foo 0\n", 2, "src/foo.cpp", false, 0,
                   pad("* ERROR! * foo: ") + "x=5\n"},
        LayoutCase{"NameStopsAtFirstDot", nullptr, 0, "a.b/foo.bar.cpp", false, 0,
                   pad("foo: ") + "x=5\n"},
        LayoutCase{"NameWithoutDot", nullptr, 0, "src/Makefile", false, 0,
                   pad("Makefile: ") + "x=5\n"},
        LayoutCase{"NameStartingWithDot", nullptr, 0, "src/.hidden.cpp", false, 0,
                   pad(": ") + "x=5\n"},
        LayoutCase{"PathEndingInSeparator", nullptr, 0, "src\\", false, 0, pad(": ") + "x=5\n"},
        LayoutCase{"TwentyNineKept", nullptr, 0, "twentyninecharacterslongnamex.c", false, 0,
                   "twentyninecharacterslongnamex:  x=5\n"},
        LayoutCase{"ThirtyCut", nullptr, 0, "thirtycharacterslongnamexxxxx0.c", false, 0,
                   "thirtycharacterslongnamexxx...: x=5\n"},
        LayoutCase{"ErrorEighteenKept", "default 0\n", 2, "eighteencharacters.c", false, 0,
                   pad("* ERROR! * eighteencharacters: ") + "x=5\n"},
        LayoutCase{"ErrorNineteenCut", "default 0\n", 2, "nineteencharactersx.c", false, 0,
                   "* ERROR! * nineteencharacte...: x=5\n"},
        LayoutCase{"WarningTwentyKept", "t 1\n", 3, "twentycharactersxxxx.c", false, 0,
                   pad("WARNING: twentycharactersxxxx: ") + "x=5\n"},
        LayoutCase{"WarningTwentyOneCut", "t 1\n", 3, "twentyonecharactersxx.c", false, 0,
                   "WARNING: twentyonecharacter...: x=5\n"},
        LayoutCase{"PercentInFileNameIsLiteral", nullptr, 0, "src/100%d%s%n.cpp", false, 0,
                   pad("100%d%s%n: ") + "x=5\n"},
        LayoutCase{"PercentInCutName", nullptr, 0, "src/%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s.cpp", false,
                   0, "%s%s%s%s%s%s%s%s%s%s%s%s%s%...: x=5\n"},
        LayoutCase{"LevelTwelveNeverShown", "default ffffffff\n", 12, "src/foo.cpp", false, 0, ""},
        LayoutCase{"HugeLevelNeverShown", "default ffffffff\n", 0xFFFFFFFF, "src/foo.cpp", false, 0,
                   ""}),
    [](const auto& param) { return std::string(param.param.name); });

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
    QVE_EXPECT_AS_SNPRINTF("%a|%A|%.2a", 1.0, -0.375, 3.1);
    QVE_EXPECT_AS_SNPRINTF("%Lf|%Lg|%.3Le", 1.5L, 2.5L, 1e-300L);
    QVE_EXPECT_AS_SNPRINTF("%ls|%lc|%5ls", L"wide", static_cast<wint_t>(L'w'), L"ab");
    QVE_EXPECT_AS_SNPRINTF("%'d|%'.2f", 1234567, 1234.5); // no grouping in the C locale
    int counted = 0;
    QVE_EXPECT_AS_SNPRINTF("abc%n|", &counted);
    EXPECT_EQ(counted, 3);
#if defined(_WIN32)
    QVE_EXPECT_AS_SNPRINTF("%30.20g|%10g|%p", 1e16, 100.0, static_cast<void*>(&counted));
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

} // namespace
