// SPDX-License-Identifier: MIT
// Where the platform's C library formats otherwise than the C standard or
// than the other platform, named once: the formatter follows this record to
// give vsnprintf's text, byte for byte, and the tests' grammar reads it too.
#ifndef QVEDEBUG_C_LIBRARY_H
#define QVEDEBUG_C_LIBRARY_H

#include <cfenv>
#include <cfloat>
#include <cstring>

// A long double in the x87 extended format (x86 Linux and mingw-w64), whose
// %La the formatter writes.
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
#define QVE_LONG_DOUBLE_IS_X87 1
#else
#define QVE_LONG_DOUBLE_IS_X87 0
#endif

namespace qve {

struct CLibrary {
    // %p is "0x" and hex digits, "(nil)" for null (glibc); otherwise the
    // C library's own text (mingw-w64: 16 digits, no "0x").
    bool pointerAsHex;
    // %g and %G written as a whole number that ends in zeros get no padding
    // when the width is below its digits plus those zeros, the sign not
    // counted (mingw-w64: %30.20g of 1e16, %7g of 100000).
    bool generalZerosCutPadding;
    // %#g drops its zeros when rounding adds a digit (glibc: 999999.5 gives
    // "1.e+06").
    bool hashGeneralDropsZeros;
    // %#.0o of 0 writes nothing (mingw-w64); "0" as the standard says.
    bool hashOctalOfZeroIsEmpty;
    // A NaN's sign is written (glibc: "-nan").
    bool nanHasSign;
    // %s of a null pointer: "(null)" cut by the precision like any string
    // (mingw-w64), or nothing for a precision below 6 (glibc).
    bool nullStringCutByPrecision;
    // A '*' width of INT_MIN fails (glibc: an overflow); otherwise no
    // padding (mingw-w64 negates it into a negative width).
    bool starWidthIntMinFails;
    // Floating point is rounded in the current rounding mode (glibc);
    // otherwise always to nearest (mingw-w64).
    bool followsRoundingMode;
    // %a rounds a tie away from zero (mingw-w64: %.1a of 0x1.28p+0 gives
    // "0x1.3p+0"); otherwise to even ("0x1.2p+0").
    bool hexTiesAwayFromZero;
    // %a with both the 0 and the - flag pads with zeros on the left
    // (mingw-w64: %-012a of 1.0 gives "0x0000001p+0"); otherwise - wins.
    bool hexZeroBeatsMinus;
    // Positional arguments ("%1$d") are formatted (glibc); otherwise their
    // conversions are written as they stand (mingw-w64).
    bool positionalArguments;
    // A long double that the x87 does not take (an exponent field that is
    // not 0 over a significand without its integer bit) is a NaN (glibc);
    // otherwise its fields are read as they stand: an all-ones exponent is
    // infinity or NaN by the bits below the integer bit, a zero significand
    // is zero, any other is written digit by digit (mingw-w64).
    bool x87InvalidIsNan;
};

#if defined(_WIN32)
inline constexpr CLibrary kCLibrary = {.pointerAsHex = false,
                                       .generalZerosCutPadding = true,
                                       .hashGeneralDropsZeros = false,
                                       .hashOctalOfZeroIsEmpty = true,
                                       .nanHasSign = false,
                                       .nullStringCutByPrecision = true,
                                       .starWidthIntMinFails = false,
                                       .followsRoundingMode = false,
                                       .hexTiesAwayFromZero = true,
                                       .hexZeroBeatsMinus = true,
                                       .positionalArguments = false,
                                       .x87InvalidIsNan = false};
#else
inline constexpr CLibrary kCLibrary = {.pointerAsHex = true,
                                       .generalZerosCutPadding = false,
                                       .hashGeneralDropsZeros = true,
                                       .hashOctalOfZeroIsEmpty = false,
                                       .nanHasSign = true,
                                       .nullStringCutByPrecision = false,
                                       .starWidthIntMinFails = true,
                                       .followsRoundingMode = true,
                                       .hexTiesAwayFromZero = false,
                                       .hexZeroBeatsMinus = false,
                                       .positionalArguments = true,
                                       .x87InvalidIsNan = true};
#endif

// Whether floating point rounds to nearest now, as fegetround() tells; on
// x86-64 glibc that is the x87 control word, read here without the call
// into libm that every floating-point message would otherwise make.
inline bool roundsToNearest() {
#if defined(__x86_64__) && defined(__GLIBC__)
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return (control & 0xc00) == 0;
#else
    return std::fegetround() == FE_TONEAREST;
#endif
}

// The first '%' of `text`, or its terminator: glibc's vectorised strchrnul,
// elsewhere a plain loop (msvcrt has no strchrnul, and its strcspn reads
// the set at every byte).
inline const char* percentOrEnd(const char* text) {
#if defined(__GLIBC__)
    return ::strchrnul(text, '%');
#else
    while (*text != '\0' && *text != '%') {
        ++text;
    }
    return text;
#endif
}

} // namespace qve

#endif // QVEDEBUG_C_LIBRARY_H
