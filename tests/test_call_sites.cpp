// SPDX-License-Identifier: MIT
// Finding call sites in source text, as qve-setup list does.
#include "CallSites.h"

#include <gtest/gtest.h>

namespace {

// A site written as "LINE KIND LEVEL TEXT", LEVEL "?" when not literal.
std::string describe(const qvesetup::CallSite& site) {
    // A kind that is neither Print nor Dump reads as "assert", so a kind added to the enum would
    // pass for an assertion here until it gets a branch.
    const char* kind = site.kind == qvesetup::SiteKind::Print  ? "print"
                       : site.kind == qvesetup::SiteKind::Dump ? "dump"
                                                               : "assert";
    // The kind is tested before literalLevel: an assertion has no level argument and shows "-",
    // never "?". The level is read only when literalLevel says it was parsed. It prints in
    // decimal, so 0x8 and 010 in a source both come out as 8.
    std::string level = site.kind == qvesetup::SiteKind::Assertion ? "-"
                        : site.literalLevel                        ? std::to_string(site.level)
                                                                   : "?";
    // The blank before the text stays when the text is empty, so a dump is expected as "3 dump 4 "
    // with a trailing space.
    return std::to_string(site.line) + " " + kind + " " + level + " " + site.text;
}

// One row of the table, filled by position: keep the order of the fields.
struct Case {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // The text to scan, after C++ has read the escapes: \n here ends a scanned line and moves the
    // line count on, while \\n stays a backslash and an n inside the scanned literal.
    const char* source;
    // What describe gives for each site, in the order found. An empty list demands that nothing is
    // found.
    std::vector<std::string> sites;
};

class CallSites : public ::testing::TestWithParam<Case> {};

TEST_P(CallSites, Found) {
    std::vector<std::string> found;
    for (const auto& site : qvesetup::findCallSites(GetParam().source)) {
        found.push_back(describe(site));
    }
    // Whole lists are compared, so a missing, an extra or a reordered site fails the row.
    EXPECT_EQ(found, GetParam().sites);
}

const Case kCases[] = {
    {"EveryMacro",
     "QVE_PRINT(8, \"a %d\\n\", 1);\nQVE_PRINT_ANON(0, \"b\\n\");\nQVE_DUMP(4, p, n);\n"
     "QVE_DUMP_EX(9, p, n, 4, 4, true, true);\nif (QVE_ASSERT_FAILED(p != nullptr)) {}\n",
     {"1 print 8 \"a %d\\n\"", "2 print 0 \"b\\n\"", "3 dump 4 ", "4 dump 9 ",
      "5 assert - p != nullptr"}},
    {"LevelsAsCWritesThem",
     "QVE_PRINT(0x8, \"\");QVE_PRINT(010, \"\");QVE_PRINT(9u, \"\");",
     {"1 print 8 \"\"", "1 print 8 \"\"", "1 print 9 \"\""}},
    {"LevelsThatAreNotNumbers",
     "QVE_PRINT(level, \"x\");QVE_PRINT((8), \"x\");QVE_PRINT(8 + 1, \"x\");"
     "QVE_PRINT(99999999999, \"x\");",
     {"1 print ? \"x\"", "1 print ? \"x\"", "1 print ? \"x\"", "1 print ? \"x\""}},
    {"FormatOnlyWhenMadeOfLiterals",
     "QVE_PRINT(8, \"a \"\n  \"b\", x);\nQVE_PRINT(8, kFormat, x);\nQVE_PRINT(8, u8\"c\");",
     {"1 print 8 \"a \" \"b\"", "3 print 8 ", "4 print 8 u8\"c\""}},
    {"CommentsStringsAndDirectivesAreSkipped",
     "// QVE_PRINT(8, \"x\");\n/* QVE_DUMP(4, p, n);\n */\n"
     "#define TRACE(x) QVE_PRINT(8, \"%d\", \\\n  x)\n"
     "const char* s = \"QVE_PRINT(8, \\\"x\\\")\";\nchar q = '\"';\n"
     "auto r = R\"(QVE_PRINT(8, \"raw\"))\";\nQVE_PRINT(2, \"real\");\n",
     {"9 print 2 \"real\""}},
    {"ArgumentsWithNestingAndLines",
     "QVE_PRINT(\n  3,\n  \"%d %d\\n\", f(a, b), g[1]);\nQVE_ASSERT_FAILED(  a(1,\n 2) ==  b );",
     {"1 print 3 \"%d %d\\n\"", "4 assert - a(1, 2) == b"}},
    {"EachBranchOfAnIfdefOpensItsOwnCall",
     "#ifdef FAST\nQVE_PRINT(8, \"fast %d\\n\",\n#else\nQVE_PRINT(9, \"slow %d\\n\",\n#endif\n"
     "    n);\nQVE_PRINT(4,\n#if LOUD\n  \"loud\"\n#elif QUIET\n  \"quiet\"\n#endif\n);\n",
     {"2 print 8 \"fast %d\\n\"", "4 print 9 \"slow %d\\n\"", "7 print 4 \"loud\""}},
    {"DigitSeparatorsAreNotCharacterLiterals",
     "int n = 1'000; QVE_PRINT(8, \"a\"); double d = 0x1p-3 + 1e+5; QVE_PRINT(1'0, \"b\");",
     {"1 print 8 \"a\"", "1 print ? \"b\""}},
    {"AnAssertionInAPrintsArguments",
     "QVE_PRINT(0, \"%d\\n\", QVE_ASSERT_FAILED(ok));\nQVE_PRINT(8, \"x\",\n  QVE_ASSERT_FAILED(a "
     "< b));",
     {"1 print 0 \"%d\\n\"", "1 assert - ok", "2 print 8 \"x\"", "3 assert - a < b"}},
    {"ALineCommentEndingInABackslashGoesOn",
     "// continued \\\nQVE_PRINT(8, \"hidden\");\nQVE_PRINT(8, \"seen\"); // \\\r\nQVE_DUMP(8, p, "
     "n);\n"
     "QVE_DUMP(9, p, n);\n",
     {"3 print 8 \"seen\"", "5 dump 9 "}},
    {"ADirectiveEndsAtItsLineAfterAComment",
     "#endif /* !HAVE_X */\nQVE_PRINT(8, \"a\");\n#include <x.h> /* why */\r\nQVE_PRINT(8, "
     "\"b\");\r\n#pragma once /* */\nQVE_PRINT(8, \"c\");\n",
     {"2 print 8 \"a\"", "4 print 8 \"b\"", "6 print 8 \"c\""}},
    {"ACommentRunningOnMakesTheDirectiveGoOn",
     "#define X 1 /* runs\nQVE_PRINT(8, \"hidden\");\n */ QVE_PRINT(8, \"hidden too\");\n"
     "QVE_PRINT(8, \"seen\");\n",
     {"4 print 8 \"seen\""}},
    {"ADirectiveWithACommentInsideACallKeepsItsFormat",
     "QVE_PRINT(8,\n#if X /* comment */\n  \"kept %d\\n\",\n#endif\n  n);\n",
     {"1 print 8 \"kept %d\\n\""}},
    {"ADigitSeparatorBeforeALetterIsPartOfTheNumber",
     "int m = 0xFF'FF; QVE_PRINT(8, \"a\"); char c = 'x'; QVE_PRINT(9, \"b\");",
     {"1 print 8 \"a\"", "1 print 9 \"b\""}},
    {"ElifdefAndElifndefEndABranchAsElifDoes",
     "QVE_PRINT(4,\n#ifdef A\n  \"a\"\n#elifdef B\n  \"b\"\n#elifndef C\n  \"c\"\n#endif\n);\n",
     {"1 print 4 \"a\""}},
    {"ALineCommentInADirectiveEndsWithItsLineWhateverItHolds",
     "#include <x.h> // see /* there\nQVE_PRINT(8, \"a\");\n/* */ QVE_PRINT(8, \"b\");\n",
     {"2 print 8 \"a\"", "3 print 8 \"b\""}},
    {"AStringSplitByABackslashNewlineIsOneText",
     "QVE_PRINT(8, \"ab\\\ncd\");\nQVE_PRINT(9, \"e\");\n",
     {"1 print 8 \"abcd\"", "3 print 9 \"e\""}},
    {"LiteralsJoinedOverABackslashNewline",
     "QVE_PRINT(8, \"a\" \\\n  \"b\");\n",
     {"1 print 8 \"a\" \"b\""}},
    {"AMacroNameSplitByABackslashNewline",
     "QVE_PRI\\\nNT(8, \"x\");\nQVE_PRINT(9, \"y\");\n",
     {"1 print 8 \"x\"", "3 print 9 \"y\""}},
    {"NamesThatOnlyLookAlike",
     "MY_QVE_PRINT(8, \"x\");\nQVE_PRINTX(8, \"x\");\nQVE_PRINT;\nauto f = &QVE_DUMP;\n",
     {}},
};

// The lambda names each test after its row, as in Table/CallSites.Found/EveryMacro. Without it
// googletest would number them, and the numbers would shift when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Table, CallSites, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
