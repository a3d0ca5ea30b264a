// SPDX-License-Identifier: MIT
// Process-level scenarios for the lifecycle and host tests.
// Usage: qve_probe MODULE SCENARIO [PLUGIN]
//   late-trace:   registers an at-exit routine and a static object that trace
//                 after the module's teardown has run at exit.
//   trace:        traces two lines to the console and t.txt (run without a
//                 standard output to see the echo dropped).
//   plugin:       a host that does not link the library: loads PLUGIN, which
//                 does, lets it trace and unloads it; then loads the library
//                 itself, traces, meets 600 more source files, and loads and
//                 unloads the plugin once more.
//   exit-blocked: returns from main while another thread is blocked inside
//                 the library writing a long text to standard output (a
//                 pipe that nobody reads).
//   detach-held:  (Windows) returns from main while another thread holds the
//                 lock inside an output callback that never returns, with
//                 PLUGIN loaded to trace from its detach routine.
//   exit-tracing: returns from main while eight threads trace texts of
//                 1 to 200 000 characters to standard output and t.txt.
//   exit-brief:   returns from main while another thread is inside an
//                 output callback that takes 50 ms and then writes a line.
//   share ID N:   sets t.txt, makes the file ready.ID, waits for a file go,
//                 then traces N texts "ID i xxx..." (i x's up to 250) to
//                 t.txt alone, making the file progress.ID after text 1000.
#include "ModuleLoader.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

QVEDebug** slot = nullptr;
bool traceAtExit = false;

void traceLate(const char* text) {
    static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
    if (traceAtExit) {
        (*slot)->print(&s, 8, "%s", text);
    }
}

// Constructed before the module is loaded, so destroyed after its teardown.
struct LateDestructor {
    ~LateDestructor() { traceLate("from a static destructor\n"); }
} lateDestructor;

void atExitTrace() {
    traceLate("from an at-exit routine\n");
}

QVEDebug** load(const char* path) {
    QVEDebug** found = nullptr;
    std::string error;
    return qvetest::loadModule(path, found, error) != nullptr ? found : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qve_probe MODULE SCENARIO [PLUGIN]\n");
        return 2;
    }
    if (std::strcmp(argv[2], "late-trace") == 0) {
        std::atexit(atExitTrace);
        slot = load(argv[1]);
        traceAtExit = slot != nullptr;
        if (slot == nullptr) {
            return 3;
        }
        static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
        (*slot)->setTraceFile(true, "t.txt");
        (*slot)->print(&s, 8, "in main\n");
        return 0;
    }
    if (std::strcmp(argv[2], "trace") == 0) {
        slot = load(argv[1]);
        if (slot == nullptr) {
            return 3;
        }
        static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
        (*slot)->setTraceFile(true, "t.txt");
        (*slot)->print(&s, 8, "one\n");
        (*slot)->print(&s, 8, "two\n");
        return 0;
    }
    if (std::strcmp(argv[2], "share") == 0 && argc == 5) {
        slot = load(argv[1]);
        if (slot == nullptr) {
            return 3;
        }
        static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
        (*slot)->setTraceFile(false, "t.txt");
        std::fclose(std::fopen((std::string("ready.") + argv[3]).c_str(), "w"));
        while (!std::filesystem::exists("go")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string xs(250, 'x');
        for (int i = 0, n = std::atoi(argv[4]); i < n; ++i) {
            (*slot)->print(&s, 8, "%s %d %.*s\n", argv[3], i, i % 251, xs.c_str());
            if (i == 1000) {
                std::fclose(std::fopen((std::string("progress.") + argv[3]).c_str(), "w"));
            }
        }
        return 0;
    }
    if (std::strcmp(argv[2], "plugin") == 0 && argc == 4) {
        auto runPlugin = [&](int round) {
            std::string error;
            void* plugin = qvetest::loadLibrary(argv[3], error);
            auto trace = reinterpret_cast<void (*)(int)>(
                plugin != nullptr ? qvetest::findSymbol(plugin, "pluginTrace") : nullptr);
            if (trace == nullptr) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(3);
            }
            trace(round);
            qvetest::unloadModule(plugin);
        };
        runPlugin(1);
        slot = load(argv[1]);
        if (slot == nullptr) {
            return 3;
        }
        static QVEDebugSite host = {-1, 1, "host.cpp", 0, 0};
        (*slot)->print(&host, 0, "host\n");
        std::vector<std::string> files;
        for (int i = 0; i < 600; ++i) {
            files.push_back("more/file" + std::to_string(i) + ".cpp");
        }
        for (const std::string& file : files) {
            QVEDebugSite s = {-1, 1, file.c_str(), 0, 0};
            (*slot)->print(&s, 9, "filtered out\n");
        }
        runPlugin(2);
        (*slot)->print(&host, 0, "host again\n");
        return 0;
    }
    if (std::strcmp(argv[2], "exit-blocked") == 0) {
        slot = load(argv[1]);
        if (slot == nullptr) {
            return 3;
        }
        static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
        (*slot)->setTraceFile(true, "t.txt");
        (*slot)->print(&s, 8, "before\n");
        // Never destroyed: the thread is still using it when the process ends.
        static const std::string* longText = new std::string(1 << 20, 'x');
        std::thread([] { (*slot)->print(&s, 8, "%s\n", longText->c_str()); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0;
    }
    if (std::strcmp(argv[2], "detach-held") == 0 && argc == 4) {
        slot = load(argv[1]);
        std::string error;
        void* plugin = slot != nullptr ? qvetest::loadLibrary(argv[3], error) : nullptr;
        auto arm = reinterpret_cast<void (*)()>(
            plugin != nullptr ? qvetest::findSymbol(plugin, "pluginTraceAtDetach") : nullptr);
        if (arm == nullptr) {
            return 3;
        }
        arm();
        static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
        (*slot)->setTraceFile(true, "t.txt");
        (*slot)->print(&s, 8, "before\n");
        (*slot)->setOutputCallback([](const char*, const char*) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        });
        std::thread([] { (*slot)->print(&s, 8, "held\n"); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0;
    }
    if (std::strcmp(argv[2], "exit-tracing") == 0) {
        slot = load(argv[1]);
        if (slot == nullptr) {
            return 3;
        }
        (*slot)->setTraceFile(true, "t.txt");
        // Never destroyed: the threads still use it as the process ends.
        static const std::string* body = new std::string(200000, 'x');
        for (int t = 0; t < 8; ++t) {
            std::thread([t] {
                QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
                for (int i = 1;; ++i) {
                    int length = (i * 9973 + t * 1311) % 200000 + 1;
                    (*slot)->print(&s, 8, "T%02d %d %.*s\n", t, length, length, body->c_str());
                }
            }).detach();
        }
        // Once a text has reached the file (on a loaded machine the first
        // can take a while), and a little more.
        std::error_code error;
        for (int waited = 0; waited < 5000 && std::filesystem::file_size("t.txt", error) == 0;
             ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return 0;
    }
    if (std::strcmp(argv[2], "exit-brief") == 0) {
        slot = load(argv[1]);
        if (slot == nullptr) {
            return 3;
        }
        static std::atomic<bool> entered{false};
        (*slot)->setTraceFile(true, "t.txt");
        (*slot)->setOutputCallback([](const char*, const char* text) {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::printf("from the callback: %s", text);
            std::fflush(stdout);
        });
        std::thread([] {
            static QVEDebugSite s = {-1, 1, "probe.cpp", 0, 0};
            (*slot)->print(&s, 8, "held\n");
        }).detach();
        while (!entered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    std::fprintf(stderr, "unknown scenario %s\n", argv[2]);
    return 2;
}
