// SPDX-License-Identifier: MIT
// A small client of QVEDebug: traces at several levels, indents, reports an
// assertion, dumps memory, and finally routes text to a callback.
//
// Run it in a folder holding the QVESetup.txt beside this file: the setup
// file gives this file and frame_stats.cpp their masks and turns on the
// trace file QVETrace.txt.
#include "QVEDebug.h"

#include <cstdio>

void reportFrameStats(int frame, double milliseconds);
void dumpFrameHeader();

namespace {

// The library always passes "%s" and the finished text.
void onText(const char* /*format*/, const char* text) {
    std::fputs("[callback] ", stderr);
    std::fputs(text, stderr);
}

} // namespace

int main() {
    QVE_PRINT(0, "example client starting\n");
    QVE_PRINT(4, "loading %d assets\n", 3);
    qveDbg->indent();
    QVE_PRINT(5, "asset %s\n", "sky.png");
    QVE_PRINT(5, "asset %s\n", "ground.png");
    qveDbg->unindent();
    QVE_PRINT(3, "asset %s is missing, using a placeholder\n", "tree.png");
    QVE_PRINT(2, "cannot open %s\n", "settings.ini");
    QVE_PRINT(8, "level 8 is filtered out for this file\n");

    int loaded = 2;
    if (QVE_ASSERT_FAILED(loaded == 3)) {
        QVE_PRINT(0, "continuing with %d of 3 assets\n", loaded);
    }

    reportFrameStats(1, 16.667);
    dumpFrameHeader();

    // From here on the text goes to the console and to onText (standard
    // error) instead of the trace file.
    qveDbg->setOutputCallback(onText);
    QVE_PRINT(0, "this line reached the callback\n");
    qveDbg->setOutputCallback(nullptr);
    QVE_PRINT(0, "example client done\n");
    return 0;
}
