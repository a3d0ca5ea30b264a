// SPDX-License-Identifier: MIT
// Must not compile: print checks its format against its arguments.
#include "QVEDebug.h"

void formatMismatch() {
    QVE_PRINT(8, "%s\n", 42);
}
