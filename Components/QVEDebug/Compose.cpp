// SPDX-License-Identifier: MIT
// Message composition: filter, location line, name column, indentation.
#include "Layout.h"
#include "QVEDebugImpl.h"

#include <atomic>
#include <cstring>

namespace qve {

// The text is composed before the lock is taken, so that threads format at
// once and only the delivery is serialised.
void QVEDebugImpl::printV(QVEDebugSite* site, uint32_t level, const char* format, va_list args) {
    KeptErrors kept;
    site = orAnonymous(site);
    // A site met before needs no lock: its entry is complete and never
    // changes. A new one is resolved under the lock, the setup file read
    // first.
    SourceEntry source;
    if (const SourceEntry* cached =
            sourceAt(std::atomic_ref(site->index).load(std::memory_order_acquire))) {
        source = *cached;
    } else {
        Operation operation(*this, false);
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

    Operation operation(*this, false);
    if (operation.dropped()) {
        return;
    }
    if (site->omitName == 0 && locationLineShown(source.mask, level)) {
        emit("%s(%d): \n", site->file != nullptr ? site->file : "", site->line);
    }
    if (composed) {
        deliver(text.data(), length);
    }
}

} // namespace qve
