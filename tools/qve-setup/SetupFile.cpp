// SPDX-License-Identifier: MIT
// qve-setup's reading of a setup file, through the library's own opening
// and scanning code, and how it writes notes and warnings.
#include "Platform.h"
#include "Tool.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace qvesetup {

// Adds no prefix and no newline, so each caller's format must carry its own.
void diagnostic(const char* fmt, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Text longer than 511 characters is cut off, as vsnprintf keeps the last byte for the
    // terminator.
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string quoted(const char* text) {
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up compare above 0x7E instead of turning negative;
    // a tab comes out as \x09.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p > 0x7E) {
            out += format("\\x%02X", *p);
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}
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
        // Columns count bytes from 1. "abc\n" at column 1 has length 4 and ends at 1 + 4 - 2 = 3;
        // an empty line ends at 0, one before its first column.
        chunk.lastColumn = column + static_cast<int>(length) - (endsLine ? 2 : 1);
        uint32_t before = setup.count;
        auto slot = [&setup](uint32_t) -> qve::SetupEntry& { return setup.entries.emplace_back(); };
        chunk.result = qve::addSetupChunk(text, slot, qve::kMaxSetupEntries, setup.count,
                                          setup.defaultMask, &chunk.entry);
        // A count that rose means this chunk entered the table, and the count from before the call
        // is its index.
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
        // Going backwards, the next chunk's flag is already settled, so earlier chunks of a line
        // copy the verdict of its last one.
        c.splitLine =
            lastOfLine ? c.lastColumn > qve::kSetupChunkSize : setup.chunks[i + 1].splitLine;
    }
    setup.readError = std::ferror(file) != 0;
    return setup;
}

// Without a setup file, `setup` is left untouched, so a fresh one keeps the default mask and no
// entries. After a read error it holds what was read until then.
Loaded loadSetup(const char* path, Setup& setup) {
    FILE* file = qve::openSetupFile(path);
    if (file == nullptr) {
        diagnostic("%s: no setup file (%s): the library gives every source file the built-in "
                   "default mask 0x%08X and sets up no trace file\n",
                   path, std::strerror(errno), qve::kDefaultMask);
        return Loaded::NoSetupFile;
    }
    setup = readSetup(file);
    // Saved first because fclose may change errno.
    int readErrno = errno;
    std::fclose(file);
    if (setup.readError) {
        std::fprintf(stderr, "qve-setup: cannot read %s: %s\n", path, std::strerror(readErrno));
        return Loaded::ReadError;
    }
    return Loaded::Yes;
}

int decidingEntry(const Setup& setup, const std::string& path) {
    return qve::findSetupEntry(setup.entries.data(), setup.count, path.c_str());
}

} // namespace qvesetup
