// SPDX-License-Identifier: MIT
#include "Layout.h"

#include <cstring>

namespace qve {

// Sizes a name and builds the fixed-width column in the caller's buffer; the summed lengths choose
// padding or cutting. The first dot ends the name: "a.b.cpp" gives 1, ".cpp" gives 0.
size_t nameLength(const char* baseName) {
    const char* dot = std::strchr(baseName, '.');
    return dot != nullptr ? static_cast<size_t>(dot - baseName) : std::strlen(baseName);
}

void layoutNameColumn(char (&out)[kColumnWidth + 1], uint32_t level, const char* baseName) {
    const char* prefix = levelPrefix(level);
    size_t prefixLength = std::strlen(prefix);
    size_t name = baseName != nullptr ? nameLength(baseName) : 0;
    size_t length = prefixLength + name + 2;
    if (length < kColumnWidth) {
        std::memcpy(out, prefix, prefixLength);
        // A null name has length 0 and must not reach memcpy.
        if (name > 0) {
            std::memcpy(out + prefixLength, baseName, name);
        }
        std::memcpy(out + prefixLength + name, ": ", 2);
        std::memset(out + length, ' ', kColumnWidth - length);
    } else {
        // Only the first 27 characters of prefix and name survive.
        size_t fromName = 27 - prefixLength;
        std::memcpy(out, prefix, prefixLength);
        // Prefix and name total at least 30 here, so this stays inside the name; a prefix above 27
        // would wrap fromName.
        std::memcpy(out + prefixLength, baseName, fromName);
        std::memcpy(out + 27, "...: ", 5);
    }
    out[kColumnWidth] = '\0';
}

} // namespace qve
