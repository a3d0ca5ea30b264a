// SPDX-License-Identifier: MIT
// The trace file. Every call comes inside an operation, with the lock held.
#include "TraceFile.h"

#include <cerrno>

namespace qve {

void TraceFile::fixPlace(const char* path) {
    releaseTracePlace(place_);
    place_ = fixTracePlace(path);
}

void TraceFile::watchAfresh(const char* path) {
    stopWatching();
    watch_ = watchTracePath(place_, path, watchIdentity_);
    statNext_ = true;
}

void TraceFile::stopWatching() {
    releaseTraceWatch(watch_, watchIdentity_);
    watch_ = kNoTraceWatch;
}

bool TraceFile::mayHaveMoved(const char* path) {
    // While the path cannot be opened its folders may be made again, which
    // the watch on the ones that went does not see.
    if (watch_ == kNoTraceWatch || statNext_ || openFailing_) {
        statNext_ = false;
        return true;
    }
    return tracePathMayHaveMoved(watch_, path);
}

bool TraceFile::open(const char* path, bool append) {
    handle_ = openTraceFile(place_, path, append, identity_);
    if (handle_ != kNoTraceFile) {
        retrying_ = false;
        watchAfresh(path);
        return true;
    }
    // Tried again for appending: by then the package's other processes may
    // have written the file, which only this call may empty.
    retrying_ = errno == EBUSY;
    return false;
}

bool TraceFile::create(const char* path) {
    close();
    fixPlace(path);
    writeFailing_ = false;
    openFailing_ = false;
    return open(path, false);
}

void TraceFile::switchAfterNextText(const char* path) {
    fixPlace(path);
    switching_ = true;
}

TraceFaults TraceFile::append(const char* path, const char* text, size_t length) {
    TraceFaults faults;
    if (handle_ == kNoTraceFile) {
        // Another program held the file: tried again, reported already.
        if (!retrying_ || !open(path, true)) {
            return faults;
        }
    } else if (!switching_ && mayHaveMoved(path) && traceFileMoved(place_, path, identity_)) {
        // Where the path cannot be opened, nothing is lost: the open file
        // takes the text where it is now.
        bool reopened = replaceByTheFileAt(path);
        faults.cantOpen = !reopened && !openFailing_;
        openFailing_ = !reopened;
    }
    TraceWrite result = writeTraceFile(handle_, identity_, text, length);
    if (result == TraceWrite::Lost) {
        // The host closed the descriptor: the file at the path takes it.
        handle_ = kNoTraceFile;
        if (!open(path, true)) {
            faults.cantOpen = true;
            return faults;
        }
        result = writeTraceFile(handle_, identity_, text, length);
    }
    bool written = result == TraceWrite::Written;
    if (switching_) {
        switching_ = false;
        written = closeTrace(handle_, identity_) && written;
        handle_ = kNoTraceFile;
        faults.cantOpen = !open(path, true);
    }
    if (result == TraceWrite::FailedFragmentStays) {
        faults.write = TraceFaults::Write::FragmentStays;
    } else if (!written && !writeFailing_) {
        faults.write = TraceFaults::Write::Failed;
    }
    writeFailing_ = !written;
    return faults;
}

TraceFile::Joined TraceFile::appendJoined(const char* path, const char* text, size_t length,
                                          JoinedTexts& texts) {
    if (handle_ == kNoTraceFile || switching_ || writeFailing_ || openFailing_) {
        return Joined::NotWritten;
    }
    if (mayHaveMoved(path) && traceFileMoved(place_, path, identity_)) {
        statNext_ = true; // append follows the path, which the watch no longer tells
        return Joined::NotWritten;
    }
    switch (writeTraceFile(handle_, identity_, text, length, &texts)) {
    case TraceWrite::Written:
        return Joined::Written;
    case TraceWrite::FailedFragmentStays:
        return Joined::FragmentStays;
    default:
        return Joined::NotWritten; // blanked, or the descriptor lost
    }
}

void TraceFile::close() {
    stopWatching();
    if (handle_ != kNoTraceFile) {
        closeTrace(handle_, identity_);
        handle_ = kNoTraceFile;
    }
    retrying_ = false;
    switching_ = false;
}

bool TraceFile::replaceByTheFileAt(const char* path) {
    TraceIdentity found;
    TraceHandle file = openTraceFile(place_, path, true, found);
    if (file == kNoTraceFile) {
        return false;
    }
    closeTrace(handle_, identity_);
    handle_ = file;
    identity_ = found;
    watchAfresh(path);
    return true;
}

void TraceFile::reopenAfterFork(const char* path) {
    if (handle_ != kNoTraceFile && !switching_) {
        // The watch is shared with the parent, which would get this
        // process's events or take its own: this process makes its own
        // (replacing the file makes one too).
        if (!replaceByTheFileAt(path)) {
            watchAfresh(path);
        }
    }
}

} // namespace qve
