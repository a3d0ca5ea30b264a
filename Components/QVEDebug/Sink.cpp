// SPDX-License-Identifier: MIT
// Output settings, indentation and the trace sink: every text the library
// produces ends in deliver().
#include "Composer.h"
#include "Platform.h"
#include "QVEDebugImpl.h"
#include "TextBuffer.h"

#include <atomic>
#include <cerrno>

namespace qve {

void QVEDebugImpl::setTraceFile(bool newToConsole, const char* path) {
    Operation operation(*this);
    if (!operation.dropped()) {
        applyTraceFile(newToConsole, path);
    }
}

void QVEDebugImpl::applyTraceFile(bool newToConsole, const char* path) {
    NoCancellation noCancellation;
    if (path != nullptr && !traceFile.setPath(path, !tracing)) {
        // The report goes out with the settings of before the call, but
        // the new ones are in place whatever the callback does (throws).
        struct Settle {
            QVEDebugImpl& impl;
            bool toConsole;
            ~Settle() {
                impl.toConsole = toConsole;
                impl.tracing = true;
                impl.noteDestinations();
            }
        } settle{*this, newToConsole};
        emit("can't open trace file: %s\n", path);
        return;
    }
    toConsole = newToConsole;
    tracing = path != nullptr;
    noteDestinations();
}

void QVEDebugImpl::recoverFromEndedHolder() {
    callbackDepth = 0;
    dumpDepth = 0;
    reportingTraceFault = 0;
    if (!endedHolderReported) {
        endedHolderReported = true;
        emit("a thread ended inside the trace library; its text may be cut\n");
    }
}

void QVEDebugImpl::noteDestinations() {
    queue->noteServingLikely(tracing && outputCallback == nullptr);
    lock.expectShortHolds(tracing && outputCallback != nullptr);
}

void QVEDebugImpl::setOutputCallback(QVEOutputCallback callback) {
    Operation operation(*this);
    if (!operation.dropped()) {
        outputCallback = callback;
        noteDestinations();
    }
}

// Changed under the lock, read without it as each text is composed.
void QVEDebugImpl::indent() {
    Operation operation(*this);
    if (!operation.dropped()) {
        std::atomic_ref(indentLevel).store(indentLevel + 1, std::memory_order_relaxed);
    }
}

void QVEDebugImpl::unindent() {
    Operation operation(*this);
    if (!operation.dropped() && indentLevel > 0) {
        std::atomic_ref(indentLevel).store(indentLevel - 1, std::memory_order_relaxed);
    }
}

void QVEDebugImpl::emit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emitV(format, args);
    va_end(args);
}

void QVEDebugImpl::emitV(const char* format, va_list args) {
    Text text;
    size_t length = 0;
    // The library's own reports, none of which formats errno.
    if (composeV(text, length, "", 0, 0, format, args, errno)) {
        deliver(text.data(), length);
    }
}

void QVEDebugImpl::deliver(const char* text, size_t length) {
    if (toConsole) {
        writeToConsole(text, length);
    }
    if (!tracing) {
        return;
    }
    if (outputCallback != nullptr) {
        // A callback that traces is called again for that text, but not
        // without end: runaway recursion would overflow the stack.
        if (callbackDepth < kMaxCallbackDepth) {
            Nesting nested(callbackDepth);
            outputCallback("%s", text);
        }
        return;
    }
    if (traceFile.wanted() && !reportingTraceFault) {
        appendToTraceFile(text, length);
    }
}

void QVEDebugImpl::writeToConsole(const char* text, size_t length) {
    // Found once: a descriptor 1 that the client opens later is its own file.
    if (console == Console::Unknown) {
        console = hasStandardOutput() ? Console::Present : Console::Absent;
    }
    if (console == Console::Present) {
        NoCancellation noCancellation;
        writeStandardOutput(text, length);
    }
}

void QVEDebugImpl::appendToTraceFile(const char* text, size_t length) {
    NoCancellation noCancellation;
    reportTraceFaults(traceFile.append(text, length));
}

void QVEDebugImpl::reportTraceFaults(const TraceFaults& faults) {
    // The reports reach only the console.
    Nesting reporting(reportingTraceFault);
    if (faults.write == TraceFaults::Write::FragmentStays) {
        emit("can't write trace file: %s (part of a text stays)\n", traceFile.path());
    } else if (faults.write == TraceFaults::Write::Failed) {
        emit("can't write trace file: %s\n", traceFile.path());
    }
    if (faults.cantOpen) {
        emit("can't open trace file: %s\n", traceFile.path());
    }
}

void QVEDebugImpl::deliverJoined(const char* bytes, size_t length, JoinedTexts& texts,
                                 const TextQueue::Piece* pieces) {
    NoCancellation noCancellation;
    if (toConsole) {
        writeToConsole(bytes, length);
    }
    TraceFile::Joined result = traceFile.appendJoined(bytes, length, texts);
    if (result == TraceFile::Joined::FragmentStays) {
        reportTraceFaults({TraceFaults::Write::FragmentStays});
    }
    // Where the joined write did not land whole, each text it left out goes
    // alone, with the reports of any that fails.
    for (size_t i = texts.kept; result != TraceFile::Joined::Written && i < texts.count; ++i) {
        appendToTraceFile(pieces[i].text, pieces[i].length);
    }
}

} // namespace qve
