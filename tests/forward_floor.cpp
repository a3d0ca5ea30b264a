// SPDX-License-Identifier: MIT
// The forwarders' header at the C++ level their targets ask of a client,
// used as the docs show it.
#include "QVEDebugForward.h"

void forwardFloorUse() {
#if !defined(_WIN32)
    qveforward::configureSyslog({"/dev/log", "render", 16 << 3});
#endif
    const QVEOutputCallback callbacks[qveforward::kMaxTee] = {};
    qveforward::setTee(callbacks, qveforward::kMaxTee);
}
