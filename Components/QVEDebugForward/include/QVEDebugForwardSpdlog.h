// SPDX-License-Identifier: MIT
// Forwarding into an spdlog logger (built when spdlog is found).
#ifndef QVEDEBUG_FORWARD_SPDLOG_H
#define QVEDEBUG_FORWARD_SPDLOG_H

#include "QVEDebugForward.h"

#include <spdlog/logger.h>

#include <memory>

namespace qveforward {

// The logger that toSpdlog hands each text to (null: none), at the level
// its prefix gives it, its line end removed.
void setSpdlogLogger(std::shared_ptr<spdlog::logger> logger);
void toSpdlog(const char* format, const char* text);

} // namespace qveforward

#endif
