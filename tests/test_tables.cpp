// SPDX-License-Identifier: MIT
// The source and setup tables, driven directly over rooms of their own.
#include "SetupTable.h"
#include "SourceTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using qve::kMaxSetupEntries;
using qve::kMaxSources;

// Every path keeps its index while the path index doubles, and the table
// says so plainly once it is full: no entry moves, none is overwritten.
TEST(SourceTable, FillsToItsLastEntryAndThenRefuses) {
    auto room = std::make_unique<qve::SourceExtension>();
    qve::SourceTable table(room.get());
    auto path = [](uint32_t i) {
        char text[32];
        std::snprintf(text, sizeof text, "src/f%u.cpp", i);
        return std::string(text);
    };
    EXPECT_EQ(table.find("src/f0.cpp"), -1);
    for (uint32_t i = 0; i < kMaxSources; ++i) {
        std::string p = path(i);
        ASSERT_EQ(table.add(p.c_str(), i), static_cast<int32_t>(i));
    }
    EXPECT_EQ(table.add("src/one-more.cpp", 0), -1);
    EXPECT_EQ(table.find("src/one-more.cpp"), -1);
    EXPECT_EQ(table.at(static_cast<int32_t>(kMaxSources)), nullptr);
    EXPECT_EQ(table.at(-1), nullptr);
    for (uint32_t i : {0u, 255u, 256u, 100000u, kMaxSources - 1}) {
        std::string p = path(i);
        ASSERT_EQ(table.find(p.c_str()), static_cast<int32_t>(i)) << p;
        const qve::SourceEntry* entry = table.at(static_cast<int32_t>(i));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->mask, i);
        EXPECT_STREQ(entry->path, p.c_str());
        EXPECT_NE(entry->path, p.c_str()); // the table's own copy
        EXPECT_EQ(entry->path + entry->baseNameOffset, p.substr(4));
    }
}

TEST(SourceTable, PathsAlikeInTheComparedPartAreOneFile) {
    auto room = std::make_unique<qve::SourceExtension>();
    qve::SourceTable table(room.get());
    std::string first = std::string(qve::kPathCompareLength, 'a') + "/one.cpp";
    std::string second = std::string(qve::kPathCompareLength, 'a') + "/two.cpp";
    ASSERT_EQ(table.add(first.c_str(), 1), 0);
    EXPECT_EQ(table.find(second.c_str()), 0);
    EXPECT_STREQ(table.at(0)->path, first.c_str()); // whole, past the compared part
}

// Entries in the table's own part and in its room match in file order, and
// the last default line gives the default.
TEST(SetupTable, EntriesInBothPartsMatchInFileOrderUpToTheLimit) {
    auto room = std::make_unique<qve::SetupExtension>();
    qve::SetupTable table(room.get());
    EXPECT_EQ(table.maskFor("src/x.cpp"), qve::kDefaultMask);
    ASSERT_TRUE(table.addChunk("default 5\n"));
    for (uint32_t i = 1; i < 100; ++i) {
        char chunk[32];
        std::snprintf(chunk, sizeof chunk, "f%u. %u\n", i, i);
        ASSERT_TRUE(table.addChunk(chunk));
    }
    ASSERT_TRUE(table.addChunk("f7. ff\n")); // later: never wins over the first f7.
    ASSERT_TRUE(table.addChunk("default 6\n"));
    EXPECT_EQ(table.maskFor("src/f7.cpp"), 0x7u);
    EXPECT_EQ(table.maskFor("src/f63.cpp"), 0x63u); // the table's own last
    EXPECT_EQ(table.maskFor("src/f64.cpp"), 0x64u); // the room's first
    EXPECT_EQ(table.maskFor("src/f99.cpp"), 0x99u); // in the room
    EXPECT_EQ(table.maskFor("src/g.cpp"), 0x6u);
    uint32_t count = 102;
    while (table.addChunk("zz 1\n")) {
        ++count;
    }
    EXPECT_EQ(count + 1, kMaxSetupEntries);
    EXPECT_FALSE(table.addChunk("g 1\n"));
    EXPECT_EQ(table.maskFor("src/g.cpp"), 0x6u); // past the limit: not kept
}

} // namespace
