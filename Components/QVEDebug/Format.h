// printf-style formatting done by the library itself, byte for byte the text
// of the C library's vsnprintf, for the conversions that traces use.
//
// Handled: %d %i %u %o %x %X %c %s %% and %f %F %e %E %g %G (and %p, except
// on Windows), with the flags - + space 0 #, widths and precisions written
// out or given by '*', and the lengths hh h l ll z j t. Everything else goes
// to the C library: positional arguments, %n, %a, %lc, %ls, L, the ' flag,
// a flag or length that has no meaning for its conversion, a width or
// precision of more than 6 digits, a malformed or unknown conversion, and
// any floating-point conversion while the locale's decimal point is not '.'.
#ifndef QVEDEBUG_FORMAT_H
#define QVEDEBUG_FORMAT_H

#include "TextBuffer.h"

#include <cstdarg>
#include <cstddef>

namespace qve {

// Whether formatV gives vsnprintf's text for `format` with any arguments.
// Reads the format only, and the locale when it converts floating point.
//   "x=%d\n" -> true; "%1$d" -> false; "%'d" -> false
bool formatIsOwn(const char* format);

// Formats `format`, for which formatIsOwn holds, with `args` into `text`
// from `length` on, and moves `length` to the text's end; the text is not
// terminated. Reads each argument once. Returns false, with the text
// unusable, where vsnprintf fails: past INT_MAX characters, and on glibc for
// a '*' width of INT_MIN. Allocates only when the text outgrows `text`;
// throws bad_alloc on exhaustion.
bool formatV(Text& text, size_t& length, const char* format, va_list args);

} // namespace qve

#endif // QVEDEBUG_FORMAT_H
