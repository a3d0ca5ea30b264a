// SPDX-License-Identifier: MIT
// Assertion reports.
#include "Layout.h"
#include "QVEDebugImpl.h"
#include "TextBuffer.h"

#include <cstring>

namespace qve {

// Builds one line from the level prefix, file name and expression, and emits it only if the
// source's mask allows. A dropped operation returns 0 before the setup or the site is looked at. A
// null expression prints as empty text.
int QVEDebugImpl::reportAssertion(QVEDebugSite* site, const char* expressionText) {
    Operation operation(*this);
    if (operation.dropped()) {
        return 0;
    }
    site = orAnonymous(site);
    ensureSetupLoaded();
    SourceEntry spill;
    const SourceEntry& source = resolveSite(site, spill);
    if (assertionPrinted(source.mask)) {
        const char* prefix = levelPrefix(1);
        static constexpr char kOpen[] = ": Assert (";
        static constexpr char kClose[] = ") Failed!\n";
        const char* expression = expressionText != nullptr ? expressionText : "";
        const char* baseName = source.path + source.baseNameOffset;
        size_t name = site->omitName != 0 ? 0 : nameLength(baseName);
        size_t expressionLength = std::strlen(expression);

        // Grown to fit, so a long expression is reported whole.
        Text line;
        size_t prefixLength = std::strlen(prefix);
        // Both sizeof terms count a terminator but only the closing one is copied: a name and an
        // expression of 5 characters each reserve 32 bytes past the prefix and fill 31.
        line.grow(prefixLength + name + sizeof kOpen + expressionLength + sizeof kClose);
        char* end = line.data();
        auto append = [&end](const char* text, size_t length) {
            std::memcpy(end, text, length);
            end += length;
        };
        append(prefix, prefixLength);
        append(baseName, name);
        append(kOpen, sizeof kOpen - 1);
        append(expression, expressionLength);
        append(kClose, sizeof kClose); // with its terminator
        emit("%s", line.data());
    }
    // The caller gets its result from the mask and the site even when nothing was printed.
    return assertionResult(source.mask, site->assertValue);
}

} // namespace qve
