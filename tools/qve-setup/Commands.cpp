// SPDX-License-Identifier: MIT
// qve-setup's commands: check (every line of a setup file and what it
// became, with the warnings), explain (the match and mask of each path) and
// list (every call site under a tree, and whether it prints).
#include "CallSites.h"
#include "Tool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace qvesetup {
namespace {

// The word after the name in a chunk, for saying why it is not a mask.
std::string secondWord(const char* chunk) {
    // Each loop stops at the terminating NUL because that must not count as setup space, so a
    // chunk holding a name alone gives an empty string. For "  net.c 0x1F x" the result is "0x1F".
    const char* p = chunk;
    while (qve::isSetupSpace(*p))
        ++p;
    while (*p && !qve::isSetupSpace(*p))
        ++p;
    while (qve::isSetupSpace(*p))
        ++p;
    const char* start = p;
    while (*p && !qve::isSetupSpace(*p))
        ++p;
    return std::string(start, p);
}

// A mask word as scanned: how many hexadecimal digits it has, and what
// follows them.
struct MaskWord {
    // Leading zeros count, but a sign and a 0x prefix do not.
    int digits = 0;
    // Empty when the word is digits to its end.
    std::string rest;
};

// Scans without computing a value, so the entry rules can tell how a mask was written. "-0x1Fz"
// gives 2 digits and rest "z"; "xyz" gives 0 digits and the whole word as rest.
MaskWord maskWord(const std::string& word) {
    size_t p = word.empty() || (word[0] != '-' && word[0] != '+') ? 0 : 1;
    // The prefix is skipped only when a hexadecimal digit follows it. "0xg" therefore scans as the
    // one digit 0 with rest "xg". The size test comes first because word[p + 2] is read
    // afterwards.
    if (word.size() > p + 2 && word[p] == '0' && (word[p + 1] == 'x' || word[p + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(word[p + 2])) != 0) {
        p += 2;
    }
    MaskWord mask;
    // The cast matters for bytes above 127: isxdigit is undefined for negative values other than
    // EOF, and char may be signed.
    while (p < word.size() && std::isxdigit(static_cast<unsigned char>(word[p])) != 0) {
        ++p;
        ++mask.digits;
    }
    mask.rest = word.substr(p);
    return mask;
}

// Equal names count as prefixes too, which lets the shadowing rule catch a repeated name as well
// as a longer one.
bool isPrefixIgnoringCase(const qve::SetupEntry& shorter, const qve::SetupEntry& longer) {
    // Keeps the loop below within the longer name, whose characters it reads up to the shorter
    // one's length.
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

// Whether `entry` matches `candidate` only as the start of a longer name:
// the character after it in the candidate goes on the word it ends in.
bool endsInsideAName(const char* candidate, const qve::SetupEntry& entry) {
    auto inWord = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    };
    auto length = static_cast<size_t>(entry.nameLength);
    return length > 0 && std::strlen(candidate) > length && inWord(entry.name[length - 1]) &&
           inWord(candidate[length]);
}

// Compares in lower case, so "A.CPP" is accepted. A file called just ".h" is not: the filesystem
// library gives a name whose one dot comes first no extension.
bool hasSourceExtension(const std::filesystem::path& path) {
    static const char* const kExtensions[] = {".c",  ".cc",  ".cpp", ".cxx", ".c++", ".h",
                                              ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp"};
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return qve::foldAscii(c); });
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return extension == e; });
}

// The C and C++ sources and headers under `dir`, without following symbolic
// links; folders that cannot be read are reported and counted in `problems`.
void collectSources(const std::filesystem::path& dir, std::vector<std::string>& files,
                    int& problems) {
    namespace fs = std::filesystem;
    // The overloads taking an error code report a failure here instead of throwing, so one
    // unreadable folder does not end the whole run.
    std::error_code error;
    fs::directory_iterator it(dir, error);
    // A failed increment also turns the iterator into the end iterator. The loop's exit alone thus
    // doesn't tell a finished folder from a broken one, and the error is looked at again after it.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        // Kept apart from the loop's own error: an entry whose status can't be read is neither a
        // folder nor a regular file and is passed over, while the walk goes on.
        std::error_code statusError;
        fs::file_status status = it->symlink_status(statusError);
        // symlink_status describes the link itself, not its target. Skipping links here keeps a
        // link to a parent folder from sending the recursion round in circles.
        if (fs::is_symlink(status)) {
            continue;
        }
        if (fs::is_directory(status)) {
            collectSources(it->path(), files, problems);
        } else if (fs::is_regular_file(status) && hasSourceExtension(it->path())) {
            files.push_back(it->path().string());
        }
    }
    if (error) {
        std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", dir.string().c_str(),
                     error.message().c_str());
        ++problems;
    }
}

// Every source file under `dirs`, in path order; an operand that is a file
// is taken as it is, whatever its name. An operand that does not exist is
// reported and counted in `missing`: an error, not a warning.
std::vector<std::string> sourceFiles(const std::vector<const char*>& dirs, int& problems,
                                     int& missing) {
    std::vector<std::string> files;
    for (const char* dir : dirs) {
        std::error_code error;
        std::filesystem::file_status status = std::filesystem::status(dir, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", dir, std::strerror(ENOENT));
            ++missing;
        } else if (std::filesystem::is_regular_file(status)) {
            files.emplace_back(dir);
        } else {
            collectSources(dir, files, problems);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps carriage returns, which the call-site scanner handles itself. Inserting an
// empty file's buffer sets the fail bit of `content`, not of `in`, so an empty file succeeds with
// empty text.
bool readWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return !in.bad();
}

// `path` with its separators written as `separator`, as the build's
// __FILE__ writes them: on Windows both '\\' and '/' separate.
std::string asBuilt(std::string path, char separator) {
#if defined(_WIN32)
    std::replace(path.begin(), path.end(), separator == '/' ? '\\' : '/', separator);
#else
    if (separator != '/') {
        std::replace(path.begin(), path.end(), '/', separator);
    }
#endif
    return path;
}

// What the entries do to the source files under `trees`; returns the number
// of warnings, and counts in `missing` the trees that do not exist.
int checkTrees(const char* path, const Setup& setup, const std::vector<const char*>& trees,
               char separator, int& missing) {
    int problems = 0;
    std::vector<std::string> files = sourceFiles(trees, problems, missing);
    for (std::string& file : files) {
        file = asBuilt(std::move(file), separator);
    }
    std::vector<int> decided(setup.count, 0);
    std::vector<int> matched(setup.count, 0);
    // For an entry that matches files others decide: the first such file's
    // decider, and whether it matched a closer candidate (else the same
    // one, on an earlier line).
    std::vector<int> overruledBy(setup.count, -1);
    std::vector<bool> overruledCloser(setup.count, false);
    // For an entry that decides a file by the start of a longer name
    // ("default" for default-scheme.c): the first such file and name.
    std::vector<std::string> partFile(setup.count), partName(setup.count);
    int byDefault = 0;
    for (const std::string& file : files) {
        int j = decidingEntry(setup, file);
        if (j >= 0) {
            ++decided[static_cast<size_t>(j)];
        } else {
            ++byDefault;
        }
        std::vector<int> firstCandidate(setup.count, -1);
        int candidateIndex = 0;
        qve::forEachCandidate(file.c_str(), [&](const char* candidate, uint32_t c) {
            for (uint32_t k = 0; k < setup.count; ++k) {
                if (firstCandidate[k] < 0 &&
                    qve::candidateMatches(candidate, c, setup.entries[k])) {
                    firstCandidate[k] = candidateIndex;
                    if (static_cast<int>(k) == j && partFile[k].empty() &&
                        endsInsideAName(candidate, setup.entries[k])) {
                        partFile[k] = file;
                        partName[k] = candidate;
                    }
                }
            }
            ++candidateIndex;
            return false;
        });
        for (uint32_t k = 0; k < setup.count; ++k) {
            if (firstCandidate[k] < 0) {
                continue;
            }
            ++matched[k];
            if (static_cast<int>(k) != j && overruledBy[k] < 0) {
                overruledBy[k] = j;
                overruledCloser[k] = firstCandidate[static_cast<size_t>(j)] < firstCandidate[k];
            }
        }
    }
    int warnings = problems;
    auto plural = [](int n) { return n == 1 ? "file" : "files"; };
    for (uint32_t k = 0; k < setup.count; ++k) {
        const char* name = setup.entries[k].name;
        int line = setup.entryLines[k];
        if (matched[k] == 0 && !qve::isDefaultName(name)) {
            diagnostic("%s:%d: warning: entry %s matches no source file under the trees\n", path,
                       line, quoted(name).c_str());
            ++warnings;
        } else if (matched[k] > 0 && decided[k] == 0) {
            // As dead as one that matches nothing: a closer or earlier
            // entry decides every file it matches.
            auto by = static_cast<size_t>(overruledBy[k]);
            diagnostic("%s:%d: warning: entry %s matches %d source %s, decides none: %s (line %d) "
                       "%s\n",
                       path, line, quoted(name).c_str(), matched[k], plural(matched[k]),
                       quoted(setup.entries[by].name).c_str(), setup.entryLines[by],
                       overruledCloser[k] ? "is closer" : "comes first");
            ++warnings;
        } else if (matched[k] > 0) {
            std::printf("%s:%d: entry %s decides %d source %s\n", path, line, quoted(name).c_str(),
                        decided[k], plural(decided[k]));
        }
        if (!partFile[k].empty()) {
            diagnostic("%s:%d: warning: entry %s also decides %s, as the start of the name %s\n",
                       path, line, quoted(name).c_str(), partFile[k].c_str(),
                       quoted(partName[k].c_str()).c_str());
            ++warnings;
        }
    }
    std::printf("%s: the default mask decides %d of %zu source %s\n", path, byDefault, files.size(),
                plural(static_cast<int>(files.size())));
    return warnings;
}

// The table entries named "default", in file order: the last gives the
// default mask.
std::vector<const Chunk*> defaultEntries(const Setup& setup) {
    // The pointers refer into setup.chunks, so they hold only while that container is unchanged.
    // check also compares them with the addresses of the chunks it visits.
    std::vector<const Chunk*> entries;
    for (const Chunk& c : setup.chunks) {
        if (c.tableIndex >= 0 && qve::isDefaultName(c.entry.name)) {
            entries.push_back(&c);
        }
    }
    return entries;
}

// What check warns about, one rule each: what an entry, or the file as a
// whole, has that is likely a mistake. A rule says why, or nothing.
struct EntryRule {
    const char* name;
    // A plain function pointer, which a lambda converts to only if it captures nothing: a rule has
    // to work from its arguments alone. An empty string means that it has nothing to say.
    std::string (*warning)(const Chunk& c, const Setup& setup);
};
struct FileRule {
    const char* name;
    std::string (*warning)(const Setup& setup);
};

// In the order their warnings follow an entry.
const EntryRule kEntryRules[] = {
    {"looks like a comment",
     [](const Chunk& c, const Setup&) {
         // strchr also finds the terminating NUL of "#;", so this test relies on the name having
         // at least one character.
         const char* name = c.entry.name;
         return std::strchr("#;", name[0]) != nullptr || std::strncmp(name, "//", 2) == 0
                    ? format("%s looks like a comment, but the file has none: this line is an "
                             "entry",
                             quoted(name).c_str())
                    : std::string();
     }},
    {"mask of more than 8 digits",
     [](const Chunk& c, const Setup&) {
         // The chunk's text is scanned again because the entry holds the resulting mask, not how
         // many digits it was written with.
         MaskWord word = maskWord(secondWord(c.text.c_str()));
         // 0x100000001 has 9 digits and is reported. So is 0x000000001, as leading zeros are
         // digits here.
         return word.digits > 8
                    ? format("the mask has %d digits: only the last 8 count", word.digits)
                    : std::string();
     }},
    {"characters after the mask",
     [](const Chunk& c, const Setup&) {
         MaskWord word = maskWord(secondWord(c.text.c_str()));
         // "0x1F," is reported for its comma. "0x1F net" is not, because the word ends at the
         // space and later words are not looked at.
         return word.rest.empty() ? std::string()
                                  : format("%s after the mask's digits is ignored",
                                           quoted(word.rest.c_str()).c_str());
     }},
    {"byte-order mark",
     [](const Chunk& c, const Setup&) {
         // The three bytes are the UTF-8 encoding of the mark, which most editors do not display.
         return std::strncmp(c.entry.name, "\xEF\xBB\xBF", 3) == 0
                    ? std::string(
                          "the name begins with a byte-order mark, which becomes part of it")
                    : std::string();
     }},
    {"mixed separators in a name",
     [](const Chunk& c, const Setup&) {
         // Looks within one name; the rule for the whole file looks across names, so a name with
         // both separators sets off both warnings.
         return std::strchr(c.entry.name, '/') != nullptr &&
                        std::strchr(c.entry.name, '\\') != nullptr
                    ? std::string("the name mixes '/' and '\\' separators")
                    : std::string();
     }},
    {"shadowed by an earlier entry",
     [](const Chunk& c, const Setup& setup) {
         // The bound is the entry's own table position, so just the entries before it are
         // compared. With "src/" first and "SRC/net" later, the later one is reported: whatever
         // begins with it also begins with "src/", case aside. The first such earlier entry is the
         // one named.
         for (int i = 0; i < c.tableIndex; ++i) {
             const qve::SetupEntry& earlier = setup.entries[static_cast<size_t>(i)];
             if (isPrefixIgnoringCase(earlier, c.entry)) {
                 return format("%s can never match: %s on line %d comes first and matches "
                               "wherever it would",
                               quoted(c.entry.name).c_str(), quoted(earlier.name).c_str(),
                               setup.entryLines[static_cast<size_t>(i)]);
             }
         }
         return std::string();
     }},
};

const FileRule kFileRules[] = {
    {"both separators in the file",
     [](const Setup& setup) {
         // Searches the table entries, so names on ignored lines have no effect.
         auto uses = [&](char separator) {
             return std::any_of(setup.entries.begin(), setup.entries.end(),
                                [&](const qve::SetupEntry& e) {
                                    return std::strchr(e.name, separator) != nullptr;
                                });
         };
         return uses('/') && uses('\\') ? std::string("names use both '/' and '\\' separators; "
                                                      "each matches only paths written with the "
                                                      "same one")
                                        : std::string();
     }},
    {"several default lines",
     [](const Setup& setup) {
         std::vector<const Chunk*> entries = defaultEntries(setup);
         // The front line comes first in the table and so wins as an entry, while the back line
         // was the last to set the default mask. The two roles fall to different lines once there
         // are two or more.
         return entries.size() > 1
                    ? format("%zu \"default\" lines: line %d matches as an entry, line %d gives "
                             "the default mask",
                             entries.size(), entries.front()->line, entries.back()->line)
                    : std::string();
     }},
};

} // namespace

int check(const char* path, const std::vector<const char*>& trees, char separator) {
    Setup setup;
    switch (loadSetup(path, setup)) {
    case Loaded::Yes:
        break;
    case Loaded::NoSetupFile:
        return 1;
    case Loaded::ReadError:
        return 2;
    }

    int warnings = 0;
    int missing = 0;
    auto say = [&](const Chunk& c, bool warning, const std::string& what) {
        std::string where = format("%s:%d", path, c.line);
        if (c.splitLine) {
            where += format(", characters %d-%d", c.firstColumn, c.lastColumn);
        }
        if (warning) {
            diagnostic("%s: warning: %s\n", where.c_str(), what.c_str());
            ++warnings;
        } else {
            std::printf("%s: %s\n", where.c_str(), what.c_str());
        }
    };
    std::vector<const Chunk*> defaults = defaultEntries(setup);
    int lastSplitLine = 0;
    for (const Chunk& c : setup.chunks) {
        if (c.splitLine && c.line != lastSplitLine) {
            lastSplitLine = c.line;
            diagnostic("%s:%d: warning: longer than %d characters; the rest is read as a line "
                       "of its own\n",
                       path, c.line, qve::kSetupChunkSize);
            ++warnings;
        }
        const qve::SetupEntry& e = c.entry;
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
                       quoted(e.name).c_str(), qve::kMaxSetupEntries));
            continue;
        }
        // Of several "default" lines the last gives the default mask; every
        // one is also an entry for files whose names begin with "default".
        bool isDefault = qve::isDefaultName(e.name);
        bool givesDefault = isDefault && &c == defaults.back();
        say(c, false,
            format("entry %s mask 0x%08X%s", quoted(e.name).c_str(), e.mask,
                   givesDefault ? ", the default mask for files no entry matches"
                   : isDefault  ? "; a later \"default\" line gives the default mask"
                                : ""));
        for (const EntryRule& rule : kEntryRules) {
            if (std::string warning = rule.warning(c, setup); !warning.empty()) {
                say(c, true, warning);
            }
        }
    }
    for (const FileRule& rule : kFileRules) {
        if (std::string warning = rule.warning(setup); !warning.empty()) {
            diagnostic("%s: warning: %s\n", path, warning.c_str());
            ++warnings;
        }
    }
    if (!trees.empty()) {
        warnings += checkTrees(path, setup, trees, separator, missing);
    }
    std::printf("%s: %u %s, default mask 0x%08X (%s), %d %s\n", path, setup.count,
                setup.count == 1 ? "entry" : "entries", setup.defaultMask,
                defaults.empty() ? "built in" : format("line %d", defaults.back()->line).c_str(),
                warnings, warnings == 1 ? "warning" : "warnings");
    return missing > 0 ? 2 : warnings > 0 ? 1 : 0;
}

namespace {

void describeMask(uint32_t mask) {
    std::string levels;
    for (uint32_t level = 0; level <= qve::kMaxLevel; ++level) {
        if (qve::levelShown(mask, level)) {
            // The separator goes before each level but the first, giving "0 1 4" without a stray
            // space. A mask that shows no level leaves the list empty.
            levels += format(levels.empty() ? "%u" : " %u", level);
        }
    }
    std::printf("  levels shown: %s\n", levels.c_str());
    // Level 1 is asked on behalf of 2 and 3, so the printed line holds only while the three share
    // one answer.
    std::printf("  location line before levels 1 to 3: %s\n",
                qve::locationLineShown(mask, 1) ? "yes" : "no");
    std::printf("  assertion text: %s\n", qve::assertionPrinted(mask) ? "printed" : "silenced");
    // The order of the tests is the precedence: with both bits set, the result is reported as
    // always 0.
    std::printf("  assertion result: %s\n", (mask & qve::kAssertZeroBit) != 0 ? "always 0"
                                            : (mask & qve::kAssertRawValueBit) != 0
                                                ? "the site's value"
                                                : "1 when the site's value is nonzero, else 0");
}

} // namespace

// Without a setup file the paths are still explained, using the Setup as loadSetup left it, but
// the return value is 1. Only a read error stops the command early, with 2.
int explain(const char* setupPath, const std::vector<const char*>& paths) {
    Setup setup;
    Loaded loaded = loadSetup(setupPath, setup);
    if (loaded == Loaded::ReadError) {
        return 2;
    }
    if (loaded == Loaded::Yes) {
        std::printf("setup file %s: %u %s, default mask 0x%08X\n", setupPath, setup.count,
                    setup.count == 1 ? "entry" : "entries", setup.defaultMask);
    }
    for (const char* path : paths) {
        std::printf("\n%s\n", path);
        int matched = -1;
        qve::forEachCandidate(path, [&](const char* candidate, uint32_t c) {
            for (uint32_t j = 0; j < setup.count; ++j) {
                if (qve::candidateMatches(candidate, c, setup.entries[j])) {
                    matched = static_cast<int>(j);
                    std::printf("  candidate %s: entry %s (line %d) matches\n",
                                quoted(candidate).c_str(), quoted(setup.entries[j].name).c_str(),
                                setup.entryLines[j]);
                    // Ends the search with `matched` set; going on would let a later candidate
                    // overwrite the winner.
                    return true;
                }
            }
            std::printf("  candidate %s: no entry matches\n", quoted(candidate).c_str());
            return false;
        });
        uint32_t mask = setup.defaultMask;
        if (matched >= 0) {
            const qve::SetupEntry& winner = setup.entries[static_cast<size_t>(matched)];
            mask = winner.mask;
            std::printf("  mask 0x%08X from entry %s (line %d)\n", mask,
                        quoted(winner.name).c_str(),
                        setup.entryLines[static_cast<size_t>(matched)]);
        } else {
            std::printf("  mask 0x%08X, the default\n", mask);
        }
        describeMask(mask);
    }
    return loaded == Loaded::Yes ? 0 : 1;
}

// Every call site under `dirs` and whether it prints, each named by its
// first line or by its last.
int list(const char* setupPath, Only only, bool lastLines, char separator,
         const std::vector<const char*>& dirs) {
    Setup setup;
    Loaded loaded = loadSetup(setupPath, setup);
    if (loaded == Loaded::ReadError) {
        return 2;
    }
    int problems = 0;
    int missing = 0;
    for (const std::string& file : sourceFiles(dirs, problems, missing)) {
        std::string source;
        if (!readWhole(file, source)) {
            std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", file.c_str(),
                         std::strerror(errno));
            ++problems;
            continue;
        }
        const std::string path = asBuilt(file, separator);
        std::vector<CallSite> sites = findCallSites(source);
        if (sites.empty()) {
            continue;
        }
        int j = decidingEntry(setup, path);
        uint32_t mask = j >= 0 ? setup.entries[static_cast<size_t>(j)].mask : setup.defaultMask;
        std::string origin =
            j >= 0 ? format("from %s (line %d)",
                            quoted(setup.entries[static_cast<size_t>(j)].name).c_str(),
                            setup.entryLines[static_cast<size_t>(j)])
                   : "from the default";
        for (const CallSite& site : sites) {
            std::string state;
            int shown = -1; // unknown
            if (site.kind == SiteKind::Assertion) {
                shown = qve::assertionPrinted(mask) ? 1 : 0;
                state = format("assertion %s, result %d", shown != 0 ? "printed" : "silent",
                               qve::assertionResult(mask, qve::kAssertMacroValue));
            } else if (site.literalLevel) {
                shown = qve::levelShown(mask, site.level) ? 1 : 0;
                state = format("level %u %s", site.level, shown != 0 ? "shown" : "hidden");
            } else {
                state = "level ?";
            }
            if ((only == Only::Shown && shown == 0) || (only == Only::Hidden && shown == 1)) {
                continue;
            }
            const std::string& shownText = site.kind == SiteKind::Dump ? site.macro : site.text;
            std::printf("%s:%d: %s, mask 0x%08X %s%s%s\n", path.c_str(),
                        lastLines ? site.lastLine : site.line, state.c_str(), mask, origin.c_str(),
                        shownText.empty() ? "" : ": ", shownText.c_str());
        }
    }
    return missing > 0 ? 2 : problems > 0 || loaded != Loaded::Yes ? 1 : 0;
}

} // namespace qvesetup
