// SPDX-License-Identifier: MIT
// The one instance behind qveDbg and the state it keeps.
#ifndef QVEDEBUG_IMPL_H
#define QVEDEBUG_IMPL_H

#include "Lock.h"
#include "Platform.h"
#include "QVEDebug.h"
#include "SetupTable.h"
#include "SourceTable.h"
#include "TextBuffer.h"
#include "TextQueue.h"
#include "TraceFile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace qve {

// Its state is its own: the files that implement it (one per room of work)
// reach it as members; only Operation, around every operation, looks in
// from outside, and the process hooks call its exit and fork work.
class QVEDebugImpl final : public QVEDebug {
  public:
    constexpr QVEDebugImpl(SourceExtension* sourceRoom, SetupExtension* setupRoom,
                           TextQueue* waiting)
        : sources(sourceRoom), setup(setupRoom), queue(waiting) {}
    // Never runs for the instance behind qveDbg, whose storage is never
    // destroyed (the trace file is closed at exit instead).
    ~QVEDebugImpl() override = default;

    void setTraceFile(bool toConsole, const char* path) override;
    void setOutputCallback(QVEOutputCallback callback) override;
    void print(QVEDebugSite* site, uint32_t level, const char* format, ...) override
        QVEDEBUG_PRINTF(4, 5);
    void dumpBuffer(QVEDebugSite* site, uint32_t level, const void* address, int length,
                    int bytesPerWord, int wordsPerLine, bool flipped, bool showAddresses) override;
    int reportAssertion(QVEDebugSite* site, const char* expressionText) override;
    void indent() override;
    void unindent() override;

    // print's work after the filter: location line, layout, delivery; then
    // a pending cancellation is acted on.
    void printV(QVEDebugSite* site, uint32_t level, const char* format, va_list args)
        QVEDEBUG_PRINTF(4, 0);

    // At normal exit, on the exiting thread (Instance.cpp).
    void endProcess();
    // Around fork, on the forking thread.
    void beforeFork();
    void afterForkInParent();
    void afterForkInChild();

  private:
    friend class Operation;

    static constexpr uint32_t kLevelCount = kLevelBits.size();
    // How deeply texts that an output callback produces are handed to it
    // again; deeper ones reach only the console.
    static constexpr uint32_t kMaxCallbackDepth = 4;

    void printShown(QVEDebugSite* site, uint32_t level, const char* format, va_list args)
        QVEDEBUG_PRINTF(4, 0);
    // "file(line): ", the line that goes before a text at the levels that
    // show where it comes from.
    void deliverLocationLine(const QVEDebugSite& site);
    // After the lock was taken from a thread that ended inside the library:
    // the nesting it left is its own, and the fact is told once.
    void recoverFromEndedHolder();
    // setTraceFile's work, inside an operation.
    void applyTraceFile(bool toConsole, const char* path);
    // Tells the queue of waiting texts whether texts may join the trace
    // file's, after the destinations changed.
    void noteDestinations();

    // The sink: formats, echoes to the console, then hands the text to the
    // callback or appends it to the trace file.
    void emitV(const char* format, va_list args) QVEDEBUG_PRINTF(2, 0);
    void emit(const char* format, ...) QVEDEBUG_PRINTF(2, 3);
    void deliver(const char* text, size_t length);
    void writeToConsole(const char* text, size_t length);
    void appendToTraceFile(const char* text, size_t length);
    // What went wrong with the trace file, told on the console only.
    void reportTraceFaults(const TraceFaults& faults);
    // Whether the holder's text goes to the trace file (and the console),
    // so that texts of other threads may join it there. Not inside a dump,
    // whose lines no other text may come between, nor a callback, nor after
    // the teardown, which lets no other thread's text begin.
    bool joinsQueuedTexts() const {
        return tracing && outputCallback == nullptr && traceFile.wanted() &&
               reportingTraceFault == 0 && callbackDepth == 0 && dumpDepth == 0 &&
               !lock.keptToTheEnd();
    }
    // Several whole texts joined, from the queue's holder: to the console
    // and the trace file in one write each.
    void deliverJoined(const char* bytes, size_t length, JoinedTexts& texts,
                       const TextQueue::Piece* pieces);
    // The destinations that the queue's holder writes to (TextQueue::serve).
    struct JoinedSink {
        QVEDebugImpl& impl;
        void alone(const char* text, size_t length) { impl.deliver(text, length); }
        void joined(const char* bytes, size_t length, JoinedTexts& texts,
                    const TextQueue::Piece* pieces) {
            impl.deliverJoined(bytes, length, texts, pieces);
        }
    };

    // The site's source entry, made on first sight. Past the last entry the
    // table has room for, a new path's entry is built in `spill` on every
    // call instead.
    const SourceEntry& resolveSite(QVEDebugSite* site, SourceEntry& spill);
    // Reads the setup file unless it has been looked for already; every
    // operation that looks up a mask calls it first.
    void ensureSetupLoaded();
    // A null site stands for an anonymous one: no file name, no location line.
    QVEDebugSite* orAnonymous(QVEDebugSite* site) {
        return site != nullptr ? site : &anonymousSite;
    }
    void loadSetup();

    // Read by every call, outside the lock too (with the vtable pointer
    // before them), and changed seldom: no line of theirs is one the
    // holder writes at every text.
    bool toConsole = true;
    // A trace path is set: texts go to the callback or the trace file (the
    // path is the trace file's).
    bool tracing = false;
    QVEOutputCallback outputCallback = nullptr;
    uint32_t indentLevel = 0;
    SourceTable sources;
    SetupTable setup;
    // A copy in the instance, so that print's assembly entry reaches it at a
    // fixed offset from the instance it already holds.
    std::array<uint32_t, kLevelCount> levelBits = kLevelBits;
    QVEDebugSite anonymousSite = {-1, 0, "", 1, 0}; // stands in for a null site
    TextQueue* queue; // zero-initialised static storage, as the tables' rooms

    // What the holder changes as it works, on lines of its own. The site
    // and level a dump's lines carry, and how deeply the holder is inside
    // output callbacks and dumps: why it may hold the lock more than once.
    alignas(64) QVEDebugSite* dumpSite = nullptr;
    uint32_t dumpLevel = 0;
    uint32_t callbackDepth = 0;
    uint32_t dumpDepth = 0;
    // Set while a trace-file fault is reported, which reaches the console
    // only.
    uint32_t reportingTraceFault = 0;
    bool endedHolderReported = false; // see recoverFromEndedHolder
    bool setupLookedFor = false;      // the setup file is read once, see ensureSetupLoaded
    // Whether standard output exists, found at the first console echo.
    enum class Console : uint8_t { Unknown, Present, Absent } console = Console::Unknown;
    TraceFile traceFile;
    // Held for every operation but print's filtered-out entry, which needs
    // no lock, and print's composing of its text, which comes before it.
    RecursiveLock lock;
};

// What every operation but print's filtered-out entry does around its work:
// it keeps the caller's errno (and GetLastError on Windows) and holds the
// lock. A nested call that comes neither from an output callback nor from a
// dump, such as a signal handler that traces on the thread it interrupted,
// is dropped(), and so is a call that finds the lock out of reach as the
// process ends.
class Operation {
  public:
    // Whose the caller's errors are to keep, and whether the lock is to be
    // taken or was taken already (lockIfFree).
    enum class Errors : uint8_t { Kept, KeptByCaller };
    enum class Lock : uint8_t { ToTake, TakenAlready };
    // Inline: print pays for it at every delivered text.
    explicit Operation(QVEDebugImpl& impl, Errors errors = Errors::Kept, Lock lock = Lock::ToTake)
        : impl_(impl), kept_(errors == Errors::Kept) {
        RecursiveLock::Entry entry =
            lock == Lock::TakenAlready ? RecursiveLock::Entry::Taken : impl_.lock.lock();
        taken_ = entry != RecursiveLock::Entry::Refused;
        if (entry == RecursiveLock::Entry::TakenOver) {
            impl_.recoverFromEndedHolder();
        }
        // Nested calls come from an output callback, a dump, or the exiting
        // thread after the teardown; any other (a signal handler that traces
        // on the thread it interrupted) would find the state half changed.
        dropped_ = !taken_ || (entry == RecursiveLock::Entry::Nested && impl_.callbackDepth == 0 &&
                               impl_.dumpDepth == 0 && !impl_.lock.keptToTheEnd());
    }
    ~Operation() {
        if (taken_) {
            impl_.lock.unlock();
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    bool dropped() const { return dropped_; }

  private:
    QVEDebugImpl& impl_;
    KeptErrors kept_; // given back once the lock is let go
    bool taken_;
    bool dropped_;
};

// One more level of `depth` for a scope.
class Nesting {
  public:
    explicit Nesting(uint32_t& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

  private:
    uint32_t& depth_;
};

// The static instance. Its storage is never destroyed, so clients that trace
// from their own static destructors or late at-exit routines still reach a
// live object after teardown has closed the trace file.
QVEDebugImpl& theInstance();

} // namespace qve

#endif // QVEDEBUG_IMPL_H
