// SPDX-License-Identifier: MIT
// The library's own printf. A format is read once, into a plan, before any
// argument is: the plan decides who formats it, so that the argument list is
// read once, by one of the two formatters.
#include "Format.h"
#include "CLibrary.h"
#include "Platform.h"

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace qve {
namespace {

using Flag = Conversion::Flag;
using Length = Conversion::Length;
constexpr Flag kMinus = Conversion::kMinus, kPlus = Conversion::kPlus, kSpace = Conversion::kSpace,
               kZero = Conversion::kZero, kHash = Conversion::kHash;
constexpr int kNone = Conversion::kNone;
constexpr int kStar = Conversion::kStar;
constexpr int kTooLarge = Conversion::kTooLarge;
// A double's exact value has at most 1074 decimals and 767 significant
// digits; digits asked for past these are zeros, appended without asking
// to_chars for them.
constexpr int kMaxFixedDigits = 1100;
constexpr int kMaxSignificantDigits = 780;
// Room for a fixed conversion: 309 integer digits, the point, the decimals.
constexpr size_t kNumberRoom = 320 + kMaxFixedDigits;

bool isFloat(char type) {
    switch (type) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        return true;
    default:
        return false;
    }
}

// The combinations whose text the C standard defines and this file makes.
bool isOwn(const Conversion& c) {
    const bool plain = c.length == Length::None;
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
        // Texts of the C library's own to give. But mingw-w64's printf
        // overflows the stack on a field of about a million characters, so
        // those widths are formatted here, padded as the C standard says.
        if (kCLibrary.generalWidthPadsShort && c.width != kNone &&
            (c.width == kStar || (c.width >= 0 && c.width < 1000000))) {
            return false;
        }
        if (kCLibrary.hashGeneralDropsZeros && (c.flags & kHash) != 0) {
            return false;
        }
        return plain || c.length == Length::Long;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
        return plain || c.length == Length::Long;
    default:
        return false;
    }
}

// Whether a conversion of this type alone, such as "%d", is formatted here.
bool isBareOwn(char type) {
    return isOwn(Conversion{0, Conversion::None, type, kNone, kNone});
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

// Reads the conversion that starts just after a '%'. Returns the character
// after it, or null for one that the C library formats.
const char* readConversion(const char* p, Conversion& c) {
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
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        p = readNumber(p, c.width);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            c.precision = kStar;
            ++p;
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
    default:
        break;
    }
    c.type = *p;
    return isOwn(c) ? p + 1 : nullptr;
}

// Whether floating point is formatted here now: the locale's decimal point
// is '.', and, where the C library follows the rounding mode (glibc), the
// mode is to nearest. mingw-w64 ignores the mode, and so does the library.
bool floatsAreOwnNow() {
    if (kCLibrary.followsRoundingMode && std::fegetround() != FE_TONEAREST) {
        return false;
    }
    const char* point = decimalPoint();
    return point[0] == '.' && point[1] == '\0';
}

// Appends to the text, growing it, and stops where vsnprintf would fail.
class Writer {
  public:
    Writer(Text& text, size_t start)
        : text_(text), start_(start), at_(text.data() + start), room_(text.capacity() - 1 - start) {
    }
    size_t end() const { return static_cast<size_t>(at_ - text_.data()); }

    // Room for `n` more characters (and a terminator), or null when the text
    // would pass INT_MAX characters.
    char* room(size_t n) {
        if (n > room_ && !grow(n)) {
            return nullptr;
        }
        char* at = at_;
        at_ += n;
        room_ -= n;
        return at;
    }

    // Room for up to `n` characters, to be taken with advance(); null where
    // growing that far would pass INT_MAX (room() then decides exactly).
    char* reserve(size_t n) { return n > room_ && !grow(n) ? nullptr : at_; }
    void advance(char* to) {
        room_ -= static_cast<size_t>(to - at_);
        at_ = to;
    }

  private:
    bool grow(size_t n) {
        size_t end = this->end();
        if (n > static_cast<size_t>(INT_MAX) - (end - start_)) {
            return false;
        }
        text_.grow(std::max(2 * text_.capacity(), end + n + 1), end);
        at_ = text_.data() + end;
        room_ = text_.capacity() - 1 - end;
        return true;
    }

    Text& text_;
    size_t start_;
    char* at_;    // where the next character goes
    size_t room_; // characters that fit before the terminator's place
};

// Copies of the few characters most pieces have, inline: overlapping
// loads and stores of 8, 4 or 1 bytes, all within the piece.
inline void copySmall(char* out, const char* from, size_t n) {
    if (n > 16) {
        std::memcpy(out, from, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8); // 9 to 16 bytes: the two overlap
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        out[0] = from[0];
        out[n / 2] = from[n / 2];
        out[n - 1] = from[n - 1];
    }
}

// Most of a field's parts are empty.
char* put(char* out, std::string_view s) {
    copySmall(out, s.data(), s.size());
    return out + s.size();
}

char* fill(char* out, char c, size_t n) {
    if (n > 0) {
        std::memset(out, c, n);
    }
    return out + n;
}

// A sign, or the "0x" of %#x.
struct Prefix {
    char text[2];
    uint8_t size;
};
constexpr Prefix kNoPrefix{{0, 0}, 0};

// A field's parts in order: spaces, sign or prefix, zeros, head, more
// zeros, an optional point, tail, spaces; the width pads with spaces before
// or after, or with zeros after the sign when `zeroPad` is set.
struct Field {
    Prefix prefix = kNoPrefix;
    size_t zeros = 0;
    std::string_view head;
    size_t moreZeros = 0;
    bool point = false;
    std::string_view tail;
};

bool putField(Writer& w, const Conversion& c, const Field& f, bool zeroPad) {
    size_t size =
        f.prefix.size + f.zeros + f.head.size() + f.moreZeros + (f.point ? 1 : 0) + f.tail.size();
    size_t pad = c.width > 0 && static_cast<size_t>(c.width) > size
                     ? static_cast<size_t>(c.width) - size
                     : 0;
    char* out = w.room(size + pad);
    if (out == nullptr) {
        return false;
    }
    const bool left = (c.flags & kMinus) != 0;
    if (!left && !zeroPad) {
        out = fill(out, ' ', pad);
    }
    if (f.prefix.size > 0) {
        *out++ = f.prefix.text[0];
        if (f.prefix.size > 1) {
            *out++ = f.prefix.text[1];
        }
    }
    if (!left && zeroPad) {
        out = fill(out, '0', pad);
    }
    out = fill(out, '0', f.zeros);
    out = put(out, f.head);
    out = fill(out, '0', f.moreZeros);
    if (f.point) {
        *out++ = '.';
    }
    out = put(out, f.tail);
    if (left) {
        fill(out, ' ', pad);
    }
    return true;
}

intmax_t readSigned(va_list& args, Length length) {
    switch (length) {
    case Length::Char:
        return static_cast<signed char>(va_arg(args, int));
    case Length::Short:
        return static_cast<short>(va_arg(args, int));
    case Length::Long:
        return va_arg(args, long);
    case Length::LongLong:
        return va_arg(args, long long);
    case Length::Size:
        return va_arg(args, std::make_signed_t<size_t>);
    case Length::Max:
        return va_arg(args, intmax_t);
    case Length::Ptrdiff:
        return va_arg(args, ptrdiff_t);
    case Length::None:
        break;
    }
    return va_arg(args, int);
}

uintmax_t readUnsigned(va_list& args, Length length) {
    switch (length) {
    case Length::Char:
        return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::Long:
        return va_arg(args, unsigned long);
    case Length::LongLong:
        return va_arg(args, unsigned long long);
    case Length::Size:
        return va_arg(args, size_t);
    case Length::Max:
        return va_arg(args, uintmax_t);
    case Length::Ptrdiff:
        return va_arg(args, std::make_unsigned_t<ptrdiff_t>);
    case Length::None:
        break;
    }
    return va_arg(args, unsigned);
}

bool putInteger(Writer& w, const Conversion& c, uintmax_t magnitude, Prefix sign) {
    char digits[sizeof(uintmax_t) * 3];
    size_t n = 0;
    // A precision of 0 writes no digit for 0.
    if (magnitude != 0 || c.precision != 0) {
        char* end = c.type == 'o' ? std::to_chars(digits, digits + sizeof digits, magnitude, 8).ptr
                    : c.type == 'x' || c.type == 'X'
                        ? std::to_chars(digits, digits + sizeof digits, magnitude, 16).ptr
                        : std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
        n = static_cast<size_t>(end - digits);
        if (c.type == 'X') {
            for (size_t i = 0; i < n; ++i) {
                digits[i] = digits[i] >= 'a' ? static_cast<char>(digits[i] - 'a' + 'A') : digits[i];
            }
        }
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
        f.prefix = Prefix{{'0', c.type}, 2};
    }
    // A precision turns off the 0 flag for integers.
    return putField(w, c, f, (c.flags & kZero) != 0 && c.precision == kNone);
}

Prefix signOf(bool negative, uint8_t flags) {
    char sign = negative ? '-' : (flags & kPlus) != 0 ? '+' : (flags & kSpace) != 0 ? ' ' : '\0';
    return Prefix{{sign, 0}, static_cast<uint8_t>(sign != '\0' ? 1 : 0)};
}

// %g: the digits of %e with P - 1 decimals, laid out as %f when the
// exponent X is at least -4 and below P, trailing zeros removed unless '#'.
bool putGeneral(Writer& w, const Conversion& c, double magnitude, Prefix sign,
                char (&number)[kNumberRoom]) {
    const bool upper = c.type == 'G';
    const bool hash = (c.flags & kHash) != 0;
    int p = c.precision == kNone ? 6 : c.precision == 0 ? 1 : c.precision;
    int exact = std::min(p, kMaxSignificantDigits);
    char sci[kMaxSignificantDigits + 16];
    char* end =
        std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, exact - 1)
            .ptr;
    char* e = static_cast<char*>(std::memchr(sci, 'e', static_cast<size_t>(end - sci)));
    int x = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, x);
    // The significant digits, without the point.
    char digits[kMaxSignificantDigits];
    digits[0] = sci[0];
    size_t digitCount = 1;
    if (exact > 1) {
        std::memcpy(digits + 1, sci + 2, static_cast<size_t>(exact - 1));
        digitCount = static_cast<size_t>(exact);
    }
    size_t missing = static_cast<size_t>(p - exact); // zeros past the exact digits

    Field f;
    f.prefix = sign;
    char* out = number;
    size_t fraction; // digits in `number` after the point
    if (x >= -4 && x < p) {
        if (x >= 0) {
            size_t whole = static_cast<size_t>(x) + 1;
            out = put(out, std::string_view(digits, whole));
            *out++ = '.';
            out = put(out, std::string_view(digits + whole, digitCount - whole));
            fraction = digitCount - whole;
        } else {
            out = put(out, "0.");
            out = fill(out, '0', static_cast<size_t>(-x - 1));
            out = put(out, std::string_view(digits, digitCount));
            fraction = static_cast<size_t>(-x - 1) + digitCount;
        }
    } else {
        *out++ = digits[0];
        *out++ = '.';
        out = put(out, std::string_view(digits + 1, digitCount - 1));
        fraction = digitCount - 1;
        f.tail = std::string_view(e, static_cast<size_t>(end - e));
    }
    if (hash) {
        f.moreZeros = missing;
    } else {
        for (; fraction > 0 && out[-1] == '0'; --fraction) {
            --out;
        }
    }
    if (fraction == 0 && !hash) {
        --out; // the point
    }
    f.head = std::string_view(number, static_cast<size_t>(out - number));
    if (upper) {
        *e = 'E';
    }
    return putField(w, c, f, (c.flags & kZero) != 0);
}

// %f of a finite, non-negative value with a precision of at most 9, in
// exact integer arithmetic: the value times 10^p, rounded to nearest with
// ties to even as the C library rounds, then the point put in. Writes to
// `out` and returns the length, or 0 when the result passes 2^64 or there is
// no 128-bit integer type; to_chars does those.
size_t shortFixed(double magnitude, int p, char* out) {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 U128;
    static constexpr uint64_t kPowers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    if (p > 9) {
        return 0;
    }
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    int biased = static_cast<int>(bits >> 52);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = biased == 0 ? -1074 : biased - 1075; // magnitude = m * 2^e
    if (biased != 0) {
        m |= uint64_t{1} << 52;
    }
    U128 n = U128{m} * kPowers[p]; // below 2^83
    uint64_t q;
    if (e >= 0) {
        if (e > 10) {
            return 0;
        }
        n <<= e;
        if ((n >> 64) != 0) {
            return 0;
        }
        q = static_cast<uint64_t>(n);
    } else if (e <= -128) {
        q = 0; // under half of the last place: n < 2^83 <= 2^(-e-1)
    } else if (e > -64 && (n >> 64) == 0) {
        // The same in 64 bits, as for most values with a precision up to 3.
        int shift = -e;
        uint64_t small = static_cast<uint64_t>(n);
        q = small >> shift;
        uint64_t rest = small & ((uint64_t{1} << shift) - 1);
        uint64_t half = uint64_t{1} << (shift - 1);
        q += rest > half || (rest == half && (q & 1) != 0) ? 1 : 0; // q < 2^63: no overflow
    } else {
        int shift = -e;
        U128 whole = n >> shift;
        if ((whole >> 64) != 0) {
            return 0;
        }
        q = static_cast<uint64_t>(whole);
        U128 rest = n - (whole << shift);
        U128 half = U128{1} << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) {
            if (q == UINT64_MAX) {
                return 0;
            }
            ++q;
        }
    }
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, q).ptr;
    const char* from = digits;
    size_t count = static_cast<size_t>(end - from);
    size_t decimals = static_cast<size_t>(p);
    char* at = out;
    if (count <= decimals) { // "0." and zeros before the digits
        *at++ = '0';
        *at++ = '.';
        for (size_t k = count; k < decimals; ++k) {
            *at++ = '0';
        }
    } else {
        size_t whole = count - decimals;
        copySmall(at, from, whole);
        at += whole;
        from += whole;
        if (decimals > 0) {
            *at++ = '.';
        }
    }
    size_t rest = static_cast<size_t>(end - from);
    copySmall(at, from, rest);
    at += rest;
    return static_cast<size_t>(at - out);
#else
    (void)magnitude;
    (void)p;
    (void)out;
    return 0;
#endif
}

bool putFloat(Writer& w, const Conversion& c, double value) {
    bool negative = std::signbit(value) && (kCLibrary.nanHasSign || !std::isnan(value));
    Prefix sign = signOf(negative, c.flags);
    const bool upper = c.type == 'F' || c.type == 'E' || c.type == 'G';
    Field f;
    f.prefix = sign;
    if (!std::isfinite(value)) {
        f.head = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        return putField(w, c, f, false);
    }
    double magnitude = std::fabs(value);
    char number[kNumberRoom];
    const bool hash = (c.flags & kHash) != 0;
    int p = c.precision == kNone ? 6 : c.precision;
    if ((c.type == 'f' || c.type == 'F') && !hash) {
        size_t n = shortFixed(magnitude, p, number);
        if (n > 0) {
            f.head = std::string_view(number, n);
            return putField(w, c, f, (c.flags & kZero) != 0);
        }
    }
    if (c.type == 'g' || c.type == 'G') {
        return putGeneral(w, c, magnitude, sign, number);
    }
    bool fixed = c.type == 'f' || c.type == 'F';
    int exact = std::min(p, fixed ? kMaxFixedDigits : kMaxSignificantDigits);
    char* end =
        std::to_chars(number, number + sizeof number, magnitude,
                      fixed ? std::chars_format::fixed : std::chars_format::scientific, exact)
            .ptr;
    f.moreZeros = static_cast<size_t>(p - exact);
    f.point = hash && p == 0;
    if (fixed) {
        f.head = std::string_view(number, static_cast<size_t>(end - number));
    } else {
        char* e = static_cast<char*>(std::memchr(number, 'e', static_cast<size_t>(end - number)));
        if (upper) {
            *e = 'E';
        }
        f.head = std::string_view(number, static_cast<size_t>(e - number));
        f.tail = std::string_view(e, static_cast<size_t>(end - e));
    }
    return putField(w, c, f, (c.flags & kZero) != 0);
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
        char* end =
            std::to_chars(digits + 2, digits + sizeof digits, reinterpret_cast<uintptr_t>(p), 16)
                .ptr;
        f.head = std::string_view(digits, static_cast<size_t>(end - digits));
    }
    return putField(w, c, f, false);
}

// Writes one conversion, reading its arguments.
bool convert(Writer& w, Conversion c, va_list& args) {
    if (c.width == kTooLarge || c.precision == kTooLarge) {
        return false;
    }
    if (c.width == kStar) {
        int width = va_arg(args, int);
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
        int precision = va_arg(args, int);
        c.precision = precision < 0 ? kNone : precision;
    }
    // A field without flags, width or precision, the most common by far, goes
    // straight into the text.
    const bool bare = c.flags == 0 && c.width <= 0;
    char* out;
    switch (c.type) {
    case 'd':
    case 'i': {
        intmax_t v = readSigned(args, c.length);
        uintmax_t magnitude = v < 0 ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
        if (bare && c.precision == kNone && (out = w.reserve(24)) != nullptr) {
            *out = '-';
            out += v < 0 ? 1 : 0;
            w.advance(std::to_chars(out, out + 21, magnitude).ptr);
            return true;
        }
        return putInteger(w, c, magnitude, signOf(v < 0, c.flags));
    }
    case 'u': {
        uintmax_t v = readUnsigned(args, c.length);
        if (bare && c.precision == kNone && (out = w.reserve(24)) != nullptr) {
            w.advance(std::to_chars(out, out + 21, v).ptr);
            return true;
        }
        return putInteger(w, c, v, kNoPrefix);
    }
    case 'o':
    case 'x':
    case 'X':
        return putInteger(w, c, readUnsigned(args, c.length), kNoPrefix);
    case 'c': {
        char ch = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        Field f;
        f.head = std::string_view(&ch, 1);
        return putField(w, c, f, false);
    }
    case 's': {
        const char* s = va_arg(args, const char*);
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
        return putPointer(w, c, va_arg(args, const void*));
    case 'f':
    case 'F': {
        double v = va_arg(args, double);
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
        return putFloat(w, c, va_arg(args, double));
    }
}

// Plans the steps of `format` that fit. With `whole`, reads on to its end to
// tell whether formatV handles all of it, whatever the locale and rounding
// mode; without, stops when the plan is full, for the rest of a format
// already found whole, so that a format of any length is read once.
bool planSteps(const char* format, FormatPlan& plan, bool whole) {
    plan.count = 0;
    plan.rest = nullptr;
    plan.mayWriteNul = false;
    plan.floats = false;
    for (const char* literal = format;;) {
        Conversion c{0, Conversion::None, 0, kNone, kNone};
        const char* p = literal + std::strcspn(literal, "%");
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
        if (next == nullptr) {
            break;
        }
        literal = next;
    }
    return true;
}

// The plans of the formats this thread met last, each kept with a copy of
// the text it was made from: a format is the caller's and may be a buffer
// that is rewritten between calls, so a plan is used only while the text at
// its address is still that copy. Direct-mapped by address; a format longer
// than the copy holds is planned at every call.
struct CachedPlan {
    static constexpr size_t kMaxText = 160;
    const char* format;
    size_t length; // of the format, without its NUL
    bool own;
    FormatPlan plan;
    char text[kMaxText];
};
struct PlanCache {
    static constexpr size_t kEntries = 8;
    CachedPlan entries[kEntries];
    bool busy; // a signal handler that formats meanwhile plans on its own
};
thread_local PlanCache planCache;

void copyPlan(FormatPlan& to, const FormatPlan& from) {
    std::memcpy(to.steps, from.steps, from.count * sizeof from.steps[0]);
    to.count = from.count;
    to.rest = from.rest;
    to.mayWriteNul = from.mayWriteNul;
    to.floats = from.floats;
}

} // namespace

bool planFormat(const char* format, FormatPlan& plan) {
    return planSteps(format, plan, true) && (!plan.floats || floatsAreOwnNow());
}

bool planFormatCached(const char* format, FormatPlan& plan) {
    PlanCache& cache = planCache;
    if (cache.busy) {
        return planFormat(format, plan);
    }
    cache.busy = true;
    const auto address = reinterpret_cast<uintptr_t>(format);
    CachedPlan& entry = cache.entries[((address >> 3) ^ (address >> 11)) % PlanCache::kEntries];
    size_t length = std::strlen(format);
    bool own;
    if (entry.format == format && entry.length == length &&
        std::memcmp(entry.text, format, length) == 0) {
        own = entry.own;
        if (own) {
            copyPlan(plan, entry.plan);
        }
    } else {
        own = planSteps(format, plan, true);
        if (length < CachedPlan::kMaxText) {
            entry.format = format;
            entry.length = length;
            entry.own = own;
            if (own) {
                copyPlan(entry.plan, plan);
            }
            std::memcpy(entry.text, format, length);
        }
    }
    cache.busy = false;
    return own && (!plan.floats || floatsAreOwnNow());
}

bool formatV(Text& text, size_t& length, const FormatPlan& first, va_list original) {
    // A copy of its own, which the readers can take by reference.
    struct Args {
        va_list list;
        explicit Args(va_list from) { va_copy(list, from); }
        ~Args() { va_end(list); }
    } own(original);
    Writer w(text, length);
    FormatPlan more;
    for (const FormatPlan* plan = &first;; plan = &more) {
        for (size_t i = 0; i < plan->count; ++i) {
            const FormatPlan::Step& step = plan->steps[i];
            if (step.literalLength > 0) {
                char* out = w.room(step.literalLength);
                if (out == nullptr) {
                    return false;
                }
                copySmall(out, step.literal, step.literalLength);
            }
            if (step.conversion.type != 0 && !convert(w, step.conversion, own.list)) {
                return false;
            }
        }
        if (plan->rest == nullptr) {
            break;
        }
        planSteps(plan->rest, more, false);
    }
    length = w.end();
    return true;
}

} // namespace qve
