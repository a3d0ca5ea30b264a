// SPDX-License-Identifier: MIT
// The public header is self-contained.
#include "QVEDebug.h"

#include <type_traits>

// The file pointer at 8 needs the 8-byte alignment; padding after omitName puts assertValue at 20.
static_assert(sizeof(QVEDebugSite) == 24 && alignof(QVEDebugSite) == 8);
static_assert(__builtin_offsetof(QVEDebugSite, line) == 4);
static_assert(__builtin_offsetof(QVEDebugSite, file) == 8);
static_assert(__builtin_offsetof(QVEDebugSite, omitName) == 16);
static_assert(__builtin_offsetof(QVEDebugSite, assertValue) == 20);
// A static site thus registers no destructor to run at exit.
static_assert(std::is_trivially_destructible_v<QVEDebugSite>);

void headerAloneUse() {
    QVE_PRINT(8, "%d\n", 1);
}
