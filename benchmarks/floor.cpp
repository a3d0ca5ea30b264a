// SPDX-License-Identifier: MIT
// An implementation of the interface that does nothing, for the floor of the
// filtered-out case. In a file of its own, so that the benchmark's compiler
// cannot see its type and devirtualise the call.
#include "BenchCommon.h"
#include "QVEDebug.h"

namespace {

struct ReturnAtOnce final : QVEDebug {
    void setTraceFile(bool, const char*) override {}
    void setOutputCallback(QVEOutputCallback) override {}
    void print(QVEDebugSite*, uint32_t, const char*, ...) override {}
    void dumpBuffer(QVEDebugSite*, uint32_t, const void*, int, int, int, bool, bool) override {}
    int reportAssertion(QVEDebugSite*, const char*) override { return 0; }
    void indent() override {}
    void unindent() override {}
};

} // namespace

QVEDebug* qvebench::returnAtOnce() {
    static ReturnAtOnce object;
    return &object;
}
