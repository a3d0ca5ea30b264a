// SPDX-License-Identifier: MIT
// Name column and dump rows, called directly.
#include "DumpRow.h"
#include "Layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string column(uint32_t level, const char* baseName) {
    char out[qve::kColumnWidth + 1];
    qve::layoutNameColumn(out, level, baseName);
    return out;
}

std::string spaces(size_t n) {
    return std::string(n, ' ');
}

TEST(NameColumn, PadsToThirtyTwoOrCutsToTwentySevenAndEllipsis) {
    EXPECT_EQ(column(0, "foo.cpp"), "foo: " + spaces(27));
    EXPECT_EQ(column(2, "foo.cpp"), "* ERROR! * foo: " + spaces(16));
    EXPECT_EQ(column(1, nullptr), "** CRITICAL! ** : " + spaces(14));
    EXPECT_EQ(column(0, nullptr), ": " + spaces(30));
    EXPECT_EQ(column(4, "foo.bar.cpp"), "foo: " + spaces(27));
    EXPECT_EQ(column(4, ".hidden"), ": " + spaces(30));
    EXPECT_EQ(column(4, "Makefile"), "Makefile: " + spaces(22));
}

// The switch to "...: " at each prefix length: the column reaching 32
// characters is cut, one of 31 is padded.
TEST(NameColumn, CutsWhereTheColumnReachesThirtyTwo) {
    struct Case {
        uint32_t level;
        size_t longestKept;
    } cases[] = {{0, 29}, {4, 29}, {1, 13}, {2, 18}, {3, 20}};
    for (const Case& c : cases) {
        std::string prefix = qve::levelPrefix(c.level);
        std::string kept(c.longestKept, 'k');
        EXPECT_EQ(column(c.level, kept.c_str()), prefix + kept + ":  ") << c.level;
        std::string cut(c.longestKept + 1, 'c');
        EXPECT_EQ(column(c.level, cut.c_str()),
                  prefix + cut.substr(0, 27 - prefix.size()) + "...: ")
            << c.level;
        std::string longer(200, 'l');
        EXPECT_EQ(column(c.level, longer.c_str()),
                  prefix + longer.substr(0, 27 - prefix.size()) + "...: ")
            << c.level;
    }
}

std::string row(const unsigned char* data, size_t size, uintptr_t rowOffset, int bytesPerWord,
                int wordsPerLine, bool flipped = false) {
    std::string out(qve::dumpRowSize(bytesPerWord * wordsPerLine), '\0');
    auto begin = reinterpret_cast<uintptr_t>(data);
    size_t length = qve::formatDumpRow(out.data(), begin + rowOffset, begin, begin + size,
                                       bytesPerWord, wordsPerLine, flipped, false);
    out.resize(length);
    return out;
}

TEST(DumpRow, HexCellsSeparatorAndAsciiColumn) {
    const unsigned char digits[] = "0123456789ABCDEF";
    EXPECT_EQ(row(digits, 16, 0, 1, 16),
              " 30 31 32 33 34 35 36 37-38 39 41 42 43 44 45 46   0123456789ABCDEF");
    const unsigned char bytes[] = {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0xFF, '%', 'n'};
    EXPECT_EQ(row(bytes, 8, 0, 2, 4), " 001F 207E-7FFF 256E   .. ~..%n");
    EXPECT_EQ(row(bytes, 8, 0, 1, 3), " 00 1F 20   .. ");
}

TEST(DumpRow, CellsOutsideTheRangeAreBlank) {
    alignas(16) unsigned char buffer[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    // The row starts two bytes before the range and ends two bytes past it.
    std::string out(qve::dumpRowSize(8), '\0');
    auto begin = reinterpret_cast<uintptr_t>(buffer + 2);
    out.resize(qve::formatDumpRow(out.data(), begin - 2, begin, begin + 4, 4, 2, false, false));
    EXPECT_EQ(out, "     4344-4546         CDEF  ");
    // Flipped: each cell shows its mirror position, tested against the range.
    out.resize(qve::dumpRowSize(8));
    out.resize(qve::formatDumpRow(out.data(), begin - 2, begin, begin + 4, 4, 2, true, false));
    EXPECT_EQ(out, " 4443    -    4645     CDEF  ");
}

// A flipped word of 8 or 16 bytes mirrors each of its 32-bit groups, not
// the whole word.
TEST(DumpRow, FlippedWordsOfEightAndSixteenBytesMirrorEachFourByteGroup) {
    alignas(16) const unsigned char letters[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                                   'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
    EXPECT_EQ(row(letters, 16, 0, 8, 2, true),
              " 4443424148474645-4C4B4A49504F4E4D   ABCDEFGHIJKLMNOP");
    EXPECT_EQ(row(letters, 16, 0, 16, 1, true),
              " 44434241484746454C4B4A49504F4E4D   ABCDEFGHIJKLMNOP");
}

TEST(DumpRow, AddressInSixteenUpperCaseDigits) {
    std::string out(qve::dumpRowSize(1), '\0');
    // The range is empty, so no byte is read at the made-up address.
    out.resize(qve::formatDumpRow(out.data(), 0xABCDEF, 0, 0, 1, 1, false, true));
    EXPECT_EQ(out, "0000000000ABCDEF        ");
}

// The largest row the message allows is dumped, one byte more is refused,
// however the product is made up; its buffer size is still a signed 32-bit
// number.
TEST(DumpRow, LargestRowTheMessageNamesIsAllowedAndOneByteMoreRefused) {
    const char* tooLong =
        "Cannot dump buffer unless bytesPerWord * wordsPerLine is at most 536870903\n";
    struct Case {
        int bytesPerWord;
        int wordsPerLine;
        bool allowed;
    };
    char byte = 0;
    for (Case c : {Case{536870903, 1, true}, Case{1, 536870903, true}, Case{7, 76695843, true},
                   Case{536870904, 1, false}, Case{1, 536870904, false}, Case{268435452, 2, false},
                   Case{65536, 65536, false}, Case{INT32_MAX, INT32_MAX, false}}) {
        const char* reason = qve::badDumpArguments(&byte, 1, c.bytesPerWord, c.wordsPerLine);
        EXPECT_STREQ(reason, c.allowed ? nullptr : tooLong)
            << c.bytesPerWord << " x " << c.wordsPerLine;
    }
    EXPECT_LE(qve::dumpRowSize(536870903), size_t{INT32_MAX});
}

} // namespace
