// SPDX-License-Identifier: MIT
// What the benchmark files share.
#ifndef QVE_BENCH_COMMON_H
#define QVE_BENCH_COMMON_H

#include "QVEDebug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qvebench {

// The text every delivering case produces: "frame 7 took 16.667 ms in draw\n".
#define QVE_BENCH_FORMAT "frame %d took %.3f ms in %s\n"

// Descriptor `fd` sent to `path` for the life of the object.
class Redirect {
  public:
    Redirect(int fd, const char* path) : fd_(fd) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_ = dup(fd);
        int target = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, fd);
        close(target);
    }
    ~Redirect() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    int fd_;
    int saved_;
};

// Runs `count` repetitions of the peer case `name` for --loop; false for an
// unknown name or a peer that is not built in, or when texts went missing.
bool repeatPeer(const char* name, long count);

// A QVEDebug whose operations return at once.
QVEDebug* returnAtOnce();

// Lines of `path` that contain `text`.
inline long countLines(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    long count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Every call's time in nanoseconds, gathered from each thread's own list,
// sorted.
inline std::vector<uint32_t> sortedTimes(const std::vector<std::vector<uint32_t>>& perThread) {
    std::vector<uint32_t> all;
    for (const auto& mine : perThread) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The time at quantile `q` (0.99 for the p99) of sorted times, not empty.
inline double quantile(const std::vector<uint32_t>& sorted, double q) {
    return static_cast<double>(sorted[std::min(
        sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))]);
}

// A discarding output callback that counts the benchmark's own texts.
inline std::atomic<long> callbackTexts{0};
inline void countText(const char*, const char* text) {
    if (text[0] == 'f') {
        callbackTexts.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace qvebench

#endif // QVE_BENCH_COMMON_H
