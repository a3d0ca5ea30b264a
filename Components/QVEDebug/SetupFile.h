// SPDX-License-Identifier: MIT
// Opening the setup file, as the library and qve-setup both do it.
#ifndef QVEDEBUG_SETUP_FILE_H
#define QVEDEBUG_SETUP_FILE_H

#include <cstdio>

namespace qve {

// The setup file for reading in text mode (on Windows shared for reading),
// or null when `path` cannot be opened or is not a regular file: a folder,
// a named pipe or a device counts as no setup file, and opening one never
// blocks. errno says why. `sizeAtOpen`, when given, gets the file's size in
// bytes as it was opened (-1 when it cannot be told).
FILE* openSetupFile(const char* path, long long* sizeAtOpen = nullptr);

#if !defined(_WIN32)
// `fd`, or a duplicate of it above descriptor 2 (closing `fd`), so that a
// file the library opens in a process without standard output never takes
// descriptor 1; -1 on failure.
int offStandardDescriptors(int fd);
#endif

} // namespace qve

#endif // QVEDEBUG_SETUP_FILE_H
