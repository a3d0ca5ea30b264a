// SPDX-License-Identifier: MIT
#include "Composer.h"
#include "CLibrary.h"
#include "Format.h"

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

bool compose(Text& text, size_t& length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool composed = composeV(text, length, "", 0, 0, format, args, errno);
    va_end(args);
    return composed;
}

} // namespace qve
