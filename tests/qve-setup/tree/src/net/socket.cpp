// SPDX-License-Identifier: MIT
// No entry matches this file: the default mask decides.
#include "QVEDebug.h"

void connectTo(const char* host) {
    QVE_PRINT(8, "connecting to %s\n", host);
    QVE_PRINT(3, "slow connection to %s\n", host);
    QVE_PRINT(11, "level 11 shown by the default mask\n");
}
