// SPDX-License-Identifier: MIT
// The composer alone: the lead and the indentation's spaces in front of the
// formatted text, by the library's formatter or the C library's, on the
// stack or moved to the heap, ended at a NUL a conversion made.
#include "Composer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

namespace {

using qve::Text;

// What composeV makes, or nothing where it refuses. Its formats are the
// cases' own, null and empty ones too, so it is no printf-like function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::optional<std::string> composed(const char* lead, size_t spaces, int callerErrno,
                                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    Text text;
    size_t length = 0;
    const size_t leadLength = lead != nullptr ? std::char_traits<char>::length(lead) : 0;
    bool made = qve::composeV(text, length, lead, leadLength, spaces, format, args, callerErrno);
    va_end(args);
    if (!made) {
        return std::nullopt;
    }
    EXPECT_EQ(text.data()[length], '\0');
    return std::string(text.data(), length);
}
#pragma GCC diagnostic pop

TEST(Composer, LeadAndSpacesGoBeforeTheFormattedText) {
    EXPECT_EQ(composed("net:", 4, 0, "x=%d %s\n", 7, "up"), "net:    x=7 up\n");
    // No conversion: copied as it stands, a '%' of the lead untouched.
    EXPECT_EQ(composed("100%:", 0, 0, "plain\n"), "100%:plain\n");
    EXPECT_EQ(composed("", 0, 0, ""), "");
    // A format the library leaves to the C library, as that formats it.
    EXPECT_EQ(composed("", 2, 0, "[%5ls]", L"wide"), "  [ wide]");
}

TEST(Composer, ALongTextMovesToTheHeapWhole) {
    const std::string lead(40, 'L');
    const std::string body(5000, 'b');
    char expected[6000];
    std::snprintf(expected, sizeof expected, "%-5010s|\n", body.c_str());
    EXPECT_EQ(composed(lead.c_str(), 3, 0, "%-5010s|\n", body.c_str()), lead + "   " + expected);
    EXPECT_EQ(composed(lead.c_str(), 3, 0, "%s\n", body.c_str()), lead + "   " + body + "\n");
    // The C library's formats measure and format again.
    const std::wstring wide(4999, L'w');
    EXPECT_EQ(composed(lead.c_str(), 0, 0, "%ls\n", wide.c_str()),
              lead + std::string(4999, 'w') + "\n");
    // A lead alone longer than the stack part.
    const std::string longLead(3000, 'L');
    EXPECT_EQ(composed(longLead.c_str(), 0, 0, "x"), longLead + "x");
}

TEST(Composer, ANulThatAConversionMakesEndsTheText) {
    EXPECT_EQ(composed("lead ", 0, 0, "a%cb\n", 0), "lead a");
}

TEST(Composer, NothingIsComposedForANullFormatOrOneTheCLibraryFailsOn) {
    EXPECT_EQ(composed("lead", 2, 0, nullptr), std::nullopt);
#if defined(__GLIBC__)
    // In the C locale a wide character past 0x7f has no narrow form.
    EXPECT_EQ(composed("lead", 0, 0, "%lc\n", static_cast<wint_t>(0x100)), std::nullopt);
#endif
}

#if defined(__GLIBC__)
// glibc's %m names the caller's error, not what the library's own calls
// left in errno.
TEST(Composer, PercentMNamesTheCallersError) {
    errno = 0;
    EXPECT_EQ(composed("", 0, ENOENT, "%m\n"), std::string(std::strerror(ENOENT)) + "\n");
}
#endif

} // namespace
