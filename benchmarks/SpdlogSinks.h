// SPDX-License-Identifier: MIT
// spdlog set up as the benchmarks compare it: the pattern "%v", so that it
// writes the same text as QVEDebug, and a sink that formats each text and
// drops it, counting.
#ifndef QVE_BENCH_SPDLOG_SINKS_H
#define QVE_BENCH_SPDLOG_SINKS_H

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace qvebench {

template <class Mutex> class CountingSink : public spdlog::sinks::base_sink<Mutex> {
  public:
    long count = 0;

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t text;
        this->formatter_->format(message, text);
        count += text.size() > 0 ? 1 : 0; // reads the text, so it is made
    }
    void flush_() override {}
};

inline std::shared_ptr<spdlog::logger> spdlogLogger(spdlog::sink_ptr sink) {
    auto made = std::make_shared<spdlog::logger>("bench", std::move(sink));
    made->set_pattern("%v");
    made->set_level(spdlog::level::info);
    return made;
}

} // namespace qvebench

#endif // QVE_BENCH_SPDLOG_SINKS_H
