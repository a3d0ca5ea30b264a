// SPDX-License-Identifier: MIT
// A header with a call site of its own.
#pragma once
#include "QVEDebug.h"

inline void drawHint() {
    QVE_PRINT(2, "an error, shown at every mask\n");
}
