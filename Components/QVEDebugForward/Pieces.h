// SPDX-License-Identifier: MIT
// How a long text is cut for a destination that takes at most so much at a
// time: pure logic, tested on its own.
#ifndef QVEDEBUG_FORWARD_PIECES_H
#define QVEDEBUG_FORWARD_PIECES_H

#include <cstddef>

namespace qveforward {

// The length of the next piece of the `left` characters at `text`: all of
// them when they fit in `most`, else up to the last line end in the second
// half of `most`, else `most`.
inline size_t nextPiece(const char* text, size_t left, size_t most) {
    if (left <= most) {
        return left;
    }
    for (size_t i = most; i > most / 2; --i) {
        if (text[i - 1] == '\n') {
            return i;
        }
    }
    return most;
}

} // namespace qveforward

#endif
