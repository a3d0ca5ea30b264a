// SPDX-License-Identifier: MIT
// The trace file: where its path leads, the file open there, and keeping
// each text going to the file that the path names now, whatever the host
// does to the file, its folder or the library's descriptors.
#ifndef QVEDEBUG_TRACE_FILE_H
#define QVEDEBUG_TRACE_FILE_H

#include "Platform.h"

#include <cstddef>

namespace qve {

// What is to be reported after a text, in this order.
struct TraceFaults {
    enum class Write : uint8_t {
        None,
        Failed,        // the first of a run of failed writes
        FragmentStays, // part of the text stays in the file
    } write = Write::None;
    bool cantOpen = false; // the path could not be opened (again)
};

class TraceFile {
  public:
    constexpr TraceFile() = default;
    // (The instance's never runs: its storage is never destroyed.)
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Open, or to be opened at the next text (another program held it).
    bool wanted() const { return handle_ != kNoTraceFile || retrying_; }
    bool isOpen() const { return handle_ != kNoTraceFile; }
    // The path it follows, borrowed from the caller of setPath; null before
    // the first.
    const char* path() const { return path_; }

    // Follows `path` from now on, and returns whether its file is open.
    // The same path again (as far as paths are compared, kPathCompareLength)
    // keeps the file and where it leads, and the file gives way before the
    // next text to the one that `path` names in full where the two differ
    // after that; any other path closes the file and creates the new one
    // empty, from the folder current now. `afterNullPath`: the path was set
    // to none since, and the open file kept, which then takes one more text
    // and gives way to the file at `path`, opened for appending. Where
    // another program holds the file, the open is tried again at each later
    // text, for appending.
    bool setPath(const char* path, bool afterNullPath);
    // Appends one whole text to the file that the path names now: a file
    // that was deleted, renamed or replaced is opened again there, and one
    // whose descriptor the host closed too. Where the path cannot be opened,
    // the text goes to the file that is open, wherever it is now.
    TraceFaults append(const char* text, size_t length);
    // Several whole texts, joined, in one write, while nothing is amiss.
    // Otherwise the first `texts.kept` of them are in the file whole, and
    // nothing of the others that could be read as a text (a part written is
    // blanked), with nothing to report: each of those then goes through
    // append, which reports as for any text.
    enum class Joined : uint8_t { Written, NotWritten, FragmentStays };
    Joined appendJoined(const char* text, size_t length, JoinedTexts& texts);
    void close();
    // In a child after fork: the file opened again, so that the child's
    // file position is its own.
    void reopenAfterFork();

  private:
    bool create(const char* path);
    void fixPlace(const char* path);
    // Opens the file at the path; on failure, whether to try again later.
    bool open(bool append);
    // The open file replaced by the one at the path, opened for appending;
    // false, with the open file kept, when that cannot be opened.
    bool replaceByTheFileAtThePath();
    // A new watch on the path, for a file just opened; the first text after
    // it still states the path, for what happened before the watch began.
    void watchAfresh();
    void stopWatching();
    // What may have happened to the path or the descriptor since the last
    // text.
    TraceNews news();

    const char* path_ = nullptr;
    TraceHandle handle_ = kNoTraceFile;
    TraceIdentity identity_;
    TracePlace* place_ = nullptr;
    TraceWatch watch_ = kNoTraceWatch;
    TraceNews carried_ = TraceNews::None; // seen by a joined write, for the next append
    bool statNext_ = false;               // the watch began after the file was opened
    bool retrying_ = false;               // another program held the file: opened at a later text
    bool switching_ = false;              // the file kept after a null path takes one more text
    bool following_ = false;              // the full path names another file: opened at the next
    bool writeFailing_ = false;           // reported once for a run of failures
    bool openFailing_ = false;            // the path cannot be opened again; reported once
};

} // namespace qve

#endif // QVEDEBUG_TRACE_FILE_H
