// A hook on lseek, for the cut-back tests. The test executable defines lseek
// and exports it, so the loaded module's calls come here too (Linux). The
// library seeks only after a write that took part of a text, which is when
// another process may append to the trace file before the library looks.
#ifndef QVEDEBUG_TESTS_SEEK_HOOK_H
#define QVEDEBUG_TESTS_SEEK_HOOK_H

#include <functional>

namespace qvetest {

// Runs `hook` once, after the next lseek.
void afterNextSeek(std::function<void()> hook);

} // namespace qvetest

#endif
