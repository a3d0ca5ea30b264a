// SPDX-License-Identifier: MIT
// Texts to the local log socket as syslog datagrams.
#include "OwnSocket.h"
#include "QVEDebugForward.h"
#include "Rules.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <unistd.h>

namespace qveforward {
namespace {

// Formats each text as a syslog datagram and sends it over a local socket that connects at the
// first text and stays open between texts. One mutex guards the path, identity, facility and
// socket, so configuration and sending exclude each other. A failed send either drops the text at
// once or reconnects and tries a second time, depending on errno. Drops are counted in an atomic
// outside the mutex, so reading the count does not wait for a sender.
constexpr size_t kMaxText = 8192;

// syslog's severities.
int severityCode(qve::Severity severity) {
    switch (severity) {
    case qve::Severity::Critical:
        return 2;
    case qve::Severity::Error:
        return 3;
    case qve::Severity::Warning:
        return 4;
    case qve::Severity::Info:
        return 6;
    case qve::Severity::Debug:
        return 7;
    }
    return 6;
}

struct Syslog {
    std::mutex lock;
    char socketPath[sizeof(sockaddr_un::sun_path)] = "/dev/log";
    char identity[64] = "";
    int facility = 1 << 3;
    OwnSocket socket;
};

constinit Syslog state;
std::atomic<uint64_t> dropped{0};

// Connected to the log socket; false when the daemon is not there.
bool connectSocket() {
    return state.socket.open(state.socketPath);
}

// MSG_DONTWAIT matters because the caller holds the lock: a blocking send would stall every other
// thread that logs. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
bool sendDatagram(const char* data, size_t length) {
    return state.socket.stillOurs() &&
           ::send(state.socket.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

} // namespace

void configureSyslog(const SyslogSettings& settings) {
    std::lock_guard<std::mutex> hold(state.lock);
    // Closing here makes the next text connect to the new path.
    state.socket.close();
    std::snprintf(state.socketPath, sizeof state.socketPath, "%s",
                  settings.socketPath != nullptr ? settings.socketPath : "/dev/log");
    std::snprintf(state.identity, sizeof state.identity, "%s",
                  settings.identity != nullptr ? settings.identity : "");
    // The low three bits carry the severity, which is ORed in for each text.
    state.facility = settings.facility & ~7;
}

uint64_t syslogDropped() {
    return dropped.load(std::memory_order_relaxed);
}

void toSyslog(const char*, const char* text) {
    // Declared first, so destroyed last: errno is restored after the mutex is released, on every
    // return path.
    detail::KeptErrors kept;
    if (text == nullptr) {
        return;
    }
    // "<PRI>Mmm dd hh:mm:ss identity[pid]: text", the local time as
    // syslog(3) writes it.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    size_t length = std::min(std::strlen(text), kMaxText);
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    char datagram[kMaxText + 256];
    time_t now = ::time(nullptr);
    struct tm local = {};
    ::localtime_r(&now, &local);
    std::lock_guard<std::mutex> hold(state.lock);
    const char* identity =
        state.identity[0] != '\0' ? state.identity : program_invocation_short_name;
    // With the default facility 8, a warning (4) gives "<12>". Capping the identity at 64
    // characters keeps the header below 256, so head is the length really written.
    int head = std::snprintf(datagram, 256, "<%d>%s %2d %02d:%02d:%02d %.64s[%d]: ",
                             state.facility | severityCode(qve::severityOf(text)),
                             kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, identity, static_cast<int>(::getpid()));
    if (head < 0) {
        return;
    }
    std::memcpy(datagram + head, text, length);
    const size_t size = static_cast<size_t>(head) + length;
    // Connected anew when the daemon came back (its socket made again).
    if ((state.socket.fd >= 0 || connectSocket()) && sendDatagram(datagram, size)) {
        return;
    }
    // A full queue keeps the connection and drops the text without a retry.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
        state.socket.close();
        if (connectSocket() && sendDatagram(datagram, size)) {
            return;
        }
    }
    dropped.fetch_add(1, std::memory_order_relaxed);
}

} // namespace qveforward
