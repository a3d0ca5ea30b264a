// Platform glue: the lock, how files and the console are opened and written,
// and the one start-up action, which registers the teardown that closes the
// trace file at exit or unload (and, on POSIX, the fork handlers).
#include "QVEDebugImpl.h"
#include "SetupFile.h"

#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
uintptr_t currentThread() {
    return GetCurrentThreadId(); // never 0
}
#else
uintptr_t currentThread() {
    return static_cast<uintptr_t>(::pthread_self()); // never 0 in glibc
}

// Writes all of [text, text + length), going on after a partial write;
// `written` says how much reached the file.
bool writeAll(int fd, const char* text, size_t length, size_t& written) {
    written = 0;
    while (written < length) {
        ssize_t n = ::write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}
#endif

} // namespace

void RecursiveLock::lock() {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
#if defined(_WIN32)
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
#else
    mutex_.lock();
#endif
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
}

void RecursiveLock::unlock() {
    if (--depth_ > 0) {
        return;
    }
    owner_.store(0, std::memory_order_relaxed);
#if defined(_WIN32)
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
#else
    mutex_.unlock();
#endif
}

#if defined(_WIN32)
static_assert(sizeof(void*) == sizeof(SRWLOCK));

TraceHandle openTraceFile(const char* path, bool append) {
    return _fsopen(path, append ? "a" : "w", _SH_DENYRW);
}

bool writeTraceFile(TraceHandle file, const char* text, size_t length) {
    // The file is shared with nobody, so its length is where this text
    // begins.
    __int64 start = _filelengthi64(_fileno(file));
    if (std::fwrite(text, 1, length, file) == length && std::fflush(file) == 0) {
        return true;
    }
    if (start >= 0) {
        std::clearerr(file);
        _chsize_s(_fileno(file), start);
    }
    return false;
}

bool closeTrace(TraceHandle file) {
    return std::fclose(file) == 0;
}

bool hasStandardOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && _fileno(stdout) >= 0;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}
#else
TraceHandle openTraceFile(const char* path, bool append) {
    // Every write appends, so texts from several processes never overwrite
    // each other. The reopen after every text is one system call.
    if (append) {
        return qve::offStandardDescriptors(
            ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    }
    // Created without blocking, so that a named pipe without a reader is
    // refused rather than waited on; blocking is restored after.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return qve::offStandardDescriptors(fd);
}

bool writeTraceFile(TraceHandle file, const char* text, size_t length) {
    size_t written = 0;
    if (writeAll(file, text, length, written)) {
        return true;
    }
    // The part that did get in ends the file: cut it off.
    off_t end = ::lseek(file, 0, SEEK_END);
    if (written > 0 && end >= static_cast<off_t>(written)) {
        static_cast<void>(::ftruncate(file, end - static_cast<off_t>(written)));
    }
    return false;
}

bool closeTrace(TraceHandle file) {
    return ::close(file) == 0;
}

bool hasStandardOutput() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fflush(stdout);
    size_t written = 0;
    static_cast<void>(writeAll(STDOUT_FILENO, text, length, written));
}
#endif

namespace {

// Runs at normal exit, and at unload of the module (the runtime keeps one
// at-exit list per module). The instance itself stays alive.
void teardown() {
    theInstance().closeTraceFile();
}

#if !defined(_WIN32)
// fork waits until no other thread is inside the library, so the child gets
// a consistent instance and a free lock. The forking thread may itself hold
// the lock (a callback that forks): both sides then give back one level.
void beforeFork() {
    theInstance().lock.lock();
}
void afterFork() {
    theInstance().lock.unlock();
}
#endif

__attribute__((constructor)) void startup() {
    std::atexit(teardown);
#if !defined(_WIN32)
    ::pthread_atfork(beforeFork, afterFork, afterFork);
#endif
}

} // namespace

#if defined(_WIN32)
// Start-up and teardown run from the runtime's own list; the entry routine
// reports success for every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
