// SPDX-License-Identifier: MIT
#include "SetupFile.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qve {

#if defined(_WIN32)
FILE* openSetupFile(const char* path, long long* sizeAtOpen) {
    FILE* file = _fsopen(path, "r", _SH_DENYWR);
    if (file != nullptr && sizeAtOpen != nullptr) {
        *sizeAtOpen = _filelengthi64(_fileno(file));
    }
    return file;
}
#else

int offStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) {
        // Descriptors above 2 and a failed open's negative value pass through unchanged, so the
        // caller tests the result only once.
        return fd;
    }
    // Takes the lowest free descriptor from 3 up. The original is closed even when this fails, so
    // the caller never owns two.
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return high;
}

FILE* openSetupFile(const char* path, long long* sizeAtOpen) {
    // Without blocking, so that a named pipe cannot hang the caller.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int reason = S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = reason;
        return nullptr;
    }
    if (sizeAtOpen != nullptr) {
        *sizeAtOpen = static_cast<long long>(status.st_size);
    }
    fd = offStandardDescriptors(fd);
    FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours to
    // close.
    if (file == nullptr && fd >= 0) {
        ::close(fd);
    }
    return file;
}
#endif

} // namespace qve
