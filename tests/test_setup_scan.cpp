// SPDX-License-Identifier: MIT
// Setup-file scanning and path matching, called directly.
#include "SetupScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using qve::ScanResult;

namespace {

// One row of the scan table. Two fields count only for some results: name is compared unless the
// result is NoName, and mask only when it is Entry, so the 0 in the NoMask and NoName rows checks
// nothing.
struct ScanCase {
    const char* chunk;
    ScanResult result;
    const char* name;
    uint32_t mask;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanCase. A failing row then shows its chunk instead of the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << '"' << c.chunk << '"';
}

class ScanChunk : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanChunk, ReadsNameAndMaskLikePercentSPercentX) {
    const ScanCase& c = GetParam();
    qve::SetupEntry entry{};
    entry.mask = 0;
    ASSERT_EQ(qve::scanSetupChunk(c.chunk, entry), c.result);
    // NoMask still goes through these checks: a chunk such as "foo zz" has to leave its name and
    // length in the entry although no mask could be read.
    if (c.result != ScanResult::NoName) {
        EXPECT_STREQ(entry.name, c.name);
        // The length counts bytes without the terminator, so the row whose name starts with three
        // non-ASCII bytes before "foo" expects 6.
        EXPECT_EQ(entry.nameLength, static_cast<int32_t>(std::strlen(c.name)));
    }
    if (c.result == ScanResult::Entry) {
        EXPECT_EQ(entry.mask, c.mask);
    }
}

// Masks keep their low 32 bits: 123456789 loses its top digit and gives 0x23456789, and -0x10
// wraps to 0xFFFFFFF0. Digits are read up to the first character that is not hexadecimal, so "#
// comment" is an entry named "#" with mask 0xC, from the "c" before the "o". The literal with the
// \xBF escape is split because the "f" of "foo" would otherwise be taken as another digit of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, ScanChunk,
    ::testing::Values(ScanCase{"foo 1f\n", ScanResult::Entry, "foo", 0x1F},
                      ScanCase{"foo 0x20", ScanResult::Entry, "foo", 0x20},
                      ScanCase{"foo 0X20", ScanResult::Entry, "foo", 0x20},
                      ScanCase{"foo -1", ScanResult::Entry, "foo", 0xFFFFFFFF},
                      ScanCase{"foo +7", ScanResult::Entry, "foo", 7},
                      ScanCase{"foo -0x10", ScanResult::Entry, "foo", 0xFFFFFFF0},
                      ScanCase{"foo 123456789", ScanResult::Entry, "foo", 0x23456789},
                      ScanCase{"foo 12zz", ScanResult::Entry, "foo", 0x12},
                      ScanCase{"foo aBcD", ScanResult::Entry, "foo", 0xABCD},
                      ScanCase{"foo zz", ScanResult::NoMask, "foo", 0},
                      ScanCase{"foo 0x", ScanResult::NoMask, "foo", 0},
                      ScanCase{"foo 0xg", ScanResult::NoMask, "foo", 0},
                      ScanCase{"foo -", ScanResult::NoMask, "foo", 0},
                      ScanCase{"foo\n", ScanResult::NoMask, "foo", 0},
                      ScanCase{"", ScanResult::NoName, "", 0},
                      ScanCase{" \t\r\v\f\n", ScanResult::NoName, "", 0},
                      ScanCase{"# comment", ScanResult::Entry, "#", 0xC},
                      ScanCase{"a b c", ScanResult::Entry, "a", 0xB},
                      ScanCase{"  \tsrc/foo.cpp\t\t 00900000 junk", ScanResult::Entry,
                               "src/foo.cpp", 0x00900000},
                      ScanCase{"\xEF\xBB\xBF"
                               "foo 1",
                               ScanResult::Entry,
                               "\xEF\xBB\xBF"
                               "foo",
                               1},
                      ScanCase{"foo\n1", ScanResult::Entry, "foo", 1}));

// The whole name has to match, unlike the prefix test that matches entries to paths: one letter
// more or one less is refused.
TEST(DefaultName, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(qve::isDefaultName("default"));
    EXPECT_TRUE(qve::isDefaultName("DeFaUlT"));
    EXPECT_FALSE(qve::isDefaultName("defaults"));
    EXPECT_FALSE(qve::isDefaultName("defaul"));
    EXPECT_FALSE(qve::isDefaultName(""));
}

// Both separators count, even mixed in one path. After a trailing separator the offset equals the
// path's length, so the base name is empty.
TEST(BaseName, StartsAfterTheLastSlashOrBackslash) {
    EXPECT_EQ(qve::baseNameOffset("foo.cpp"), 0u);
    EXPECT_EQ(qve::baseNameOffset("src/foo.cpp"), 4u);
    EXPECT_EQ(qve::baseNameOffset("C:\\work/src\\foo.cpp"), 12u);
    EXPECT_EQ(qve::baseNameOffset("src/"), 4u);
    EXPECT_EQ(qve::baseNameOffset(""), 0u);
}

// The number after # is the c passed with each candidate. It starts at the last component's length
// plus one, then grows by the length of each directory added, without its separator: 7 + 1 = 8 for
// foo.cpp, then 8 + 3 = 11, 11 + 4 = 15 and 15 + 2 = 17. An empty component adds nothing, so "/b"
// keeps the 2 of "b".
TEST(Candidates, RunFromTheLastComponentOutwards) {
    auto candidates = [](const char* path) {
        std::vector<std::string> seen;
        qve::forEachCandidate(path, [&](const char* candidate, uint32_t c) {
            seen.push_back(std::string(candidate) + "#" + std::to_string(c));
            // Returning false lets the walk go on, so that the outermost candidate is recorded
            // too.
            return false;
        });
        return seen;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(candidates("C:/work/src/foo.cpp"),
              (V{"foo.cpp#8", "src/foo.cpp#11", "work/src/foo.cpp#15", "C:/work/src/foo.cpp#17"}));
    EXPECT_EQ(candidates("a//b"), (V{"b#2", "/b#2", "a//b#3"}));
    EXPECT_EQ(candidates("/x"), (V{"x#2"}));
    EXPECT_EQ(candidates("foo.cpp"), (V{"foo.cpp#8"}));
    EXPECT_EQ(candidates("src\\"), (V{"#1", "src\\#4"}));
    EXPECT_EQ(candidates(""), (V{"#1"}));
}

// Lines are in table order, and expected is a position in that order. The masks on the lines are
// only there to make them scan as entries; the test does not compare them.
struct MatchCase {
    std::vector<const char*> lines;
    const char* path;
    int expected; // index of the entry that wins, -1 for none
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.path;
}

class FindSetupEntry : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FindSetupEntry, FirstEntryAtTheClosestCandidateWins) {
    const MatchCase& c = GetParam();
    std::vector<qve::SetupEntry> entries;
    for (const char* line : c.lines) {
        qve::SetupEntry entry{};
        // Every line has to become an entry, or the positions in entries would no longer agree
        // with those in lines.
        ASSERT_EQ(qve::scanSetupChunk(line, entry), ScanResult::Entry) << line;
        entries.push_back(entry);
    }
    // A row without lines passes a count of 0, where data() may be null.
    EXPECT_EQ(qve::findSetupEntry(entries.data(), static_cast<uint32_t>(entries.size()), c.path),
              c.expected)
        << c.path;
}

// With "src 3" before "foo 1", the second wins for src/foo.cpp, because all entries are tried at
// foo.cpp before any is tried at src/foo.cpp. The effect of c shows in the cppx rows: at foo.cpp c
// is 8 and takes in the terminator, so the extra "x" differs, while at src/foo.cpp c is 11 and the
// comparison ends before the "x".
INSTANTIATE_TEST_SUITE_P(
    Rules, FindSetupEntry,
    ::testing::Values(
        // Prefix test at the last component, ASCII letters folded.
        MatchCase{{"foo 1"}, "src/foo.cpp", 0}, MatchCase{{"foo.cpp 1"}, "src/foo.cpp", 0},
        MatchCase{{"foo 1"}, "src/Foo.CPP", 0}, MatchCase{{"foo.cpp 1"}, "src/Foo.CPP", 0},
        MatchCase{{"foo 1"}, "src/foobar.cpp", 0}, MatchCase{{"foo.cppx 1"}, "src/foo.cpp", -1},
        // Letters outside A to Z are compared as they are.
        MatchCase{{"\xC9t\xC9 1"}, "src/\xE9t\xE9.cpp", -1},
        MatchCase{{"\xC9t\xC9 1"}, "src/\xC9t\xC9.cpp", 0},
        // Directories: any file under a directory whose name begins with
        // the entry, unless a closer component matches.
        MatchCase{{"src 3", "foo 1"}, "C:/work/src/foo.cpp", 1},
        MatchCase{{"src 3", "bar 1"}, "C:/work/src/foo.cpp", 0},
        MatchCase{{"src 3"}, "C:/work/srcs/deep/foo.cpp", 0},
        // Table order decides at one candidate.
        MatchCase{{"foo 1", "foo.cpp 2"}, "foo.cpp", 0},
        MatchCase{{"foo.cpp 2", "foo 1"}, "foo.cpp", 0},
        // c limits the comparison at outer candidates.
        MatchCase{{"src/foo.cppx 1"}, "src/foo.cpp", 0},
        MatchCase{{"C:/work/src/foo.cXX 1"}, "C:/work/src/foo.cpp", 0},
        MatchCase{{"src/foo 1"}, "src/foo.cpp", 0}, MatchCase{{"src/bar 1"}, "src/foo.cpp", -1},
        // Separators: doubled ones make extra candidates; a leading one
        // gives no whole-path candidate; slashes never match backslashes.
        MatchCase{{"/b 1"}, "a//b", 0}, MatchCase{{"x 1"}, "/x", 0}, MatchCase{{"/x 1"}, "/x", -1},
        MatchCase{{"src/foo 1"}, "src\\foo.cpp", -1}, MatchCase{{"src\\foo 1"}, "src/foo.cpp", -1},
        MatchCase{{"src\\foo 1"}, "src\\foo.cpp", 0},
        // "default" lines are ordinary entries too.
        MatchCase{{"default 0"}, "src/DefaultPaths.cpp", 0},
        MatchCase{{"default 0"}, "src/foo.cpp", -1}, MatchCase{{}, "src/foo.cpp", -1},
        MatchCase{{"foo 1"}, "", -1}));

} // namespace
