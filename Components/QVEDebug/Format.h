// SPDX-License-Identifier: MIT
// printf-style formatting done by the library itself, byte for byte the text
// of the C library's vsnprintf, for the conversions that traces use.
//
// Handled: %d %i %u %o %x %X %c %s %% and %f %F %e %E %g %G %a %A (and %p,
// except on Windows), with the flags - + space 0 #, widths and precisions
// written out (of any size: past INT_MAX no text comes of it) or given by
// '*', the lengths hh h l ll z j t, and %La %LA where a long double is the
// x87's; on glibc also positional arguments ("%1$d", "%2$*1$d"), where every
// conversion names its argument, they read at most kMaxPositions arguments,
// all of them, each as one type, none a long double, and the format fits one
// plan. Everything else goes to the C library: other positional arguments,
// %n, %lc, %ls, any other L, the ' flag, a flag or length
// that has no meaning for its conversion, a malformed or unknown conversion,
// and any floating-point conversion while the locale's decimal point is not
// '.' or, on glibc, while the rounding mode is not to nearest.
#ifndef QVEDEBUG_FORMAT_H
#define QVEDEBUG_FORMAT_H

#include "CLibrary.h"
#include "TextBuffer.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qve {

// The most arguments a format of positional arguments is formatted with
// here.
inline constexpr int kMaxPositions = 32;

// The integer types a conversion's argument may have: the name, the C type,
// the type it is passed as (after the default promotions), and the one type
// a positional format reads it as whatever the signedness, as glibc does.
#define QVE_INTEGER_ARG_TYPES(X)                                                                   \
    X(Int, int, int, Int)                                                                          \
    X(UInt, unsigned, unsigned, Int)                                                               \
    X(SChar, signed char, int, Int)                                                                \
    X(UChar, unsigned char, unsigned, Int)                                                         \
    X(Short, short, int, Int)                                                                      \
    X(UShort, unsigned short, unsigned, Int)                                                       \
    X(Long, long, long, Long)                                                                      \
    X(ULong, unsigned long, unsigned long, Long)                                                   \
    X(LongLong, long long, long long, LongLong)                                                    \
    X(ULongLong, unsigned long long, unsigned long long, LongLong)                                 \
    X(SSize, std::make_signed_t<size_t>, std::make_signed_t<size_t>, SSize)                        \
    X(Size, size_t, size_t, SSize)                                                                 \
    X(IntMax, intmax_t, intmax_t, IntMax)                                                          \
    X(UIntMax, uintmax_t, uintmax_t, IntMax)                                                       \
    X(Ptrdiff, ptrdiff_t, ptrdiff_t, Ptrdiff)                                                      \
    X(UPtrdiff, std::make_unsigned_t<ptrdiff_t>, std::make_unsigned_t<ptrdiff_t>, Ptrdiff)

// The C type of a conversion's argument, which its (length, conversion)
// gives: what the argument list is read as, in a format of arguments in
// order and in a positional one alike. Integers last.
enum class ArgType : uint8_t {
    None, // no argument
    Double,
    LongDouble,
    Pointer,
#define QVE_ARG_NAME(name, type, passed, readAs) name,
    QVE_INTEGER_ARG_TYPES(QVE_ARG_NAME)
#undef QVE_ARG_NAME
};

namespace formatting {
// A conversion's flags.
enum Flag : uint8_t { kMinus = 1, kPlus = 2, kSpace = 4, kZero = 8, kHash = 16 };
// A width or precision that is not a number.
inline constexpr int kNone = -1;     // no width or precision
inline constexpr int kStar = -2;     // given by an argument
inline constexpr int kTooLarge = -3; // written, past INT_MAX
} // namespace formatting

// One conversion of a format, as read from it.
struct Conversion {
    // LongDouble: L, formatted here for %La and %LA only.
    enum Length : uint8_t { None, Char, Short, Long, LongLong, Size, Max, Ptrdiff, LongDouble };
    // No initialisers, so that a plan's steps cost nothing until written.
    uint8_t flags; // formatting::Flag bits
    Length length;
    char type; // 0: none, the format ends after the literal
    int width;
    int precision;
    // In a format of positional arguments ("%2$*1$d"), the 1-based numbers
    // of the value's argument and of a '*' width's and precision's; 0 in
    // any other format.
    uint8_t position;
    uint8_t widthPosition;
    uint8_t precisionPosition;
    ArgType arg; // the value's
};

// A format read once: its literal text and conversions in order, each step
// a literal and the conversion after it, so that formatting reads neither
// the format nor its conversions again. A format of more steps than fit
// goes on at `rest`.
struct FormatPlan {
    static constexpr size_t kMaxSteps = 16;
    struct Step {
        const char* literal;
        size_t literalLength;
        Conversion conversion;
    };
    Step steps[kMaxSteps];
    size_t count;
    const char* rest;
    bool mayWriteNul;  // it has a %c, the one conversion that can write a NUL
    bool floats;       // it converts floating point
    uint8_t positions; // the arguments a format of positional arguments reads
};

// Whether formatV gives vsnprintf's text for `format` with any arguments;
// if so, `plan` holds its first steps. Reads the format only, and the locale
// when it converts floating point.
//   "x=%d\n" -> true: "x=" %d, "\n"; "%1$d" -> false; "%'d" -> false
bool planFormat(const char* format, FormatPlan& plan);

// Plans the steps of `format` that fit. With `whole`, reads on to its end to
// tell whether formatV handles all of it, whatever the locale and rounding
// mode; without, stops when the plan is full (for the rest of a format
// already found whole, which formatV plans as it goes).
bool planSteps(const char* format, FormatPlan& plan, bool whole);
void copyPlan(FormatPlan& to, const FormatPlan& from);
// The types of a positional format's arguments, by number. False where an
// argument is left out or read as two types: glibc's text is then not
// defined by the format.
bool argumentTypes(const FormatPlan& plan, ArgType (&types)[kMaxPositions]);
// Whether floating point is formatted here under the locale and rounding
// mode of now.
bool floatsAreOwnNow();

struct PlanCache; // PlanCache.cpp

// planFormat through a cache of recent formats, which keeps a copy of each
// format's text and plans again where the text has changed. While the
// object lives, the cache it took is this thread's alone, and the plan it
// found there is used in place; whoever formats meanwhile (another thread
// with the same cache, a signal handler) plans on its own.
class PlanFor {
  public:
    explicit PlanFor(const char* format);
    ~PlanFor();
    PlanFor(const PlanFor&) = delete;
    PlanFor& operator=(const PlanFor&) = delete;
    // The plan, or null when the C library formats the format.
    const FormatPlan* get() const { return plan_; }

  private:
    FormatPlan scratch_;
    const FormatPlan* plan_ = nullptr;
    PlanCache* cache_ = nullptr; // the cache this object holds, if any
};

inline bool formatIsOwn(const char* format) {
    FormatPlan plan;
    return planFormat(format, plan);
}

// Formats the format that `plan` was made from with `args` into `text` from
// `length` on, and moves `length` to the text's end; the text is not
// terminated. Reads each argument once. Returns false, with the text
// unusable, where vsnprintf fails: past INT_MAX characters, and on glibc for
// a '*' width of INT_MIN. Allocates only when the text outgrows `text`;
// throws bad_alloc on exhaustion.
bool formatV(Text& text, size_t& length, const FormatPlan& plan, va_list args);

} // namespace qve

#endif // QVEDEBUG_FORMAT_H
