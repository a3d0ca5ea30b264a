// SPDX-License-Identifier: MIT
// The formatter's floating point: %f %F %e %E %g %G %a %A of a double, exact
// to the C library's digits. %f with a precision up to 9 is done in 128-bit
// integer arithmetic (shortFixed), %a from the double's bits (putHexFloat);
// everything else through std::to_chars with its precision, which rounds the
// exact binary value to nearest, ties to even, as the C library does in the
// default rounding mode.
#include "CLibrary.h"
#include "FormatField.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qve::formatting {
namespace {

// A double's exact value has at most 1074 decimals and 767 significant
// digits; digits asked for past these are zeros, appended without asking
// to_chars for them.
constexpr int kMaxFixedDigits = 1100;
constexpr int kMaxSignificantDigits = 780;
// Room for a fixed conversion: 309 integer digits, the point, the decimals.
constexpr size_t kNumberRoom = 320 + kMaxFixedDigits;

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
    if (kCLibrary.generalZerosCutPadding && f.tail.empty() && fraction == 0 && !hash &&
        f.head != "0") {
        size_t zeros = f.head.size() - (f.head.find_last_not_of('0') + 1);
        if (c.width > 0 && static_cast<size_t>(c.width) < f.head.size() + zeros) {
            Conversion unpadded = c;
            unpadded.width = kNone;
            return putField(w, unpadded, f, false);
        }
    }
    return putField(w, c, f, (c.flags & kZero) != 0);
}

// The digits of `q` with a point before the last `decimals` of them (and
// "0." and zeros before the digits where they are fewer): writes to `out`,
// returns the length.
size_t withPoint(uint64_t q, size_t decimals, char* out) {
    char digits[24];
    const char* end = putDecimal(digits, q);
    const char* from = digits;
    size_t count = static_cast<size_t>(end - from);
    char* at = out;
    if (count <= decimals) {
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
}

} // namespace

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
    return withPoint(q, static_cast<size_t>(p), out);
#else
    (void)magnitude;
    (void)p;
    (void)out;
    return 0;
#endif
}

namespace {

// inf or nan, with its sign, in the conversion's case; never zero-padded.
bool putNonFinite(Writer& w, const Conversion& c, Prefix sign, bool nan, bool upper) {
    Field f;
    f.prefix = sign;
    f.head = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    return putField(w, c, f, false);
}

// %a: "0x", the leading hex digit, the fraction's `fractionDigits` hex
// digits (as many as it needs, or the precision's, rounded), and the binary
// exponent. A carry out of the leading digit (f.f to 10) writes 1 and 4 more
// in the exponent.
bool putHexNumber(Writer& w, const Conversion& c, unsigned lead, uint64_t fraction,
                  const int fractionDigits, int exponent, Prefix sign) {
    const bool upper = c.type == 'A';
    int digits = fractionDigits;
    if (c.precision == kNone) {
        digits = fraction == 0 ? 0 : fractionDigits - std::countr_zero(fraction) / 4;
        fraction >>= 4 * (fractionDigits - digits);
    } else if (c.precision < fractionDigits) {
        digits = c.precision;
        const int cut = 4 * (fractionDigits - digits);
        const uint64_t rest = fraction & ((uint64_t{1} << cut) - 1);
        const uint64_t half = uint64_t{1} << (cut - 1);
        fraction >>= cut;
        const bool odd = ((digits > 0 ? fraction : lead) & 1) != 0;
        if (rest > half || (rest == half && (kCLibrary.hexTiesAwayFromZero || odd))) {
            if (++fraction >> (4 * digits) != 0) { // carried into the leading digit
                fraction = 0;
                if (++lead == 16) {
                    lead = 1;
                    exponent += 4;
                }
            }
        }
    }
    char number[2 + 16];
    char* out = putHexDigits(number, lead, 1, upper);
    if (digits > 0 || (c.flags & kHash) != 0) {
        *out++ = '.';
    }
    out = putHexDigits(out, fraction, digits, upper);
    char tail[8] = {upper ? 'P' : 'p', exponent < 0 ? '-' : '+'};
    char* tailEnd =
        putDecimal(tail + 2, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));

    Field f;
    f.prefix = sign;
    f.prefix.text[f.prefix.size++] = '0';
    f.prefix.text[f.prefix.size++] = upper ? 'X' : 'x';
    f.head = std::string_view(number, static_cast<size_t>(out - number));
    f.moreZeros =
        c.precision > fractionDigits ? static_cast<size_t>(c.precision - fractionDigits) : 0;
    f.tail = std::string_view(tail, static_cast<size_t>(tailEnd - tail));
    Conversion laid = c;
    if (kCLibrary.hexZeroBeatsMinus && (c.flags & kZero) != 0) {
        laid.flags = static_cast<uint8_t>(c.flags & ~kMinus);
    }
    return putField(w, laid, f, (c.flags & kZero) != 0);
}

// A double: the leading digit 1, or 0 for zero and subnormals, and 13
// digits of the 52-bit fraction.
bool putHexFloat(Writer& w, const Conversion& c, double magnitude, Prefix sign) {
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    return putHexNumber(w, c, biased == 0 ? 0 : 1, fraction, 13,
                        biased == 0 ? (fraction == 0 ? 0 : -1022) : biased - 1023, sign);
}

} // namespace

bool putFloat(Writer& w, const Conversion& c, double value) {
    bool negative = std::signbit(value) && (kCLibrary.nanHasSign || !std::isnan(value));
    Prefix sign = signOf(negative, c.flags);
    const bool upper = c.type == 'F' || c.type == 'E' || c.type == 'G' || c.type == 'A';
    if (!std::isfinite(value)) {
        return putNonFinite(w, c, sign, std::isnan(value), upper);
    }
    Field f;
    f.prefix = sign;
    double magnitude = std::fabs(value);
    if (c.type == 'a' || c.type == 'A') {
        return putHexFloat(w, c, magnitude, sign);
    }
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

#if QVE_LONG_DOUBLE_IS_X87
// The x87 extended format: a sign and 15-bit exponent over a 64-bit
// significand whose top bit is written out. The C libraries write its top
// four bits as the leading digit and the other 60 as 15 digits, with the
// exponent 3 less to match; a zero is 0x0p+0, and an exponent field of 0
// reads as -16382.
bool putLongHexFloat(Writer& w, const Conversion& c, long double value) {
    uint64_t significand;
    uint16_t signAndExponent;
    std::memcpy(&significand, &value, sizeof significand);
    std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&value) + 8,
                sizeof signAndExponent);
    const int biased = signAndExponent & 0x7fff;
    const bool integerBit = (significand >> 63) != 0;
    const uint64_t belowIntegerBit = significand & ~(uint64_t{1} << 63);
    // Encodings that the x87 rejects (a nonzero exponent field without the
    // integer bit, an all-ones one without it) are NaNs to glibc; mingw-w64
    // reads every field as it stands.
    const bool nan = kCLibrary.x87InvalidIsNan && biased != 0
                         ? !integerBit || (biased == 0x7fff && belowIntegerBit != 0)
                         : biased == 0x7fff && belowIntegerBit != 0;
    const bool infinite = biased == 0x7fff && !nan;
    const bool negative = (signAndExponent >> 15) != 0 && (kCLibrary.nanHasSign || !nan);
    Prefix sign = signOf(negative, c.flags);
    if (nan || infinite) {
        return putNonFinite(w, c, sign, nan, c.type == 'A');
    }
    // A zero significand is a true zero under the exponent field of 0, and
    // under 1.0's too for mingw-w64 (glibc takes no other).
    const bool zero = significand == 0 && (biased == 0 || biased == 0x3fff);
    const int exponent = zero ? 0 : (biased == 0 ? 1 : biased) - 16383 - 3;
    return putHexNumber(w, c, static_cast<unsigned>(significand >> 60),
                        significand & ((uint64_t{1} << 60) - 1), 15, exponent, sign);
}
#endif

} // namespace qve::formatting
