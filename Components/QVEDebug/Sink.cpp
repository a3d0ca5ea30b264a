// SPDX-License-Identifier: MIT
// Output settings, indentation and the trace sink: every text the library
// produces ends in deliver().
#include "Composer.h"
#include "Platform.h"
#include "QVEDebugImpl.h"
#include "TextBuffer.h"

#include <atomic>
#include <cerrno>
#include <cstring>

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

uint64_t QVEDebugImpl::deliverWithQueuedTexts(const char* text, size_t length) {
    // Each round takes the texts offered while the last one was written;
    // the rounds are few and bounded in bytes, so that the holder's own call
    // ends soon and a thread that waits for the lock (the teardown at exit)
    // does not wait long.
    constexpr int kRounds = 8;
    constexpr size_t kBytes = 65536;
    queue->startServing();
    uint64_t asleep = 0;
    size_t bytes = 0;
    bool serving = true;
    for (int round = 0;; ++round) {
        uint64_t taken = queue->take();
        if (round == 0 || taken != 0) {
            bytes += deliverJoined(round == 0 ? text : nullptr, length, taken);
            asleep |= queue->finish(taken); // the slots are no longer this thread's
        }
        if (!serving) {
            return asleep;
        }
        if (taken == 0 || round + 1 == kRounds || bytes >= kBytes || lock.ending()) {
            // Texts offered before serving stopped are still this thread's.
            serving = false;
            if (!queue->stopServing()) {
                return asleep;
            }
        }
    }
}

// `ownText` (if any) and the texts of `slots`, each whole, joined into as
// few writes to each destination as the joining room allows. Where a joined
// write to the trace file fails, each of its texts is written there alone,
// with the reports of any failed text. Returns the bytes of the slots' texts.
size_t QVEDebugImpl::deliverJoined(const char* ownText, size_t ownLength, uint64_t slots) {
    struct Piece {
        const char* text;
        size_t length;
    };
    Piece pieces[TextQueue::kSlots + 1];
    size_t count = 0;
    if (ownText != nullptr) {
        pieces[count++] = {ownText, ownLength};
    }
    size_t others = 0;
    TextQueue::forEachSlot(slots, [&](uint32_t slot) {
        pieces[count++] = {queue->text(slot), queue->length(slot)};
        others += queue->length(slot);
    });
    if (count == 1) {
        deliver(pieces[0].text, pieces[0].length);
        return others;
    }
    NoCancellation noCancellation;
    char* joined = queue->joined();
    size_t ends[TextQueue::kSlots + 1]; // of each piece of the run, in `joined`
    size_t first = 0;                   // the first piece of the joined run
    size_t used = 0;
    auto deliverRun = [&](size_t end) {
        if (end - first == 1) {
            deliver(pieces[first].text, pieces[first].length);
        } else if (end > first) {
            if (toConsole) {
                writeToConsole(joined, used);
            }
            JoinedTexts texts{ends, end - first};
            TraceFile::Joined result = traceFile.appendJoined(joined, used, texts);
            if (result == TraceFile::Joined::FragmentStays) {
                reportTraceFaults({TraceFaults::Write::FragmentStays});
            }
            for (size_t i = first + texts.kept; result != TraceFile::Joined::Written && i < end;
                 ++i) {
                appendToTraceFile(pieces[i].text, pieces[i].length);
            }
        }
        first = end;
        used = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        if (pieces[i].length > TextQueue::kJoinedSize - used) {
            deliverRun(i);
        }
        if (pieces[i].length > TextQueue::kJoinedSize) {
            deliverRun(i + 1); // alone
            continue;
        }
        std::memcpy(joined + used, pieces[i].text, pieces[i].length);
        used += pieces[i].length;
        ends[i - first] = used;
    }
    deliverRun(count);
    return others;
}

} // namespace qve
