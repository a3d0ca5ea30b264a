// SPDX-License-Identifier: MIT
// Resident memory that the library adds to a client: built twice, as a
// printf-only client (QVE_FOOTPRINT_FLOOR) and as the same client linked
// with the library, which prints once more through it when asked.
//   qve_footprint_floor           prints the floor's resident set in kB
//   qve_footprint [print]         the same with the library loaded (and after
//                                 its first print: the setup file looked
//                                 for, one text to standard output)
#if !defined(QVE_FOOTPRINT_FLOOR)
#include "QVEDebug.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long residentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::atol(line + 6);
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return kib;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("a printf-only client\n");
#if !defined(QVE_FOOTPRINT_FLOOR)
    if (argc > 1 && std::strcmp(argv[1], "print") == 0) {
        static QVEDebugSite site = {-1, 1, "bench/footprint.cpp", 0, 0};
        qveDbg->print(&site, 8, "first print\n");
    }
#else
    static_cast<void>(argc);
    static_cast<void>(argv);
#endif
    std::printf("resident: %ld kB\n", residentKiB());
    return 0;
}
