// SPDX-License-Identifier: MIT
// Random formats from the grammar the library formats itself, with arguments
// to match, and their text from both formatters. Shared by the differential
// unit test and fuzz_format.
#ifndef QVE_TESTS_FORMAT_CASES_H
#define QVE_TESTS_FORMAT_CASES_H

#include "CLibrary.h"
#include "Format.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace qvetest {

// One argument: an integer of 4 or 8 bytes (or a pointer), or a double.
struct Slot {
    bool isDouble = false;
    uint64_t bits = 0;
};

struct FormatCase {
    std::string format;
    std::vector<Slot> args;
};

struct Formatted {
    bool ok = false; // false: the formatter failed (vsnprintf's -1)
    std::string text;
    bool operator==(const Formatted&) const = default;
};

// The arguments are passed to a variadic function as 8-byte integers and
// doubles, each read back with the type its conversion names. That relies on
// the calling convention, as both formatters read the same list: on x86-64
// System V integers and doubles come from separate register areas (and the
// stack holds only integers while there are at most 8 doubles), on Windows
// x64 every argument is one 8-byte slot in order.
#if defined(_WIN64)
inline constexpr size_t kMaxIntArgs = 20, kMaxDoubleArgs = 20;
#elif defined(__x86_64__)
inline constexpr size_t kMaxIntArgs = 16, kMaxDoubleArgs = 8;
#else
#error "the differential format test knows the x86-64 calling conventions only"
#endif
inline constexpr size_t kMaxConversions = 5; // each reads at most 3 arguments

// Strings that %s reads; null among them.
inline const char* const kStrings[] = {"",
                                       "a",
                                       "draw",
                                       "with spaces and\ttab",
                                       "x\xe9\xff",
                                       nullptr,
                                       "0123456789abcdefghijklmnopqrstuvwxyz"};

// The formats are data here, generated or taken from a table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
inline Formatted viaCLibrary(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    Formatted out;
    if (n >= 0) {
        out.text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.text.data(), out.text.size(), format, args);
        out.text.pop_back();
        out.ok = true;
    }
    return out;
}
#pragma GCC diagnostic pop

// For a format that the library formats itself.
inline Formatted viaOwn(const char* format, va_list args) {
    qve::Text text;
    size_t length = 0;
    Formatted out;
    qve::FormatPlan plan;
    out.ok = qve::planFormat(format, plan) && qve::formatV(text, length, plan, args);
    if (out.ok) {
        out.text.assign(text.data(), length);
    }
    return out;
}

inline void formatBothV(Formatted& library, Formatted& own, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    library = viaCLibrary(format, args);
    own = viaOwn(format, copy);
    va_end(copy);
    va_end(args);
}

// Formats `c` with both formatters.
inline void formatBoth(const FormatCase& c, Formatted& library, Formatted& own) {
    using U = unsigned long long;
#if defined(_WIN64)
    U s[kMaxIntArgs] = {};
    for (size_t i = 0; i < c.args.size() && i < kMaxIntArgs; ++i) {
        s[i] = c.args[i].bits;
    }
    formatBothV(library, own, c.format.c_str(), s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[19]);
#else
    U n[kMaxIntArgs] = {};
    double d[kMaxDoubleArgs] = {};
    size_t ints = 0, doubles = 0;
    for (const Slot& slot : c.args) {
        if (slot.isDouble && doubles < kMaxDoubleArgs) {
            std::memcpy(&d[doubles++], &slot.bits, sizeof(double));
        } else if (!slot.isDouble && ints < kMaxIntArgs) {
            n[ints++] = slot.bits;
        }
    }
    formatBothV(library, own, c.format.c_str(), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                n[8], n[9], n[10], n[11], n[12], n[13], n[14], n[15], d[0], d[1], d[2], d[3], d[4],
                d[5], d[6], d[7]);
#endif
}

// Doubles that formatters get wrong: specials, limits, subnormals, ties.
template <typename Pick> uint64_t pickDouble(Pick&& pick) {
    static const double specials[] = {
        0.0,      -0.0,     1.0,      -1.0,      0.5,      0.125,        0.375,
        2.5,      1.5,      9.5,      16.667,    0.1,      1e-5,         9.9999995,
        999999.5, 123456.5, DBL_MAX,  DBL_MIN,   -DBL_MIN, DBL_TRUE_MIN, 1e300,
        1e-300,   1e22,     1e23,     5e-324,    0.0001,   9.999999e-5,  1e15,
        1e16,     1e17,     HUGE_VAL, -HUGE_VAL, NAN,      -NAN,         4503599627370496.5,
        2.0e-308, 0.3,      100.0,    1e-4,      99999.95};
    double d;
    switch (pick(4)) {
    case 0: {
        uint64_t bits = pick(UINT64_MAX);
        if (pick(3) == 0) {
            bits &= 0x800fffffffffffffull; // a subnormal
        }
        return bits;
    }
    case 1:
        d = specials[pick(std::size(specials))];
        break;
    case 2: // an exact binary fraction: ties for short precisions
        d = std::ldexp(static_cast<double>(pick(2000001)) - 1000000.0, -static_cast<int>(pick(24)));
        break;
    default:
        d = (static_cast<double>(pick(200001)) - 100000.0) *
            std::pow(10.0, static_cast<double>(pick(80)) - 40.0);
        break;
    }
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Builds a case from the choices `pick(n)` makes, each in [0, n). With
// `positional`, every conversion and '*' names its argument ("%2$*1$d"), in
// the order they are read.
template <typename Pick> FormatCase makeFormatCase(Pick&& pick, bool positional = false) {
    FormatCase out;
    auto position = [&] { return positional ? std::to_string(out.args.size() + 1) + "$" : ""; };
    auto one = [&](const char* choices) {
        return choices[pick(static_cast<uint64_t>(std::strlen(choices)))];
    };
    auto integer = [&](uint64_t bits) { out.args.push_back({false, bits}); };
    auto asInt = [](int v) { return static_cast<uint64_t>(static_cast<unsigned>(v)); };
    auto starValue = [&](const int(&values)[10]) {
        int v = values[pick(10)];
        return pick(4) == 0 ? static_cast<int>(pick(2000)) - 1000 : v;
    };
    size_t conversions = 1 + static_cast<size_t>(pick(kMaxConversions));
    for (size_t k = 0; k < conversions; ++k) {
        // Text around the conversions, with "%%" now and then.
        for (uint64_t i = pick(6); i > 0; --i) {
            if (pick(12) == 0) {
                out.format += "%%";
            } else {
                char ch = static_cast<char>(32 + pick(96));
                out.format += ch == '%' || ch == 127 ? '\n' : ch;
            }
        }
        // %p only where the library formats it.
        char type =
            one(qve::kCLibrary.pointerAsHex ? "diuoxXcsfFeEgGaAdfgp" : "diuoxXcsfFeEgGaAdfg");
        bool isFloat = std::strchr("fFeEgGaA", type) != nullptr;
        bool isInteger = std::strchr("diuoxX", type) != nullptr;
        const bool hashG = !qve::kCLibrary.hashGeneralDropsZeros;
        const char* flags = isFloat && (hashG || (type != 'g' && type != 'G')) ? "-+ 0#"
                            : isFloat                                          ? "-+ 0"
                            : type == 'd' || type == 'i'                       ? "-+ 0"
                            : type == 'u'                                      ? "-0"
                            : isInteger                                        ? "-0#"
                                                                               : "-";
        out.format += '%';
        const size_t conversionAt = out.format.size();
        // The value's argument comes after those of its '*'s.
        auto valueFollows = [&] { out.format.insert(conversionAt, position()); };
        std::string flagText;
        for (uint64_t i = pick(4); i > 0; --i) {
            flagText += one(flags);
        }
        const uint64_t width = pick(4);
        // glibc lays out a positional 0 flag with '-' or a '*' width otherwise
        // than in order; such formats are left to it.
        if (positional && (flagText.find('-') != std::string::npos || width == 2)) {
            std::erase(flagText, '0');
        }
        out.format += flagText;
        switch (width) {
        case 1:
            out.format += std::to_string(1 + pick(pick(8) == 0 ? 400 : 30));
            break;
        case 2: {
            // (INT_MIN is left to a test of its own: glibc pads for seconds
            // before it fails.)
            static constexpr int widths[10] = {0, 1, 5, 20, -1, -7, -30, 1000, 300, 12};
            out.format += '*' + position();
            integer(asInt(starValue(widths)));
            break;
        }
        default:
            break;
        }
        if (type != 'c' && type != 'p' && pick(2) == 0) {
            out.format += '.';
            switch (pick(4)) {
            case 0:
                break; // "." alone is a precision of 0
            case 1: {
                // Now and then past the digits a double has: 767 significant
                // ones, 1074 decimals.
                uint64_t big = pick(3) == 0 ? 750 + pick(450) : 20;
                out.format += std::to_string(pick(big));
                break;
            }
            case 2:
                out.format += std::string(1 + pick(3), '0') + std::to_string(pick(10));
                break;
            default: {
                static constexpr int precisions[10] = {-1, -10, 0,    1,   3,
                                                       17, 30,  1100, 800, INT_MIN};
                out.format += '*' + position();
                integer(asInt(starValue(precisions)));
                break;
            }
            }
        }
        if (isFloat) {
            if (pick(5) == 0) {
                out.format += 'l';
            }
            out.format += type;
            valueFollows();
            out.args.push_back({true, pickDouble(pick)});
            continue;
        }
        if (!isInteger) {
            out.format += type;
            valueFollows();
            if (type == 'c') {
                integer(asInt(static_cast<int>(pick(256)) - 128));
            } else if (type == 's') {
                integer(reinterpret_cast<uintptr_t>(kStrings[pick(std::size(kStrings))]));
            } else {
                integer(pick(3) == 0 ? 0 : pick(UINT64_MAX));
            }
            continue;
        }
        static const char* const lengths[] = {"", "", "", "hh", "h", "l", "ll", "z", "j", "t"};
        static constexpr size_t sizes[] = {
            sizeof(int),  sizeof(int),       sizeof(int),    sizeof(int),      sizeof(int),
            sizeof(long), sizeof(long long), sizeof(size_t), sizeof(intmax_t), sizeof(ptrdiff_t)};
        size_t l = static_cast<size_t>(pick(std::size(lengths)));
        out.format += lengths[l];
        out.format += type;
        // Limits, and the edges where a digit more is needed in decimal
        // and in hex.
        static constexpr uint64_t limits[] = {0,
                                              1,
                                              UINT64_MAX,
                                              INT64_MAX,
                                              1ull << 63,
                                              INT32_MAX,
                                              0xffffffffull,
                                              1ull << 31,
                                              255,
                                              256,
                                              9,
                                              10,
                                              99,
                                              100,
                                              99999,
                                              100000,
                                              999999999,
                                              1000000000,
                                              9999999999999999999ull,
                                              10000000000000000000ull,
                                              15,
                                              16,
                                              0xfffffffffffffffull,
                                              0x1000000000000000ull};
        uint64_t v = pick(2) == 0 ? limits[pick(std::size(limits))] : pick(UINT64_MAX);
        if (pick(3) == 0) {
            v %= 1000;
        }
        valueFollows();
        integer(sizes[l] == 4 ? v & 0xffffffffull : v);
    }
    return out;
}

} // namespace qvetest

#endif // QVE_TESTS_FORMAT_CASES_H
