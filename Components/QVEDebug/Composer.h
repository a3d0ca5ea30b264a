// SPDX-License-Identifier: MIT
// A text as the library delivers it: a lead (the name column), the
// indentation's spaces and the formatted format, in a buffer on the stack
// that moves to the heap only for a long text. Pure: it reads its
// arguments, the locale and the thread's cache of plans only.
#ifndef QVEDEBUG_COMPOSER_H
#define QVEDEBUG_COMPOSER_H

#include "QVEDebug.h"
#include "TextBuffer.h"

#include <cstdarg>
#include <cstddef>

namespace qve {

// Formats `format` with `args` into `text` behind `lead` and then `spaces`
// spaces, terminated; `length` excludes the terminator and ends at a NUL a
// conversion made (%c of 0), so that every destination gets the same
// string. False when there is nothing to deliver: a null format, or a
// format the C library fails on. `callerErrno` is what glibc's %m names.
// A format the library's formatter does not handle goes to vsnprintf.
bool composeV(Text& text, size_t& length, const char* lead, size_t leadLength, size_t spaces,
              const char* format, va_list args, int callerErrno) QVEDEBUG_PRINTF(6, 0);
// The same with no lead, for the library's own texts.
bool compose(Text& text, size_t& length, const char* format, ...) QVEDEBUG_PRINTF(3, 4);

} // namespace qve

#endif // QVEDEBUG_COMPOSER_H
