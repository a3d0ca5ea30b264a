// SPDX-License-Identifier: MIT
// The library's own descriptors on POSIX, kept apart from the host's: moved
// out of the numbers a host's next open takes, and recognised again before
// they are used or closed. For the platform file and the syslog forwarder.
#ifndef QVEDEBUG_POSIX_DESCRIPTORS_H
#define QVEDEBUG_POSIX_DESCRIPTORS_H

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qve {

// `fd` moved out of the numbers that a host's next open takes (those from
// the lowest free one up), closing `fd`: to the highest free number under
// the soft limit (at most 1024, for hosts that use select), else above 2,
// so that a file the library opens never takes descriptor 1 in a process
// without standard output. A host that closes every descriptor and opens
// its own files gets its numbers from the bottom, and reaches the
// library's only once it has all but these open. -1 on failure.
inline int outOfTheHostsWay(int fd) {
    if (fd < 0) {
        return fd;
    }
    rlimit limit;
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                        ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1024))
                        : 64;
    // Each try takes the lowest free number from `at` on; a few tries from
    // the top find the highest free one where the host has not filled
    // that end (once, at the open).
    int high = -1;
    for (int at = top - 1; high < 0 && at >= top - 16 && at > 2; --at) {
        high = ::fcntl(fd, F_DUPFD_CLOEXEC, at);
    }
    if (high < 0) {
        high = ::fcntl(fd, F_DUPFD_CLOEXEC, top - top / 8);
    }
    if (high < 0 && fd <= 2) {
        high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    if (high < 0) {
        return fd;
    }
    ::close(fd);
    return high;
}

// Whether `fd` is still open on the file of `device` and `inode` (a host may
// have closed it and opened its own under the same number).
inline bool stillOurs(int fd, uint64_t device, uint64_t inode) {
    struct stat status;
    return fd >= 0 && ::fstat(fd, &status) == 0 && status.st_dev == device &&
           status.st_ino == inode;
}

} // namespace qve

#endif // QVEDEBUG_POSIX_DESCRIPTORS_H
