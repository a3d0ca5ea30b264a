// SPDX-License-Identifier: MIT
// Finding the library's call sites in C and C++ source text: pure functions,
// no files.
#ifndef QVE_SETUP_CALL_SITES_H
#define QVE_SETUP_CALL_SITES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvesetup {

enum class SiteKind { Print, Dump, Assertion };

// One expansion of QVE_PRINT, QVE_PRINT_ANON, QVE_DUMP, QVE_DUMP_EX or
// QVE_ASSERT_FAILED.
struct CallSite {
    int line;     // of the macro's name: g++'s __LINE__ for the call
    int lastLine; // of the call's closing parenthesis: clang's
    SiteKind kind;
    std::string macro; // "QVE_PRINT", ...
    bool literalLevel; // the level is a number written out
    uint32_t level;    // when literalLevel
    // A print's format when it is made of string literals only, as written
    // ("x=%d\n", adjacent literals joined by a space); an assertion's
    // expression as the # operator gives it; else empty.
    std::string text;
};

// The call sites in `source`, in order. Comments, string and character
// literals and preprocessor directives (so the macros' own #define lines)
// are skipped.
//   "QVE_PRINT(8, \"x=%d\\n\", x);" -> {line 1, Print, level 8, text "\"x=%d\\n\""}
//   "QVE_DUMP(level, p, n);"       -> {line 1, Dump, level not literal}
std::vector<CallSite> findCallSites(std::string_view source);

} // namespace qvesetup

#endif // QVE_SETUP_CALL_SITES_H
