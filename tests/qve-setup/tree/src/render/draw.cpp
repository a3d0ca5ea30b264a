// SPDX-License-Identifier: MIT
// Fixture for qve-setup list: call sites at several levels.
#include "QVEDebug.h"
#include "draw.h"

void draw(int frame, int level, const unsigned char* pixels, int count) {
    QVE_PRINT(3, "frame %d: warning shown\n", frame);
    QVE_PRINT(4, "frame %d: level 4 shown\n", frame);
    QVE_PRINT(5, "level 5 hidden\n");
    QVE_PRINT(8, "level 8 hidden: this file's mask lacks bit 0x00100000\n");
    // The level is known only at run time, so the source text alone cannot tell whether this line
    // is shown.
    QVE_PRINT(level, "level %d from a variable\n", level);
    QVE_PRINT_ANON(0, "anonymous, always shown\n");
    // A nonzero result leaves before both dumps; a zero result goes on to them.
    if (QVE_ASSERT_FAILED(count > 0)) {
        return;
    }
    QVE_DUMP(4, pixels, count);
    QVE_DUMP_EX(9, pixels, count, 4, 4, true, true);
}
