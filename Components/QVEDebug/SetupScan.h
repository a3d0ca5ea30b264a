// SPDX-License-Identifier: MIT
// Setup-file scanning and path matching: pure functions, no files, no state.
// The library and the qve-setup tool both use them.
#ifndef QVEDEBUG_SETUP_SCAN_H
#define QVEDEBUG_SETUP_SCAN_H

#include "Rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace qve {

// One line of the setup file: a name (a source file's base name, or a path
// part ending in a slash) and the mask it gives.
struct SetupEntry {
    char name[64];
    int32_t nameLength;
    uint32_t mask;
};

// The setup file is read in chunks of at most this many characters; the rest
// of a longer line is scanned as a line of its own.
inline constexpr int kSetupChunkSize = 63;

inline constexpr char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// White space as scanf's %s and %x skip it.
inline constexpr bool isSetupSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline constexpr bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// Where the reason a chunk did not become an entry lies.
enum class ScanResult { Entry, NoName, NoMask };

// Scans one chunk as "%s %x": the first word is the name, then a hexadecimal
// mask with optional sign and 0x prefix, wrapping modulo 2^32. A chunk is at
// most kSetupChunkSize characters, so the name always fits.
//   "src/foo 1f trailing" -> Entry {name "src/foo", mask 0x1F}
//   "-1"                  -> NoMask (the name is "-1")
ScanResult scanSetupChunk(const char* chunk, SetupEntry& entry);

// True for "default" in any ASCII letter case.
bool isDefaultName(const char* name);

// Scans `chunk` and, when it is an entry and fewer than `capacity` are kept,
// stores it in slot(count) and counts it; a kept "default" entry also sets
// `defaultMask`. Returns what the chunk was, and what it scanned to in
// `scanned` when given; an entry past `capacity` is scanned but not kept.
template <class Slot>
ScanResult addSetupChunk(const char* chunk, Slot&& slot, uint32_t capacity, uint32_t& count,
                         uint32_t& defaultMask, SetupEntry* scanned = nullptr) {
    SetupEntry entry{};
    ScanResult result = scanSetupChunk(chunk, entry);
    if (result == ScanResult::Entry && count < capacity) {
        slot(count++) = entry;
        if (isDefaultName(entry.name)) {
            defaultMask = entry.mask;
        }
    }
    if (scanned != nullptr) {
        *scanned = entry;
    }
    return result;
}

// The same, appending to the array `entries`.
inline ScanResult addSetupChunk(const char* chunk, SetupEntry* entries, uint32_t capacity,
                                uint32_t& count, uint32_t& defaultMask,
                                SetupEntry* scanned = nullptr) {
    return addSetupChunk(
        chunk, [entries](uint32_t j) -> SetupEntry& { return entries[j]; }, capacity, count,
        defaultMask, scanned);
}

// Calls visit(chunk) for each chunk of the open setup file, as fgets reads
// them: at most kSetupChunkSize characters, ending after a newline. Reads no
// more than `limit` characters when it is not negative. A visit that returns
// false ends the reading.
template <class Visit> void forEachSetupChunk(FILE* file, long long limit, Visit&& visit) {
    char chunk[kSetupChunkSize + 1];
    unsigned long long left = limit < 0 ? ~0ull : static_cast<unsigned long long>(limit);
    for (;;) {
        size_t length = 0;
        int c = 0;
        while (length < kSetupChunkSize && c != '\n' && left > 0 && (c = std::getc(file)) != EOF) {
            chunk[length++] = static_cast<char>(c);
            --left;
        }
        if (length == 0) {
            return;
        }
        chunk[length] = '\0';
        if constexpr (std::is_same_v<decltype(visit(chunk)), bool>) {
            if (!visit(static_cast<const char*>(chunk))) {
                return;
            }
        } else {
            visit(static_cast<const char*>(chunk));
        }
    }
}

template <class Visit> void forEachSetupChunk(FILE* file, Visit&& visit) {
    forEachSetupChunk(file, -1, visit);
}

// Position just after the path's last slash or backslash; 0 when none.
uint32_t baseNameOffset(const char* path);

// Compares a candidate with an entry name over min(nameLength, c) characters,
// folding A to Z; equal where both end together within that count.
bool candidateMatches(const char* candidate, uint32_t c, const SetupEntry& entry);

// Calls visit(candidate, c) for each candidate of `path`, from the last
// component outwards, until visit returns true; returns whether one did.
// c counts the terminator and the candidate's non-separator characters.
//   "C:/work/src/foo.cpp" -> "foo.cpp", "src/foo.cpp", "work/src/foo.cpp",
//                            "C:/work/src/foo.cpp"
template <class Visit> bool forEachCandidate(const char* path, Visit&& visit) {
    size_t length = 0;
    while (path[length] != '\0') {
        ++length;
    }
    uint32_t c = 1;
    for (size_t p = length; p-- > 0;) {
        if (isPathSeparator(path[p])) {
            if (visit(path + p + 1, c)) {
                return true;
            }
        } else {
            ++c;
        }
    }
    // A leading separator already gave the last candidate.
    if (length == 0 || !isPathSeparator(path[0])) {
        return visit(path, c);
    }
    return false;
}

// The first entry, in table order, that matches the closest candidate of
// `path`; -1 when none does. entry(j) gives the j-th of `count` entries.
template <class Entry> int findSetupEntryIn(Entry&& entry, uint32_t count, const char* path) {
    int found = -1;
    forEachCandidate(path, [&](const char* candidate, uint32_t c) {
        for (uint32_t j = 0; j < count; ++j) {
            if (candidateMatches(candidate, c, entry(j))) {
                found = static_cast<int>(j);
                return true;
            }
        }
        return false;
    });
    return found;
}

// The same over the array `entries`.
inline int findSetupEntry(const SetupEntry* entries, uint32_t count, const char* path) {
    return findSetupEntryIn([entries](uint32_t j) -> const SetupEntry& { return entries[j]; },
                            count, path);
}

} // namespace qve

#endif // QVEDEBUG_SETUP_SCAN_H
