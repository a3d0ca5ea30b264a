// SPDX-License-Identifier: MIT
// The watch ring alone, on an inotify descriptor of its own: quiet while
// nothing happens, marked the moment another thread or process makes a
// change, armed again after the thread that armed it exits, watching on
// whatever the host puts under the descriptor's number, and no thread of
// the kernel's in the process.
#include "WatchRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int threadsInProcess() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

class WatchRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qve-ring-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        watched_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watched_, 0);
        inotify_ = watched_;
        ASSERT_GE(inotify_add_watch(watched_, folder_.c_str(), IN_CREATE | IN_DELETE), 0);
        // Armed on a thread of its own, which this thread is not.
        std::thread([&] { started_ = ring_.start(watched_); }).join();
        if (!started_) {
            GTEST_SKIP() << "this kernel refuses a ring (older than 6.1, or disabled)";
        }
    }
    void TearDown() override {
        ring_.stop();
        close(watched_);
        if (inotify_ != watched_) {
            close(inotify_);
        }
        fs::remove_all(folder_);
    }
    void touch(const char* name, int number = 0) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s%d", folder_.c_str(), name, number);
        std::fclose(std::fopen(path, "w"));
    }
    // The events waiting, then a new ring that watches from there on: as
    // the library does once the ring has told of something.
    int drainEvents() {
        struct Restart {
            WatchRingTest& test;
            ~Restart() { EXPECT_TRUE(test.ring_.start(test.inotify_)); }
        } restart{*this};
        alignas(inotify_event) char events[4096];
        int count = 0;
        for (ssize_t n; (n = read(inotify_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                at += static_cast<ssize_t>(sizeof(inotify_event) +
                                           reinterpret_cast<inotify_event*>(events + at)->len);
                ++count;
            }
        }
        return count;
    }

    std::string folder_;
    int watched_ = -1; // the number the ring was given
    int inotify_ = -1; // where the inotify descriptor is read
    bool started_ = false;
    qve::WatchRing ring_;
};

// The thread that made the ring has exited: every change is still seen at
// once, by this thread, until it has looked (a new ring).
TEST_F(WatchRingTest, QuietUntilAChangeAndMarkedTheMomentItIsMade) {
    for (int i = 0; i < 100; ++i) {
        touch("f", i);
        ASSERT_FALSE(ring_.quiet()) << i;
        std::this_thread::sleep_for(std::chrono::microseconds(i * 20));
        EXPECT_FALSE(ring_.quiet()) << i; // until looked at
        EXPECT_EQ(drainEvents(), 1) << i;
        EXPECT_TRUE(ring_.quiet()) << i;
    }
    EXPECT_EQ(drainEvents(), 0);
}

// Another process's change marks the ring as soon as it has made it.
TEST_F(WatchRingTest, AnotherProcesssChangeIsSeenOnceItIsMade) {
    EXPECT_EQ(drainEvents(), 0);
    pid_t child = fork();
    if (child == 0) {
        touch("from-child");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(ring_.quiet());
    EXPECT_EQ(drainEvents(), 1);
}

// A host's pipe, holding bytes, under the watched descriptor's number: the
// poll, which holds the inotify descriptor itself, still sees its changes.
TEST_F(WatchRingTest, GoesOnWatchingWhateverIsUnderTheNumber) {
    inotify_ = fcntl(watched_, F_DUPFD_CLOEXEC, 3);
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_EQ(write(pipe[1], "HOST", 4), 4);
    ASSERT_EQ(dup2(pipe[0], watched_), watched_);
    EXPECT_TRUE(ring_.quiet());
    touch("after-dup2");
    EXPECT_FALSE(ring_.quiet());
    EXPECT_EQ(drainEvents(), 1);
    close(pipe[0]);
    close(pipe[1]);
}

// The poll starts no thread in the process.
TEST_F(WatchRingTest, StartsNoThread) {
    int before = threadsInProcess();
    for (int i = 0; i < 20; ++i) {
        touch("t", i);
        drainEvents();
    }
    EXPECT_EQ(threadsInProcess(), before);
}

} // namespace
