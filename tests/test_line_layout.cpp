// SPDX-License-Identifier: MIT
// Whole lines through the module, byte for byte: severity prefix, name
// column, indentation and location line for each level, mask and site.
#include "Harness.h"

using namespace qvetest;

namespace {

// One row of the table: the setup text and call site go in, and the exact bytes of the resulting
// output are expected back.
struct LayoutCase {
    const char* name;
    // Null leaves the built-in defaults in force: a warning is hidden, while an error gets its
    // location line. Rows that want an error without that line pass "default 0".
    const char* setup; // QVESetup.txt, or null for none
    // 1, 2 and 3 give the CRITICAL, ERROR and WARNING prefixes, 0 gives the name without a prefix,
    // 8 and 11 give bare text, and 12 or more shows nothing whatever the mask.
    uint32_t level;
    const char* path;
    // Blanks the name but keeps the colon, the column and the indentation; it also suppresses the
    // location line, even when the mask has 00100000 set.
    bool omitName;
    // Each indent adds two spaces after the name column; bare levels ignore it.
    int indents;
    // Written with plain "\n"; an empty string means the line must be filtered out entirely.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name on failure; without
// it the struct would be dumped as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Fresh is already a fixture, so only the parameter interface is mixed in to supply GetParam().
class LineLayout : public Fresh, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LineLayout, WholeLine) {
    const LayoutCase& c = GetParam();
    if (c.setup != nullptr) {
        // Has to be in place before the first print, whose filtering depends on it.
        writeFile("QVESetup.txt", c.setup);
    }
    QVEDebugSite s = site(c.path, 42, c.omitName);
    std::string out = console([&] {
        // Nothing here undoes these indents, so every case relies on starting at zero indentation.
        for (int i = 0; i < c.indents; ++i) {
            dbg()->indent();
        }
        dbg()->print(&s, c.level, "x=%d\n", 5);
    });
    EXPECT_EQ(out, nl(c.expected));
}

// Prefix and name together may fill 29 characters, which with ": " and padding makes a
// 32-character column. A longer name is cut to 27 minus the prefix length, plus "...": CRITICAL's
// prefix takes 16, so 13 letters stay whole and 14 become 11 plus dots. The limits are 18 for
// ERROR and 20 for WARNING, and the rows sit on both sides of each. The lambda turns the case name
// into the test name, so names must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LineLayout,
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

} // namespace
