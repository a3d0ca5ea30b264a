// SPDX-License-Identifier: MIT
#include "QVEDebug.h"

// Prints at several levels, one line of them indented, then lets an assertion fail and prints once
// more if the macro yields true.
int main() {
    QVE_PRINT(0, "starting %s\n", "quick start");
    QVE_PRINT(8, "level 8 needs mask bit 0x00100000\n");
    QVE_PRINT(2, "cannot open %s\n", "settings.ini");
    qveDbg->indent();
    QVE_PRINT(4, "retrying with defaults\n");
    qveDbg->unindent();
    QVE_PRINT(3, "%d of %d assets loaded\n", 2, 3);
    int loaded = 2;
    if (QVE_ASSERT_FAILED(loaded == 3)) {
        QVE_PRINT(0, "carrying on\n");
    }
    return 0;
}
