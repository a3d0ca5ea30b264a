// qve-setup: says what the library makes of a setup file, and why a source
// file gets the mask it gets. Built on the library's own scanning and
// matching code.
//
//   qve-setup check [FILE]                  every line and what it became
//   qve-setup explain [--setup FILE] PATH...  the match and mask of each path
#include "SetupScan.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kDefaultFile = "QVESetup.txt";

const char* kUsage = "usage: qve-setup check [FILE]\n"
                     "       qve-setup explain [--setup FILE] PATH...\n"
                     "\n"
                     "check    lists every line of FILE (default QVESetup.txt) and what the\n"
                     "         library makes of it; exit status 0 when clean, 1 with warnings,\n"
                     "         2 when the file cannot be read\n"
                     "explain  shows, for each source PATH, the candidates tried, the entry\n"
                     "         that matched and the resulting mask, decoded\n";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// A name or word in quotes, with bytes outside printable ASCII as \xNN.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p > 0x7E) {
            out += format("\\x%02X", *p);
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The word after the name in a chunk, for saying why it is not a mask.
std::string secondWord(const char* chunk) {
    const char* p = chunk;
    while (isSpace(*p))
        ++p;
    while (*p && !isSpace(*p))
        ++p;
    while (isSpace(*p))
        ++p;
    const char* start = p;
    while (*p && !isSpace(*p))
        ++p;
    return std::string(start, p);
}

bool isPrefixIgnoringCase(const ModuleEntry& shorter, const ModuleEntry& longer) {
    if (shorter.nameLength > longer.nameLength) {
        return false;
    }
    for (int32_t k = 0; k < shorter.nameLength; ++k) {
        if (qve::foldAscii(shorter.name[k]) != qve::foldAscii(longer.name[k])) {
            return false;
        }
    }
    return true;
}

// One scanned chunk, where it came from, and what it became.
struct Chunk {
    int line;
    int firstColumn;
    int lastColumn; // of the line's characters, newline excluded
    bool splitLine;
    std::string text;
    qve::ScanResult result;
    ModuleEntry entry;
    int tableIndex; // -1 when not in the table
};

struct Setup {
    std::vector<Chunk> chunks;
    std::vector<int> entryLines; // line of each table entry
    std::vector<ModuleEntry> modules;
    uint32_t count = 0;
    uint32_t defaultMask = qve::kDefaultMask;
    bool readError = false;
};

// Reads the file chunk by chunk as the library does.
Setup readSetup(FILE* file) {
    Setup setup;
    int line = 1;
    int column = 1;
    qve::forEachSetupChunk(file, [&](const char* text) {
        Chunk chunk{};
        chunk.line = line;
        chunk.text = text;
        size_t length = std::strlen(text);
        bool endsLine = length > 0 && text[length - 1] == '\n';
        chunk.firstColumn = column;
        chunk.lastColumn = column + static_cast<int>(length) - (endsLine ? 2 : 1);
        uint32_t before = setup.count;
        auto slot = [&setup](uint32_t) -> ModuleEntry& { return setup.modules.emplace_back(); };
        chunk.result = qve::addSetupChunk(text, slot, qve::kMaxModules, setup.count,
                                          setup.defaultMask, &chunk.entry);
        chunk.tableIndex = setup.count > before ? static_cast<int>(before) : -1;
        if (chunk.tableIndex >= 0) {
            setup.entryLines.push_back(line);
        }
        setup.chunks.push_back(chunk);
        column += static_cast<int>(length);
        if (endsLine) {
            ++line;
            column = 1;
        }
    });
    // A line is split when its characters, newline excluded, exceed a chunk;
    // its last chunk says where it ends.
    for (size_t i = setup.chunks.size(); i-- > 0;) {
        Chunk& c = setup.chunks[i];
        bool lastOfLine = i + 1 == setup.chunks.size() || setup.chunks[i + 1].line != c.line;
        c.splitLine =
            lastOfLine ? c.lastColumn > qve::kSetupChunkSize : setup.chunks[i + 1].splitLine;
    }
    setup.readError = std::ferror(file) != 0;
    return setup;
}

FILE* openSetup(const char* path) {
    return std::fopen(path, "r");
}

int check(const char* path) {
    FILE* file = openSetup(path);
    if (file == nullptr) {
        std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    Setup setup = readSetup(file);
    int readErrno = errno;
    std::fclose(file);
    if (setup.readError) {
        std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", path, std::strerror(readErrno));
        return 2;
    }

    int warnings = 0;
    auto say = [&](const Chunk& c, bool warning, const std::string& what) {
        std::string where = format("%s:%d", path, c.line);
        if (c.splitLine) {
            where += format(", characters %d-%d", c.firstColumn, c.lastColumn);
        }
        std::printf("%s: %s%s\n", where.c_str(), warning ? "warning: " : "", what.c_str());
        warnings += warning ? 1 : 0;
    };
    int lastSplitLine = 0;
    bool slashes = false;
    bool backslashes = false;
    std::vector<int> defaultLines;
    for (const Chunk& c : setup.chunks) {
        if (c.splitLine && c.line != lastSplitLine) {
            lastSplitLine = c.line;
            std::printf("%s:%d: warning: longer than %d characters; the rest is read as a line "
                        "of its own\n",
                        path, c.line, qve::kSetupChunkSize);
            ++warnings;
        }
        const ModuleEntry& e = c.entry;
        switch (c.result) {
        case qve::ScanResult::NoName:
            // The newline left over from a line of exactly 63 characters.
            if (c.firstColumn > 1 && !c.splitLine) {
                continue;
            }
            say(c, false, "blank, ignored");
            continue;
        case qve::ScanResult::NoMask: {
            std::string word = secondWord(c.text.c_str());
            say(c, true,
                word.empty() ? format("ignored: %s has no mask", quoted(e.name).c_str())
                             : format("ignored: the mask %s is not hexadecimal",
                                      quoted(word.c_str()).c_str()));
            continue;
        }
        case qve::ScanResult::Entry:
            break;
        }
        if (c.tableIndex < 0) {
            say(c, true,
                format("ignored: entry %s comes after the first %u, which are all the "
                       "library reads",
                       quoted(e.name).c_str(), qve::kMaxModules));
            continue;
        }
        bool isDefault = qve::isDefaultName(e.name);
        if (isDefault) {
            defaultLines.push_back(c.line);
        }
        say(c, false,
            format("entry %s mask 0x%08X%s", quoted(e.name).c_str(), e.mask,
                   isDefault ? ", the default mask for files no entry matches" : ""));
        if (std::strncmp(e.name, "\xEF\xBB\xBF", 3) == 0) {
            say(c, true, "the name begins with a byte-order mark, which becomes part of it");
        }
        bool hasSlash = std::strchr(e.name, '/') != nullptr;
        bool hasBackslash = std::strchr(e.name, '\\') != nullptr;
        slashes = slashes || hasSlash;
        backslashes = backslashes || hasBackslash;
        if (hasSlash && hasBackslash) {
            say(c, true, "the name mixes '/' and '\\' separators");
        }
        for (int i = 0; i < c.tableIndex; ++i) {
            const ModuleEntry& earlier = setup.modules[static_cast<size_t>(i)];
            if (isPrefixIgnoringCase(earlier, e)) {
                say(c, true,
                    format("%s can never match: %s on line %d comes first and matches "
                           "wherever it would",
                           quoted(e.name).c_str(), quoted(earlier.name).c_str(),
                           setup.entryLines[static_cast<size_t>(i)]));
                break;
            }
        }
    }
    if (slashes && backslashes) {
        std::printf("%s: warning: names use both '/' and '\\' separators; each matches only paths "
                    "written with the same one\n",
                    path);
        ++warnings;
    }
    if (defaultLines.size() > 1) {
        std::printf("%s: warning: %zu \"default\" lines: line %d matches as an entry, line %d "
                    "gives the default mask\n",
                    path, defaultLines.size(), defaultLines.front(), defaultLines.back());
        ++warnings;
    }
    std::printf("%s: %u %s, default mask 0x%08X (%s), %d %s\n", path, setup.count,
                setup.count == 1 ? "entry" : "entries", setup.defaultMask,
                defaultLines.empty() ? "built in" : format("line %d", defaultLines.back()).c_str(),
                warnings, warnings == 1 ? "warning" : "warnings");
    return warnings > 0 ? 1 : 0;
}

void describeMask(uint32_t mask) {
    std::string levels = "0 1 2";
    for (int level = 3; level < 12; ++level) {
        if ((mask & qve::kLevelBits[static_cast<size_t>(level)]) != 0) {
            levels += format(" %d", level);
        }
    }
    bool location = (mask & 0x00100000) != 0;
    std::printf("  levels shown: %s\n", levels.c_str());
    std::printf("  location line before levels 1 to 3: %s\n", location ? "yes" : "no");
    std::printf("  assertion text: %s\n", location ? "silenced" : "printed");
    std::printf("  assertion result: %s\n", (mask & 0x10000000) != 0 ? "always 0"
                                            : (mask & 0x01000000) != 0
                                                ? "the site's value"
                                                : "1 when the site's value is nonzero, else 0");
}

int explain(const char* setupPath, const std::vector<const char*>& paths) {
    Setup setup;
    FILE* file = openSetup(setupPath);
    if (file == nullptr) {
        std::printf("setup file %s: not found; every file gets the built-in default mask "
                    "0x%08X\n",
                    setupPath, qve::kDefaultMask);
    } else {
        setup = readSetup(file);
        int readErrno = errno;
        std::fclose(file);
        if (setup.readError) {
            std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", setupPath,
                         std::strerror(readErrno));
            return 2;
        }
        std::printf("setup file %s: %u %s, default mask 0x%08X\n", setupPath, setup.count,
                    setup.count == 1 ? "entry" : "entries", setup.defaultMask);
    }
    for (const char* path : paths) {
        std::printf("\n%s\n", path);
        int matched = -1;
        qve::forEachCandidate(path, [&](const char* candidate, uint32_t c) {
            for (uint32_t j = 0; j < setup.count; ++j) {
                if (qve::candidateMatches(candidate, c, setup.modules[j])) {
                    matched = static_cast<int>(j);
                    std::printf("  candidate %s: entry %s (line %d) matches\n",
                                quoted(candidate).c_str(), quoted(setup.modules[j].name).c_str(),
                                setup.entryLines[j]);
                    return true;
                }
            }
            std::printf("  candidate %s: no entry matches\n", quoted(candidate).c_str());
            return false;
        });
        uint32_t mask = setup.defaultMask;
        if (matched >= 0) {
            const ModuleEntry& winner = setup.modules[static_cast<size_t>(matched)];
            mask = winner.mask;
            std::printf("  mask 0x%08X from entry %s (line %d)\n", mask, quoted(winner.name).c_str(),
                        setup.entryLines[static_cast<size_t>(matched)]);
        } else {
            std::printf("  mask 0x%08X, the default\n", mask);
        }
        describeMask(mask);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    if (args.empty() || std::strcmp(args[0], "--help") == 0 || std::strcmp(args[0], "-h") == 0) {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    if (std::strcmp(args[0], "check") == 0 && args.size() <= 2) {
        return check(args.size() == 2 ? args[1] : kDefaultFile);
    }
    if (std::strcmp(args[0], "explain") == 0) {
        const char* setupPath = kDefaultFile;
        size_t first = 1;
        if (args.size() > 1 && std::strcmp(args[1], "--setup") == 0) {
            if (args.size() < 3) {
                std::fprintf(stderr, "qve-setup: --setup needs a file\n%s", kUsage);
                return 2;
            }
            setupPath = args[2];
            first = 3;
        }
        if (first >= args.size()) {
            std::fprintf(stderr, "qve-setup: explain needs at least one source path\n%s", kUsage);
            return 2;
        }
        return explain(setupPath, std::vector<const char*>(args.begin() + static_cast<long>(first),
                                                           args.end()));
    }
    std::fprintf(stderr, "qve-setup: unknown command \"%s\"\n%s", args[0], kUsage);
    return 2;
}
