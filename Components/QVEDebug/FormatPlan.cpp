// SPDX-License-Identifier: MIT
// The formatter's first half: a format read once, into a plan, before any
// argument is. The plan decides who formats it (here or vsnprintf), so that
// the argument list is read once, by one of the two formatters.
//
// Contents:
//   isOwn               which conversions are made here (the rest, and every
//                       format with one of them, go to vsnprintf), with the
//                       C library's differences from CLibrary.h
//   readConversion      one conversion's argument number, flags, width,
//                       precision and length
//   argumentType        the (conversion, length) -> ArgType table
//   argumentTypes       the types of a positional format's arguments
//   planSteps           the fall-back decision: reads a whole format
//                       (planFormat, floatsAreOwnNow and the cache of plans,
//                       which read the thread and the locale, are in
//                       PlanCache.cpp)
#include "CLibrary.h"
#include "Format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace qve {
namespace {

using namespace formatting;
using Length = Conversion::Length;

bool isFloat(char type) {
    switch (type) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return true;
    default:
        return false;
    }
}

// The combinations whose text the C standard defines and this file makes.
bool isOwn(const Conversion& c) {
    const bool plain = c.length == Length::None;
    if (c.length == Length::LongDouble) {
        // In order only: a positional format reads its arguments as 8 bytes.
        return QVE_LONG_DOUBLE_IS_X87 && (c.type == 'a' || c.type == 'A') && c.position == 0;
    }
    switch (c.type) {
    case 'd':
    case 'i':
        return (c.flags & kHash) == 0;
    case 'u':
        return (c.flags & (kHash | kPlus | kSpace)) == 0;
    case 'o':
    case 'x':
    case 'X':
        return (c.flags & (kPlus | kSpace)) == 0;
    case 'c':
        return (c.flags & ~kMinus) == 0 && c.precision == kNone && plain;
    case 's':
        return (c.flags & ~kMinus) == 0 && plain;
    case 'p':
        return kCLibrary.pointerAsHex && (c.flags & ~kMinus) == 0 && c.precision == kNone && plain;
    case 'g':
    case 'G':
        if (kCLibrary.hashGeneralDropsZeros && (c.flags & kHash) != 0) {
            return false;
        }
        return plain || c.length == Length::Long;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'a':
    case 'A':
        return plain || c.length == Length::Long;
    default:
        return false;
    }
}

// Whether a conversion of this type alone, such as "%d", is formatted here.
bool isBareOwn(char type) {
    return isOwn(Conversion{0, Conversion::None, type, kNone, kNone, 0, 0, 0, ArgType::None});
}

// Reads a width or precision of any length: kTooLarge past INT_MAX, where
// no text can come of it (glibc fails; mingw-w64 reads it modulo 2^32).
const char* readNumber(const char* p, int& value) {
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        v = v == kTooLarge || v > (INT_MAX - digit) / 10 ? kTooLarge : v * 10 + digit;
    }
    value = v;
    return p;
}

// Reads "n$" after a '%' or a '*': the 1-based argument number, or 0 (and
// `p` unmoved) where there is none. A number past kMaxPositions is read as
// kMaxPositions + 1, which no format is planned with.
const char* readPosition(const char* p, uint8_t& position) {
    position = 0;
    if (*p < '1' || *p > '9') {
        return p;
    }
    int n = 0;
    const char* q = readNumber(p, n);
    if (*q != '$') {
        return p;
    }
    position = static_cast<uint8_t>(n > kMaxPositions || n < 0 ? kMaxPositions + 1 : n);
    return q + 1;
}

// Reads the conversion that starts just after a '%'. Returns the character
// after it, or null for one that the C library formats.
const char* readConversion(const char* p, Conversion& c) {
    p = readPosition(p, c.position);
    // Every flag character sorts at or below '0'.
    for (; *p <= '0' && *p > 0; ++p) {
        uint8_t flag = *p == '-'   ? kMinus
                       : *p == '+' ? kPlus
                       : *p == ' ' ? kSpace
                       : *p == '0' ? kZero
                       : *p == '#' ? kHash
                                   : 0;
        if (flag == 0) {
            break;
        }
        c.flags = static_cast<uint8_t>(c.flags | flag);
    }
    if (*p == '*') {
        c.width = kStar;
        p = readPosition(p + 1, c.widthPosition);
    } else if (*p >= '1' && *p <= '9') {
        p = readNumber(p, c.width);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            c.precision = kStar;
            p = readPosition(p + 1, c.precisionPosition);
        } else {
            p = readNumber(p, c.precision);
        }
    }
    switch (*p) {
    case 'h':
        c.length = *++p == 'h' ? (++p, Length::Char) : Length::Short;
        break;
    case 'l':
        c.length = *++p == 'l' ? (++p, Length::LongLong) : Length::Long;
        break;
    case 'z':
        c.length = Length::Size;
        ++p;
        break;
    case 'j':
        c.length = Length::Max;
        ++p;
        break;
    case 't':
        c.length = Length::Ptrdiff;
        ++p;
        break;
    case 'L':
        c.length = Length::LongDouble;
        ++p;
        break;
    default:
        break;
    }
    c.type = *p;
    return isOwn(c) ? p + 1 : nullptr;
}

// The C type of a conversion's argument, by its conversion and length.
ArgType argumentType(char type, Length length) {
    // Indexed by Length: none, hh, h, l, ll, z, j, t (L is no integer's).
    static constexpr ArgType kSigned[] = {ArgType::Int,    ArgType::SChar,    ArgType::Short,
                                          ArgType::Long,   ArgType::LongLong, ArgType::SSize,
                                          ArgType::IntMax, ArgType::Ptrdiff,  ArgType::None};
    static constexpr ArgType kUnsigned[] = {ArgType::UInt,    ArgType::UChar,     ArgType::UShort,
                                            ArgType::ULong,   ArgType::ULongLong, ArgType::Size,
                                            ArgType::UIntMax, ArgType::UPtrdiff,  ArgType::None};
    switch (type) {
    case 0:
        return ArgType::None;
    case 'd':
    case 'i':
        return kSigned[length];
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return kUnsigned[length];
    case 'c': // an int, written as an unsigned char
        return ArgType::UChar;
    case 's':
    case 'p':
        return ArgType::Pointer;
    default:
        return length == Length::LongDouble ? ArgType::LongDouble : ArgType::Double;
    }
}

// The one type a positional format reads an argument as, whatever the
// signedness and narrowing its conversions give it (glibc's rule): "%1$d
// %1$hhx" read one int. Each conversion then takes the value as its own type.
ArgType readAs(ArgType type) {
    switch (type) {
#define QVE_READ_AS(name, type, passed, readAs)                                                    \
    case ArgType::name:                                                                            \
        return ArgType::readAs;
        QVE_INTEGER_ARG_TYPES(QVE_READ_AS)
#undef QVE_READ_AS
    default:
        return type;
    }
}

} // namespace

bool argumentTypes(const FormatPlan& plan, ArgType (&types)[kMaxPositions]) {
    std::fill(types, types + plan.positions, ArgType::None);
    auto read = [&](uint8_t position, ArgType type) {
        ArgType& known = types[position - 1];
        const ArgType asRead = readAs(type);
        bool same = known == ArgType::None || known == asRead;
        known = asRead;
        return same;
    };
    for (size_t i = 0; i < plan.count; ++i) {
        const Conversion& c = plan.steps[i].conversion;
        if (c.type != 0 &&
            ((c.widthPosition != 0 && !read(c.widthPosition, ArgType::Int)) ||
             (c.precisionPosition != 0 && !read(c.precisionPosition, ArgType::Int)) ||
             !read(c.position, c.arg))) {
            return false;
        }
    }
    return std::none_of(types, types + plan.positions,
                        [](ArgType type) { return type == ArgType::None; });
}

// Read once whatever the format's length: a plan that is full leaves the
// rest to a later planSteps.
bool planSteps(const char* format, FormatPlan& plan, bool whole) {
    plan.count = 0;
    plan.rest = nullptr;
    plan.mayWriteNul = false;
    plan.floats = false;
    plan.positions = 0;
    // Positional conversions (their highest argument number) and others.
    int highest = 0;
    bool inOrder = false;
    bool zeroLeft = false;
    for (const char* literal = format;;) {
        Conversion c{0, Conversion::None, 0, kNone, kNone, 0, 0, 0, ArgType::None};
        const char* p = percentOrEnd(literal);
        const char* next = nullptr;
        if (*p == '%') {
            if (p[1] == '%') {
                next = p + 2; // the literal takes the first '%'
                ++p;
            } else if (isBareOwn(p[1])) { // "%d", "%s": nothing more to read
                c.type = p[1];
                next = p + 2;
            } else if ((next = readConversion(p + 1, c)) == nullptr) {
                return false;
            }
        }
        c.arg = argumentType(c.type, c.length);
        if (plan.count < FormatPlan::kMaxSteps) {
            plan.steps[plan.count++] = {literal, static_cast<size_t>(p - literal), c};
        } else if (plan.rest == nullptr) {
            plan.rest = literal;
            if (!whole) {
                return true;
            }
        }
        plan.floats = plan.floats || isFloat(c.type);
        plan.mayWriteNul = plan.mayWriteNul || c.type == 'c';
        if (c.type != 0) {
            inOrder = inOrder || c.position == 0 || (c.width == kStar && c.widthPosition == 0) ||
                      (c.precision == kStar && c.precisionPosition == 0);
            // glibc pads these with zeros after the text (a negative '*'
            // width) or otherwise unlike a format in order: left to it.
            zeroLeft = zeroLeft ||
                       ((c.flags & kZero) != 0 && ((c.flags & kMinus) != 0 || c.width == kStar));
            highest = std::max(
                {highest, int{c.position}, int{c.widthPosition}, int{c.precisionPosition}});
        }
        if (next == nullptr) {
            break;
        }
        literal = next;
    }
    if (highest == 0) {
        return true;
    }
    // Every conversion positional, and the whole format in this plan.
    if (!kCLibrary.positionalArguments || inOrder || zeroLeft || highest > kMaxPositions ||
        plan.rest != nullptr) {
        return false;
    }
    plan.positions = static_cast<uint8_t>(highest);
    ArgType types[kMaxPositions];
    return argumentTypes(plan, types);
}

void copyPlan(FormatPlan& to, const FormatPlan& from) {
    std::memcpy(to.steps, from.steps, from.count * sizeof from.steps[0]);
    to.count = from.count;
    to.rest = from.rest;
    to.mayWriteNul = from.mayWriteNul;
    to.floats = from.floats;
    to.positions = from.positions;
}

} // namespace qve
