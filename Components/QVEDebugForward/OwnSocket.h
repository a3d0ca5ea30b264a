// SPDX-License-Identifier: MIT
// A forwarder's datagram socket on a local socket path, under the library's
// rules for descriptors: kept out of the numbers a host's next open takes,
// and told from a descriptor the host closed and reused.
#ifndef QVEDEBUG_FORWARD_OWN_SOCKET_H
#define QVEDEBUG_FORWARD_OWN_SOCKET_H

#include "PosixDescriptors.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qveforward {

struct OwnSocket {
    int fd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;

    static sockaddr_un addressOf(const char* path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Cut where too long, as the settings' copies are.
        size_t length = std::min(std::strlen(path), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path, path, length);
        return address;
    }
    // A new socket, connected to `path` unless it is null; false where it
    // cannot be made or connected.
    bool open(const char* path) {
        int made = qve::outOfTheHostsWay(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (made < 0) {
            return false;
        }
        sockaddr_un address = path != nullptr ? addressOf(path) : sockaddr_un{};
        struct stat status;
        if ((path != nullptr &&
             ::connect(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ||
            ::fstat(made, &status) != 0) {
            ::close(made);
            return false;
        }
        fd = made;
        device = status.st_dev;
        inode = status.st_ino;
        return true;
    }
    bool stillOurs() const { return qve::stillOurs(fd, device, inode); }
    // Closed if it is still this socket; a number the host reused is left
    // to the host.
    void close() {
        if (stillOurs()) {
            ::close(fd);
        }
        fd = -1;
    }
};

} // namespace qveforward

#endif
