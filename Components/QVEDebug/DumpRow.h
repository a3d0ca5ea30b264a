// SPDX-License-Identifier: MIT
// Hex dump rows: a pure function that lays out one line of a dump.
#ifndef QVEDEBUG_DUMP_ROW_H
#define QVEDEBUG_DUMP_ROW_H

#include <cstddef>
#include <cstdint>

namespace qve {

// Bytes a row needs for `lineBytes` bytes in `wordsPerLine` words, the
// terminator included.
inline constexpr size_t dumpRowSize(int64_t lineBytes) {
    return 4 * static_cast<size_t>(lineBytes) + 32;
}

// The reason the arguments cannot be dumped (the message, at level 2), or
// null when they can. The largest row is the one whose buffer size stays a
// signed 32-bit number.
const char* badDumpArguments(const void* address, int length, int bytesPerWord, int wordsPerLine);

// Writes the row that starts at address `row` and returns its length. Only
// bytes inside [begin, end) are read; cells outside show blank.
// bytesPerWord 1, wordsPerLine 16, 16 bytes "0123456789ABCDEF" (· = space):
//   ·30·31·32·33·34·35·36·37-38·39·41·42·43·44·45·46···0123456789ABCDEF
// With showAddresses the row starts with the address in 16 upper-case
// hexadecimal digits and a space. With flipped, each cell shows the byte at
// its mirror position in its aligned 4-byte group; the ASCII column never
// flips.
size_t formatDumpRow(char* out, uintptr_t row, uintptr_t begin, uintptr_t end, int bytesPerWord,
                     int wordsPerLine, bool flipped, bool showAddresses);

} // namespace qve

#endif // QVEDEBUG_DUMP_ROW_H
