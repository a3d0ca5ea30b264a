// SPDX-License-Identifier: MIT
// Assertion reports: the line, and the result under the mask's bits.
#include "Harness.h"

using namespace qvetest;

namespace {

using AssertionReport = Fresh;

// One row: `setup` is the whole text of QVESetup.txt, or null for no file at all, and `value` goes
// into the call site as its assertValue.
struct AssertCase {
    const char* name;
    const char* setup;
    int32_t value;
    bool omitName;
    const char* expression;
    std::string expectedText;
    int expectedResult;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of its raw
// bytes.
void PrintTo(const AssertCase& c, std::ostream* os) {
    *os << c.name;
}

class Assertion : public Fresh, public ::testing::WithParamInterface<AssertCase> {};

TEST_P(Assertion, LineAndResult) {
    const AssertCase& c = GetParam();
    // Written before the first library call, since the setup file is read once per loaded module.
    if (c.setup != nullptr) {
        writeFile("QVESetup.txt", c.setup);
    }
    QVEDebugSite s = site("src/foo.cpp", 12, c.omitName, c.value);
    // No row expects -99, so a result that was never assigned fails the test.
    int result = -99;
    std::string out = console([&] {
        dbg()->indent(); // assertion lines carry no indentation
        result = dbg()->reportAssertion(&s, c.expression);
    });
    EXPECT_EQ(out, nl(c.expectedText));
    EXPECT_EQ(result, c.expectedResult);
}

const std::string kLine = "** CRITICAL! ** foo: Assert (n > 0) Failed!\n";

// Mask 0 prints the line and turns any nonzero value into 1, so -3 gives 1. Mask 01000000 returns
// the value as it is, and 10000000 returns 0 even when both are set, as 11000000 with value 7
// shows. In 01100000 the further bit drops the line but still returns 5. The percent row proves
// that the expression is never used as a format.
INSTANTIATE_TEST_SUITE_P(
    Table, Assertion,
    ::testing::Values(
        AssertCase{"DefaultSilentOne", nullptr, 5, false, "n > 0", "", 1},
        AssertCase{"DefaultSilentZero", nullptr, 0, false, "n > 0", "", 0},
        AssertCase{"MaskZeroPrintsOne", "foo 0\n", 5, false, "n > 0", kLine, 1},
        AssertCase{"MaskZeroNegativeIsOne", "foo 0\n", -3, false, "n > 0", kLine, 1},
        AssertCase{"MaskZeroValueZero", "foo 0\n", 0, false, "n > 0", kLine, 0},
        AssertCase{"RawValueMinusOne", "foo 01000000\n", -1, false, "n > 0", kLine, -1},
        AssertCase{"RawValueFive", "foo 01000000\n", 5, false, "n > 0", kLine, 5},
        AssertCase{"RawValueZero", "foo 01000000\n", 0, false, "n > 0", kLine, 0},
        AssertCase{"AlwaysZero", "foo 10000000\n", 7, false, "n > 0", kLine, 0},
        AssertCase{"AlwaysZeroBeatsRaw", "foo 11000000\n", 7, false, "n > 0", kLine, 0},
        AssertCase{"SilencedRaw", "foo 01100000\n", 5, false, "n > 0", "", 5},
        AssertCase{"OmitName", "foo 0\n", 1, true, "n > 0",
                   "** CRITICAL! ** : Assert (n > 0) Failed!\n", 1},
        AssertCase{"PercentUnchanged", "foo 0\n", 1, false, "n % 2 == 0 && %s%n",
                   "** CRITICAL! ** foo: Assert (n % 2 == 0 && %s%n) Failed!\n", 1},
        AssertCase{"NullExpression", "foo 0\n", 1, false, nullptr,
                   "** CRITICAL! ** foo: Assert () Failed!\n", 1}),
    [](const auto& param) { return std::string(param.param.name); });

// The folder goes first, at the backslash, leaving foo.bar.cpp, which is then cut to foo. Cutting
// the whole path at its first dot would give "a" instead.
TEST_F(AssertionReport, AssertionNameStopsAtTheFirstDot) {
    writeFile("QVESetup.txt", "default 0\n");
    QVEDebugSite s = site("a.b\\foo.bar.cpp", 1, false, 1);
    std::string out = console([&] { dbg()->reportAssertion(&s, "x"); });
    EXPECT_EQ(out, nl("** CRITICAL! ** foo: Assert (x) Failed!\n"));
}

// Compares the entire text, so an expression cut to fit a fixed buffer, or a lost ending after it,
// would fail.
TEST_F(AssertionReport, LongAssertionExpressionIsReportedWhole) {
    writeFile("QVESetup.txt", "default 0\n");
    std::string expression(30000, 'e');
    QVEDebugSite s = site("src/foo.cpp", 1, false, 1);
    std::string out = console([&] { dbg()->reportAssertion(&s, expression.c_str()); });
    EXPECT_EQ(out, nl("** CRITICAL! ** foo: Assert (" + expression + ") Failed!\n"));
}

} // namespace
