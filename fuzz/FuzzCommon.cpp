// SPDX-License-Identifier: MIT
#include "FuzzCommon.h"

// Routes the library's output to the checking callback before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietSetup();
    return 0;
}
