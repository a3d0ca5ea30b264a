// SPDX-License-Identifier: MIT
// The one instance behind qveDbg.
#include "QVEDebugImpl.h"

namespace {

TableExtension extension; // zero-initialised, never constructed

// Storage that is constant-initialised and never destroyed.
union Storage {
    QVEDebugImpl instance;
    constexpr Storage() : instance(&extension) {}
    ~Storage() {}
};

constinit Storage storage;

} // namespace

extern "C" {
QVEDEBUG_API constinit QVEDebug* qveDbg = &storage.instance;
}

QVEDebugImpl& theInstance() {
    return storage.instance;
}
