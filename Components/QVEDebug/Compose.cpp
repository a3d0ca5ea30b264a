// SPDX-License-Identifier: MIT
// Message composition: filter, location line, name column, indentation,
// the formatted text.
#include "Format.h"
#include "Layout.h"
#include "QVEDebugImpl.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace qve {

// One formatting pass into a stack buffer behind the lead, which moves to the
// heap only for a long text. A format that the library's own formatter does
// not handle goes to the C library, which measures and formats again when
// the text does not fit. A null format or a formatter error gives nothing.
bool composeV(Text& text, size_t& length, const char* lead, size_t leadLength, size_t spaces,
              const char* format, va_list args, int callerErrno) {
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

void QVEDebugImpl::printV(QVEDebugSite* site, uint32_t level, const char* format, va_list args) {
    printShown(site, level, format, args);
    // Here, with nothing of the library's held any more (not inside a
    // callback's or a dump's print), a cancellation that came while the text
    // was written is acted on; the text is whole by then.
    if (!lock.heldByThisThread()) {
        cancellationPoint();
    }
}

// The text is composed before the lock is taken, so that threads format at
// once and only the delivery is serialised.
void QVEDebugImpl::printShown(QVEDebugSite* site, uint32_t level, const char* format,
                              va_list args) {
    KeptErrors kept;
    site = orAnonymous(site);
    // A site met before needs no lock: its entry is complete and never
    // changes. A new one is resolved under the lock, the setup file read
    // first.
    SourceEntry source;
    if (const SourceEntry* cached =
            sources.at(std::atomic_ref(site->index).load(std::memory_order_acquire))) {
        source = *cached;
    } else {
        Operation operation(*this, Operation::Errors::KeptByCaller);
        if (operation.dropped()) {
            return;
        }
        ensureSetupLoaded();
        SourceEntry spill;
        source = resolveSite(site, spill);
    }
    // Levels past the table are never shown.
    if (!levelShown(source.mask, level)) {
        return;
    }
    if (format == nullptr) {
        format = "";
    }

    // Below level 8 the name column and indentation go in front of the
    // caller's text as they are, never through the formatter, so a '%' in a
    // file name stays. The indentation is read once, as the text is made.
    char column[kColumnWidth + 1]; // written only below level 8
    size_t columnLength = 0;
    size_t indentWidth = 0;
    if (level < kFirstBareLevel) {
        layoutNameColumn(column, level,
                         site->omitName != 0 ? nullptr : source.path + source.baseNameOffset);
        columnLength = kColumnWidth;
        indentWidth =
            2 * static_cast<size_t>(std::atomic_ref(indentLevel).load(std::memory_order_relaxed));
    }
    Text text;
    size_t length = 0;
    bool composed =
        composeV(text, length, column, columnLength, indentWidth, format, args, kept.callerErrno());

    const bool locationLine = site->omitName == 0 && locationLineShown(source.mask, level);
    // While the holder writes to the trace file, a text alone joins it
    // there rather than waiting for the lock; so does one that loses a free
    // lock to another thread, rather than queueing for the lock behind it.
    bool lockTaken = false;
    if (composed && !locationLine && queue->mayServe()) {
        if (queue->offer(text.data(), length, lock) ||
            (!(lockTaken = lock.lockIfFree()) && queue->offer(text.data(), length, lock))) {
            return;
        }
    }
    // The threads whose texts this one wrote are woken after the lock is
    // let go, so that no wake-up lengthens the time it is held.
    struct WakeAfter {
        TextQueue& queue;
        uint64_t asleep = 0;
        ~WakeAfter() { queue.wake(asleep); }
    } wakes{*queue};
    Operation operation(*this, Operation::Errors::KeptByCaller,
                        lockTaken ? Operation::Lock::TakenAlready : Operation::Lock::ToTake);
    if (operation.dropped()) {
        return;
    }
    if (locationLine) {
        emit("%s(%d): \n", site->file != nullptr ? site->file : "", site->line);
    }
    if (composed) {
        if (!locationLine && joinsQueuedTexts()) {
            wakes.asleep = deliverWithQueuedTexts(text.data(), length);
        } else {
            deliver(text.data(), length);
        }
    }
}

} // namespace qve
