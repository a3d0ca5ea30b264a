// SPDX-License-Identifier: MIT
// The library's own formatter against the C library's vsnprintf, byte for
// byte: hand-picked cases, random ones, and the formats it leaves alone.
#include "FormatCases.h"
#include "UnderValgrind.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <random>

using namespace qvetest;

namespace {

// 20 000 random cases, or QVE_FORMAT_CASES.
long randomCaseCount() {
    const char* count = std::getenv("QVE_FORMAT_CASES");
    return count != nullptr ? std::atol(count) : 20000;
}

template <typename... Args> void expectSame(const char* format, Args... args) {
    ASSERT_TRUE(qve::formatIsOwn(format)) << format;
    Formatted library, own;
    formatBothV(library, own, format, args...);
    EXPECT_EQ(own.ok, library.ok) << format;
    EXPECT_EQ(own.text, library.text) << format;
}

TEST(OwnFormat, LiteralsAndPlansOfAnyLengthGiveTheCLibrarysText) {
    expectSame("frame %d took %.3f ms in %s\n", 7, 16.667, "draw");
    expectSame("");
    expectSame("no conversion, 100%% literal");
    // More steps than a plan holds: the rest is planned again as it comes.
    expectSame("%d %d %d %d %d %d %d %d %d %d %s %d %d %d %d %d %d %d %d %.1f %%%%%%%% %c end", 1,
               2, 3, 4, 5, 6, 7, 8, 9, 10, "eleven", 12, 13, 14, 15, 16, 17, 18, 19, 20.25, 'x');
    expectSame("%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%d", 42);
}

TEST(OwnFormat, FixedExponentAndGeneralGiveTheCLibrarysText) {
    // Ties of the exact binary value round to even; 0.1 is not a tie.
    expectSame("%.2f %.1f %.0f %.0f %.0f %.0f %.1f %.20f", 0.125, 0.25, 0.5, 1.5, 2.5, -0.5, 0.05,
               0.1);
    expectSame("%f %e %g", 1e300, 1e300, 1e300);
    expectSame("%.3e %g %.17g %f", 4.9406564584124654e-324, 2.2250738585072014e-308, 0.1, -0.0);
    expectSame("%g %g %g %g %g %g", 100000.0, 1000000.0, 1e-4, 1e-5, 9.9999995, 0.0);
    expectSame("%#.0e %#.0f %.0e %#.0E", 1.0, 2.0, 12345.0, 0.0);
    // A %g with a width, and mingw-w64's whole numbers ending in zeros that
    // get no padding below their digits plus zeros; glibc keeps its %#g.
    expectSame("%010g|%-010G|%30.20g|%-12g|%+8g", -1e-7, 1e20, 1e16, 100.0, NAN);
    expectSame("%7g|%-11g|%012g|%+7g|% 12.7G|%*g|%-*g|%30.16g|%31.16g", 100000.0, 100000.0,
               100000.0, -100000.0, 1e6, 12, 1e6 * 10, -12, 100000.0, 2e15, 2e15);
#if defined(_WIN32)
    expectSame("%#g %#.3g %#.1g %#g %#G %#.900g %#10g", 1.0, 100.0, 0.0, 999999.5, 1e-5, 0.1,
               100000.0);
#endif
    expectSame("%+08.2f|% 8.2e|%-+9.1f|%08.3E", 3.14159, -3.14159, 2.5, 6.02e23);
    expectSame("%f %F %e %E %g %G %5f %-6F %+e %010f", HUGE_VAL, -HUGE_VAL, NAN, -NAN, NAN,
               HUGE_VAL, NAN, -HUGE_VAL, HUGE_VAL, -NAN);
    expectSame("%.1100f|%.800e|%.790g|%.900g", 5e-324, 1.0 / 3, 2.0 / 3, 0.1);
}

TEST(OwnFormat, HexFloatGivesTheCLibrarysText) {
    // %a: exact digits, subnormals with a leading 0, a precision that rounds
    // (ties to even on glibc, away from zero on mingw-w64) and may carry into
    // the leading digit, and the flags.
    expectSame("%a %A %a %a %a %a %a", 0.0, -0.0, 1.0, 3.141592653589793, 4.9406564584124654e-324,
               0x0.fffffffffffffp-1022, DBL_MAX);
    expectSame("%.0a %.1a %.1a %.0a %.0a %.12a %.3a %.2A", 0x1.8p+0, 0x1.28p+0, 0x1.38p+0,
               0x0.8p-1022, 0x0.fffffffffffffp-1022, DBL_MAX, 1e-310, 0x1.f8p+0);
    expectSame("%#a|%#.0a|%+a|% a|%20a|%-20a|%020a|%.20a|%+015.2A|%a|%-8A", 1.0, 2.0, 0.5, 255.0,
               0.1, -0.1, 1.0, 1.0 / 3, -2.5, -HUGE_VAL, NAN);
}

// Reordered, read more than once, as '*'s.
TEST(OwnFormat, PositionalArgumentsGiveTheCLibrarysText) {
    if (!qve::kCLibrary.positionalArguments) {
        GTEST_SKIP() << "the C library formats positional arguments here";
    }
    expectSame("%2$s %1$s %2$s", "first", "second");
    expectSame("%1$d %1$x %1$#o %1$+5d|%2$.3s", 255, "abcdef");
    expectSame("%3$*1$.*2$f|%1$d|%2$d", 10, 3, 3.14159);
    expectSame("%1$*2$d|%2$d|%3$-*2$s|", 42, -8, "ab");
    expectSame("%2$c%1$ld %3$zu %4$hhd %5$a", 1234567890123L, 'x', size_t{7}, 300, 0.5);
}

TEST(OwnFormat, IntegersGiveTheCLibrarysText) {
    expectSame("%d %i %d %d %+d % d %+d", 0, -1, INT_MAX, INT_MIN, 0, 42, -42);
    expectSame("%hhd %hhu %hd %hu %hhx %ho", 300, 300, 70000, 70000, -1, -1);
    expectSame("%ld %lu %lld %llu %llx %llX %llo", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX,
               ULLONG_MAX, 0xABCDEFull, ULLONG_MAX);
    expectSame("%zd %zu %jd %ju %td %tu %zx", static_cast<ptrdiff_t>(-5), SIZE_MAX, INTMAX_MIN,
               UINTMAX_MAX, PTRDIFF_MIN, static_cast<size_t>(PTRDIFF_MAX), SIZE_MAX);
    expectSame("%.0d|%.0x|%+.0d|% .0i|%5.0d|%.3d|%.3d|%08.3d|%-8.3d|%08d|%-08d", 0, 0, 0, 0, 0, 7,
               -7, 7, -7, -7, -7);
    expectSame("%#x %#X %#o %#.0o %#o %#5.3o %#08x %#-8x %#.0x", 255, 255, 8, 0, 0, 8, 255, 255, 0);
}

TEST(OwnFormat, CharactersStringsAndPointersGiveTheCLibrarysText) {
    expectSame("%c|%5c|%-5c|%c", 'a', 'b', 'c', 0x1e9);
    expectSame("%s|%.2s|%5s|%-5s|%5.1s|%.0s|%.10s", "draw", "draw", "ab", "ab", "xyz", "x",
               "short");
    expectSame("%s|%.3s|%.6s|%10s|%-8.5s|", static_cast<const char*>(nullptr),
               static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
               static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
#if !defined(_WIN32)
    expectSame("%p|%p|%20p|%-20p|", static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234),
               reinterpret_cast<void*>(0xdeadbeef), static_cast<void*>(nullptr));
#endif
}

TEST(OwnFormat, StarsAndOddlyWrittenFieldsGiveTheCLibrarysText) {
    // '*': a negative width is the '-' flag, a negative precision none.
    expectSame("%*d|%*d|%-*d|%.*f|%.*f|%*.*s|%.*d", 5, 1, -5, 1, -5, 1, 2, 1.005, -1, 1.5, -6, 2,
               "abc", INT_MIN, 3);
    expectSame("%.0005d|%.f|%8.e|%0000012.3f", 3, 2.5, 12345.678, -1.5);
}

bool formatAfter(qve::Text& text, size_t& length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qve::FormatPlan plan;
    bool ok = qve::planFormat(format, plan) && qve::formatV(text, length, plan, args);
    va_end(args);
    return ok;
}

bool formatCachedAfter(qve::Text& text, size_t& length, const qve::FormatPlan* plan, ...) {
    va_list args;
    va_start(args, plan);
    bool ok = qve::formatV(text, length, *plan, args);
    va_end(args);
    return ok;
}

Formatted printedOk(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Formatted out = viaCLibrary(format, args);
    va_end(args);
    return out;
}

TEST(OwnFormat, AStarWidthOfIntMinIsWhatTheCLibraryMakesOfIt) {
    // glibc fails with an overflow, after padding for seconds; mingw-w64
    // writes no padding. (Checked against both once; too slow to repeat.)
    qve::Text text;
    size_t length = 0;
    bool ok = formatAfter(text, length, "%*d|", INT_MIN, 5);
#if defined(_WIN32)
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(text.data(), length), "5|");
#else
    EXPECT_FALSE(ok);
#endif
}

// Widths and precisions of 7 to 10 digits, written or by '*', are formatted
// here: mingw-w64's printf overflows its stack on some and reads a written
// one modulo 2^32, glibc fails past INT_MAX. Each case states its text; on
// glibc it is also vsnprintf's.
TEST(OwnFormat, WideFieldsOfAnySizeAreFormattedHere) {
    struct Case {
        const char* format;
        std::function<bool(qve::Text&, size_t&)> format_;
        bool ok;
        std::string text;
    };
    const std::string s1234566(1234566, ' '), s2999999(2999999, ' ');
    const std::string z1234566(1234566, '0');
    const Case cases[] = {
        {"%1234567d|", [](auto& t, auto& n) { return formatAfter(t, n, "%1234567d|", 5); }, true,
         s1234566 + "5|"},
        {"%-1234567x|", [](auto& t, auto& n) { return formatAfter(t, n, "%-1234567x|", 0xa); },
         true, "a" + s1234566 + "|"},
        {"%.1234567d|", [](auto& t, auto& n) { return formatAfter(t, n, "%.1234567d|", -7); }, true,
         "-" + z1234566 + "7|"},
        {"%*d|", [](auto& t, auto& n) { return formatAfter(t, n, "%*d|", 3000000, 5); }, true,
         s2999999 + "5|"},
        {"%-3000000e|", [](auto& t, auto& n) { return formatAfter(t, n, "%-3000000e|", 1.5); },
         true, "1.500000e+00" + std::string(3000000 - 12, ' ') + "|"},
        {"%-3000000g|", [](auto& t, auto& n) { return formatAfter(t, n, "%-3000000g|", 1.5); },
         true, "1.5" + std::string(3000000 - 3, ' ') + "|"},
        {"%.1234567f", [](auto& t, auto& n) { return formatAfter(t, n, "%.1234567f", 0.5); }, true,
         "0.5" + std::string(1234566, '0')},
        {"%.*s|", [](auto& t, auto& n) { return formatAfter(t, n, "%.*s|", 1234567, "ab"); }, true,
         "ab|"},
        {"%12345678s|", [](auto& t, auto& n) { return formatAfter(t, n, "%12345678s|", "ab"); },
         true, std::string(12345676, ' ') + "ab|"},
        // INT_MAX itself is a precision like any other.
        {"%.2147483647s|",
         [](auto& t, auto& n) { return formatAfter(t, n, "%.2147483647s|", "ab"); }, true, "ab|"},
        // Past INT_MAX characters, or a number past INT_MAX (by one, by two):
        // no text.
        {"%.2147483648s|",
         [](auto& t, auto& n) { return formatAfter(t, n, "%.2147483648s|", "ab"); }, false, ""},
        {"%.2147483649s|",
         [](auto& t, auto& n) { return formatAfter(t, n, "%.2147483649s|", "ab"); }, false, ""},
        {"%2147483648d", [](auto& t, auto& n) { return formatAfter(t, n, "%2147483648d", 5); },
         false, ""},
        {"%9999999999d", [](auto& t, auto& n) { return formatAfter(t, n, "%9999999999d", 5); },
         false, ""},
        {"%.99999999999f",
         [](auto& t, auto& n) { return formatAfter(t, n, "%.99999999999f", 1.0); }, false, ""},
        {"%.*f", [](auto& t, auto& n) { return formatAfter(t, n, "%.*f", INT_MAX, 1.0); }, false,
         ""},
    };
    for (const Case& c : cases) {
        qve::Text text;
        size_t length = 0;
        bool ok = c.format_(text, length);
        EXPECT_EQ(ok, c.ok) << c.format;
        EXPECT_TRUE(!ok || std::string(text.data(), length) == c.text) << c.format;
    }
#if !defined(_WIN32)
    EXPECT_EQ(printedOk("%1234567d|", 5).text, s1234566 + "5|");
    EXPECT_EQ(printedOk("%-3000000g|", 1.5).text, cases[5].text);
    EXPECT_EQ(printedOk("%.1234567f", 0.5).text, cases[6].text);
    EXPECT_EQ(printedOk("%12345678s|", "ab").text, cases[8].text);
    EXPECT_FALSE(printedOk("%9999999999d", 5).ok);
    EXPECT_FALSE(printedOk("%.99999999999f", 1.0).ok);
#endif
}

// In every rounding mode the text is the C library's: glibc follows the
// mode, so floating point goes to it while the mode is not to nearest;
// mingw-w64 ignores the mode, and so does the library.
TEST(OwnFormat, EveryRoundingModeGivesTheCLibrarysDigits) {
    struct Mode {
        int mode;
        const char* name;
    };
    const Mode modes[] = {{FE_TONEAREST, "to nearest"},
                          {FE_DOWNWARD, "downward"},
                          {FE_UPWARD, "upward"},
                          {FE_TOWARDZERO, "toward zero"}};
    // Ties (exact binary halves) and values that are not, either sign.
    const double values[] = {1.5, 2.5,     -0.5, 0.125,    -2.375,
                             0.1, -16.667, 1e-7, 123456.5, 9.9999995};
    const char* formats[] = {"%.0f", "%.2F", "%.1e", "%.3E", "%g", "%.2G", "%f", "%.10e"};
    for (const Mode& m : modes) {
        ASSERT_EQ(std::fesetround(m.mode), 0);
        for (const char* format : formats) {
            for (double v : values) {
                qve::FormatPlan plan;
                bool own = qve::planFormat(format, plan);
                Formatted library = printedOk(format, v);
                std::string text;
                if (own) {
                    qve::Text t;
                    size_t length = 0;
                    ASSERT_TRUE(formatAfter(t, length, format, v));
                    text.assign(t.data(), length);
                } else {
                    text = library.text; // handed to vsnprintf
                }
                EXPECT_EQ(text, library.text) << m.name << ": " << format << " of " << v;
#if !defined(_WIN32)
                EXPECT_EQ(own, m.mode == FE_TONEAREST) << m.name << ": " << format;
#else
                EXPECT_TRUE(own) << m.name << ": " << format;
#endif
            }
        }
    }
    std::fesetround(FE_TONEAREST);
}

// A plan is kept per format address with a copy of its text: a buffer
// rewritten between calls is planned again, whatever it now holds.
TEST(OwnFormat, CachedPlansFollowAFormatBufferThatIsRewritten) {
    char buffer[256];
    auto viaCache = [&](auto... args) {
        qve::PlanFor plan(buffer);
        qve::Text text;
        size_t length = 0;
        if (plan.get() == nullptr) {
            return std::string("(C library)");
        }
        return formatCachedAfter(text, length, plan.get(), args...)
                   ? std::string(text.data(), length)
                   : std::string("(failed)");
    };
    std::strcpy(buffer, "a=%d|");
    EXPECT_EQ(viaCache(5), "a=5|");
    EXPECT_EQ(viaCache(6), "a=6|");
    std::strcpy(buffer, "b=%s|");
    EXPECT_EQ(viaCache("x"), "b=x|");
    std::strcpy(buffer, "b=%s|%d"); // longer, same start
    EXPECT_EQ(viaCache("y", 1), "b=y|1");
    std::strcpy(buffer, "b=%s"); // shorter
    EXPECT_EQ(viaCache("z"), "b=z");
    std::strcpy(buffer, "%n");
    EXPECT_EQ(viaCache(nullptr), "(C library)");
    std::strcpy(buffer, "c=%.1f");
    EXPECT_EQ(viaCache(2.25), "c=2.2");
    std::string longFormat(200, 'x'); // longer than a cached copy holds
    std::strcpy(buffer, (longFormat + "%d").c_str());
    EXPECT_EQ(viaCache(3), longFormat + "3");
    buffer[0] = 'y';
    EXPECT_EQ(viaCache(4), "y" + longFormat.substr(1) + "4");
}

TEST(OwnFormat, LongTextsGrowIntoTheHeapWithTheirLeadKept) {
    qve::Text text;
    std::memcpy(text.data(), "lead", 4);
    size_t length = 4;
    std::string big(5000, 'x');
    ASSERT_TRUE(formatAfter(text, length, "%s|%-3000d|%s", big.c_str(), 7, "end"));
    EXPECT_EQ(std::string(text.data(), length),
              "lead" + big + "|7" + std::string(2999, ' ') + "|end");
}

TEST(OwnFormat, RandomFormatsGiveTheCLibrarysText) {
    std::mt19937_64 rng(20261222);
    auto pick = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
    const long cases = randomCaseCount();
    long failures = 0;
    for (long i = 0; i < cases && failures < 10; ++i) {
        // Every fourth case with positional arguments, where they are
        // formatted here.
        bool positional = qve::kCLibrary.positionalArguments && i % 4 == 3;
        FormatCase c = makeFormatCase(pick, positional);
        ASSERT_TRUE(qve::formatIsOwn(c.format.c_str())) << c.format;
        Formatted library, own;
        formatBoth(c, library, own);
        if (!(own == library)) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": \"" << c.format << "\"\n  C library "
                          << (library.ok ? "" : "(failed) ") << "\"" << library.text
                          << "\"\n  own       " << (own.ok ? "" : "(failed) ") << "\"" << own.text
                          << "\"";
        }
    }
}

// %La of x87 long doubles: limits, digits that round up to a tie or carry
// into the leading digit, and encodings that the x87 rejects, which the two
// C libraries read differently. A long double travels apart from the 8-byte
// slots of the random cases, so it has a test of its own, with an argument
// on either side to show it read as one.
TEST(OwnFormat, LongDoubleHexGivesTheCLibrarysText) {
    if (!QVE_LONG_DOUBLE_IS_X87) {
        GTEST_SKIP() << "long double is not the x87's here";
    }
    if (underValgrind()) {
        GTEST_SKIP() << "valgrind computes the x87's long doubles as doubles";
    }
    std::mt19937_64 rng(20261223);
    auto pick = [&](uint64_t n) { return rng() % n; };
    const uint16_t exponents[] = {0, 1, 0x3fff, 0x3ffe, 0x4000, 0x7ffe, 0x7fff};
    const uint64_t significands[] = {0,
                                     1,
                                     1ull << 63,
                                     (1ull << 63) | 1,
                                     UINT64_MAX,
                                     UINT64_MAX >> 1,
                                     0xc000000000000000ull,
                                     0x4000000000000000ull,
                                     0x8800000000000000ull,
                                     0x8080000000000000ull,
                                     0x8000000000000008ull,
                                     0xf800000000000000ull};
    const long cases = randomCaseCount();
    long failures = 0;
    for (long i = 0; i < cases && failures < 10; ++i) {
        uint64_t significand = pick(2) == 0 ? significands[pick(std::size(significands))] : rng();
        if (pick(4) == 0) { // a tie or a carry at a digit's cut
            const unsigned cut = 4 * static_cast<unsigned>(pick(16));
            significand = (significand & ~((1ull << cut) - 1)) | (cut > 0 ? 1ull << (cut - 1) : 0);
        }
        uint16_t signAndExponent = static_cast<uint16_t>(
            (pick(2) == 0 ? exponents[pick(std::size(exponents))] : rng() & 0x7fff) |
            (pick(2) << 15));
        long double value = 0;
        std::memcpy(&value, &significand, 8);
        std::memcpy(reinterpret_cast<char*>(&value) + 8, &signAndExponent, 2);

        std::string format = "[%d|%";
        for (uint64_t k = pick(4); k > 0; --k) {
            format += "-+ 0#"[pick(5)];
        }
        if (pick(2) == 0) {
            format += std::to_string(pick(30));
        }
        if (pick(2) == 0) {
            format += '.' + std::to_string(pick(pick(4) == 0 ? 40 : 17));
        }
        format += pick(2) == 0 ? "La|%s]" : "LA|%s]";
        ASSERT_TRUE(qve::formatIsOwn(format.c_str())) << format;
        Formatted library, own;
        formatBothV(library, own, format.c_str(), -7, value, "end");
        if (!(own == library)) {
            ++failures;
            ADD_FAILURE() << "\"" << format << "\" of " << std::hex << signAndExponent << ":"
                          << significand << "\n  C library \"" << library.text
                          << "\"\n  own       \"" << own.text << "\"";
        }
    }
}

// Formats that the C library keeps: formatIsOwn sends them there whole.
TEST(OwnFormat, LeavesToTheCLibraryWhatItDoesNotFormatExactly) {
    const char* formats[] = {
        // Positional arguments that skip one, read one as two types, mix
        // with arguments in order, or pass the most formatted here.
        "%2$d",
        "%1$d %1$f",
        "%1$d %d",
        "%1$*d",
        "%2$*1$d %d",
        "%33$d",
        "%1$0-5d",
        "%2$0*1$d",
        "%1$d %1$ld",
        "%n",
        "%1$La",
        "%Ld",
        "%Lx",
        "%ha",
        "%ls",
        "%lc",
        "%Lf",
        "%Lg",
        "%'d",
        "%y",
        "%",
        "x %",
        "%5%",
        "%-%",
        "%#d",
        "%+u",
        "% x",
        "%05s",
        "%+s",
        "%#c",
        "%.3c",
        "%hc",
        "%hs",
        "%hf",
        "%llf",
        "%zf",
        "%qd",
        "%I64d",
        "%C",
        "%S",
        "%m",
        "%*3d",
        "ok %d then %1$d",
        "%+p",
        "%.5p",
        "%05p",
        "%#p",
        "%lp",
#if defined(_WIN32)
        "%p",
        "%1$d",
#else
        "%#g",
        "%#.3G",
#endif
    };
    for (const char* format : formats) {
        EXPECT_FALSE(qve::formatIsOwn(format)) << format;
    }
    EXPECT_TRUE(qve::formatIsOwn("%d %% %-+ 0#12.*f %lld %.s"));
}

#if !defined(_WIN32)

// A locale whose decimal point is a comma, built for the test when the
// system's locale sources are at hand.
TEST(OwnFormat, ACommaDecimalPointLeavesFloatingPointToTheCLibrary) {
    const char* folder = QVE_TEST_LOCALE_DIR;
    // The global locale: glibc's newlocale would keep the folder list it
    // makes of LOCPATH, a leak for the leak checkers.
    setenv("LOCPATH", folder, 1);
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!comma) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale in " << folder << " (install the locales package)";
    }
    {
        struct Restore {
            ~Restore() { std::setlocale(LC_NUMERIC, "C"); }
        } restore;
        EXPECT_FALSE(qve::formatIsOwn("%.2f"));
        EXPECT_FALSE(qve::formatIsOwn("%d %g"));
        EXPECT_TRUE(qve::formatIsOwn("%d %s"));
        EXPECT_EQ(printedOk("%.2f", 1.5).text, "1,50");
    }
    EXPECT_TRUE(qve::formatIsOwn("%.2f"));
}
#endif

} // namespace
