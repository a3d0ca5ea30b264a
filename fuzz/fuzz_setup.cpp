// Setup-file contents and source paths through scanning and matching.
// Input: two bytes giving the setup part's length, the setup part, then
// source paths separated by newlines.
#include "SetupScan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t setupSize = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    setupSize = setupSize < size ? setupSize : size;

    ModuleEntry modules[64];
    uint32_t count = 0;
    uint32_t defaultMask = qve::kDefaultMask;
    std::string setup(reinterpret_cast<const char*>(data), setupSize);
    if (FILE* file = fmemopen(setup.data(), setup.size() > 0 ? setup.size() : 1, "r")) {
        qve::forEachSetupChunk(file, [&](const char* chunk) {
            if (std::strlen(chunk) > static_cast<size_t>(qve::kSetupChunkSize)) {
                std::abort();
            }
            qve::addSetupChunk(chunk, modules, 64, count, defaultMask);
        });
        std::fclose(file);
    }
    for (uint32_t j = 0; j < count; ++j) {
        if (modules[j].nameLength <= 0 || modules[j].nameLength > 63 ||
            std::strlen(modules[j].name) != static_cast<size_t>(modules[j].nameLength)) {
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
        int j = qve::findModule(modules, count, path.c_str());
        if (j >= static_cast<int>(count)) {
            std::abort();
        }
        // The winner matches at some candidate, and no entry matches at a
        // closer one.
        if (j >= 0) {
            bool seen = false;
            qve::forEachCandidate(path.c_str(), [&](const char* candidate, uint32_t c) {
                for (uint32_t k = 0; k < count; ++k) {
                    if (qve::candidateMatches(candidate, c, modules[k])) {
                        seen = k == static_cast<uint32_t>(j);
                        return true;
                    }
                }
                return false;
            });
            if (!seen) {
                std::abort();
            }
        }
        if (qve::baseNameOffset(path.c_str()) > path.size()) {
            std::abort();
        }
        start = end + 1;
    }
    return 0;
}
