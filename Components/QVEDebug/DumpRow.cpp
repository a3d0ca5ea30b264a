// SPDX-License-Identifier: MIT
#include "DumpRow.h"

namespace qve {

size_t formatDumpRow(char* out, uintptr_t row, uintptr_t begin, uintptr_t end, int bytesPerWord,
                     int wordsPerLine, bool flipped, bool showAddresses) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The first and last rows can reach past the buffer, so both columns test an address here
    // before reading it.
    auto inRange = [begin, end](uintptr_t a) { return a >= begin && a < end; };
    auto byteAt = [](uintptr_t a) { return *reinterpret_cast<const unsigned char*>(a); };
    char* p = out;
    if (showAddresses) {
        uint64_t address = row;
        for (int shift = 60; shift >= 0; shift -= 4) {
            *p++ = kHex[(address >> shift) & 0xF];
        }
        *p++ = ' ';
    }
    uintptr_t wordBytes = static_cast<uintptr_t>(bytesPerWord);
    // The dash needs an even word count: with 16 words it precedes word 8, with 15 no w matches.
    for (int w = 0; w < wordsPerLine; ++w) {
        *p++ = 2 * w == wordsPerLine ? '-' : ' ';
        uintptr_t word = row + static_cast<uintptr_t>(w) * wordBytes;
        for (uintptr_t b = 0; b < wordBytes; ++b) {
            // Flipping the low two bits makes cells 0, 1, 2, 3 show bytes 3, 2, 1, 0. The range
            // test below takes the mirrored address, so blanks move with their bytes. dumpBuffer's
            // multiple-of-4 check keeps the mirror inside its word.
            uintptr_t a = flipped ? (word + b) ^ 3u : word + b;
            if (inRange(a)) {
                unsigned char v = byteAt(a);
                *p++ = kHex[v >> 4];
                *p++ = kHex[v & 0xF];
            } else {
                *p++ = ' ';
                *p++ = ' ';
            }
        }
    }
    *p++ = ' ';
    *p++ = ' ';
    *p++ = ' ';
    uintptr_t lineBytes = wordBytes * static_cast<uintptr_t>(wordsPerLine);
    for (uintptr_t k = 0; k < lineBytes; ++k) {
        uintptr_t a = row + k;
        if (!inRange(a)) {
            *p++ = ' ';
        } else {
            unsigned char v = byteAt(a);
            *p++ = v >= 0x20 && v <= 0x7E ? static_cast<char>(v) : '.';
        }
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}

// The largest row for which 4 * lineBytes + 32 stays a signed 32-bit size.
constexpr int64_t kMaxLineBytes = (INT32_MAX - 32) / 4;

const char* badDumpArguments(const void* address, int length, int bytesPerWord, int wordsPerLine) {
    if (bytesPerWord <= 0) {
        return "Cannot dump buffer unless bytesPerWord is 1 or more\n";
    }
    if (wordsPerLine <= 0) {
        return "Cannot dump buffer unless wordsPerLine is 1 or more\n";
    }
    // Widened before multiplying, since 65536 * 65536 would overflow an int. At the limit, 4 *
    // 536870903 + 32 is 2147483644, still within INT32_MAX.
    if (static_cast<int64_t>(bytesPerWord) * wordsPerLine > kMaxLineBytes) {
        return "Cannot dump buffer unless bytesPerWord * wordsPerLine is at most 536870903\n";
    }
    // Null with a length of 0 or less passes: dumpBuffer returns before it formats a row.
    if (address == nullptr && length > 0) {
        return "Cannot dump buffer from a null address\n";
    }
    return nullptr;
}

} // namespace qve
