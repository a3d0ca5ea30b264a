// SPDX-License-Identifier: MIT
// Shared set-up of the fuzz targets that drive the library itself: output
// goes to a callback that checks and discards it, never to the console.
// FuzzCommon.cpp defines the fuzzer's initialisation hook that sets it up.
#ifndef QVEDEBUG_FUZZ_COMMON_H
#define QVEDEBUG_FUZZ_COMMON_H

#include "QVEDebug.h"

#include <cstdlib>
#include <cstring>

namespace fuzz {

inline void discard(const char* format, const char* text) {
    if (format == nullptr || std::strcmp(format, "%s") != 0 || text == nullptr) {
        std::abort();
    }
}

// Every text to the discarding callback; the trace path is only the switch
// that enables it.
inline void quietSetup() {
    qveDbg->setOutputCallback(discard);
    qveDbg->setTraceFile(false, "/dev/null");
}

} // namespace fuzz

#endif
