// SPDX-License-Identifier: MIT
// Hooks on write, pwrite, lseek, fstat, statx, inotify_init1 and syscall, for tests
// that need a short write, another process to act at an exact moment inside
// the library, or a system without statx or inotify. The test executable
// defines them and exports them, so the loaded module's calls come here too
// (Linux). The library seeks only after a write that took part of a text,
// writes with pwrite only to blank such a part, and stats the setup file
// once, just after opening it.
#ifndef QVEDEBUG_TESTS_SYSTEM_HOOKS_H
#define QVEDEBUG_TESTS_SYSTEM_HOOKS_H

#include <cstddef>
#include <functional>

namespace qvetest {

// The next write of more than `bytes` bytes to a descriptor above 2 writes
// only `bytes` of them; `after`, when given, runs just after that write.
void shortenNextWrite(size_t bytes, std::function<void()> after = nullptr);
// The next write to a descriptor above 2 fails with `error`, writing
// nothing.
void failNextWrite(int error);
// Runs `hook` once, before the next write to a descriptor above 2, with
// that descriptor and the write's size.
void beforeNextWrite(std::function<void(int, size_t)> hook);
// Runs `hook` once, before the next pwrite.
void beforeNextPositionedWrite(std::function<void()> hook);
// Runs `hook` once, after the next lseek.
void afterNextSeek(std::function<void()> hook);
// Runs `hook` once, after the next fstat.
void afterNextStat(std::function<void()> hook);
// While set, statx fails with ENOSYS, as on a kernel or sandbox without it.
void setStatxMissing(bool missing);
// While set, inotify_init1 fails with EMFILE, as when a user has used up
// their inotify instances.
void setNotificationsMissing(bool missing);
// While set, a ring (io_uring) is refused, as by a kernel before 6.1, one
// with io_uring disabled, or a container's seccomp filter.
void setRingMissing(bool missing);

} // namespace qvetest

#endif
