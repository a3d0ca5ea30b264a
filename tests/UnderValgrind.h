// SPDX-License-Identifier: MIT
// Whether the test runs under valgrind, which computes the x87's long
// doubles as doubles and runs one thread at a time, each for a long slice.
#ifndef QVE_TEST_UNDER_VALGRIND_H
#define QVE_TEST_UNDER_VALGRIND_H

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace qvetest {

inline bool underValgrind() {
#if defined(RUNNING_ON_VALGRIND)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

} // namespace qvetest

#endif // QVE_TEST_UNDER_VALGRIND_H
