// SPDX-License-Identifier: MIT
// The caller's errno (and GetLastError on Windows), given back as it was.
#ifndef QVEDEBUG_FORWARD_KEEP_ERRORS_H
#define QVEDEBUG_FORWARD_KEEP_ERRORS_H

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qveforward {

class KeepErrors {
  public:
    KeepErrors() = default;
    ~KeepErrors() {
#if defined(_WIN32)
        SetLastError(system_);
#endif
        errno = errno_;
    }
    KeepErrors(const KeepErrors&) = delete;
    KeepErrors& operator=(const KeepErrors&) = delete;

  private:
    int errno_ = errno;
#if defined(_WIN32)
    DWORD system_ = GetLastError();
#endif
};

} // namespace qveforward

#endif
