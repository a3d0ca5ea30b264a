// SPDX-License-Identifier: MIT
#include "SetupScan.h"

namespace qve {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

ScanResult scanSetupChunk(const char* chunk, SetupEntry& entry) {
    const char* p = chunk;
    while (isSetupSpace(*p)) {
        ++p;
    }
    if (*p == '\0') {
        return ScanResult::NoName;
    }
    int32_t length = 0;
    // Stops one short of the array's size to leave room for the terminator.
    while (*p != '\0' && !isSetupSpace(*p) &&
           length < static_cast<int32_t>(sizeof entry.name) - 1) {
        entry.name[length++] = *p++;
    }
    entry.name[length] = '\0';
    entry.nameLength = length;

    while (isSetupSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    if (hexDigit(*p) < 0) {
        // The name is already stored in the entry here, but the mask is left untouched.
        return ScanResult::NoMask;
    }
    uint32_t value = 0;
    for (int digit; (digit = hexDigit(*p)) >= 0; ++p) {
        // Digits beyond eight push the first ones out at the top: "123456789" gives 0x23456789.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    // Unsigned negation wraps, so "-1" gives 0xFFFFFFFF, a mask with every bit set.
    entry.mask = negative ? 0u - value : value;
    return ScanResult::Entry;
}

bool isDefaultName(const char* name) {
    const char* expected = "default";
    for (; *expected != '\0'; ++name, ++expected) {
        // A shorter name fails here at its terminator, so the loop never reads past its end.
        if (foldAscii(*name) != *expected) {
            return false;
        }
    }
    return *name == '\0';
}

uint32_t baseNameOffset(const char* path) {
    uint32_t offset = 0;
    for (uint32_t i = 0; path[i] != '\0'; ++i) {
        if (isPathSeparator(path[i])) {
            // "src/foo.cpp" gives 4; a path that ends in a separator gives the offset of its
            // terminator, an empty base name.
            offset = i + 1;
        }
    }
    return offset;
}

bool candidateMatches(const char* candidate, uint32_t c, const SetupEntry& entry) {
    // The entry name's length bounds the comparison, so a name can match as a prefix: "src/"
    // compares only four characters of "src/foo.cpp" and matches.
    uint32_t n =
        static_cast<uint32_t>(entry.nameLength) < c ? static_cast<uint32_t>(entry.nameLength) : c;
    for (uint32_t k = 0; k < n; ++k) {
        char a = foldAscii(candidate[k]);
        if (a != foldAscii(entry.name[k])) {
            return false;
        }
        if (a == '\0') {
            return true;
        }
    }
    return true;
}

} // namespace qve
