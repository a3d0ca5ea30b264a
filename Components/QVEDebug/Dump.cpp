// SPDX-License-Identifier: MIT
// Buffer hex dumps. Every line goes through qveDbg, so a client that points
// it elsewhere receives the lines, and they pass print's filter and layout.
#include "DumpRow.h"
#include "QVEDebugImpl.h"

#include <memory>

namespace qve {

void QVEDebugImpl::dumpBuffer(QVEDebugSite* site, uint32_t level, const void* address, int length,
                              int bytesPerWord, int wordsPerLine, bool flipped,
                              bool showAddresses) {
    // Held for the whole dump, so that its lines stay together.
    Operation operation(*this);
    if (operation.dropped()) {
        return;
    }
    Nesting nested(dumpDepth);
    dumpSite = site;
    dumpLevel = level;
    if (flipped && (bytesPerWord & 3) != 0) {
        qveDbg->print(site, 2,
                      "Cannot print flipped buffer with unless bytesPerWord is a multiple of 4\n");
        return;
    }
    if (const char* reason = badDumpArguments(address, length, bytesPerWord, wordsPerLine)) {
        qveDbg->print(site, 2, "%s", reason);
        return;
    }
    uintptr_t lineBytes =
        static_cast<uintptr_t>(bytesPerWord) * static_cast<uintptr_t>(wordsPerLine);
    uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = begin + static_cast<uintptr_t>(static_cast<intptr_t>(length));
    uintptr_t first = begin - begin % lineBytes;
    uintptr_t last = (end - 1) - (end - 1) % lineBytes;

    // A dump started from inside this one (say, by an output callback)
    // replaces the site and level for the rest of this one's lines.
    if (showAddresses) {
        qveDbg->print(site, level, "\n");
        qveDbg->print(dumpSite, dumpLevel, "Dumping buffer 0x%08x [%d bytes]\n",
                      static_cast<unsigned>(begin & 0xFFFFFFFFu), length);
        qveDbg->print(dumpSite, dumpLevel, "\n");
    }
    if (length <= 0) {
        return;
    }
    std::unique_ptr<char[]> line(new char[dumpRowSize(static_cast<int64_t>(lineBytes))]);
    for (uintptr_t row = first;; row += lineBytes) {
        if (wordsPerLine > 1 && row > first && row % 128 == 0) {
            qveDbg->print(dumpSite, dumpLevel, "\n");
        }
        formatDumpRow(line.get(), row, begin, end, bytesPerWord, wordsPerLine, flipped,
                      showAddresses);
        qveDbg->print(dumpSite, dumpLevel, "%s\n", line.get());
        if (row == last) {
            break;
        }
    }
}

} // namespace qve
