// SPDX-License-Identifier: MIT
// What a delivered text is made of, for the destinations that have fields
// of their own for its parts (the journal, spdlog): pure logic, tested on
// its own.
#ifndef QVEDEBUG_FORWARD_TEXT_PARTS_H
#define QVEDEBUG_FORWARD_TEXT_PARTS_H

#include "Layout.h"
#include "Rules.h"

#include <cstring>
#include <string_view>

namespace qveforward {

struct TextParts {
    qve::Severity severity;
    // The module the name column names (a cut one without its "..."); empty
    // where the text has no column or an anonymous site's.
    std::string_view module;
    // The text behind the column (indentation kept), without its line end.
    std::string_view message;
    // A location line's path and line number; empty for any other text.
    std::string_view codeFile;
    std::string_view codeLine;
};

// A text below level 8 begins with its 32-character name column: severity
// prefix, name, ": " and spaces, or 27 characters and "...: ". A text of a
// higher level that happens to begin the same way reads as one.
//   "* ERROR! * net:                  no route\n" -> error, "net", "no route"
//   "src/net.cpp(42): \n" -> debug, "", "src/net.cpp(42): ", "src/net.cpp", "42"
inline TextParts partsOf(const char* text) {
    TextParts parts{qve::severityOf(text), {}, text, {}, {}};
    std::string_view& message = parts.message;
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    if (parts.severity == qve::Severity::Debug) { // "path(line): "
        size_t open = message.rfind('(');
        parts.codeFile = message.substr(0, open);
        parts.codeLine = message.substr(open + 1, message.size() - 3 - (open + 1));
        return parts;
    }
    constexpr size_t width = qve::kColumnWidth;
    if (message.size() < width) {
        return parts;
    }
    size_t prefix = 0;
    for (uint32_t level = 1; level <= 3; ++level) {
        if (qve::startsWith(text, qve::levelPrefix(level))) {
            prefix = std::strlen(qve::levelPrefix(level));
        }
    }
    std::string_view column = message.substr(0, width);
    size_t end = column.find(": ", prefix);
    if (column.substr(width - 5) == "...: ") {
        end = width - 5;
    } else if (end == std::string_view::npos ||
               column.find_first_not_of(' ', end + 2) != std::string_view::npos) {
        return parts;
    }
    parts.module = column.substr(prefix, end - prefix);
    message.remove_prefix(width);
    return parts;
}

} // namespace qveforward

#endif
