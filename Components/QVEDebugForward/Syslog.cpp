// SPDX-License-Identifier: MIT
// Texts to the local log socket as syslog datagrams.
#include "KeepErrors.h"
#include "PosixDescriptors.h"
#include "QVEDebugForward.h"
#include "Rules.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qveforward {
namespace {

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
    int fd = -1;
    // The socket's, to tell it from a descriptor the host reused.
    uint64_t device = 0;
    uint64_t inode = 0;
};

constinit Syslog state;
std::atomic<uint64_t> dropped{0};

// Whether the descriptor is still the socket that was connected.
bool stillOurs() {
    return qve::stillOurs(state.fd, state.device, state.inode);
}

void disconnect() {
    if (stillOurs()) {
        ::close(state.fd);
    }
    state.fd = -1;
}

// A datagram socket connected to the log socket, kept out of the numbers a
// host's next open takes; false when the daemon is not there.
bool connectSocket() {
    int fd = qve::outOfTheHostsWay(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd < 0) {
        return false;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, state.socketPath, sizeof address.sun_path);
    struct stat status;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    state.fd = fd;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    return true;
}

bool sendDatagram(const char* data, size_t length) {
    return stillOurs() && ::send(state.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

} // namespace

void configureSyslog(const SyslogSettings& settings) {
    std::lock_guard<std::mutex> hold(state.lock);
    disconnect();
    std::snprintf(state.socketPath, sizeof state.socketPath, "%s",
                  settings.socketPath != nullptr ? settings.socketPath : "/dev/log");
    std::snprintf(state.identity, sizeof state.identity, "%s",
                  settings.identity != nullptr ? settings.identity : "");
    state.facility = settings.facility & ~7;
}

uint64_t syslogDropped() {
    return dropped.load(std::memory_order_relaxed);
}

void toSyslog(const char*, const char* text) {
    KeepErrors keep;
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
    if ((state.fd >= 0 || connectSocket()) && sendDatagram(datagram, size)) {
        return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
        disconnect();
        if (connectSocket() && sendDatagram(datagram, size)) {
            return;
        }
    }
    dropped.fetch_add(1, std::memory_order_relaxed);
}

} // namespace qveforward
