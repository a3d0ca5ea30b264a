// SPDX-License-Identifier: MIT
// Forwarding into an spdlog logger (built when spdlog is found).
#ifndef QVEDEBUG_FORWARD_SPDLOG_H
#define QVEDEBUG_FORWARD_SPDLOG_H

#include "QVEDebugForward.h"

#include <spdlog/logger.h>

#include <memory>

namespace qveforward {

// What toSpdlog hands the logger. Parts: the message behind the name
// column, without severity prefix and line end; the module the column names
// as the logger's name (%n: a logger of that name is cloned from the one
// given, once per module, up to 64 of them; past them the one given); and
// a location line, not logged by itself, as the source location (%s, %#)
// of the next text of its thread. Whole: each text as it is, its line end
// removed.
enum class SpdlogText { Parts, Whole };

// The logger that toSpdlog hands each text to (null: none), at the level
// its prefix gives it; the logger's own level decides what is logged.
void setSpdlogLogger(std::shared_ptr<spdlog::logger> logger, SpdlogText text = SpdlogText::Parts);
void toSpdlog(const char* format, const char* text);

} // namespace qveforward

#endif
