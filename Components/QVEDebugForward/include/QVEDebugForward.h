// SPDX-License-Identifier: MIT
// Output callbacks that hand each text of QVEDebug to where people read
// traces: the Windows debugger, syslog (and so a fleet's log pipeline), the
// system journal with its fields, several destinations at once. Each is a
// QVEOutputCallback: pass it to qveDbg->setOutputCallback. Each may be
// called from any number of threads, keeps errno (and GetLastError), and
// allocates nothing per text. (spdlog: QVEDebugForwardSpdlog.h.)
//
// The debugger forwarder and the tee are defined here, so that a client
// of any compiler and C++ library links them (on Windows, one built for
// the Microsoft ABI as well as mingw's); they need no C++ library at all,
// as QVEDebug.h needs none. syslog and the journal are in the forwarders'
// archive.
#ifndef QVEDEBUG_FORWARD_H
#define QVEDEBUG_FORWARD_H

#include "QVEDebug.h"

#include <stddef.h>
#include <stdint.h>

// A C and C++ library is there unless the compiler says otherwise
// (-ffreestanding).
#if !defined(__STDC_HOSTED__) || __STDC_HOSTED__
#define QVEDEBUG_FORWARD_HOSTED 1
#include <atomic>
#include <cerrno>
#else
#define QVEDEBUG_FORWARD_HOSTED 0
#endif

#if defined(_WIN32)
// As <windows.h> declares them, which this header does not include.
extern "C" {
__declspec(dllimport) void __stdcall OutputDebugStringA(const char* text);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall SetLastError(unsigned long code);
}
#endif

namespace qveforward {

namespace detail {

// The caller's errno (where there is a C library) and GetLastError, given
// back as they were.
class KeptErrors {
  public:
    KeptErrors() = default;
    ~KeptErrors() {
#if defined(_WIN32)
        SetLastError(system_);
#endif
#if QVEDEBUG_FORWARD_HOSTED
        errno = errno_;
#endif
    }
    KeptErrors(const KeptErrors&) = delete;
    KeptErrors& operator=(const KeptErrors&) = delete;

  private:
#if defined(_WIN32)
    unsigned long system_ = GetLastError();
#endif
#if QVEDEBUG_FORWARD_HOSTED
    int errno_ = errno;
#endif
};

// The length of the next piece of the `left` characters at `text`: all of
// them when they fit in `most`, else up to the last line end in the second
// half of `most`, else `most`.
inline size_t nextPiece(const char* text, size_t left, size_t most) {
    if (left <= most) {
        return left;
    }
    for (size_t i = most; i > most / 2; --i) {
        if (text[i - 1] == '\n') {
            return i;
        }
    }
    return most;
}

} // namespace detail

#if defined(_WIN32)
// Each text through OutputDebugStringA, whole: a text longer than 4000
// characters goes in pieces that end at a line end where one is near.
inline void toDebugger(const char*, const char* text) {
    detail::KeptErrors kept;
    if (text == nullptr) {
        return;
    }
    constexpr size_t kPiece = 4000;
    char piece[kPiece + 1];
    size_t left = 0;
    while (text[left] != '\0') {
        ++left;
    }
    while (left > 0) {
        size_t n = detail::nextPiece(text, left, kPiece);
        for (size_t i = 0; i < n; ++i) {
            piece[i] = text[i];
        }
        piece[n] = '\0';
        OutputDebugStringA(piece);
        text += n;
        left -= n;
    }
}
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
// A text that meets a setTee may go to a mix of the old list and the new
// one, never to a torn pointer.
constexpr size_t kMaxTee = 4;

namespace detail {

#if QVEDEBUG_FORWARD_HOSTED
using TeeSlot = std::atomic<QVEOutputCallback>;
inline QVEOutputCallback teeLoad(const TeeSlot& slot) {
    return slot.load(std::memory_order_acquire);
}
inline void teeStore(TeeSlot& slot, QVEOutputCallback callback) {
    slot.store(callback, std::memory_order_release);
}
#else
// Without a C++ library: the compiler's own atomics.
using TeeSlot = QVEOutputCallback;
inline QVEOutputCallback teeLoad(const TeeSlot& slot) {
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}
inline void teeStore(TeeSlot& slot, QVEOutputCallback callback) {
    __atomic_store_n(&slot, callback, __ATOMIC_RELEASE);
}
#endif

// One list per module that uses the tee (zero before the first setTee).
inline TeeSlot* teeSlots() {
    static TeeSlot slots[kMaxTee];
    return slots;
}

} // namespace detail

inline void setTee(const QVEOutputCallback* callbacks, size_t count) {
    count = callbacks == nullptr ? 0 : count < kMaxTee ? count : kMaxTee;
    for (size_t i = 0; i < kMaxTee; ++i) {
        detail::teeStore(detail::teeSlots()[i], i < count ? callbacks[i] : nullptr);
    }
}

inline void toTee(const char* format, const char* text) {
    for (size_t i = 0; i < kMaxTee; ++i) {
        if (QVEOutputCallback callback = detail::teeLoad(detail::teeSlots()[i])) {
            detail::KeptErrors kept; // what one destination does to errno, the next does not see
            callback(format, text);
        }
    }
}

} // namespace qveforward

#endif // QVEDEBUG_FORWARD_H
