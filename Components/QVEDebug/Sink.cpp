// SPDX-License-Identifier: MIT
// Output settings, indentation and the trace sink: every text the library
// produces ends in deliver().
#include "Format.h"
#include "Platform.h"
#include "QVEDebugImpl.h"
#include "TextBuffer.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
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
    if (path != nullptr) {
        bool samePath =
            tracePath != nullptr && std::strncmp(path, tracePath, kPathCompareLength) == 0;
        if (tracePath != nullptr && !samePath) {
            traceFile.close();
        }
        // The same path with its file kept keeps where it leads; any other
        // leads from the folder current now.
        if (!traceFile.isOpen()) {
            traceFile.create(path);
        } else if (!samePath) {
            traceFile.switchAfterNextText(path);
        }
        if (!traceFile.isOpen()) {
            // The report goes out with the settings of before the call, but
            // the new ones are in place whatever the callback does (throws).
            struct Settle {
                QVEDebugImpl& impl;
                bool toConsole;
                const char* path;
                ~Settle() {
                    impl.toConsole = toConsole;
                    impl.tracePath = path;
                    impl.noteDestinations();
                }
            } settle{*this, newToConsole, path};
            emit("can't open trace file: %s\n", path);
            return;
        }
    }
    toConsole = newToConsole;
    tracePath = path;
    noteDestinations();
}

void QVEDebugImpl::noteDestinations() {
    queue->noteServingLikely(tracePath != nullptr && outputCallback == nullptr);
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

// One formatting pass into a stack buffer behind the lead, which moves to the
// heap only for a long text. A format that the library's own formatter does
// not handle goes to the C library, which measures and formats again when
// the text does not fit. A null format or a formatter error gives nothing.
bool QVEDebugImpl::composeV(Text& text, size_t& length, const char* lead, size_t leadLength,
                            size_t spaces, const char* format, va_list args, int callerErrno) {
    if (format == nullptr) {
        return false;
    }
    length = leadLength + spaces;
    text.grow(length + 1); // allocates for a lead past the stack part only
    if (length > 0) {
        std::memcpy(text.data(), lead, leadLength);
        std::memset(text.data() + leadLength, ' ', spaces);
    }
    // Text without a conversion, the most common message after "%s", is
    // copied as it stands: finding its end is cheaper than finding its plan.
    if (const char* end = percentOrEnd(format); *end == '\0') {
        const auto n = static_cast<size_t>(end - format);
        if (n > static_cast<size_t>(INT_MAX)) {
            return false; // as vsnprintf fails
        }
        text.grow(length + n + 1, length); // allocates for a long text only
        std::memcpy(text.data() + length, format, n + 1);
        length += n;
        return true;
    }
    PlanFor plan(format);
    bool mayHoldNul = true;
    if (plan.get() != nullptr) {
        if (!formatV(text, length, *plan.get(), args)) {
            return false;
        }
        mayHoldNul = plan.get()->mayWriteNul;
    } else {
        size_t before = length;
        // The first pass reads a copy, so that `args` is still unread for
        // the second one and nothing is left open if the allocation throws.
        va_list probe;
        va_copy(probe, args);
        errno = callerErrno; // glibc's %m names the caller's error
        int n = std::vsnprintf(text.data() + before, text.capacity() - before, format, probe);
        va_end(probe);
        if (n < 0) {
            return false;
        }
        length = before + static_cast<size_t>(n);
        if (length >= text.capacity()) {
            text.grow(length + 1, before); // allocates; bad_alloc passes out
            std::vsnprintf(text.data() + before, static_cast<size_t>(n) + 1, format, args);
        }
    }
    text.data()[length] = '\0';
    // Delivered as a string: a NUL that a conversion made (%c of 0) ends it,
    // on every destination alike.
    if (mayHoldNul) {
        length = std::strlen(text.data());
    }
    return true;
}

void QVEDebugImpl::deliver(const char* text, size_t length) {
    if (toConsole) {
        writeToConsole(text, length);
    }
    if (tracePath == nullptr) {
        return;
    }
    if (outputCallback != nullptr) {
        // A callback that traces is called again for that text, but not
        // without end: runaway recursion would overflow the stack.
        if (lock.held.callbacks < kMaxCallbackDepth) {
            Nesting nested(lock.held.callbacks);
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
    TraceFaults faults = traceFile.append(tracePath, text, length);
    // The reports reach only the console.
    Nesting reporting(reportingTraceFault);
    if (faults.write == TraceFaults::Write::FragmentStays) {
        emit("can't write trace file: %s (part of a text stays)\n", tracePath);
    } else if (faults.write == TraceFaults::Write::Failed) {
        emit("can't write trace file: %s\n", tracePath);
    }
    if (faults.cantOpen) {
        emit("can't open trace file: %s\n", tracePath);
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
            for (uint64_t rest = taken; rest != 0; rest &= rest - 1) {
                bytes += queue->length(static_cast<uint32_t>(std::countr_zero(rest)));
            }
            deliverJoined(round == 0 ? text : nullptr, length, taken);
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
// with the reports of any failed text.
void QVEDebugImpl::deliverJoined(const char* ownText, size_t ownLength, uint64_t slots) {
    struct Piece {
        const char* text;
        size_t length;
    };
    Piece pieces[TextQueue::kSlots + 1];
    size_t count = 0;
    if (ownText != nullptr) {
        pieces[count++] = {ownText, ownLength};
    }
    for (uint64_t rest = slots; rest != 0; rest &= rest - 1) {
        auto slot = static_cast<uint32_t>(std::countr_zero(rest));
        pieces[count++] = {queue->text(slot), queue->length(slot)};
    }
    if (count == 1) {
        deliver(pieces[0].text, pieces[0].length);
        return;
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
            TraceFile::Joined result = traceFile.appendJoined(tracePath, joined, used, texts);
            if (result == TraceFile::Joined::FragmentStays) {
                Nesting reporting(reportingTraceFault);
                emit("can't write trace file: %s (part of a text stays)\n", tracePath);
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
}

} // namespace qve
