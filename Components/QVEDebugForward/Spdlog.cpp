// SPDX-License-Identifier: MIT
#include "QVEDebugForwardSpdlog.h"

#include "TextParts.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qveforward {
namespace {

// Hands each text to an spdlog logger, either whole or split into message, severity, module and
// source location. setSpdlogLogger installs the logger and the mode; toSpdlog reads both under one
// mutex, and without a logger drops the text. In split mode a location line logs nothing itself:
// it waits in a thread-local until the same thread's next text takes it. Module names select
// clones of the installed logger, up to this cap.
constexpr size_t kMaxModules = 64;

struct Forwarding {
    std::mutex lock;
    std::shared_ptr<spdlog::logger> logger;
    SpdlogText text = SpdlogText::Parts;
    // One logger per module, named after it, sharing the given one's sinks.
    std::vector<std::pair<std::string, std::shared_ptr<spdlog::logger>>> modules;
    // The paths of location lines, kept for as long as the logger: a source
    // location is a pointer, which an asynchronous logger reads later.
    std::set<std::string, std::less<>> paths;
};

Forwarding& forwarding() {
    static Forwarding* state = new Forwarding; // outlives every static destructor that traces
    return *state;
}

// The location line this thread sent last, for its next text.
thread_local spdlog::source_loc pendingLocation;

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

// The logger for `module`, under the lock.
std::shared_ptr<spdlog::logger> loggerFor(Forwarding& state, std::string_view module) {
    if (module.empty()) {
        return state.logger;
    }
    for (const auto& [name, logger] : state.modules) {
        if (name == module) {
            return logger;
        }
    }
    if (state.modules.size() == kMaxModules) {
        return state.logger;
    }
    std::shared_ptr<spdlog::logger> logger = state.logger->clone(std::string(module));
    // The clone copies the level its source has now; opened to trace, it can't hold back texts
    // after that source's level is later lowered.
    logger->set_level(spdlog::level::trace); // the given logger's level decides
    state.modules.emplace_back(std::string(module), logger);
    return logger;
}

} // namespace

void setSpdlogLogger(std::shared_ptr<spdlog::logger> logger, SpdlogText text) {
    Forwarding& state = forwarding();
    std::lock_guard<std::mutex> hold(state.lock);
    state.logger = std::move(logger);
    state.text = text;
    // Clones share the sinks of the logger they came from, so they must go with it; the next text
    // of each module clones the new one.
    state.modules.clear();
}

void toSpdlog(const char*, const char* text) {
    detail::KeptErrors kept;
    if (text == nullptr) {
        return;
    }
    Forwarding& state = forwarding();
    TextParts parts = partsOf(text);
    const spdlog::level::level_enum level = levelOf(parts.severity);
    std::shared_ptr<spdlog::logger> logger;
    spdlog::source_loc location;
    bool whole = false;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.logger == nullptr) {
            return;
        }
        whole = state.text == SpdlogText::Whole;
        if (whole) {
            logger = state.logger;
        } else if (!parts.codeFile.empty()) {
            auto path = state.paths.find(parts.codeFile);
            if (path == state.paths.end()) {
                // Set nodes stay put when others are inserted, so pointers handed out earlier
                // remain valid.
                path = state.paths.emplace(parts.codeFile).first;
            }
            int line = 0;
            for (char digit : parts.codeLine) {
                // "120" builds up as 1, 12, 120; other characters are skipped.
                line = digit >= '0' && digit <= '9' ? line * 10 + (digit - '0') : line;
            }
            pendingLocation = {path->c_str(), line, ""};
            return;
        } else {
            logger = loggerFor(state, parts.module);
            // Taken before the level check, so a text that is filtered out still uses up its
            // location and a later one can't inherit it.
            location = std::exchange(pendingLocation, {});
        }
        if (!state.logger->should_log(level)) {
            return;
        }
    }
    std::string_view message = parts.message;
    if (whole) {
        message = text;
        if (!message.empty() && message.back() == '\n') {
            message.remove_suffix(1);
        }
    }
    // Logs after the mutex is released: a sink that traces would otherwise lock it twice. The
    // local shared_ptr keeps the logger alive if another thread replaces it meanwhile.
    logger->log(location, level, spdlog::string_view_t(message.data(), message.size()));
}

} // namespace qveforward
