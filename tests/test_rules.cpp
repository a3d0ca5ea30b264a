// SPDX-License-Identifier: MIT
// The rules the library and qve-setup share, called directly.
#include "QVEDebug.h"
#include "Rules.h"

#include <gtest/gtest.h>

namespace {

TEST(Rules, AssertionResultFollowsTheMaskBits) {
    struct Case {
        uint32_t mask;
        int32_t value;
        int result;
    };
    const Case cases[] = {
        {0, 5, 1},
        {0, 0, 0},
        {qve::kAssertRawValueBit, -1, -1},
        {qve::kAssertRawValueBit, 5, 5},
        {qve::kAssertZeroBit, 5, 0},
        {qve::kAssertZeroBit | qve::kAssertRawValueBit, 5, 0},
        {qve::kDefaultMask, 5, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qve::assertionResult(c.mask, c.value), c.result)
            << "mask " << c.mask << ", value " << c.value;
    }
    EXPECT_TRUE(qve::assertionPrinted(0));
    EXPECT_FALSE(qve::assertionPrinted(qve::kDefaultMask));
}

// Stands in for the library's pointer here: it returns the site's value,
// which QVE_ASSERT_FAILED sets.
struct ValueOfTheSite final : QVEDebug {
    void setTraceFile(bool, const char*) override {}
    void setOutputCallback(QVEOutputCallback) override {}
    void print(QVEDebugSite*, uint32_t, const char*, ...) override {}
    void dumpBuffer(QVEDebugSite*, uint32_t, const void*, int, int, int, bool, bool) override {}
    int reportAssertion(QVEDebugSite* site, const char*) override { return site->assertValue; }
    void indent() override {}
    void unindent() override {}
} valueOfTheSite;
QVEDebug* qveDbg = &valueOfTheSite; // found before the library's own by the macro

// qve-setup computes the macro's result from kAssertMacroValue.
TEST(Rules, TheAssertionMacroGivesItsSiteTheValueQveSetupAssumes) {
    EXPECT_EQ(QVE_ASSERT_FAILED(false), qve::kAssertMacroValue);
}

// The severity a text's own prefix gives it: the prefixes of levels 1 to 3,
// a location line as debug, everything else (a prefix not at the start, a
// line that only looks like a location) as info.
TEST(Rules, SeverityComesFromTheTextsOwnPrefix) {
    struct Case {
        const char* text;
        qve::Severity severity;
    };
    const Case cases[] = {
        {"** CRITICAL! ** net: down\n", qve::Severity::Critical},
        {"** CRITICAL! ** : Assert (x) Failed!\n", qve::Severity::Critical},
        {"* ERROR! * net: no route\n", qve::Severity::Error},
        {"WARNING: net: slow\n", qve::Severity::Warning},
        {"src/net.cpp(42): \n", qve::Severity::Debug},
        {"C:\\src\\net.cpp(-1): \n", qve::Severity::Debug},
        {"net:                             connected\n", qve::Severity::Info},
        {"frame 1 took 16.667 ms\n", qve::Severity::Info},
        {"net: * ERROR! * later\n", qve::Severity::Info},
        {"f(): \n", qve::Severity::Info},
        {"src/net.cpp(42): more\n", qve::Severity::Info},
        {"", qve::Severity::Info},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qve::severityOf(c.text), c.severity) << c.text;
    }
}

} // namespace
