// SPDX-License-Identifier: MIT
// QVEDebug: one shared debug-trace service for every module of a package.
//
// A module reaches the service through the one exported pointer `qveDbg`.
// Each call names its call site with a `QVEDebugSite` record that the caller
// keeps in static storage; the macros below declare one per call site:
//
//   QVE_PRINT(8, "frame %d took %.3f ms\n", frame, ms);   // level 8
//   QVE_PRINT(2, "cannot open %s\n", path);                // "* ERROR! * ..."
//   if (QVE_ASSERT_FAILED(count > 0)) return;              // see below
//   QVE_DUMP(8, buffer, length);                           // hex dump
//
// Levels run from 0 to 11. Levels 0 to 2 are always shown; level 3 and up
// are shown when the source file's trace mask has the level's bit. Masks come
// from "QVESetup.txt" in the working directory, read at the first message of
// the process; without it every file gets the mask 0x00900000 (levels 8 and
// 11). Levels below 8 carry a 32-character name column (severity prefix and
// the file's base name) and the current indentation.
//
// Text goes to standard output (flushed after every message) and, when a
// trace path is set, to the output callback if one is set, else appended to
// the trace file with one write, so that the file is complete after every
// message. Once loaded, the library stays loaded until the process ends.
//
// Safe from any number of threads and processes at once: every operation
// holds one process-wide lock (re-entrant, so a callback may trace), a
// print only to deliver the text it composed before, and a print that the
// site's mask filters out takes no lock. The output callback runs under
// that lock: it must not wait for another thread that traces.
#ifndef QVEDEBUG_H
#define QVEDEBUG_H

// Stop with one message where the header can't be used; the checks
// take _MSVC_LANG, since MSVC's __cplusplus stays 199711L without /Zc:__cplusplus.
#if !defined(__cplusplus)
#error "QVEDebug.h is a C++ header: compile the code that includes it as C++11 or later"
#elif __cplusplus < 201103L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
#error "QVEDebug.h needs C++11 or later"
#else // the rest of the header, which such a compiler would only stumble over

// The release of this header, which is the release of the library.
#define QVEDEBUG_VERSION_MAJOR 1
#define QVEDEBUG_VERSION_MINOR 0
#define QVEDEBUG_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32)
#if defined(QVEDEBUG_BUILDING)
#define QVEDEBUG_API __declspec(dllexport)
#else
#define QVEDEBUG_API __declspec(dllimport)
#endif
#else
#define QVEDEBUG_API __attribute__((visibility("default")))
#endif

// Lets the compiler check a print's format against its arguments.
#if defined(__MINGW32__)
#define QVEDEBUG_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define QVEDEBUG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QVEDEBUG_PRINTF(fmt, args)
#endif

// One call site. Callers set every field but `index` (start it at -1); the
// library caches the site's source-table index there. `file` must stay valid
// for the life of the process (in practice it is __FILE__).
struct QVEDebugSite {
    int32_t index;       // -1 until the library has resolved the site
    int32_t line;        // source line of the call site
    const char* file;    // source path as the build gives it
    uint8_t omitName;    // nonzero: no file name, no location line
    int32_t assertValue; // what reportAssertion bases its result on
};

// Receives every delivered text while a trace path is set; always called as
// callback("%s", text), one text a call, under the library's lock.
typedef void (*QVEOutputCallback)(const char* format, const char* text);

struct QVEDebug {
    // Sets the console echo and the trace path. A new path closes an open
    // trace file of another path and creates the new one empty; a null path
    // stops file and callback delivery but leaves an open file open. The
    // path is borrowed: keep the string alive while it is set.
    virtual void setTraceFile(bool toConsole, const char* path) = 0;

    // Replaces the trace file as destination while a trace path is set;
    // null removes it.
    virtual void setOutputCallback(QVEOutputCallback callback) = 0;

    // Prints a message if `level` passes the site's trace mask. The format
    // is printf's; the line ends however the format ends.
    virtual void print(QVEDebugSite* site, uint32_t level, const char* format, ...)
        QVEDEBUG_PRINTF(4, 5) = 0;

    // Prints [address, address + length) as hexadecimal words and an ASCII
    // column, one print per line at `level`. `flipped` shows the bytes of
    // each 32-bit group in reverse order; `showAddresses` adds a header and
    // each line's address. Allocates one line buffer.
    virtual void dumpBuffer(QVEDebugSite* site, uint32_t level, const void* address, int length,
                            int bytesPerWord, int wordsPerLine, bool flipped,
                            bool showAddresses) = 0;

    // Reports a failed assertion unless the mask silences it (0x00100000)
    // and returns 0 when the caller should carry on, nonzero when it should
    // act on the failure: 0 under mask bit 0x10000000 or when assertValue is
    // 0, assertValue itself under bit 0x01000000, else 1.
    virtual int reportAssertion(QVEDebugSite* site, const char* expressionText) = 0;

    // Indentation of the message text of levels below 8, two spaces a step.
    virtual void indent() = 0;
    virtual void unindent() = 0;

    virtual ~QVEDebug() = default;
};

// The service. A variable, so a client may point it at an object of its own
// (dumps print their lines through it).
extern "C" QVEDEBUG_API QVEDebug* qveDbg;

// Call-site macros. Each expansion owns one static site record. They take
// the types clients pass (an int level, a size_t length) without warnings,
// and each macro names its record differently, so that they nest. Their
// arguments are converted by these functions rather than by casts, so that
// an argument that has the type already meets no cast (-Wuseless-cast).
namespace qvedebug_detail {
template <typename T> constexpr uint32_t asLevel(T value) {
    return static_cast<uint32_t>(value);
}
template <typename T> constexpr int asInt(T value) {
    return static_cast<int>(value);
}
template <typename T> constexpr bool asBool(T value) {
    return static_cast<bool>(value);
}
} // namespace qvedebug_detail

#define QVE_SITE_(name, omit, value)                                                               \
    static QVEDebugSite name = {-1, __LINE__, __FILE__, (omit), (value)}

// Prints at `level` with a printf format and its arguments.
#define QVE_PRINT(level, ...)                                                                      \
    do {                                                                                           \
        QVE_SITE_(qvePrintSite_, 0, 0);                                                            \
        qveDbg->print(&qvePrintSite_, qvedebug_detail::asLevel(level), __VA_ARGS__);               \
    } while (0)

// As QVE_PRINT, without the file name and location line.
#define QVE_PRINT_ANON(level, ...)                                                                 \
    do {                                                                                           \
        QVE_SITE_(qvePrintSite_, 1, 0);                                                            \
        qveDbg->print(&qvePrintSite_, qvedebug_detail::asLevel(level), __VA_ARGS__);               \
    } while (0)

// Evaluates to nonzero when `expr` is false and the file's mask asks the
// caller to act on it; the report is printed unless the mask silences it.
// Typical use: if (QVE_ASSERT_FAILED(p != nullptr)) return;
#define QVE_ASSERT_FAILED(expr)                                                                    \
    ((expr) ? 0 : [] {                                                                             \
        QVE_SITE_(qveAssertSite_, 0, 1);                                                           \
        return qveDbg->reportAssertion(&qveAssertSite_, #expr);                                    \
    }())

// Dumps `length` bytes from `address`, 16 one-byte words a line.
#define QVE_DUMP(level, address, length) QVE_DUMP_EX(level, address, length, 1, 16, false, false)

// Dumps with every layout choice: bytes per word, words per line, byte order
// flipped within 32-bit groups, header and addresses. A length beyond the
// int range is the caller's to split.
#define QVE_DUMP_EX(level, address, length, bytesPerWord, wordsPerLine, flipped, showAddresses)    \
    do {                                                                                           \
        QVE_SITE_(qveDumpSite_, 0, 0);                                                             \
        qveDbg->dumpBuffer(&qveDumpSite_, qvedebug_detail::asLevel(level), (address),              \
                           qvedebug_detail::asInt(length), qvedebug_detail::asInt(bytesPerWord),   \
                           qvedebug_detail::asInt(wordsPerLine), qvedebug_detail::asBool(flipped), \
                           qvedebug_detail::asBool(showAddresses));                                \
    } while (0)

#endif // C++11 or later
#endif // QVEDEBUG_H
