// Message composition: filter, location line, name column, indentation.
#include "Layout.h"
#include "QVEDebugImpl.h"

#include <cstring>

void QVEDebugImpl::printV(QVEDebugSite* site, uint32_t level, const char* format, va_list args) {
    Operation operation(*this);
    if (operation.dropped()) {
        return;
    }
    site = orAnonymous(site);
    ensureSetupLoaded();
    SourceEntry spill;
    const SourceEntry& source = resolveSite(site, spill);
    // Levels past the table are never shown.
    if (!qve::levelShown(source.mask, level)) {
        return;
    }
    if (level >= 1 && level <= 3 && site->omitName == 0 && (source.mask & qve::kLocationBit) != 0) {
        emit("%s(%d): \n", site->file != nullptr ? site->file : "", site->line);
    }
    if (format == nullptr) {
        format = "";
    }

    // Below level 8 the name column and indentation go in front of the
    // caller's text as they are, never through the formatter, so a '%' in a
    // file name stays.
    char column[qve::kColumnWidth + 1] = "";
    size_t columnLength = 0;
    size_t indentWidth = 0;
    if (level < qve::kFirstBareLevel) {
        qve::layoutNameColumn(column, level,
                              site->omitName != 0 ? nullptr : source.path + source.baseNameOffset);
        columnLength = qve::kColumnWidth;
        indentWidth = 2 * static_cast<size_t>(indentLevel);
    }
    emitWithLeadV(column, columnLength, indentWidth, format, args);
}
