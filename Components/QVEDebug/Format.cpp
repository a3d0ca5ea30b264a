// SPDX-License-Identifier: MIT
// The formatter's second half: a plan's steps formatted with their
// arguments (the plan is made in FormatPlan.cpp).
//
// Contents:
//   putInteger          %d %i %u %o %x %X
//   putString, putPointer, convert's %c   %s %p %c
//   popArg, asType      the one argument model: an argument read as the C
//                       type of its conversion (ArgType), and a value taken
//                       as another type of its size
//   SequentialArgs, PositionalArgs   where a conversion's arguments come
//                       from: the va_list in order, or values read first
//   convert             one conversion: '*' arguments, the bare fast paths
//   formatV             formats a plan's steps (readArguments first for a
//                       positional format)
// Floating point (%f %F %e %E %g %G %a %A) is in FormatFloat.cpp; the writer and
// the field layout that all conversions share in FormatField.h.
#include "Format.h"
#include "CLibrary.h"
#include "FormatField.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qve {
namespace {

using namespace formatting;
using Length = Conversion::Length;

bool putInteger(Writer& w, const Conversion& c, uintmax_t magnitude, Prefix sign) {
    char digits[sizeof(uintmax_t) * 3];
    size_t n = 0;
    // A precision of 0 writes no digit for 0.
    if (magnitude != 0 || c.precision != 0) {
        char* end = c.type == 'o' ? std::to_chars(digits, digits + sizeof digits, magnitude, 8).ptr
                    : c.type == 'x' || c.type == 'X' ? putHex(digits, magnitude, c.type == 'X')
                                                     : putDecimal(digits, magnitude);
        n = static_cast<size_t>(end - digits);
    }
    // Digits and the width's padding alone ("%08x", "%5d"): no field to lay
    // out.
    if (sign.size == 0 && c.precision == kNone && (c.flags & kHash) == 0) {
        size_t pad =
            c.width > 0 && static_cast<size_t>(c.width) > n ? static_cast<size_t>(c.width) - n : 0;
        char* out = w.room(n + pad);
        if (out == nullptr) {
            return false;
        }
        if ((c.flags & kMinus) != 0) {
            copySmall(out, digits, n);
            fill(out + n, ' ', pad);
        } else {
            copySmall(fill(out, (c.flags & kZero) != 0 ? '0' : ' ', pad), digits, n);
        }
        return true;
    }
    Field f;
    f.prefix = sign;
    f.head = std::string_view(digits, n);
    if (c.precision > 0 && static_cast<size_t>(c.precision) > n) {
        f.zeros = static_cast<size_t>(c.precision) - n;
    }
    if (c.type == 'o' && (c.flags & kHash) != 0 && f.zeros == 0 && (n == 0 || digits[0] != '0')) {
        f.zeros = n == 0 && kCLibrary.hashOctalOfZeroIsEmpty ? 0 : 1;
    }
    if ((c.type == 'x' || c.type == 'X') && (c.flags & kHash) != 0 && magnitude != 0) {
        f.prefix = Prefix{{'0', c.type, 0}, 2};
    }
    // A precision turns off the 0 flag for integers.
    return putField(w, c, f, (c.flags & kZero) != 0 && c.precision == kNone);
}

bool putString(Writer& w, const Conversion& c, const char* s) {
    if (s == nullptr) {
        s = kCLibrary.nullStringCutByPrecision || c.precision == kNone || c.precision >= 6
                ? "(null)"
                : "";
    }
    size_t n = c.precision == kNone ? std::strlen(s) : strnlen(s, static_cast<size_t>(c.precision));
    Field f;
    f.head = std::string_view(s, n);
    return putField(w, c, f, false);
}

bool putPointer(Writer& w, const Conversion& c, const void* p) {
    char digits[2 + sizeof(uintptr_t) * 2];
    Field f;
    if (p == nullptr) {
        f.head = "(nil)";
    } else {
        digits[0] = '0';
        digits[1] = 'x';
        char* end = putHex(digits + 2, reinterpret_cast<uintptr_t>(p), false);
        f.head = std::string_view(digits, static_cast<size_t>(end - digits));
    }
    return putField(w, c, f, false);
}

// One argument, as its conversion reads it: an integer as its C type gives
// it, widened again (sign-extended for a signed type), a double, a long
// double or a pointer.
union ArgValue {
    uintmax_t bits;
    double real;
    long double longReal;
    const void* pointer;
};

template <class T> constexpr uintmax_t widen(T value) {
    return static_cast<uintmax_t>(value);
}

// `bits` as a value of the integer type `type`, widened again.
uintmax_t asType(uintmax_t bits, ArgType type) {
    switch (type) {
#define QVE_AS_TYPE(name, type, passed, readAs)                                                    \
    case ArgType::name:                                                                            \
        return widen(static_cast<type>(bits));
        QVE_INTEGER_ARG_TYPES(QVE_AS_TYPE)
#undef QVE_AS_TYPE
    default:
        return bits;
    }
}

// Reads the next argument of the list as `type`. Inline, so that a type
// known where it is called costs no dispatch.
[[gnu::always_inline]] inline ArgValue popArg(va_list& list, ArgType type) {
    switch (type) {
#define QVE_POP(name, type, passed, readAs)                                                        \
    case ArgType::name:                                                                            \
        return {.bits = widen(static_cast<type>(va_arg(list, passed)))};
        QVE_INTEGER_ARG_TYPES(QVE_POP)
#undef QVE_POP
    case ArgType::Double:
        return {.real = va_arg(list, double)};
    case ArgType::LongDouble:
        return {.longReal = va_arg(list, long double)};
    case ArgType::Pointer:
    case ArgType::None:
        break;
    }
    return {.pointer = va_arg(list, const void*)};
}

// Where a conversion's arguments come from: the next ones of the va_list,
// in order, or the values of a positional format's arguments, read before.
struct SequentialArgs {
    va_list& list;
    ArgValue operator()(uint8_t, ArgType type) { return popArg(list, type); }
};

struct PositionalArgs {
    const ArgValue* values;
    ArgValue operator()(uint8_t position, ArgType type) {
        ArgValue v = values[position - 1];
        if (type > ArgType::Pointer) { // an integer
            v.bits = asType(v.bits, type);
        }
        return v;
    }
};

// A '*' width and precision read from their arguments: a negative width
// is the '-' flag, a negative precision none. False where no text can come
// of the field.
template <class Args> bool readStars(Conversion& c, Args& args) {
    if (c.width == kTooLarge || c.precision == kTooLarge) {
        return false;
    }
    if (c.width == kStar) {
        auto width = static_cast<int>(args(c.widthPosition, ArgType::Int).bits);
        if (width < 0) {
            if (width == INT_MIN) {
                if (kCLibrary.starWidthIntMinFails) {
                    return false;
                }
                width = 0;
            } else {
                width = -width;
            }
            c.flags = static_cast<uint8_t>(c.flags | kMinus);
        }
        c.width = width;
    }
    if (c.precision == kStar) {
        auto precision = static_cast<int>(args(c.precisionPosition, ArgType::Int).bits);
        c.precision = precision < 0 ? kNone : precision;
    }
    return true;
}

// Writes one conversion, reading its arguments.
template <class Args> bool convert(Writer& w, Conversion c, Args& args) {
    // kStar and kTooLarge sort below kNone: one test in the common case.
    if (std::min(c.width, c.precision) < kNone && !readStars(c, args)) {
        return false;
    }
    // A field without flags, width or precision, the most common by far, goes
    // straight into the text.
    const bool bare = c.flags == 0 && c.width <= 0;
    // The type is passed as a constant where the conversion fixes it, so that
    // reading the argument is one step.
    char* out;
    switch (c.type) {
    case 'd':
    case 'i': {
        auto v = static_cast<intmax_t>(args(c.position, c.arg).bits);
        uintmax_t magnitude = v < 0 ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
        if (bare && c.precision == kNone && (out = w.reserve(24)) != nullptr) {
            *out = '-';
            out += v < 0 ? 1 : 0;
            w.advance(putDecimal(out, magnitude));
            return true;
        }
        return putInteger(w, c, magnitude, signOf(v < 0, c.flags));
    }
    case 'u': {
        uintmax_t v = args(c.position, c.arg).bits;
        if (bare && c.precision == kNone && (out = w.reserve(24)) != nullptr) {
            w.advance(putDecimal(out, v));
            return true;
        }
        return putInteger(w, c, v, kNoPrefix);
    }
    case 'o':
    case 'x':
    case 'X':
        return putInteger(w, c, args(c.position, c.arg).bits, kNoPrefix);
    case 'c': {
        char ch = static_cast<char>(args(c.position, ArgType::UChar).bits);
        Field f;
        f.head = std::string_view(&ch, 1);
        return putField(w, c, f, false);
    }
    case 's': {
        const char* s = static_cast<const char*>(args(c.position, ArgType::Pointer).pointer);
        if (bare && c.precision == kNone && s != nullptr) {
            size_t n = std::strlen(s);
            if ((out = w.room(n)) == nullptr) {
                return false;
            }
            copySmall(out, s, n);
            return true;
        }
        return putString(w, c, s);
    }
    case 'p':
        return putPointer(w, c, args(c.position, ArgType::Pointer).pointer);
    case 'f':
    case 'F': {
        double v = args(c.position, ArgType::Double).real;
        if (bare && std::isfinite(v) && (out = w.reserve(32)) != nullptr) {
            *out = '-';
            out += std::signbit(v) ? 1 : 0;
            size_t n = shortFixed(std::fabs(v), c.precision == kNone ? 6 : c.precision, out);
            if (n > 0) {
                w.advance(out + n);
                return true;
            }
        }
        return putFloat(w, c, v);
    }
    default:
        // %La (isOwn), where a long double is the x87's.
        if constexpr (QVE_LONG_DOUBLE_IS_X87) {
            if (c.arg == ArgType::LongDouble) {
                return putLongHexFloat(w, c, args(c.position, ArgType::LongDouble).longReal);
            }
        }
        return putFloat(w, c, args(c.position, ArgType::Double).real);
    }
}

// The arguments of a positional format, read in order of their numbers.
void readArguments(const FormatPlan& plan, va_list& list, ArgValue (&values)[kMaxPositions]) {
    ArgType types[kMaxPositions];
    argumentTypes(plan, types);
    for (size_t i = 0; i < plan.positions; ++i) {
        values[i] = popArg(list, types[i]);
    }
}

template <class Args> bool formatSteps(Writer& w, const FormatPlan& plan, Args& args) {
    for (size_t i = 0; i < plan.count; ++i) {
        const FormatPlan::Step& step = plan.steps[i];
        if (step.literalLength > 0) {
            char* out = w.room(step.literalLength);
            if (out == nullptr) {
                return false;
            }
            copySmall(out, step.literal, step.literalLength);
        }
        if (step.conversion.type != 0 && !convert(w, step.conversion, args)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool formatV(Text& text, size_t& length, const FormatPlan& first, va_list original) {
    // A copy of its own, which the readers can take by reference.
    struct Args {
        va_list list;
        explicit Args(va_list from) { va_copy(list, from); }
        ~Args() { va_end(list); }
    } own(original);
    Writer w(text, length);
    if (first.positions > 0) { // planned whole
        ArgValue values[kMaxPositions];
        readArguments(first, own.list, values);
        PositionalArgs args{values};
        if (!formatSteps(w, first, args)) {
            return false;
        }
    } else {
        SequentialArgs args{own.list};
        FormatPlan more;
        for (const FormatPlan* plan = &first;; plan = &more) {
            if (!formatSteps(w, *plan, args)) {
                return false;
            }
            if (plan->rest == nullptr) {
                break;
            }
            planSteps(plan->rest, more, false);
        }
    }
    length = w.end();
    return true;
}

} // namespace qve
