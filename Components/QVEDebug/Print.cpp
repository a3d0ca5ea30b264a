// Message composition: filter, location line, name column, indentation.
#include "Layout.h"
#include "QVEDebugImpl.h"
#include "TextBuffer.h"

#include <cstring>

void QVEDebugImpl::print(QVEDebugSite* site, uint32_t level, const char* format, ...) {
    site = orAnonymous(site);
    SourceEntry spill;
    const SourceEntry& source = resolveSite(site, spill);
    // Levels past the table are never shown.
    if (level > qve::kMaxLevel || (level >= 3 && (levelBits[level] & source.mask) == 0)) {
        return;
    }
    if (level >= 1 && level <= 3 && site->omitName == 0 && (source.mask & 0x00100000) != 0) {
        emit("%s(%d): \n", site->file != nullptr ? site->file : "", site->line);
    }
    if (format == nullptr) {
        format = "";
    }

    // The column and indentation become literal parts of the caller's
    // format, so a '%' in a file name is doubled to stay literal.
    char column[qve::kColumnWidth + 1] = "";
    size_t indentWidth = 0;
    if (level < 8) {
        qve::layoutNameColumn(column, level,
                              site->omitName != 0 ? nullptr : source.path + source.baseNameOffset);
        indentWidth = 2 * static_cast<size_t>(indentLevel);
    }
    size_t columnLength = std::strlen(column);
    size_t formatLength = std::strlen(format);
    qve::TextBuffer<1024> composed;
    composed.grow(2 * columnLength + indentWidth + formatLength + 1);
    char* end = qve::appendLiteral(composed.data(), column, columnLength);
    std::memset(end, ' ', indentWidth);
    end += indentWidth;
    std::memcpy(end, format, formatLength + 1);

    // The composed format is the caller's checked one behind literal text.
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    emitV(composed.data(), args);
#pragma GCC diagnostic pop
    va_end(args);
}
