// SPDX-License-Identifier: MIT
// The trace file. Every call comes inside an operation, with the lock held.
#include "TraceFile.h"

#include "Rules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qve {

TraceFile::~TraceFile() {
    close();
    releaseTracePlace(place_);
}

void TraceFile::fixPlace(const char* path) {
    path_ = path;
    releaseTracePlace(place_);
    place_ = fixTracePlace(path);
}

void TraceFile::watchAfresh() {
    stopWatching();
    watch_ = watchTracePath(place_, path_);
    statNext_ = true;
}

void TraceFile::stopWatching() {
    releaseTraceWatch(watch_);
    watch_ = kNoTraceWatch;
}

TraceNews TraceFile::news() {
    TraceNews carried = carried_;
    carried_ = TraceNews::None;
    // While the path cannot be opened its folders may be made again, which
    // the watch on the ones that went does not see.
    if (watch_ == kNoTraceWatch || statNext_ || openFailing_) {
        statNext_ = false;
        return std::max(carried, TraceNews::PathMayHaveMoved);
    }
    TraceNews found = traceWatchNews(watch_, path_);
    if (found == TraceNews::WatchLost) {
        // A host took the watch's number: a new watch, and this text
        // doubts everything.
        watchAfresh();
        statNext_ = false;
        found = TraceNews::FileMayBeLost;
    }
    return std::max(carried, found);
}

bool TraceFile::open(bool append) {
    handle_ = openTraceFile(place_, path_, append, identity_);
    if (handle_ != kNoTraceFile) {
        retrying_ = false;
        watchAfresh();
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
    return open(false);
}

bool TraceFile::setPath(const char* path, bool afterNullPath) {
    const bool samePath =
        !afterNullPath && path_ != nullptr && std::strncmp(path, path_, kPathCompareLength) == 0;
    if (!isOpen() || (!afterNullPath && !samePath)) {
        return create(path); // which closes the file open
    }
    if (!samePath) {
        fixPlace(path);
        switching_ = true;
    } else if (std::strcmp(path, path_) != 0) {
        fixPlace(path);
        following_ = true;
    } else {
        path_ = path; // the same text, perhaps in the caller's new string
    }
    return true;
}

TraceFaults TraceFile::append(const char* text, size_t length) {
    TraceFaults faults;
    if (handle_ == kNoTraceFile) {
        // Another program held the file: tried again, reported already.
        if (!retrying_ || !open(true)) {
            return faults;
        }
    } else if (following_) {
        // Tried at each text until it opens; the open file takes the texts
        // meanwhile.
        following_ = !replaceByTheFileAtThePath();
        faults.cantOpen = following_ && !openFailing_;
        openFailing_ = following_;
    } else if (TraceNews found = switching_ ? TraceNews::None : news();
               found == TraceNews::FileMayBeLost && !traceFileStillOpen(handle_, identity_)) {
        // The host closed the descriptor, or put its own file under its
        // number: neither written nor closed; the file at the path takes
        // the text.
        handle_ = kNoTraceFile;
        if (!open(true)) {
            faults.cantOpen = true;
            return faults;
        }
    } else if (found != TraceNews::None && traceFileMoved(place_, path_, identity_)) {
        // Where the path cannot be opened, nothing is lost: the open file
        // takes the text where it is now.
        bool reopened = replaceByTheFileAtThePath();
        faults.cantOpen = !reopened && !openFailing_;
        openFailing_ = !reopened;
    } else if (found != TraceNews::None) {
        openFailing_ = false; // the path names the open file again: a run of failures ended
    }
    TraceWrite result = writeTraceFile(handle_, identity_, text, length);
    if (result == TraceWrite::Lost) {
        // The host closed the descriptor: the file at the path takes it.
        handle_ = kNoTraceFile;
        if (!open(true)) {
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
        faults.cantOpen = !open(true);
    }
    if (result == TraceWrite::FailedFragmentStays) {
        faults.write = TraceFaults::Write::FragmentStays;
    } else if (!written && !writeFailing_) {
        faults.write = TraceFaults::Write::Failed;
    }
    writeFailing_ = !written;
    return faults;
}

TraceFile::Joined TraceFile::appendJoined(const char* text, size_t length, JoinedTexts& texts) {
    if (handle_ == kNoTraceFile || switching_ || following_ || writeFailing_ || openFailing_) {
        return Joined::NotWritten;
    }
    if (TraceNews found = news(); found != TraceNews::None) {
        carried_ = found; // for append, which each of the texts then goes through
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
    following_ = false;
}

bool TraceFile::replaceByTheFileAtThePath() {
    TraceIdentity found;
    TraceHandle file = openTraceFile(place_, path_, true, found);
    if (file == kNoTraceFile) {
        return false;
    }
    closeTrace(handle_, identity_);
    handle_ = file;
    identity_ = found;
    watchAfresh();
    return true;
}

void TraceFile::reopenAfterFork() {
    // The watch and its ring are shared with the parent, which would get
    // this process's events or take its own: this process makes its own
    // (replacing the file makes one too), and lets go of the parent's.
    if (handle_ != kNoTraceFile && !switching_) {
        if (!replaceByTheFileAtThePath()) {
            watchAfresh();
        }
    } else {
        stopWatching();
    }
}

} // namespace qve
