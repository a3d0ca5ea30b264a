// SPDX-License-Identifier: MIT
// Hands texts to the debugger forwarder: run under wine with
// WINEDEBUG=+debugstr, which shows each OutputDebugStringA string.
// <windows.h> too, whose declarations the forwarders' header repeats.
#include "QVEDebugForward.h"

#include <windows.h>

int main() {
    qveforward::toDebugger("%s", "** CRITICAL! ** net: link down\n");
    qveforward::toDebugger("%s", "net:                             connected\n");
    qveforward::toDebugger("%s", "third\n");
    return 0;
}
