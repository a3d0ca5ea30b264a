// SPDX-License-Identifier: MIT
// QVE_PRINT(8, "in a comment"): not a call site.
/* Nor QVE_DUMP(4, p, n) in a block comment. */
#include "QVEDebug.h"

#define TRACE_TWICE(x) QVE_PRINT(8, "twice %d\n", x)

const char* text = "QVE_PRINT(8, \"in a string\")";

void split(int parts) {
    QVE_PRINT(0x8,
              "a call over two lines, "
              "with two literals: %d\n",
              parts);
    QVE_PRINT(9u, "%s\n", parts > 1 ? "several" : "one");
    QVE_PRINT(0, kNotALiteral, parts);
}
