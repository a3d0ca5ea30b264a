// SPDX-License-Identifier: MIT
// print's work after the filter: the site's entry, the location line, the
// name column and indentation, the composed text, then its delivery.
#include "Composer.h"
#include "Layout.h"
#include "QVEDebugImpl.h"

#include <atomic>

namespace qve {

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
        deliverLocationLine(*site);
    }
    if (composed) {
        if (!locationLine && joinsQueuedTexts()) {
            JoinedSink sink{*this};
            wakes.asleep = queue->serve(text.data(), length, sink, lock);
        } else {
            deliver(text.data(), length);
        }
    }
}

void QVEDebugImpl::deliverLocationLine(const QVEDebugSite& site) {
    Text line;
    size_t length = 0;
    if (compose(line, length, "%s(%d): \n", site.file != nullptr ? site.file : "", site.line)) {
        deliver(line.data(), length);
    }
}

} // namespace qve
