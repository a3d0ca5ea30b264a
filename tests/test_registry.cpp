// SPDX-License-Identifier: MIT
// Call-site registry and the setup file, through the module.
#include "Harness.h"
#if defined(QVE_SYSTEM_HOOKS)
#include "SystemHooks.h"
#endif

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

// Entries past the 64 of the instance's own table are honoured in file
// order: the 150th of 200 decides its file, and an earlier entry still wins
// at the same candidate.
TEST_F(Registry, EntriesPastTheSixtyFourthAreHonouredInFileOrder) {
    std::string setup;
    for (int i = 0; i < 200; ++i) {
        setup += 'm';
        setup += std::to_string(i) + "x " + (i == 149 ? "10" : "1") + "\n";
    }
    writeFile("QVESetup.txt", setup + "m149x 100\ndefault 0\n");
    EXPECT_EQ(shownLevels("src/m149x.cpp"), "4");
    EXPECT_EQ(shownLevels("src/m0x.cpp"), "3");
    EXPECT_EQ(shownLevels("src/m199x.cpp"), "3");
    EXPECT_EQ(shownLevels("src/other.cpp"), ""); // the 202nd line is the default
}

// Paths are compared over their first 1024 characters: two that differ only
// after them share an entry, one that differs before them has its own.
TEST_F(Registry, SitesCacheTheirIndexAndEqualPathsShareAnEntry) {
    std::string samePath = "src/foo.cpp";
    std::string prefix = "src/" + std::string(1016, 'd') + "/"; // 1021 characters
    std::string longA = prefix + "abc/one.cpp", longB = prefix + "abc/two.cpp";
    std::string longC = prefix.substr(0, 1000) + "x" + prefix.substr(1001) + "abc/one.cpp";
    QVEDebugSite sites[] = {site("src/foo.cpp"), site("src/bar.cpp"), site(samePath.c_str()),
                            site(longA.c_str()), site(longB.c_str()), site(longC.c_str())};
    console([&] {
        for (QVEDebugSite& s : sites) {
            dbg()->print(&s, 11, "x");
        }
    });
    const int32_t expected[] = {0, 1, 0, 2, 2, 3};
    for (size_t i = 0; i < std::size(sites); ++i) {
        EXPECT_EQ(sites[i].index, expected[i]) << i;
    }
}

// A path longer than the compared part still gets its file's own name and
// mask, which come from its end.
TEST_F(Registry, PathLongerThanTheComparedPartKeepsItsNameAndMask) {
    writeFile("QVESetup.txt", "alpha 10\n");
    std::string path = "d/" + std::string(1098, 'x') + "/alpha.cpp";
    QVEDebugSite s = site(path.c_str());
    std::string out = console([&] { dbg()->print(&s, 4, "x\n"); });
    EXPECT_EQ(out, nl(pad("alpha:") + "x\n"));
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

// Files past the 256 of the instance's own table get entries in the
// extension and cache their index like the first ones: the 300th and the
// 100 000th file, whose masks come from their own entries.
TEST_F(Registry, FilesPastTheTableGetEntriesAndCachedIndices) {
    writeFile("QVESetup.txt", "late 00000010\nlast 00000100\n");
    std::vector<std::string> paths;
    for (int i = 0; i < 100000; ++i) {
        paths.push_back("src/f" + std::to_string(i) + ".cpp");
    }
    paths[299] = "src/late.cpp";
    paths[99999] = "lib/last.cpp";
    for (const auto& path : paths) {
        QVEDebugSite s = site(path.c_str());
        dbg()->print(&s, 9, "filtered for every file");
    }
    struct Case {
        size_t file;
        uint32_t level;
        std::string expected;
    };
    for (const Case& c : {Case{299, 4, "late: " + std::string(26, ' ') + "text\n"},
                          Case{99999, 5, "last: " + std::string(26, ' ') + "text\n"},
                          Case{0, 0, "f0: " + std::string(28, ' ') + "text\n"}, Case{299, 5, ""},
                          Case{99999, 4, ""}}) {
        QVEDebugSite s = site(paths[c.file].c_str());
        EXPECT_EQ(console([&] { dbg()->print(&s, c.level, "text\n"); }), nl(c.expected))
            << "file " << c.file << " level " << c.level;
        EXPECT_EQ(s.index, static_cast<int32_t>(c.file));
    }
}

#if defined(QVE_SYSTEM_HOOKS)
using RegistryHosts = Fresh;

// Read as far as it reached when opened: a setup file that another process
// keeps writing does not hold the first message. Here that process appends
// an entry just after the library opened the file (at its one fstat of it).
TEST_F(RegistryHosts, SetupFileIsReadAsFarAsItReachedWhenOpened_Linux) {
    writeFile("QVESetup.txt", "foo 10\n");
    afterNextStat([] {
        std::FILE* file = std::fopen("QVESetup.txt", "a");
        std::fputs("bar 00000100\n", file);
        std::fclose(file);
    });
    EXPECT_EQ(shownLevels("src/foo.cpp"), "4");
    EXPECT_EQ(shownLevels("src/bar.cpp"), "8 11");
}
#endif

} // namespace
