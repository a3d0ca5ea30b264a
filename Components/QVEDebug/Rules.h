// SPDX-License-Identifier: MIT
// The library's rules in one place: the levels, their mask bits and
// prefixes, the mask bits with a meaning of their own, and the sizes of the
// tables. The library, qve-setup and the fuzzers all read them from here.
#ifndef QVEDEBUG_RULES_H
#define QVEDEBUG_RULES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace qve {

inline constexpr uint32_t kMaxLevel = 11;

// The mask bit that shows each level; 0 for levels 0 to 2, never filtered.
inline constexpr std::array<uint32_t, kMaxLevel + 1> kLevelBits = {
    0,          0,          0,          0x00000001, 0x00000010, 0x00000100,
    0x00001000, 0x00010000, 0x00100000, 0x00200000, 0x00400000, 0x00800000};

// Mask bits with a meaning beyond one level.
inline constexpr uint32_t kLocationBit = 0x00100000;       // location line, assertion text silenced
inline constexpr uint32_t kAssertRawValueBit = 0x01000000; // assertion result is the site's value
inline constexpr uint32_t kAssertZeroBit = 0x10000000;     // assertion result is always 0

// The mask of every source file that no entry matches, until a "default"
// line says otherwise: levels 8 and 11.
inline constexpr uint32_t kDefaultMask = kLevelBits[8] | kLevelBits[11];

// Whether a message of `level` passes `mask`: levels 0 to 2 always, 3 to 11
// by their bit, higher ones never.
inline constexpr bool levelShown(uint32_t mask, uint32_t level) {
    return level <= kMaxLevel && (level <= 2 || (kLevelBits[level] & mask) != 0);
}

// Whether a message of `level` from a site that names its file gets a
// location line ("path(line): ") before it under `mask`: levels 1 to 3 with
// the location bit.
inline constexpr bool locationLineShown(uint32_t mask, uint32_t level) {
    return level >= 1 && level <= 3 && (mask & kLocationBit) != 0;
}

// Whether an assertion report is printed under `mask`.
inline constexpr bool assertionPrinted(uint32_t mask) {
    return (mask & kLocationBit) == 0;
}

// What reportAssertion returns for a site's value under `mask`: 0 under
// the zero bit or for a value of 0, the value itself under the raw-value
// bit, else 1.
inline constexpr int assertionResult(uint32_t mask, int32_t value) {
    return (mask & kAssertZeroBit) != 0 || value == 0 ? 0
           : (mask & kAssertRawValueBit) != 0         ? value
                                                      : 1;
}

// The value QVE_ASSERT_FAILED gives its site.
inline constexpr int32_t kAssertMacroValue = 1;

// The severity prefix of levels 1 to 3, else "".
inline constexpr const char* levelPrefix(uint32_t level) {
    return level == 1   ? "** CRITICAL! ** "
           : level == 2 ? "* ERROR! * "
           : level == 3 ? "WARNING: "
                        : "";
}

// The severity that a delivered text's own prefix gives it, for the
// destinations that rank texts (syslog, spdlog): the prefixes of levels 1 to
// 3 their own, a location line ("path(line): " and its line end) debug,
// every other text info.
enum class Severity : uint8_t { Critical, Error, Warning, Info, Debug };

inline constexpr bool startsWith(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

inline constexpr bool isLocationLine(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    // "...(" then a line number, then "): \n".
    if (n < 6 || !startsWith(text + n - 4, "): \n")) {
        return false;
    }
    size_t i = n - 4;
    size_t digits = 0;
    while (i > 0 && ((text[i - 1] >= '0' && text[i - 1] <= '9') || text[i - 1] == '-')) {
        --i;
        ++digits;
    }
    return digits > 0 && i > 0 && text[i - 1] == '(';
}

inline constexpr Severity severityOf(const char* text) {
    return startsWith(text, levelPrefix(1))   ? Severity::Critical
           : startsWith(text, levelPrefix(2)) ? Severity::Error
           : startsWith(text, levelPrefix(3)) ? Severity::Warning
           : isLocationLine(text)             ? Severity::Debug
                                              : Severity::Info;
}

// Levels below this carry the name column and the indentation.
inline constexpr uint32_t kFirstBareLevel = 8;

// Paths (source paths, trace paths) are equal when these many first
// characters are.
inline constexpr size_t kPathCompareLength = 1024;

// Setup entries and source files the instance itself holds, and how many
// the library takes in all; entries past the first go to an extension.
inline constexpr uint32_t kSetupEntryCapacity = 64;
inline constexpr uint32_t kSourceCapacity = 256;
inline constexpr uint32_t kMaxSetupEntries = 16384;
inline constexpr uint32_t kMaxSources = 262144;

} // namespace qve

#endif // QVEDEBUG_RULES_H
