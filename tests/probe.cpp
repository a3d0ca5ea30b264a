// Process-level scenarios for the lifecycle tests. Usage: qve_probe MODULE SCENARIO
//   late-trace: registers an at-exit routine and a static object that trace
//               after the module's teardown has run at exit.
//   trace:      traces two lines to the console and t.txt (run without a
//               standard output to see the echo dropped).
#include "ModuleLoader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: qve_probe MODULE SCENARIO\n");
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
    std::fprintf(stderr, "unknown scenario %s\n", argv[2]);
    return 2;
}
