// SPDX-License-Identifier: MIT
// The setup file: read once per process, before the first mask is looked up.
#include "Platform.h"
#include "QVEDebugImpl.h"

namespace qve {

void QVEDebugImpl::ensureSetupLoaded() {
    // Marked as looked for before it is read, so that a message traced
    // while it is read (through an output callback) does not read it again.
    if (!setupLookedFor) {
        setupLookedFor = true;
        loadSetup();
    }
}

void QVEDebugImpl::loadSetup() {
    NoCancellation noCancellation;
    long long size = -1;
    FILE* file = openSetupFile("QVESetup.txt", &size);
    if (file == nullptr) {
        return;
    }
    // Every entry is in place before the trace file is set up, so that a
    // callback that traces from the report of a trace file that cannot be
    // created already sees its file's own mask. Read as far as the file reached when it was opened,
    // and no further than the entries kept: a file another process is still writing must not hold
    // the first message.
    forEachSetupChunk(file, size, [this](const char* chunk) { return setup.addChunk(chunk); });
    std::fclose(file);
    applyTraceFile(true, "QVETrace.txt");
}

} // namespace qve
