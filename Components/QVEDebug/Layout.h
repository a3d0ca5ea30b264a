// SPDX-License-Identifier: MIT
// Line layout: pure functions that build the fixed parts of a trace line.
#ifndef QVEDEBUG_LAYOUT_H
#define QVEDEBUG_LAYOUT_H

#include "Rules.h"

#include <cstddef>
#include <cstdint>

namespace qve {

inline constexpr size_t kColumnWidth = 32;

// Length of a base name up to, not including, its first '.'.
size_t nameLength(const char* baseName);

// Writes the name column of a level below 8, exactly kColumnWidth characters
// and a terminator: prefix, name (null when omitted), ": ", padded with
// spaces; a column that reaches 32 characters keeps its first 27 and ends in
// "...: ".
//   level 2, "foo.cpp" -> "* ERROR! * foo: " padded to 32
//   level 0, "aVeryLongSourceFileNameOf30Chr" -> "aVeryLongSourceFileNameOf30...: "
void layoutNameColumn(char (&out)[kColumnWidth + 1], uint32_t level, const char* baseName);

} // namespace qve

#endif // QVEDEBUG_LAYOUT_H
