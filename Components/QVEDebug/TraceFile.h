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

    // Open, or to be opened at the next text (another program held it).
    bool wanted() const { return handle_ != kNoTraceFile || retrying_; }
    bool isOpen() const { return handle_ != kNoTraceFile; }

    // Creates the file at `path` empty, from the folder current now. False
    // when it cannot be opened; where another program holds it, the open is
    // tried again at each later text, for appending.
    bool create(const char* path);
    // The open file, kept when `path` is set after a null path, takes one
    // more text and is then replaced by the file at `path`, which is opened
    // for appending.
    void switchAfterNextText(const char* path);
    // The open file, kept for a path that reads the same as the set one only
    // as far as the paths are compared, gives way before the next text to
    // the file that `path` names in full, opened for appending.
    void followBeforeNextText(const char* path);
    // Appends one whole text to the file that `path` names now: a file that
    // was deleted, renamed or replaced is opened again there, and one whose
    // descriptor the host closed too. Where the path cannot be opened, the
    // text goes to the file that is open, wherever it is now.
    TraceFaults append(const char* path, const char* text, size_t length);
    // Several whole texts, joined, in one write, while nothing is amiss.
    // Otherwise the first `texts.kept` of them are in the file whole, and
    // nothing of the others that could be read as a text (a part written is
    // blanked), with nothing to report: each of those then goes through
    // append, which reports as for any text.
    enum class Joined : uint8_t { Written, NotWritten, FragmentStays };
    Joined appendJoined(const char* path, const char* text, size_t length, JoinedTexts& texts);
    void close();
    // In a child after fork: the file opened again, so that the child's
    // file position is its own.
    void reopenAfterFork(const char* path);

  private:
    void fixPlace(const char* path);
    // Opens the file at `path`; on failure, whether to try again later.
    bool open(const char* path, bool append);
    // The open file replaced by the one at `path`, opened for appending;
    // false, with the open file kept, when that cannot be opened.
    bool replaceByTheFileAt(const char* path);
    // A new watch on the path, for a file just opened; the first text after
    // it still states the path, for what happened before the watch began.
    void watchAfresh(const char* path);
    void stopWatching();
    // What may have happened to the path or the descriptor since the last
    // text.
    TraceNews news(const char* path);

    TraceHandle handle_ = kNoTraceFile;
    TraceIdentity identity_;
    TracePlace* place_ = nullptr;
    TraceWatch watch_ = kNoTraceWatch;
    TraceNews carried_ = TraceNews::None; // seen by a joined write, for the next append
    bool statNext_ = false;               // the watch began after the file was opened
    bool retrying_ = false;               // another program held the file: opened at a later text
    bool switching_ = false;              // see switchAfterNextText
    bool following_ = false;              // see followBeforeNextText
    bool writeFailing_ = false;           // reported once for a run of failures
    bool openFailing_ = false;            // the path cannot be opened again; reported once
};

} // namespace qve

#endif // QVEDEBUG_TRACE_FILE_H
