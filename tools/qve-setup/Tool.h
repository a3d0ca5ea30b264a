// SPDX-License-Identifier: MIT
// The parts of qve-setup that its files share: a setup file read chunk by
// chunk as the library reads it (SetupFile.cpp), how notes and warnings are
// written, and the commands (Commands.cpp) that the options and help of
// qve-setup.cpp call.
#ifndef QVE_SETUP_TOOL_H
#define QVE_SETUP_TOOL_H

#include "SetupScan.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The compiler's format check, for the C99 formatting mingw-w64 is asked for.
#if defined(__MINGW32__)
#define QVE_SETUP_PRINTF __attribute__((format(gnu_printf, 1, 2)))
#else
#define QVE_SETUP_PRINTF __attribute__((format(printf, 1, 2)))
#endif

namespace qvesetup {

inline constexpr const char* kDefaultFile = "QVESetup.txt";

// Notes and warnings go to standard error, the listing alone to standard
// output, which is flushed first so that a terminal shows both in order.
void diagnostic(const char* fmt, ...) QVE_SETUP_PRINTF;
std::string format(const char* fmt, ...) QVE_SETUP_PRINTF;
// A name or word in quotes, with bytes outside printable ASCII as \xNN.
std::string quoted(const char* text);

// One scanned chunk, where it came from, and what it became.
struct Chunk {
    int line;
    int firstColumn;
    int lastColumn; // of the line's characters, newline excluded
    bool splitLine;
    std::string text;
    qve::ScanResult result;
    qve::SetupEntry entry;
    int tableIndex; // -1 when not in the table
};

struct Setup {
    std::vector<Chunk> chunks;
    std::vector<int> entryLines; // line of each table entry
    std::vector<qve::SetupEntry> entries;
    uint32_t count = 0;
    uint32_t defaultMask = qve::kDefaultMask;
    bool readError = false;
};

// Reads the file chunk by chunk as the library does.
Setup readSetup(FILE* file);

enum class Loaded { Yes, NoSetupFile, ReadError };

// Reads the setup file at `path` through the library's own opening code. When
// the library would find no setup file there, says so on standard output.
Loaded loadSetup(const char* path, Setup& setup);

// The entry that decides `path`, as the library finds it; -1 for the default.
int decidingEntry(const Setup& setup, const std::string& path);

// The commands; each returns the exit status.
// `separator`: how the build's __FILE__ writes the paths of the files found
// in trees ('/' or '\\'), by which they are matched and shown.
int check(const char* path, const std::vector<const char*>& trees, char separator);
int explain(const char* setupPath, const std::vector<const char*>& paths);
enum class Only { All, Shown, Hidden };
int list(const char* setupPath, Only only, bool lastLines, char separator,
         const std::vector<const char*>& dirs);

} // namespace qvesetup

#endif // QVE_SETUP_TOOL_H
