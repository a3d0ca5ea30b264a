// SPDX-License-Identifier: MIT
// Hex dumps through the module, compared byte for byte.
#include "Harness.h"

#include <cstdarg>
#include <cstring>
#include <new>

using namespace qvetest;

namespace {

// The form of the address in a dump's header: eight lower-case digits of the low 32 bits. On a
// 64-bit host 0x7ffe12345678 gives "12345678".
std::string hex32(const void* p) {
    char buffer[16];
    // The mask drops the upper half before the cast, since %x reads an unsigned int and not a
    // pointer-sized value.
    std::snprintf(buffer, sizeof buffer, "%08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu));
    return buffer;
}

// The form of the address at the start of a row: sixteen upper-case digits, padded with zeros. Its
// letters differ in case from those of hex32, so the two cannot be swapped in an expected text.
std::string hex64(uintptr_t a) {
    char buffer[24];
    // The cast makes the argument match %llX whichever integer type uintptr_t is on the platform.
    std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(a));
    return buffer;
}

class Dump : public Fresh {
  protected:
    // Rows begin at multiples of the row's length in memory, not at the start of the data, so the
    // expected cells depend on the address. With this alignment, rows of 16 or 64 bytes begin
    // exactly at buffer, and offsets 128 and 256 are 128-byte boundaries too.
    alignas(128) unsigned char buffer[512] = {};

    // Runs one dump and returns what reached the console. Level 8 is the default because its lines
    // are shown without a setup file and carry no column in front; tests of the column or of
    // filtering pass another level.
    std::string dump(const void* address, int length, int bytesPerWord, int wordsPerLine,
                     bool flipped = false, bool showAddresses = false, uint32_t level = 8) {
        // The site is made anew for each call, so nothing resolved for an earlier dump is carried
        // along in it. Its path and the 9 come back in the location lines, as "src/dumper.cpp(9):
        // ".
        QVEDebugSite s = site("src/dumper.cpp", 9);
        return console([&] {
            dbg()->dumpBuffer(&s, level, address, length, bytesPerWord, wordsPerLine, flipped,
                              showAddresses);
        });
    }
};

// The row is aligned and full, so no cell is blank. The gap between the eighth and ninth of the
// sixteen words holds '-' instead of a space.
TEST_F(Dump, SixteenBytesOnOneLine) {
    std::memcpy(buffer, "0123456789ABCDEF", 16);
    EXPECT_EQ(dump(buffer, 16, 1, 16),
              nl(" 30 31 32 33 34 35 36 37-38 39 41 42 43 44 45 46   0123456789ABCDEF\n"));
}

// The data starts 3 bytes into a 16-byte row, so the first row holds 13 bytes, A to M, and the
// second the other 7. Bytes outside the range are two blanks in the hex part and one in the text
// part, which keeps the columns in line.
TEST_F(Dump, UnalignedStartAndEndLeaveBlankCells) {
    std::memcpy(buffer + 3, "ABCDEFGHIJKLMNOPQRST", 20);
    EXPECT_EQ(dump(buffer + 3, 20, 4, 4),
              nl("       41 42434445-46474849 4A4B4C4D      ABCDEFGHIJKLM\n"
                 " 4E4F5051 525354  -                    NOPQRST         \n"));
}

// Mirroring works within each 4-byte word and moves the blanks too: R, S, T and the byte past the
// end become a blank cell, then 54 53 52. The text part stays in memory order.
TEST_F(Dump, FlippedMirrorsEachGroupAndTestsTheMirroredAddress) {
    std::memcpy(buffer + 3, "ABCDEFGHIJKLMNOPQRST", 20);
    EXPECT_EQ(dump(buffer + 3, 20, 4, 4, true),
              nl(" 41       45444342-49484746 4D4C4B4A      ABCDEFGHIJKLM\n"
                 " 51504F4E   545352-                    NOPQRST         \n"));
}

TEST_F(Dump, RowsStartAtMultiplesOfLineBytes) {
    // 16 bytes past a multiple of 48: a multiple of 16 but not of 24, so the
    // row of three 8-byte words starts 16 bytes before the data.
    alignas(16) unsigned char block[128] = {};
    auto base = reinterpret_cast<uintptr_t>(block);
    // base is a multiple of 16, so base % 48 is 0, 16 or 32, and the step is 16, 0 or 32. Each sum
    // leaves 16 modulo 48, and start + 8 stays well inside block.
    unsigned char* start = block + (64 - base % 48) % 48;
    std::memcpy(start, "abcdefgh", 8);
    // The header names the address asked for, while the row is labelled with its own start, 16
    // bytes lower. Those 16 bytes show as two blank words.
    EXPECT_EQ(
        dump(start, 8, 8, 3, false, true),
        nl("\nDumping buffer 0x" + hex32(start) + " [8 bytes]\n\n" +
           hex64(reinterpret_cast<uintptr_t>(start) - 16) +
           "                                    6162636465666768                   abcdefgh\n"));
}

// 300 bytes in rows of 64 (8 words of 8 bytes): blank lines come before
// the rows at offsets 128 and 256, not before the first. With one word a
// line (64 bytes) there are none.
TEST_F(Dump, BlankLineBeforeEachRowOnA128ByteBoundary) {
    for (int i = 0; i < 300; ++i) {
        buffer[i] = static_cast<unsigned char>('A' + i / 64); // a letter a row
    }
    // The last row has 300 - 256 = 44 bytes: five whole words and half of a sixth, with blanks up
    // to the text part.
    EXPECT_EQ(dump(buffer, 300, 8, 8),
              nl(" 4141414141414141 4141414141414141 4141414141414141 4141414141414141"
                 "-4141414141414141 4141414141414141 4141414141414141 4141414141414141"
                 "   AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                 " 4242424242424242 4242424242424242 4242424242424242 4242424242424242"
                 "-4242424242424242 4242424242424242 4242424242424242 4242424242424242"
                 "   BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n"
                 "\n"
                 " 4343434343434343 4343434343434343 4343434343434343 4343434343434343"
                 "-4343434343434343 4343434343434343 4343434343434343 4343434343434343"
                 "   CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n"
                 " 4444444444444444 4444444444444444 4444444444444444 4444444444444444"
                 "-4444444444444444 4444444444444444 4444444444444444 4444444444444444"
                 "   DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD\n"
                 "\n"
                 " 4545454545454545 4545454545454545 4545454545454545 4545454545454545"
                 "-4545454545454545 45454545                                          "
                 "   EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE                    \n"));
    // The rows cover the same 64 bytes as before, but a single word has no gap for a separator. In
    // the last row 44 bytes fill 88 of the 128 digits.
    EXPECT_EQ(dump(buffer, 300, 64, 1),
              nl(" 4141414141414141414141414141414141414141414141414141414141414141414"
                 "1414141414141414141414141414141414141414141414141414141414141   AAAA"
                 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                 " 4242424242424242424242424242424242424242424242424242424242424242424"
                 "2424242424242424242424242424242424242424242424242424242424242   BBBB"
                 "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n"
                 " 4343434343434343434343434343434343434343434343434343434343434343434"
                 "3434343434343434343434343434343434343434343434343434343434343   CCCC"
                 "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n"
                 " 4444444444444444444444444444444444444444444444444444444444444444444"
                 "4444444444444444444444444444444444444444444444444444444444444   DDDD"
                 "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD\n"
                 " 4545454545454545454545454545454545454545454545454545454545454545454"
                 "545454545454545454545                                           EEEE"
                 "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE                    \n"));
}

TEST_F(Dump, OddWordsPerLineHasNoMiddleSeparator) {
    // Rows start at multiples of 5 here, so start on one.
    unsigned char* start = buffer;
    // At most four steps, since one of any five addresses in a row is a multiple of 5.
    while (reinterpret_cast<uintptr_t>(start) % 5 != 0) {
        ++start;
    }
    // The bytes hold %n and %s to show that dumped text comes out literally and is not read as a
    // format.
    std::memcpy(start, "xyz%n%s", 7);
    EXPECT_EQ(dump(start, 7, 1, 5), nl(" 78 79 7A 25 6E   xyz%n\n 25 73            %s   \n"));
}

TEST_F(Dump, ShowAddressesPrintsHeaderAndSixteenDigitAddresses) {
    std::memcpy(buffer, "0123456789ABCDEFghij", 20);
    auto base = reinterpret_cast<uintptr_t>(buffer);
    // The second row has 4 of its 16 bytes. Four blank cells of 3 characters make the 12 spaces
    // before '-', and eight more, the first without its leading space, make the 23 after it.
    EXPECT_EQ(dump(buffer, 20, 1, 16, false, true),
              nl("\nDumping buffer 0x" + hex32(buffer) + " [20 bytes]\n\n" + hex64(base) +
                 "  30 31 32 33 34 35 36 37-38 39 41 42 43 44 45 46   0123456789ABCDEF\n" +
                 hex64(base + 16) + "  67 68 69 6A" + std::string(12, ' ') + "-" +
                 std::string(23, ' ') + "   ghij" + std::string(12, ' ') + "\n"));
}

TEST_F(Dump, ZeroOrNegativeLengthPrintsAtMostTheHeader) {
    EXPECT_EQ(dump(buffer, 0, 1, 16), "");
    EXPECT_EQ(dump(buffer, -5, 1, 16), "");
    EXPECT_EQ(dump(buffer, -5, 1, 16, false, true),
              nl("\nDumping buffer 0x" + hex32(buffer) + " [-5 bytes]\n\n"));
    // A null address is accepted when the length is 0, as there is nothing to read; with 64 bytes
    // to read it is an error, as the NullAddress case below shows.
    EXPECT_EQ(dump(nullptr, 0, 1, 16, false, true),
              nl("\nDumping buffer 0x00000000 [0 bytes]\n\n"));
}

TEST_F(Dump, LinesBelowLevelEightCarryColumnAndIndentation) {
    // Written before the dump, so that the site finds the entry for dumper when its level is
    // looked up.
    writeFile("QVESetup.txt", "dumper 00000010\n");
    std::memcpy(buffer, "AB", 2);
    dbg()->indent();
    // One indent() adds two spaces after the padded name.
    std::string column = pad("dumper: ") + "  ";
    // The header is three lines, two of them empty, and the column stands before each of them as
    // well as before the row.
    EXPECT_EQ(dump(buffer, 2, 1, 2, false, true, 4),
              nl(column + "\n" + column + "Dumping buffer 0x" + hex32(buffer) + " [2 bytes]\n" +
                 column + "\n" + column + hex64(reinterpret_cast<uintptr_t>(buffer)) +
                 "  41-42   AB\n"));
}

TEST_F(Dump, FilteredDumpPrintsNothing) {
    // Filtering covers the header too, though addresses are asked for.
    EXPECT_EQ(dump(buffer, 64, 1, 16, false, true, 9), "");
}

TEST_F(Dump, LocationLineBeforeEachLineAtLevelsOneToThree) {
    writeFile("QVESetup.txt", "dumper 00100001\n");
    std::memcpy(buffer, "AB", 2);
    std::string location = "src/dumper.cpp(9): \n";
    std::string column = pad("WARNING: dumper: ");
    // The location is a line of its own without the column, repeated before the header's empty
    // lines as well.
    EXPECT_EQ(dump(buffer, 2, 1, 2, false, true, 3),
              nl(location + column + "\n" + location + column + "Dumping buffer 0x" +
                 hex32(buffer) + " [2 bytes]\n" + location + column + "\n" + location + column +
                 hex64(reinterpret_cast<uintptr_t>(buffer)) + "  41-42   AB\n"));
}

// One rejected call. The message is stated without its prefix, which the test adds, and name
// serves as the test's name and as the printed form of the value.
struct BadArguments {
    const char* name;
    int bytesPerWord;
    int wordsPerLine;
    bool flipped;
    bool nullAddress;
    const char* message;
};

// GoogleTest finds this by the namespace of BadArguments. Without it a value would be printed as
// raw bytes, including pointers that can differ between runs.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.name;
}

// Dump is already a test fixture, so only the parameter interface is added, and dump() and buffer
// stay usable.
class DumpErrors : public Dump, public ::testing::WithParamInterface<BadArguments> {};

// Only the message, at level 2, with no header and nothing read.
TEST_P(DumpErrors, OnlyTheErrorMessageAtLevelTwo) {
    const BadArguments& c = GetParam();
    writeFile("QVESetup.txt", "default 0\n");
    // The length is 64 and addresses are on, so a header printed before the checks would show up
    // in the output. The dump asks for level 8, but the error carries its own prefix.
    EXPECT_EQ(dump(c.nullAddress ? nullptr : buffer, 64, c.bytesPerWord, c.wordsPerLine, c.flipped,
                   true, 8),
              nl(pad("* ERROR! * dumper: ") + c.message));
}

// 0 and -4 are multiples of 4, so the test for flipped words alone would let them pass. 65536 *
// 65536 is 2^32, which wraps to 0 in 32 bits and would slip under the limit; 536870904 is one past
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, DumpErrors,
    ::testing::Values(
        BadArguments{"FlippedTwo", 2, 4, true, false,
                     "Cannot print flipped buffer with unless bytesPerWord is a multiple of 4\n"},
        BadArguments{"FlippedOne", 1, 16, true, false,
                     "Cannot print flipped buffer with unless bytesPerWord is a multiple of 4\n"},
        BadArguments{"ZeroBytesFlipped", 0, 4, true, false,
                     "Cannot dump buffer unless bytesPerWord is 1 or more\n"},
        BadArguments{"MinusFourFlipped", -4, 4, true, false,
                     "Cannot dump buffer unless bytesPerWord is 1 or more\n"},
        BadArguments{"NegativeBytes", -1, 4, false, false,
                     "Cannot dump buffer unless bytesPerWord is 1 or more\n"},
        BadArguments{"ZeroWords", 4, 0, false, false,
                     "Cannot dump buffer unless wordsPerLine is 1 or more\n"},
        BadArguments{"NegativeWords", 1, -16, false, false,
                     "Cannot dump buffer unless wordsPerLine is 1 or more\n"},
        BadArguments{"ProductOverflows", 65536, 65536, false, false,
                     "Cannot dump buffer unless bytesPerWord * wordsPerLine is at most "
                     "536870903\n"},
        BadArguments{"BufferSizeOverflows", 536870904, 1, false, false,
                     "Cannot dump buffer unless bytesPerWord * wordsPerLine is at most "
                     "536870903\n"},
        BadArguments{"NullAddress", 1, 16, false, true,
                     "Cannot dump buffer from a null address\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// A client object behind qveDbg receives every dump line.
struct Forwarder final : QVEDebug {
    // Not owned, and it must be set before the first call, since every method passes its work on
    // to it.
    QVEDebug* inner = nullptr;
    std::vector<std::string> lines;
    void setTraceFile(bool toConsole, const char* path) override {
        inner->setTraceFile(toConsole, path);
    }
    void setOutputCallback(QVEOutputCallback callback) override {
        inner->setOutputCallback(callback);
    }
    void print(QVEDebugSite* s, uint32_t level, const char* format, ...) override
        QVEDEBUG_PRINTF(4, 5) {
        // A longer text is cut to 511 characters, both in lines and in what is passed on.
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        lines.push_back(std::to_string(level) + ":" + text);
        // The arguments are already formatted into text, so it goes on through "%s"; passed as the
        // format itself, a '%' in it would be read as a conversion.
        inner->print(s, level, "%s", text);
    }
    // Records nothing itself: the real object prints each row through the exported pointer, so the
    // rows come back to print above and are recorded there.
    void dumpBuffer(QVEDebugSite* s, uint32_t level, const void* address, int length,
                    int bytesPerWord, int wordsPerLine, bool flipped, bool showAddresses) override {
        inner->dumpBuffer(s, level, address, length, bytesPerWord, wordsPerLine, flipped,
                          showAddresses);
    }
    int reportAssertion(QVEDebugSite* s, const char* expressionText) override {
        return inner->reportAssertion(s, expressionText);
    }
    void indent() override { inner->indent(); }
    void unindent() override { inner->unindent(); }
};

TEST_F(Dump, LinesGoThroughTheExportedPointer) {
    Forwarder forwarder;
    // Taken before the slot is changed, so that inner is the real object; a forwarder that had
    // itself as inner would call itself without end.
    QVEDebug* instance = dbg();
    forwarder.inner = instance;
    *module().slot() = &forwarder;
    std::memcpy(buffer, "hi", 2);
    // The slot gets the real object back right after this, before forwarder goes out of scope.
    std::string out = dump(buffer, 2, 1, 2);
    *module().slot() = instance;
    // One entry means that the row arrived once, whole and with its level; the console text below
    // shows that it was also passed on.
    EXPECT_EQ(forwarder.lines, (std::vector<std::string>{"8: 68-69   hi\n"}));
    EXPECT_EQ(out, nl(" 68-69   hi\n"));
}

} // namespace
