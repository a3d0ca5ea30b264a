// SPDX-License-Identifier: MIT
// The one instance behind qveDbg, in storage that is never destroyed, and
// what the instance does at start-up, exit and fork. (What every operation
// does around its work, Operation, is inline in the instance's header.)
#include "Platform.h"
#include "QVEDebugImpl.h"

namespace qve {
namespace {

// The tables' rooms: zero-initialised, never constructed.
SourceExtension sourceRoom;
SetupExtension setupRoom;
constinit TextQueue queueStorage;

// Storage that is constant-initialised and never destroyed.
union Storage {
    QVEDebugImpl instance;
    constexpr Storage() : instance(&sourceRoom, &setupRoom, &queueStorage) {}
    ~Storage() {}
};

constinit Storage storage;

} // namespace
} // namespace qve

extern "C" {
QVEDEBUG_API constinit QVEDebug* qveDbg = &qve::storage.instance;
}

namespace qve {

QVEDebugImpl& theInstance() {
    return storage.instance;
}

namespace {
constexpr int kExitForkWaitMs = RecursiveLock::kEndingWaitMs;
} // namespace

// Runs at normal exit (the module is pinned, so never at an unload), on the
// exiting thread. From its start no other thread begins a text that the end
// of the process would cut (they are refused); it waits for a thread inside
// the library to finish its text, then keeps the lock to the end, and this
// thread's later texts (from static destructors and at-exit routines) still
// go out. A thread blocked inside the library (writing to a pipe nobody
// reads) keeps the lock: the process then closes the file itself as it
// ends, and every later wait is bounded.
void QVEDebugImpl::endProcess() {
    lock.boundWaits();
    if (lock.lockWithin(kExitForkWaitMs)) {
        traceFile.close();
        lock.keepToTheEnd();
    }
}

// fork waits until no other thread is inside the library, so the child gets
// a consistent instance and a free lock. The forking thread may itself hold
// the lock (a callback that forks): both sides then give back one level. A
// thread that keeps the lock longer is blocked (on a full pipe, in a
// callback), between changes to the state: the child, where that thread
// does not exist, starts with a free lock. Whether the lock was taken for
// the fork is the forking thread's own: it holds it.
void QVEDebugImpl::beforeFork() {
    lock.lockWithin(kExitForkWaitMs);
}
void QVEDebugImpl::afterForkInParent() {
    if (lock.heldByThisThread()) {
        lock.unlock();
    }
}
void QVEDebugImpl::afterForkInChild() {
    // The trace file opened again, so that the child's file position is its
    // own: it tells where the pieces of a text cut short went. (open, fstat,
    // fcntl and close are async-signal-safe.)
    if (tracing) {
        traceFile.reopenAfterFork();
    }
    lock.forgetOtherThreads();
    queue->forgetOtherThreads();
    if (lock.heldByThisThread()) {
        lock.unlock();
    } else {
        callbackDepth = 0;
        dumpDepth = 0;
    }
}

namespace {

__attribute__((constructor)) void startup() {
    KeptErrors kept;
    installProcessHooks({[] { theInstance().endProcess(); }, [] { theInstance().beforeFork(); },
                         [] { theInstance().afterForkInParent(); },
                         [] { theInstance().afterForkInChild(); }});
}

} // namespace

} // namespace qve
