// SPDX-License-Identifier: MIT
// What a host's thread keeps across the library's operations: errno (and on
// Windows GetLastError), a cancellation that lands inside the library, and a
// signal handler that traces on the thread it interrupted there.
#include "Harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using namespace qvetest;

namespace {

using ErrnoCancelSignals = Fresh;

// Every operation leaves errno (and on Windows GetLastError) as the caller
// had it, though its own work (looking for the setup file, a file that
// cannot be opened, a callback that fails) changes them.
TEST_F(ErrnoCancelSignals, EveryOperationLeavesTheCallersErrors) {
    alignas(16) const unsigned char bytes[4] = {1, 2, 3, 4};
    QVEDebugSite s = site("src/errno.cpp");
    struct Operation {
        const char* name;
        std::function<void(QVEDebug*)> run;
    };
    static auto failingCallback = [](const char*, const char*) {
        errno = EBADF;
#if defined(_WIN32)
        SetLastError(ERROR_ACCESS_DENIED);
#endif
    };
    const std::vector<Operation> operations = {
        {"first print", [&](QVEDebug* d) { d->print(&s, 8, "first\n"); }},
        {"setTraceFile, failing", [](QVEDebug* d) { d->setTraceFile(true, "missing/t.txt"); }},
        {"setTraceFile", [](QVEDebug* d) { d->setTraceFile(true, "t.txt"); }},
        {"print to the file", [&](QVEDebug* d) { d->print(&s, 0, "delivered\n"); }},
        {"filtered print", [&](QVEDebug* d) { d->print(&s, 9, "filtered\n"); }},
        {"reportAssertion", [&](QVEDebug* d) { d->reportAssertion(&s, "x"); }},
        {"dumpBuffer", [&](QVEDebug* d) { d->dumpBuffer(&s, 8, bytes, 4, 1, 16, false, true); }},
        {"indent", [](QVEDebug* d) { d->indent(); }},
        {"unindent", [](QVEDebug* d) { d->unindent(); }},
        {"setOutputCallback", [](QVEDebug* d) { d->setOutputCallback(failingCallback); }},
        {"print to a failing callback", [&](QVEDebug* d) { d->print(&s, 8, "called\n"); }},
        {"setTraceFile again", [](QVEDebug* d) { d->setTraceFile(true, "other.txt"); }},
    };
    console([&] {
        for (const Operation& operation : operations) {
            errno = EDOM;
#if defined(_WIN32)
            SetLastError(ERROR_FILE_EXISTS);
#endif
            operation.run(dbg());
            EXPECT_EQ(errno, EDOM) << operation.name;
#if defined(_WIN32)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS)) << operation.name;
#endif
        }
    });
}

} // namespace

#if !defined(_WIN32)
namespace {

const std::string& longText() {
    static const std::string text(1 << 20, 'x');
    return text;
}

// Runs `body`, a loop that only prints (no cancellation point of its own),
// on `threads` threads and cancels them after a while, 40 times, each time
// a little later: the cancel lands all over their texts, in the holder's
// write and in texts left for it. Each ends at its next print at the latest.
void cancelWhileTracing(void* (*body)(void*), QVEDebug* dbg, int threads = 1) {
    for (int run = 0; run < 40; ++run) {
        std::vector<pthread_t> tracing(static_cast<size_t>(threads));
        for (pthread_t& thread : tracing) {
            ASSERT_EQ(pthread_create(&thread, nullptr, body, dbg), 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 37 * run));
        for (pthread_t thread : tracing) {
            pthread_cancel(thread);
        }
        for (pthread_t thread : tracing) {
            timespec limit;
            clock_gettime(CLOCK_REALTIME, &limit);
            limit.tv_sec += 10;
            if (pthread_timedjoin_np(thread, nullptr, &limit) != 0) {
                ADD_FAILURE() << "a thread that only prints was not ended by its cancel";
                // It prints on, in a module that can be neither used nor
                // unloaded: this case ends here, with its name.
                std::abort();
            }
        }
    }
}

// As many whole "text\n" as fit in `size` bytes.
std::string wholeTexts(size_t size) {
    std::string texts;
    for (size_t n = size / 5; n > 0; --n) {
        texts += "text\n";
    }
    return texts;
}

// Threads cancelled while they trace to the file end, and leave the
// library sound: the file stays open and every text in it is whole.
TEST_F(ErrnoCancelSignals, CancelledThreadsLeaveTheTraceFileOpen_Linux) {
    dbg()->setTraceFile(false, "t.txt");
    cancelWhileTracing(
        [](void* d) -> void* {
            QVEDebugSite s = {-1, 1, "src/cancel.cpp", 0, 0};
            for (;;) {
                static_cast<QVEDebug*>(d)->print(&s, 8, "text\n");
            }
        },
        dbg(), 4);
    QVEDebugSite s = site("src/cancel.cpp");
    dbg()->print(&s, 8, "after\n");
    std::string file = readFile("t.txt");
    EXPECT_EQ(file, wholeTexts(file.size() >= 6 ? file.size() - 6 : 0) + "after\n");
}

// The same while the trace file is being opened again: the thread moves the
// file away before each text, so the text reopens the path, and the cancel
// lands in that reopen as often as not. The library stays usable: the next
// text goes to the file at the path, and every moved file holds whole texts.
TEST_F(ErrnoCancelSignals, CancelledWhileTheTraceFileIsReopenedLeavesItUsable_Linux) {
    dbg()->setTraceFile(false, "t.txt");
    cancelWhileTracing(
        [](void* d) -> void* {
            QVEDebugSite s = {-1, 1, "src/cancel.cpp", 0, 0};
            for (int n = 0;; ++n) {
                std::rename("t.txt", ("moved-" + std::to_string(n % 4) + ".txt").c_str());
                static_cast<QVEDebug*>(d)->print(&s, 8, "text\n");
            }
        },
        dbg());
    std::remove("t.txt");
    QVEDebugSite s = site("src/cancel.cpp");
    dbg()->print(&s, 8, "after\n");
    EXPECT_EQ(readFile("t.txt"), "after\n");
    for (int n = 0; n < 4; ++n) {
        std::string moved = readFile("moved-" + std::to_string(n) + ".txt");
        if (moved != "<missing>") {
            EXPECT_EQ(moved, wholeTexts(moved.size())) << n;
        }
    }
}

QVEDebug* signalDbg = nullptr;
QVEDebugSite signalSite = {-1, 1, "src/handler.cpp", 0, 0};

// A signal handler that traces on the thread it interrupted inside the
// library is dropped, rather than breaking into the text being written.
TEST_F(ErrnoCancelSignals, SignalHandlerThatTracesInsideTheLibraryIsDropped_Linux) {
    signalDbg = dbg();
    signalSite.index = -1;
    QVEDebugSite s = site("src/signal.cpp");
    int result = inChild([&] {
        int fds[2];
        if (pipe(fds) != 0) {
            return 4;
        }
        dup2(fds[1], 1);
        close(fds[1]);
        struct sigaction action = {};
        action.sa_handler = [](int) { signalDbg->print(&signalSite, 8, "from the handler\n"); };
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
        pthread_t tracer = pthread_self();
        std::string got;
        std::thread reader([&] {
            char chunk[65536];
            for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
                if (got.empty()) {
                    pthread_kill(tracer, SIGUSR1); // blocked inside print, holding the lock
                }
                got.append(chunk, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        dbg()->print(&s, 8, "%s\n", longText().c_str());
        dbg()->print(&s, 8, "after\n");
        close(1);
        reader.join();
        return got == longText() + "\nafter\n" ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

} // namespace
#endif
