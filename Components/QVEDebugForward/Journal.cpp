// SPDX-License-Identifier: MIT
// Texts to the system journal in its native protocol: one datagram of
// fields per text to journald's socket, as sd_journal_send makes it,
// without linking libsystemd.
#include "OwnSocket.h"
#include "QVEDebugForward.h"
#include "TextParts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qveforward {
namespace {

constexpr size_t kMaxMessage = 8192;
constexpr size_t kRoom = kMaxMessage + 4096; // the other fields: path, identity, names

// The journal's priorities, syslog's.
char priorityDigit(qve::Severity severity) {
    switch (severity) {
    case qve::Severity::Critical:
        return '2';
    case qve::Severity::Error:
        return '3';
    case qve::Severity::Warning:
        return '4';
    case qve::Severity::Info:
        return '6';
    case qve::Severity::Debug:
        return '7';
    }
    return '6';
}

struct Journal {
    std::mutex lock;
    char socketPath[sizeof(sockaddr_un::sun_path)] = "/run/systemd/journal/socket";
    char identity[64] = "";
    OwnSocket socket;
    char datagram[kRoom] = {};
};

constinit Journal state;
std::atomic<uint64_t> dropped{0};

// Appends fields to a datagram in the native format: "KEY=value\n", or,
// for a value with a line end in it, "KEY\n", its length as 64 bits little
// endian, the value and "\n". Whatever does not fit is left out.
class Fields {
  public:
    Fields(char* out, size_t room) : out_(out), room_(room) {}
    void add(const char* key, std::string_view value) {
        size_t keyLength = std::strlen(key);
        bool binary = value.find('\n') != std::string_view::npos;
        size_t need = keyLength + 1 + (binary ? 8 : 0) + value.size() + 1;
        if (need > room_ - used_) {
            return;
        }
        std::memcpy(out_ + used_, key, keyLength);
        used_ += keyLength;
        out_[used_++] = binary ? '\n' : '=';
        if (binary) {
            uint64_t length = value.size();
            for (int i = 0; i < 8; ++i) {
                out_[used_++] = static_cast<char>((length >> (8 * i)) & 0xFF);
            }
        }
        std::memcpy(out_ + used_, value.data(), value.size());
        used_ += value.size();
        out_[used_++] = '\n';
    }
    size_t used() const { return used_; }

  private:
    char* out_;
    size_t room_;
    size_t used_ = 0;
};

// Unconnected: each text is sent to the path, so a journald that started
// again is reached without a new socket.
bool sendDatagram(size_t length) {
    sockaddr_un address = OwnSocket::addressOf(state.socketPath);
    return ::sendto(state.socket.fd, state.datagram, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
}

} // namespace

void configureJournal(const JournalSettings& settings) {
    std::lock_guard<std::mutex> hold(state.lock);
    std::snprintf(state.socketPath, sizeof state.socketPath, "%s",
                  settings.socketPath != nullptr ? settings.socketPath
                                                 : "/run/systemd/journal/socket");
    std::snprintf(state.identity, sizeof state.identity, "%s",
                  settings.identity != nullptr ? settings.identity : "");
}

uint64_t journalDropped() {
    return dropped.load(std::memory_order_relaxed);
}

void toJournal(const char*, const char* text) {
    detail::KeptErrors kept;
    if (text == nullptr) {
        return;
    }
    TextParts parts = partsOf(text);
    std::lock_guard<std::mutex> hold(state.lock);
    Fields fields(state.datagram, sizeof state.datagram);
    fields.add("MESSAGE", parts.message.substr(0, kMaxMessage));
    const char priority[] = {priorityDigit(parts.severity), '\0'};
    fields.add("PRIORITY", priority);
    fields.add("SYSLOG_IDENTIFIER",
               state.identity[0] != '\0' ? state.identity : program_invocation_short_name);
    if (!parts.module.empty()) {
        fields.add("QVE_MODULE", parts.module);
    }
    if (!parts.codeFile.empty()) {
        fields.add("CODE_FILE", parts.codeFile.substr(0, 4096));
        fields.add("CODE_LINE", parts.codeLine);
    }
    if (state.socket.fd >= 0 && !state.socket.stillOurs()) {
        state.socket.fd = -1; // the host closed or reused it: a socket of its own again
    }
    // Never waits: a journal that is gone or full drops the text, counted.
    if ((state.socket.fd < 0 && !state.socket.open(nullptr)) || !sendDatagram(fields.used())) {
        dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace qveforward
