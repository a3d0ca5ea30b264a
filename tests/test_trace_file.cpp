// SPDX-License-Identifier: MIT
// The trace file driven directly, with no instance around it: which file
// each path setting leads to and empties, and that a text goes to the file
// the path names now, whatever happened to the file since the last one.
#include "Rules.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using qve::TraceFaults;
using qve::TraceFile;

// The file's line ends, as its texts' "\n" reach it (CR LF on Windows).
std::string nl(const std::string& text) {
#if defined(_WIN32)
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
#else
    return text;
#endif
}

class TraceFileAlone : public ::testing::Test {
  protected:
    void SetUp() override {
        auto unique = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() / ("qve-trace-file-" + std::to_string(unique));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        file_.close();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // An absolute path in the case's folder, kept alive for the file's
    // borrowed pointer.
    const char* at(const std::string& name) {
        paths_.push_back((dir_ / name).string());
        return paths_.back().c_str();
    }
    static std::string read(const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const char* path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Appends a text and expects nothing to report.
    void append(const std::string& text) {
        TraceFaults faults = file_.append(text.data(), text.size());
        EXPECT_EQ(faults.write, TraceFaults::Write::None) << text;
        EXPECT_FALSE(faults.cantOpen) << text;
    }

    TraceFile file_;
    fs::path dir_;
    std::list<std::string> paths_;
};

TEST_F(TraceFileAlone, TheSamePathAgainKeepsTheFileAndAnotherCreatesItsOwnEmpty) {
    const char* a = at("a.txt");
    const char* b = at("b.txt");
    write(a, "before\n");
    write(b, "before\n");
    ASSERT_TRUE(file_.setPath(a, true));
    EXPECT_EQ(read(a), "");
    append("one\n");
    // The same text in another string: neither reopened nor emptied, and
    // the new string is the one followed.
    const char* again = at("a.txt");
    ASSERT_TRUE(file_.setPath(again, false));
    EXPECT_EQ(file_.path(), again);
    append("two\n");
    ASSERT_TRUE(file_.setPath(b, false));
    append("three\n");
    EXPECT_EQ(read(a), nl("one\ntwo\n"));
    EXPECT_EQ(read(b), nl("three\n"));
}

TEST_F(TraceFileAlone, AFileKeptAfterANullPathTakesOneMoreTextThenTheNewPathsFileIsAppended) {
    const char* a = at("a.txt");
    const char* b = at("b.txt");
    ASSERT_TRUE(file_.setPath(a, true));
    append("one\n");
    write(b, "kept\n");
    ASSERT_TRUE(file_.setPath(b, true));
    append("two\n");
    append("three\n");
    EXPECT_EQ(read(a), nl("one\ntwo\n"));
    EXPECT_EQ(read(b), "kept\n" + nl("three\n"));
}

// Paths are compared as far as kPathCompareLength: one that differs only
// after that leads to its own file from the next text on, not emptied.
TEST_F(TraceFileAlone, APathEqualOnlyAsFarAsPathsAreComparedLeadsToItsOwnFileFromTheNextText) {
    std::string folder;
    while (dir_.string().size() + folder.size() < qve::kPathCompareLength + 10) {
        folder += std::string(100, 'd') + "/";
    }
    fs::create_directories(dir_ / folder);
    const char* a = at(folder + "a.txt");
    const char* b = at(folder + "b.txt");
    ASSERT_TRUE(file_.setPath(a, true));
    append("one\n");
    write(b, "kept\n");
    ASSERT_TRUE(file_.setPath(b, false));
    append("two\n");
    EXPECT_EQ(read(a), nl("one\n"));
    EXPECT_EQ(read(b), "kept\n" + nl("two\n"));
}

TEST_F(TraceFileAlone, APathThatCannotBeOpenedIsRefusedAndTheNextOneWorks) {
    ASSERT_FALSE(file_.setPath(at("missing/a.txt"), true));
    EXPECT_FALSE(file_.wanted());
    const char* b = at("b.txt");
    ASSERT_TRUE(file_.setPath(b, false));
    append("one\n");
    EXPECT_EQ(read(b), nl("one\n"));
}

#if defined(__linux__)
// What a host or an operator does to the file between two texts; the
// second goes to the file at the path, and nothing is reported.
struct HostAction {
    const char* name;
    void (*act)(const std::string& path);
    const char* movedAway; // what stays in "a.txt.old"; null: no such file
    const char* atThePath; // the file at the path at the end
};

// The library's descriptor for `path`, found as the host would find it.
int descriptorOf(const std::string& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

const HostAction kHostActions[] = {
    {"deleted", [](const std::string& path) { fs::remove(path); }, nullptr, "two\n"},
    {"renamed", [](const std::string& path) { fs::rename(path, path + ".old"); }, "one\n", "two\n"},
    {"replaced",
     [](const std::string& path) {
         std::ofstream(path + ".new") << "new\n";
         fs::rename(path + ".new", path);
     },
     nullptr, "new\ntwo\n"},
    {"descriptor closed",
     [](const std::string& path) { ASSERT_EQ(::close(descriptorOf(path)), 0); }, nullptr,
     "one\ntwo\n"},
};

class TraceFileFollowed : public TraceFileAlone,
                          public ::testing::WithParamInterface<HostAction> {};

TEST_P(TraceFileFollowed, TheTextAfterTheHostsActionGoesToTheFileAtThePath_Linux) {
    const HostAction& action = GetParam();
    const char* a = at("a.txt");
    ASSERT_TRUE(file_.setPath(a, true));
    append("one\n");
    action.act(a);
    append("two\n");
    EXPECT_EQ(read(a), action.atThePath);
    EXPECT_EQ(fs::exists(std::string(a) + ".old"), action.movedAway != nullptr);
    if (action.movedAway != nullptr) {
        EXPECT_EQ(read(at("a.txt.old")), action.movedAway);
    }
}

std::string actionName(const ::testing::TestParamInfo<HostAction>& param) {
    std::string name = param.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(HostActions, TraceFileFollowed, ::testing::ValuesIn(kHostActions),
                         actionName);

// A joined write goes out whole while nothing is amiss; once the path has
// moved it writes nothing, and its texts go through append one by one.
TEST_F(TraceFileAlone, JoinedTextsGoInOneWriteUntilThePathMoves_Linux) {
    const char* a = at("a.txt");
    ASSERT_TRUE(file_.setPath(a, true));
    append("one\n"); // the first text after the open states the path
    const std::string joined = "ab\ncd\n";
    const size_t ends[] = {3, 6};
    qve::JoinedTexts texts{ends, 2};
    EXPECT_EQ(file_.appendJoined(joined.data(), joined.size(), texts), TraceFile::Joined::Written);
    fs::rename(a, std::string(a) + ".old");
    qve::JoinedTexts again{ends, 2};
    EXPECT_EQ(file_.appendJoined(joined.data(), joined.size(), again),
              TraceFile::Joined::NotWritten);
    EXPECT_EQ(again.kept, 0u);
    append("ab\n");
    append("cd\n");
    EXPECT_EQ(read(at("a.txt.old")), "one\nab\ncd\n");
    EXPECT_EQ(read(a), "ab\ncd\n");
}
#endif

} // namespace
