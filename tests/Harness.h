// SPDX-License-Identifier: MIT
// Test harness: every case gets a fresh temporary working directory and a
// fresh copy of the built module, so that the library's once-per-process
// state (setup file, source table, settings) starts anew in each case.
#ifndef QVEDEBUG_TESTS_HARNESS_H
#define QVEDEBUG_TESTS_HARNESS_H

#include "QVEDebug.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvetest {

// Newline as the module writes it to text-mode files and the console.
#if defined(_WIN32)
inline constexpr const char* kNl = "\r\n";
#else
inline constexpr const char* kNl = "\n";
#endif

// `text` with every "\n" written as the platform's newline.
std::string nl(const std::string& text);

// A fresh copy of the built module, loaded for one case.
class Module {
  public:
    explicit Module(const std::string& folder);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    QVEDebug* dbg() const { return *slot_; }
    QVEDebug** slot() const { return slot_; }
    void* handle() const { return handle_; }
    const std::string& path() const { return path_; } // of this case's copy
    // Closes the module's trace file, as the teardown does at exit.
    void releaseTraceFile();
    // Closes the trace file (unless told not to) and unloads the module,
    // which stays loaded, being pinned; dbg() is then not to be used.
    void unload(bool releasingTraceFile = true);

  private:
    std::string path_;
    void* handle_ = nullptr;
    QVEDebug* instance_ = nullptr; // the module's own instance
    QVEDebug** slot_ = nullptr;
};

std::string readFile(const std::string& path); // "<missing>" when absent
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// Whether this process holds `path` open (Linux: /proc/self/fd; Windows: an
// opener that shares nothing is refused).
bool isOpenInProcess(const std::string& path);

// Runs `args` as a child process with its standard output in `stdoutPath`,
// or with no standard output at all when that is empty; returns its exit
// status, or -1 when it could not be started.
int runProcess(const std::vector<std::string>& args, const std::string& stdoutPath);
// The same in steps: a process started (kNoProcess when it could not be),
// waited for (its exit status, -1 when it did not end normally, -2 when it
// had not ended within `seconds` and was killed), or killed.
using ProcessId = intptr_t; // a pid, or a process handle on Windows
inline constexpr ProcessId kNoProcess = -1;
ProcessId startProcess(const std::vector<std::string>& args, const std::string& stdoutPath);
int waitProcess(ProcessId process, int seconds = -1);
void killProcess(ProcessId process);

#if !defined(_WIN32)
// Runs `body` in a forked child and returns its result, or -1 when the
// child died or hung (20 s) before giving one. The result comes back through
// a pipe, not the exit status, which a checker such as valgrind may replace
// with its own.
int inChild(const std::function<int()>& body);
// The child's exit status, or -2 when it has not ended within `seconds`
// (it is then killed).
int waitWithin(int child, int seconds);
// Starts the probe with `scenario`, its standard output the write end of a
// new pipe; returns its pid, and the read end in `output` (-1 on failure).
int startProbe(const char* scenario, int& output);
#endif

// Everything the process writes to standard output while `body` runs.
std::string captureStdout(const std::function<void()>& body);

// A name column: `column` padded with spaces to 32 characters.
inline std::string pad(const std::string& column) {
    return column + std::string(32 - column.size(), ' ');
}

// A call site for `file`. Tests keep sites local: a fresh module must not
// see an index cached by an earlier one.
inline QVEDebugSite site(const char* file, int32_t line = 7, bool omitName = false,
                         int32_t assertValue = 0) {
    return QVEDebugSite{-1, line, file, static_cast<uint8_t>(omitName ? 1 : 0), assertValue};
}

// Texts received by the output callback, and the formats it was given.
struct CallbackLog {
    static std::vector<std::string> texts;
    static std::vector<std::string> formats;
    static void record(const char* format, const char* text);
    static std::string joined();
};

// Base fixture: a temporary directory as the working directory, a fresh
// module, and the standard output captured around library calls.
class Fresh : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    QVEDebug* dbg() const { return module_->dbg(); }
    Module& module() { return *module_; }
    // Console output of `body`.
    std::string console(const std::function<void()>& body) { return captureStdout(body); }
    const std::string& root() const { return root_; }

    // A copy of `text` that lives as long as the case: the module borrows
    // source paths for good.
    const char* keep(const std::string& text);
    // The levels from 3 to 11 that a file at `path` shows, as "3 8 11".
    std::string shownLevels(const char* path);

  private:
    std::string previousDir_;
    std::string root_;
    std::unique_ptr<Module> module_;
    std::vector<std::unique_ptr<std::string>> kept_;
};

} // namespace qvetest

#endif // QVEDEBUG_TESTS_HARNESS_H
