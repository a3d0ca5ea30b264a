// Output settings and the trace sink: every text the library produces ends
// in deliver().
#include "QVEDebugImpl.h"
#include "TextBuffer.h"

#include <cstring>

namespace {

// Storage that is constant-initialised and never destroyed.
union Storage {
    QVEDebugImpl instance;
    constexpr Storage() : instance() {}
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

void QVEDebugImpl::setTraceFile(bool newToConsole, const char* path) {
    if (path != nullptr) {
        if (tracePath != nullptr && std::strncmp(path, tracePath, 1024) != 0) {
            closeTraceFile();
        }
        if (traceFile == nullptr) {
            traceFile = openTextFile(path, "w");
            if (traceFile == nullptr) {
                emit("can't open trace file: %s\n", path);
            }
        }
    }
    toConsole = newToConsole;
    tracePath = path;
}

void QVEDebugImpl::setOutputCallback(QVEOutputCallback callback) {
    outputCallback = callback;
}

void QVEDebugImpl::indent() {
    ++indentLevel;
}

void QVEDebugImpl::unindent() {
    if (indentLevel > 0) {
        --indentLevel;
    }
}

void QVEDebugImpl::closeTraceFile() {
    if (traceFile != nullptr) {
        std::fclose(traceFile);
        traceFile = nullptr;
    }
}

void QVEDebugImpl::emit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emitV(format, args);
    va_end(args);
}

void QVEDebugImpl::emitV(const char* format, va_list args) {
    emitWithLeadV("", 0, 0, format, args);
}

// One formatting pass into a stack buffer behind the lead; only a text that
// does not fit is measured and formatted again into a heap buffer of its
// exact size. A null format or a formatter error delivers nothing.
void QVEDebugImpl::emitWithLeadV(const char* lead, size_t leadLength, size_t spaces,
                                 const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    qve::TextBuffer<1024> text;
    size_t before = leadLength + spaces;
    // The first pass reads a copy, so that `args` is still unread for the
    // second one and nothing is left open if the allocation throws.
    va_list probe;
    va_copy(probe, args);
    int n = before < text.capacity()
                ? std::vsnprintf(text.data() + before, text.capacity() - before, format, probe)
                : std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (n < 0) {
        return;
    }
    size_t total = before + static_cast<size_t>(n);
    if (total >= text.capacity()) {
        text.grow(total + 2); // allocates; bad_alloc passes out
        std::vsnprintf(text.data() + before, static_cast<size_t>(n) + 1, format, args);
    }
    std::memcpy(text.data(), lead, leadLength);
    std::memset(text.data() + leadLength, ' ', spaces);
    text.data()[total] = '\0';
    deliver(text.data());
}

void QVEDebugImpl::deliver(const char* text) {
    if (toConsole) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    if (tracePath == nullptr) {
        return;
    }
    if (outputCallback != nullptr) {
        // A callback that traces is called again for that text, but not
        // without end: runaway recursion would overflow the stack.
        if (callbackDepth < kMaxCallbackDepth) {
            struct Depth {
                uint32_t& depth;
                explicit Depth(uint32_t& d) : depth(d) { ++depth; }
                ~Depth() { --depth; }
            } nested(callbackDepth);
            outputCallback("%s", text);
        }
        return;
    }
    if (traceFile == nullptr) {
        return;
    }
    // Closing after every text leaves the file complete on disk.
    std::fputs(text, traceFile);
    std::fclose(traceFile);
    traceFile = openTextFile(tracePath, "a");
    if (traceFile == nullptr) {
        emit("can't open trace file: %s\n", tracePath);
    }
}
