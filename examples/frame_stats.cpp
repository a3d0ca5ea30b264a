// SPDX-License-Identifier: MIT
// A second source file with a mask of its own in QVESetup.txt.
#include "QVEDebug.h"

void reportFrameStats(int frame, double milliseconds) {
    QVE_PRINT(8, "frame %d took %.3f ms\n", frame, milliseconds);
    QVE_PRINT(2, "frame %d missed its deadline\n", frame);
}

void dumpFrameHeader() {
    // Aligned so that the dump's rows do not depend on where it lies.
    alignas(16) static const char header[] = "QVE frame 0001\x01\x7f";
    QVE_DUMP(8, header, static_cast<int>(sizeof header - 1));
}
