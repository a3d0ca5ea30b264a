// SPDX-License-Identifier: MIT
// Every call-site macro, with the argument types clients pass.
#include "QVEDebug.h"

#include <cstddef>

int main() {
    int level = 0;
    std::size_t length = 4;
    alignas(16) unsigned char bytes[4] = {'a', 'b', 'c', 'd'};
    int count = 0;
    QVE_PRINT(level, "consumer %d\n", 1);
    QVE_PRINT_ANON(8, "anonymous %s\n", "site");
    QVE_PRINT(8, "nested %d\n", QVE_ASSERT_FAILED(count > 0));
    if (QVE_ASSERT_FAILED(count == 1)) {
        count = 1;
    }
    QVE_DUMP(8, bytes, length);
    QVE_DUMP_EX(level, bytes, length, 1, 4, false, false);
    return count == 1 ? 0 : 1;
}
