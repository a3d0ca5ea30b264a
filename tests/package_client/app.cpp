// SPDX-License-Identifier: MIT
#include "QVEDebug.h"

int main() {
    // The exit status is 0 whether or not the text appears.
    QVE_PRINT(0, "installed %s works\n", "QVEDebug");
    return 0;
}
