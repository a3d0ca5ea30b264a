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

// One formatting pass into a stack buffer; only a text that does not fit is
// measured and formatted again into a heap buffer of its exact size. A null
// format or a formatter error delivers nothing.
void QVEDebugImpl::emitV(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    qve::TextBuffer<1024> text;
    // The first pass reads a copy, so that `args` is still unread for the
    // second one and nothing is left open if the allocation throws.
    va_list probe;
    va_copy(probe, args);
    int n = std::vsnprintf(text.data(), text.capacity(), format, probe);
    va_end(probe);
    if (n >= 0 && static_cast<size_t>(n) >= text.capacity()) {
        text.grow(static_cast<size_t>(n) + 2); // allocates; bad_alloc passes out
        std::vsnprintf(text.data(), static_cast<size_t>(n) + 1, format, args);
        text.data()[n] = '\0';
    }
    if (n >= 0) {
        deliver(text.data());
    }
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
        outputCallback("%s", text);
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
