// SPDX-License-Identifier: MIT
// Output callbacks that hand each text of QVEDebug to where people read
// traces: the Windows debugger, syslog (and so a fleet's log pipeline), the
// system journal with its fields, several destinations at once. Each is a
// QVEOutputCallback: pass it to qveDbg->setOutputCallback. Each may be
// called from any number of threads, keeps errno (and GetLastError), and
// allocates nothing per text. (spdlog: QVEDebugForwardSpdlog.h.)
#ifndef QVEDEBUG_FORWARD_H
#define QVEDEBUG_FORWARD_H

#include "QVEDebug.h"

#include <cstddef>
#include <cstdint>

namespace qveforward {

#if defined(_WIN32)
// Each text through OutputDebugStringA, whole: a text longer than one call
// takes goes in pieces, split at line ends where it can be.
void toDebugger(const char* format, const char* text);
#else
// Each text as one datagram in the syslog format to the local log socket,
// at the severity its prefix gives it (see docs/output.md), its line end
// removed and cut at 8 KiB. A socket that is full or missing drops the
// text, counted by syslogDropped(); the socket is connected again when the
// log daemon comes back. Never waits for the daemon.
void toSyslog(const char* format, const char* text);

struct SyslogSettings {
    const char* socketPath = "/dev/log";
    const char* identity = nullptr; // null: the program's name
    int facility = 1 << 3;          // LOG_USER
};
// Before the first text; copies the strings (a path or identity too long
// for the library's room is cut).
void configureSyslog(const SyslogSettings& settings);
// Texts dropped since the start: the daemon gone, or its socket full.
uint64_t syslogDropped();

// Each text as one entry of the system journal, in the journal's native
// protocol (a datagram of fields to journald's socket, without libsystemd):
// MESSAGE, the text without its severity prefix, name column and line end,
// cut at 8 KiB; PRIORITY, as for syslog; SYSLOG_IDENTIFIER; QVE_MODULE, the
// module its name column names; and for a location line CODE_FILE and
// CODE_LINE. A journal that is missing or full drops the text, counted by
// journalDropped(). Never waits for journald.
void toJournal(const char* format, const char* text);

struct JournalSettings {
    const char* socketPath = "/run/systemd/journal/socket";
    const char* identity = nullptr; // null: the program's name
};
// Before the first text; copies the strings (cut where too long).
void configureJournal(const JournalSettings& settings);
// Texts dropped since the start.
uint64_t journalDropped();
#endif

// Several destinations at once: each text is passed to each of up to four
// callbacks, in order. setTee replaces the list; null entries are skipped.
constexpr size_t kMaxTee = 4;
void setTee(const QVEOutputCallback* callbacks, size_t count);
void toTee(const char* format, const char* text);

} // namespace qveforward

#endif // QVEDEBUG_FORWARD_H
