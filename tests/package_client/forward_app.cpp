// SPDX-License-Identifier: MIT
// A client of the installed forwarders: its text goes through the tee to its
// own callback, which prints it.
#include "QVEDebugForward.h"

#include <cstdio>

int main() {
    const QVEOutputCallback mine[] = {
        [](const char*, const char* text) { std::fputs(text, stdout); }};
    qveforward::setTee(mine, 1);
    qveforward::toTee("%s", "installed forwarders work\n");
    return 0;
}
