// SPDX-License-Identifier: MIT
#include "Harness.h"
#include "ModuleLoader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace qvetest {

// Static, because record has no argument that could tell one fixture from another. Every call
// appends to both lists, so entries at the same index belong to the same call; SetUp empties both
// before each case.
std::vector<std::string> CallbackLog::texts;
std::vector<std::string> CallbackLog::formats;

void CallbackLog::record(const char* format, const char* text) {
    formats.emplace_back(format);
    texts.emplace_back(text);
}

std::string CallbackLog::joined() {
    std::string all;
    for (const auto& text : texts) {
        all += text;
    }
    return all;
}

std::string nl(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += kNl;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Temporary roots and module copies draw from this one counter, so neither kind of name repeats
// within a process.
int caseCounter = 0;

fs::path makeTempRoot() {
    auto base = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
#if defined(_WIN32)
        auto pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
        auto pid = static_cast<unsigned long>(getpid());
#endif
        // In process 4321 the first candidate is qve-test-4321-0-0; if that is taken, both numbers
        // advance and the next is qve-test-4321-1-1.
        auto candidate = base / ("qve-test-" + std::to_string(pid) + "-" +
                                 std::to_string(caseCounter++) + "-" + std::to_string(attempt));
        std::error_code error;
        // create_directory returns true only when it made the folder itself, so a leftover folder
        // is never adopted. An existing name and a real error both lead to another try, until
        // attempt 1001 fails too and throws.
        if (fs::create_directory(candidate, error)) {
            return candidate;
        }
        if (attempt > 1000) {
            throw std::runtime_error("cannot create a temporary directory");
        }
    }
}

} // namespace

#if defined(_WIN32)
bool processRuns(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return false;
    }
    // A process handle becomes signalled when its process ends, so a wait of zero only polls: a
    // timeout means it is still running.
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// The copies of this process. A loaded DLL cannot be deleted, and the module
// is pinned, so its copies stay until the process ends; each process clears
// away the folders of processes that have ended.
fs::path moduleFolder() {
    // A static local, so the clearing below runs once per process, when the first Module asks for
    // the folder.
    static const fs::path folder = [] {
        auto base = fs::temp_directory_path();
        const std::string prefix = "qve-modules-";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(base, error)) {
            std::string name = entry.path().filename().string();
            // Searching backwards from position 0 can match only at the start of the name. The
            // digits after the prefix are the process id: qve-modules-812 gives 812.
            if (name.rfind(prefix, 0) == 0 &&
                !processRuns(std::strtoul(name.c_str() + prefix.size(), nullptr, 10))) {
                std::error_code ignored;
                fs::remove_all(entry.path(), ignored);
            }
        }
        // An ended process of the same id may have left one (wine reuses ids).
        auto mine = base / (prefix + std::to_string(GetCurrentProcessId()));
        std::error_code ignored;
        fs::remove_all(mine, ignored);
        fs::create_directories(mine);
        return mine;
    }();
    return folder;
}
#endif

Module::Module(const std::string& folder) {
    // A copy under a new name loads as a module of its own.
    fs::path source(QVE_MODULE_PATH);
#if defined(_WIN32)
    static_cast<void>(folder);
    fs::path copy = moduleFolder() /
                    ("copy-" + std::to_string(caseCounter++) + "-" + source.filename().string());
#else
    fs::path copy = fs::path(folder) /
                    ("copy-" + std::to_string(caseCounter++) + "-" + source.filename().string());
#endif
    // copy_file throws if the target exists, which is why each copy carries its own number.
    fs::copy_file(source, copy);
    path_ = copy.string();
    std::string error;
    handle_ = loadModule(path_, slot_, error);
    // A module that loads but does not export qveDbg gives a non-null handle with a null slot, so
    // both are tested; error is set either way.
    if (handle_ == nullptr || slot_ == nullptr) {
        throw std::runtime_error(error);
    }
    // Taken once at load, so releaseTraceFile still reaches the module's own instance if a case
    // later points the slot elsewhere.
    instance_ = *slot_;
}

void Module::releaseTraceFile() {
    // Another path closes the open file; these two cannot be opened, and
    // the second one closes a file that a null path left open. Their
    // reports go nowhere.
    QVEDebug* instance = instance_;
    // The callback goes first, so that the two failing calls below report nothing to it; what they
    // print is captured and dropped.
    instance->setOutputCallback(nullptr);
    captureStdout([instance] {
        instance->setTraceFile(false, "");
        instance->setTraceFile(false, "no-such-folder/t.txt");
    });
}

void Module::unload(bool releasingTraceFile) {
    if (handle_ != nullptr) {
        // The module is pinned, so unloading leaves it in place with its
        // trace file open: the case lets go of the file first, so that its
        // folder can be removed (Windows lets nobody delete the file while
        // it is open) and the process's open files stay few.
        if (releasingTraceFile) {
            releaseTraceFile();
        }
        std::fflush(stdout);
        unloadModule(handle_);
        // The null handle turns a second call into a no-op, which the destructor relies on after a
        // case has unloaded the module itself.
        handle_ = nullptr;
        slot_ = nullptr;
    }
}

Module::~Module() {
    unload();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An absent file gives the marker text and an empty file gives an empty string, so a test can
    // tell them apart. Binary mode keeps "\r\n" as written, to be compared with the result of nl.
    if (!in) {
        return "<missing>";
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) {
    return fs::exists(path);
}

bool isOpenInProcess(const std::string& path) {
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Only a sharing violation counts as open; a missing file or another error gives false.
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(h);
    return false;
#else
    std::error_code error;
    // The links in /proc/self/fd hold absolute, resolved paths, so a relative path or one through
    // a symlink must be resolved before comparing.
    auto wanted = fs::weakly_canonical(path, error);
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        auto target = fs::read_symlink(fd.path(), linkError);
        if (!linkError && target == wanted) {
            return true;
        }
    }
    return false;
#endif
}

ProcessId startProcess(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::fflush(stdout);
#if defined(_WIN32)
    std::string commandLine;
    for (const auto& arg : args) {
        // Each argument is quoted so that spaces stay inside it: the arguments a and b c become
        // "a" "b c".
        commandLine += (commandLine.empty() ? "\"" : " \"") + arg + "\"";
    }
    // TRUE makes the output handle inheritable; without it the child could not use the handle
    // named in its startup data.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = nullptr;
    if (!stdoutPath.empty()) {
        out = CreateFileA(stdoutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    if (out != nullptr) {
        CloseHandle(out);
    }
    if (!started) {
        return kNoProcess;
    }
    // Only the process handle is passed on, and waitProcess closes it.
    CloseHandle(process.hThread);
    return reinterpret_cast<ProcessId>(process.hProcess);
#else
    pid_t child = fork();
    if (child < 0) {
        return kNoProcess;
    }
    if (child == 0) {
        if (stdoutPath.empty()) {
            close(1);
        } else {
            int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            close(fd);
        }
        std::vector<char*> argv;
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails, so here a program that cannot be run shows up as exit
        // status 127 from waitProcess. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    return child;
#endif
}

int waitProcess(ProcessId process, int seconds) {
    if (process == kNoProcess) {
        return -1;
    }
#if defined(_WIN32)
    auto handle = reinterpret_cast<HANDLE>(process);
    DWORD status = 0;
    if (WaitForSingleObject(handle, seconds < 0 ? INFINITE : DWORD(seconds) * 1000) !=
        WAIT_OBJECT_0) {
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, INFINITE);
        // The cast at the return turns this back into -2, the same answer waitWithin gives for a
        // timeout.
        status = DWORD(-2);
    } else {
        GetExitCodeProcess(handle, &status);
    }
    CloseHandle(handle);
    return static_cast<int>(status);
#else
    if (seconds >= 0) {
        return waitWithin(static_cast<int>(process), seconds);
    }
    int status = 0;
    waitpid(static_cast<pid_t>(process), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// This only ends the process; waitProcess must still be called to collect it. It then reports 9 on
// Windows and -1 elsewhere, where death by a signal leaves no exit status.
void killProcess(ProcessId process) {
#if defined(_WIN32)
    TerminateProcess(reinterpret_cast<HANDLE>(process), 9);
#else
    kill(static_cast<pid_t>(process), SIGKILL);
#endif
}

int runProcess(const std::vector<std::string>& args, const std::string& stdoutPath) {
    return waitProcess(startProcess(args, stdoutPath));
}

#if !defined(_WIN32)
int inChild(const std::function<int()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    // Text still buffered at the fork would exist in both processes, and a flush inside body would
    // print it a second time.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // A hung body is ended by SIGALRM, whose default action kills the child.
        alarm(20);
        int result = body();
        static_cast<void>(write(fds[1], &result, sizeof result));
        _exit(0);
    }
    // The parent must give up its write end, or the read below would wait forever on a child that
    // died without writing.
    close(fds[1]);
    int result = -1;
    if (read(fds[0], &result, sizeof result) != sizeof result) {
        result = -1;
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return result;
}

int startProbe(const char* scenario, int& output) {
    int fds[2];
    if (pipe(fds) != 0) {
        output = -1;
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(QVE_PROBE_PATH, QVE_PROBE_PATH, QVE_MODULE_PATH, scenario, nullptr);
        _exit(127);
    }
    // With the parent's write end closed, whoever reads output sees end of file once the probe has
    // ended.
    close(fds[1]);
    output = fds[0];
    return child;
}

int waitWithin(int child, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Polling comes before the deadline test, so even
        // a limit of 0 seconds collects a child that has already ended.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#endif

// Redirects descriptor 1 itself to a file, so output that bypasses this program's stdio is caught
// as well.
std::string captureStdout(const std::function<void()>& body) {
    static int counter = 0;
    std::string capturePath =
        (fs::temp_directory_path() / ("qve-stdout-" + std::to_string(counter++) + "-" +
#if defined(_WIN32)
                                      std::to_string(GetCurrentProcessId())
#else
                                      std::to_string(getpid())
#endif
                                          ))
            .string();
    // Sends earlier buffered text to the real output, so that it does not land in the capture.
    std::fflush(stdout);
#if defined(_WIN32)
    int saved = _dup(1);
    int fd = _open(capturePath.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    _dup2(fd, 1);
    _close(fd);
#else
    int saved = dup(1);
    int fd = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
#endif
    // A destructor puts descriptor 1 back even when body throws. It flushes first, while 1 still
    // leads to the file, so the last buffered text is captured.
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stdout);
#if defined(_WIN32)
            _dup2(saved, 1);
            _close(saved);
#else
            dup2(saved, 1);
            close(saved);
#endif
        }
    };
    {
        // The inner scope ends before the file is read, so the flush and the restore have happened
        // by then.
        Restore restore{saved};
        body();
    }
    std::string captured = readFile(capturePath);
    std::remove(capturePath.c_str());
    return captured;
}

const char* Fresh::keep(const std::string& text) {
    // Each string has its own allocation because a short string keeps its characters inside the
    // object: growing a vector of plain strings would move them and break pointers already handed
    // out.
    kept_.push_back(std::make_unique<std::string>(text));
    return kept_.back()->c_str();
}

std::string Fresh::shownLevels(const char* path) {
    path = keep(path);
    std::string shown;
    for (uint32_t level = 3; level <= 11; ++level) {
        // A new site for each level starts with index -1, so nothing cached for one level carries
        // over to the next.
        QVEDebugSite s = site(path, 1, true);
        std::string out = console([&] { dbg()->print(&s, level, "%u\n", level); });
        if (!out.empty()) {
            if (!shown.empty()) {
                shown += ' ';
            }
            shown += std::to_string(level);
        }
    }
    return shown;
}

void Fresh::SetUp() {
    CallbackLog::texts.clear();
    CallbackLog::formats.clear();
    previousDir_ = fs::current_path().string();
    auto tempRoot = makeTempRoot();
    root_ = tempRoot.string();
    fs::create_directory(tempRoot / "work");
    // The work folder lies below the root, which keeps the module copies placed in the root out of
    // the case's working directory. The module loads after the change, so relative paths it uses
    // resolve there.
    fs::current_path(tempRoot / "work");
    module_ = std::make_unique<Module>(root_);
}

void Fresh::TearDown() {
    // The order matters: the module lets go of its trace file, then the process leaves the work
    // folder, and only then is the tree removed. Windows refuses to delete an open file or a
    // current directory.
    module_.reset();
    fs::current_path(previousDir_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

} // namespace qvetest
