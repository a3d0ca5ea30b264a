// SPDX-License-Identifier: MIT
// Setup-file contents and source paths through scanning and matching.
// Input: two bytes giving the setup part's length, the setup part, then
// source paths separated by newlines.
#include "SetupScan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The matching rule stated directly, apart from the library's code: the
// candidates of a path are the texts after each separator, from the last
// one backwards, then the whole path unless it starts with a separator. An
// entry matches a candidate of length L holding d separators when the first
// min(nameLength, L + 1 - d) characters of both are equal, folding A to Z,
// a string that has ended counting as '\0' and two ended strings as equal.
// The first entry to match the first candidate that any matches wins.
int naiveFindSetupEntry(const qve::SetupEntry* entries, uint32_t count, const std::string& path) {
    std::vector<std::string> candidates;
    for (size_t p = path.size(); p-- > 0;) {
        if (path[p] == '/' || path[p] == '\\') {
            candidates.push_back(path.substr(p + 1));
        }
    }
    if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
        candidates.push_back(path);
    }
    for (const std::string& candidate : candidates) {
        size_t separators = 0;
        for (char ch : candidate) {
            separators += ch == '/' || ch == '\\' ? 1 : 0;
        }
        size_t c = candidate.size() + 1 - separators;
        for (uint32_t j = 0; j < count; ++j) {
            std::string name(entries[j].name, static_cast<size_t>(entries[j].nameLength));
            size_t n = std::min(name.size(), c);
            bool equal = true;
            for (size_t k = 0; k < n; ++k) {
                char a = k < candidate.size() ? fold(candidate[k]) : '\0';
                char b = k < name.size() ? fold(name[k]) : '\0';
                if (a != b) {
                    equal = false;
                    break;
                }
                if (a == '\0') {
                    break;
                }
            }
            if (equal) {
                return static_cast<int>(j);
            }
        }
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t setupSize = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    setupSize = setupSize < size ? setupSize : size;

    qve::SetupEntry entries[qve::kSetupEntryCapacity];
    uint32_t count = 0;
    uint32_t defaultMask = qve::kDefaultMask;
    std::string setup(reinterpret_cast<const char*>(data), setupSize);
    if (FILE* file = fmemopen(setup.data(), setup.size() > 0 ? setup.size() : 1, "r")) {
        qve::forEachSetupChunk(file, [&](const char* chunk) {
            if (std::strlen(chunk) > static_cast<size_t>(qve::kSetupChunkSize)) {
                std::abort();
            }
            qve::addSetupChunk(chunk, entries, qve::kSetupEntryCapacity, count, defaultMask);
        });
        std::fclose(file);
    }
    for (uint32_t j = 0; j < count; ++j) {
        if (entries[j].nameLength <= 0 || entries[j].nameLength > 63 ||
            std::strlen(entries[j].name) != static_cast<size_t>(entries[j].nameLength)) {
            std::abort();
        }
    }

    std::string paths(reinterpret_cast<const char*>(data + setupSize), size - setupSize);
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find('\n', start);
        if (end == std::string::npos) {
            end = paths.size();
        }
        std::string path = paths.substr(start, end - start);
        int j = qve::findSetupEntry(entries, count, path.c_str());
        if (j >= static_cast<int>(count)) {
            std::abort();
        }
        if (naiveFindSetupEntry(entries, count, path.c_str()) != j) {
            std::abort();
        }
        if (qve::baseNameOffset(path.c_str()) > path.size()) {
            std::abort();
        }
        start = end + 1;
    }
    return 0;
}
