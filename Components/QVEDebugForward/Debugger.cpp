// SPDX-License-Identifier: MIT
// Texts to the debugger's output window (and DebugView).
#include "KeepErrors.h"
#include "Pieces.h"
#include "QVEDebugForward.h"

#include <cstring>

#include <windows.h>

namespace qveforward {

void toDebugger(const char*, const char* text) {
    KeepErrors keep;
    if (text == nullptr) {
        return;
    }
    // A debugger takes at most some kilobytes a call; longer texts go in
    // pieces that end at a line end where one is near.
    constexpr size_t kPiece = 4000;
    char piece[kPiece + 1];
    for (size_t left = std::strlen(text); left > 0;) {
        size_t n = nextPiece(text, left, kPiece);
        std::memcpy(piece, text, n);
        piece[n] = '\0';
        OutputDebugStringA(piece);
        text += n;
        left -= n;
    }
}

} // namespace qveforward
