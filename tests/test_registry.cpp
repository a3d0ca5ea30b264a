// Call-site registry and the setup file, through the module.
#include "Harness.h"

#include <filesystem>

using namespace qvetest;

namespace {

using Registry = Fresh;

TEST_F(Registry, WithoutSetupFileEveryFileGetsTheDefaultMask) {
    EXPECT_EQ(shownLevels("src/a.cpp"), "8 11");
    EXPECT_EQ(shownLevels("other/b.cpp"), "8 11");
    EXPECT_FALSE(fileExists("QVETrace.txt"));
}

TEST_F(Registry, SetupFileSetsMasksAndSwitchesTracingToQVETrace) {
    writeFile("QVESetup.txt", "foo 00000011\nsrc 00200000\n");
    std::string out = console([&] {
        QVEDebugSite s = site("src/foo.cpp");
        dbg()->print(&s, 4, "shown\n");
    });
    std::string expected = "foo: " + std::string(27, ' ') + "shown\n";
    EXPECT_EQ(out, nl(expected));
    EXPECT_EQ(shownLevels("src/foo.cpp"), "3 4");
    EXPECT_EQ(shownLevels("src/bar.cpp"), "9");
    EXPECT_EQ(shownLevels("lib/bar.cpp"), "8 11");
    module().unload();
    std::string anonymous = ": " + std::string(30, ' ');
    EXPECT_EQ(readFile("QVETrace.txt"), nl(expected + "WARNING: :" + std::string(22, ' ') + "3\n" +
                                           anonymous + "4\n9\n8\n11\n"));
}

TEST_F(Registry, DefaultLineSetsTheDefaultAndIsAnOrdinaryEntry) {
    // The last "default" line gives the default; the first one matches.
    writeFile("QVESetup.txt", "DEFAULT 0\ndefault 00200001\n");
    EXPECT_EQ(shownLevels("src/bar.cpp"), "3 9");
    EXPECT_EQ(shownLevels("src/DefaultPaths.cpp"), "");
    EXPECT_EQ(shownLevels("defaults/bar.cpp"), "");
}

TEST_F(Registry, DefaultZeroStillDeliversLevelsZeroToTwoToTheTraceFile) {
    writeFile("QVESetup.txt", "default 0\n");
    QVEDebugSite s = site("src/bar.cpp", 7, true);
    std::string out = console([&] {
        dbg()->print(&s, 8, "hidden\n");
        dbg()->print(&s, 0, "shown\n");
    });
    std::string expected = ": " + std::string(30, ' ') + "shown\n";
    EXPECT_EQ(out, nl(expected));
    module().unload();
    EXPECT_EQ(readFile("QVETrace.txt"), nl(expected));
}

TEST_F(Registry, SetupFileIsReadOnceEvenWhenTheFirstMessageIsFiltered) {
    writeFile("QVESetup.txt", "foo 0\n");
    QVEDebugSite s = site("src/foo.cpp");
    std::string out = console([&] { dbg()->print(&s, 9, "filtered\n"); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::filesystem::file_size("QVETrace.txt"), 0u);
    // Edits after the first lookup change nothing.
    writeFile("QVESetup.txt", "bar 1\n");
    EXPECT_EQ(shownLevels("src/bar.cpp"), "8 11");
    EXPECT_EQ(shownLevels("src/foo.cpp"), "");
}

TEST_F(Registry, SetupFileMadeAfterTheFirstMessageIsNeverRead) {
    EXPECT_EQ(shownLevels("src/foo.cpp"), "8 11");
    writeFile("QVESetup.txt", "bar 1\n");
    EXPECT_EQ(shownLevels("src/bar.cpp"), "8 11");
    EXPECT_FALSE(fileExists("QVETrace.txt"));
}

TEST_F(Registry, SetupReplacesTheClientsSettingsButKeepsItsCallback) {
    writeFile("QVESetup.txt", "");
    dbg()->setOutputCallback(CallbackLog::record);
    std::string out = console([&] {
        dbg()->setTraceFile(false, "mine.txt");
        QVEDebugSite s = site("src/a.cpp");
        dbg()->print(&s, 8, "text\n");
    });
    EXPECT_EQ(out, nl("text\n"));
    EXPECT_EQ(CallbackLog::joined(), "text\n");
    module().unload();
    EXPECT_EQ(readFile("mine.txt"), "");
    EXPECT_EQ(readFile("QVETrace.txt"), "");
}

// Lines are scanned 63 characters at a time.
TEST_F(Registry, LongLinesAreSplitAtSixtyThreeCharacters) {
    std::string name61(61, 'a');
    std::string name58(58, 'b');
    std::string filler(63, 'c');
    writeFile("QVESetup.txt", name61 + " 1\n" +            // exactly 63: an entry
                                  name58 + " 12345678\n" + // cut after 0x1234
                                  filler + " rest 00200000\n");
    EXPECT_EQ(shownLevels(("x/" + name61 + ".cpp").c_str()), "3");
    EXPECT_EQ(shownLevels(("x/" + name58 + ".cpp").c_str()), "4 6");
    EXPECT_EQ(shownLevels("x/5678.cpp"), "8 11");
    EXPECT_EQ(shownLevels("x/rest.cpp"), "9");
}

TEST_F(Registry, CarriageReturnsAndUnscannableLinesAreHarmless) {
    writeFile("QVESetup.txt", "\r\n   \r\nonlyname\r\nzz zz\r\nfoo 10\r\n# 1\r\n");
    EXPECT_EQ(shownLevels("src/foo.cpp"), "4");
    EXPECT_EQ(shownLevels("src/onlyname.cpp"), "8 11");
    EXPECT_EQ(shownLevels("src/zz.cpp"), "8 11");
    EXPECT_EQ(shownLevels("#/bar.cpp"), "3");
}

TEST_F(Registry, SixtyFifthEntryIsIgnored) {
    std::string setup;
    for (int i = 0; i < 64; ++i) {
        setup += 'm';
        setup += std::to_string(i) + "x 1\n";
    }
    writeFile("QVESetup.txt", setup + "extra 0\ndefault 0\n");
    EXPECT_EQ(shownLevels("src/m0x.cpp"), "3");
    EXPECT_EQ(shownLevels("src/m63x.cpp"), "3");
    EXPECT_EQ(shownLevels("src/extra.cpp"), "8 11");
}

TEST_F(Registry, SitesCacheTheirIndexAndEqualPathsShareAnEntry) {
    std::string samePath = "src/foo.cpp";
    QVEDebugSite first = site("src/foo.cpp");
    QVEDebugSite second = site(samePath.c_str());
    QVEDebugSite other = site("src/bar.cpp");
    console([&] {
        dbg()->print(&first, 11, "x");
        dbg()->print(&other, 11, "x");
        dbg()->print(&second, 11, "x");
    });
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(other.index, 1);
    EXPECT_EQ(second.index, 0);
}

TEST_F(Registry, IndexOutsideTheUsedTableIsResolvedAfresh) {
    writeFile("QVESetup.txt", "foo 10\n");
    for (int32_t stale : {5, 255, 256, 100000, -2, INT32_MIN}) {
        QVEDebugSite s = site("src/foo.cpp");
        s.index = stale;
        std::string out = console([&] { dbg()->print(&s, 4, "x\n"); });
        EXPECT_EQ(out, nl("foo: " + std::string(27, ' ') + "x\n")) << stale;
        EXPECT_EQ(s.index, 0) << stale;
    }
}

TEST_F(Registry, PathsPastTheTableStillGetTheirOwnNameAndMask) {
    writeFile("QVESetup.txt", "late 00000010\n");
    std::vector<std::string> paths;
    for (int i = 0; i < 256; ++i) {
        paths.push_back("src/file" + std::to_string(i) + ".cpp");
    }
    for (const auto& path : paths) {
        QVEDebugSite s = site(path.c_str());
        console([&] { dbg()->print(&s, 9, "x"); });
        ASSERT_GE(s.index, 0);
    }
    QVEDebugSite late = site("src/late.cpp");
    std::string out = console([&] {
        dbg()->print(&late, 4, "late\n");
        dbg()->print(&late, 8, "hidden\n");
    });
    EXPECT_EQ(out, nl("late: " + std::string(26, ' ') + "late\n"));
    EXPECT_EQ(late.index, -1);
    // Earlier entries are untouched.
    QVEDebugSite first = site(paths[0].c_str());
    out = console([&] { dbg()->print(&first, 0, "first\n"); });
    EXPECT_EQ(out, nl("file0: " + std::string(25, ' ') + "first\n"));
    EXPECT_EQ(first.index, 0);
}

} // namespace
