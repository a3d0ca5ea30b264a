// SPDX-License-Identifier: MIT
// The forwarders as a client built for the Microsoft ABI takes them (the
// header alone, linked with kernel32 and no C runtime): a tee of the
// debugger and the client's own callback.
#include "QVEDebugForward.h"

namespace {
int texts = 0;
void counted(const char*, const char*) {
    ++texts;
}
} // namespace

extern "C" int mainCRTStartup() {
    const QVEOutputCallback both[] = {qveforward::toDebugger, counted};
    qveforward::setTee(both, 2);
    qveforward::toTee("%s", "installed forwarders work\n");
    return texts == 1 ? 0 : 1;
}
