// SPDX-License-Identifier: MIT
// Hooks on lseek and fstat, for tests that need another process to act at
// an exact moment inside the library. The test executable defines both and
// exports them, so the loaded module's calls come here too (Linux). The
// library seeks only after a write that took part of a text, and stats the
// setup file once, just after opening it.
#ifndef QVEDEBUG_TESTS_SYSTEM_HOOKS_H
#define QVEDEBUG_TESTS_SYSTEM_HOOKS_H

#include <functional>

namespace qvetest {

// Runs `hook` once, after the next lseek.
void afterNextSeek(std::function<void()> hook);
// Runs `hook` once, after the next fstat.
void afterNextStat(std::function<void()> hook);

} // namespace qvetest

#endif
