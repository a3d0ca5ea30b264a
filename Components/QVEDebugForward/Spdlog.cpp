// SPDX-License-Identifier: MIT
#include "QVEDebugForwardSpdlog.h"

#include "KeepErrors.h"
#include "Rules.h"

#include <cstring>
#include <mutex>
#include <string_view>

namespace qveforward {
namespace {

// Forwards each trace text to the spdlog logger set last, at a level mapped from the text's
// severity. The lock guards only the pointer, which setting replaces and each text copies; with
// none set, texts are dropped.
std::mutex loggerLock;
std::shared_ptr<spdlog::logger> current;

spdlog::level::level_enum levelOf(qve::Severity severity) {
    switch (severity) {
    case qve::Severity::Critical:
        return spdlog::level::critical;
    case qve::Severity::Error:
        return spdlog::level::err;
    case qve::Severity::Warning:
        return spdlog::level::warn;
    case qve::Severity::Info:
        return spdlog::level::info;
    case qve::Severity::Debug:
        return spdlog::level::debug;
    }
    return spdlog::level::info;
}

} // namespace

void setSpdlogLogger(std::shared_ptr<spdlog::logger> logger) {
    std::lock_guard<std::mutex> hold(loggerLock);
    current = std::move(logger);
}

void toSpdlog(const char*, const char* text) {
    KeepErrors keep;
    if (text == nullptr) {
        return;
    }
    // This copy keeps the logger alive if another thread replaces it meanwhile, and lets the
    // logging run without the lock.
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard<std::mutex> hold(loggerLock);
        logger = current;
    }
    if (logger == nullptr) {
        return;
    }
    std::string_view message(text);
    // spdlog's formatter ends the line itself, so one line end goes: "a\n\n" is logged as "a\n".
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    // Passed as a view, not a format string, so braces in the text stay as they are.
    logger->log(levelOf(qve::severityOf(text)), message);
}

} // namespace qveforward
