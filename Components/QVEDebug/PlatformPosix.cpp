// SPDX-License-Identifier: MIT
// The operating system's part on POSIX (Linux): the trace file (opened out
// of the host's way, written with write(2), watched with inotify), the
// standard output, the futex words the lock waits on, the fork handlers.
#include "Platform.h"
#include "PosixDescriptors.h"
#include "WatchRing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <fcntl.h>
#include <langinfo.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace qve {
namespace {

// Writes as much of [text, text + length) as the descriptor takes, going on
// after a partial write and waiting for a non-blocking descriptor that is
// full. Calls piece(n) after each write that took n bytes but not the rest.
template <class Piece> size_t writeAll(int fd, const char* text, size_t length, Piece&& piece) {
    size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {fd, POLLOUT, 0};
            static_cast<void>(::poll(&ready, 1, -1));
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
        if (written < length) {
            piece(n);
        }
    }
    return written;
}

TraceIdentity identityOf(const struct stat& status) {
    return {status.st_dev, status.st_ino, S_ISREG(status.st_mode)};
}

bool stillOurs(int fd, const TraceIdentity& identity) {
    return qve::stillOurs(fd, identity.device, identity.inode);
}

// Writes `count` bytes of a blank line (spaces, then a newline) at `at`,
// over what is there.
bool blankAt(int fd, off_t at, off_t count) {
    char spaces[256];
    std::memset(spaces, ' ', sizeof spaces);
    for (off_t done = 0; done < count;) {
        size_t n = static_cast<size_t>(std::min<off_t>(count - done, sizeof spaces));
        if (done + static_cast<off_t>(n) == count) {
            spaces[n - 1] = '\n';
        }
        ssize_t put = ::pwrite(fd, spaces, n, at + done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += put;
    }
    return true;
}

} // namespace

#if !defined(__x86_64__) || !defined(__GLIBC__)
uintptr_t currentThread() {
    return static_cast<uintptr_t>(::pthread_self()); // never 0 in glibc
}
#endif

const char* decimalPoint() {
    return ::nl_langinfo(RADIXCHAR);
}

FILE* openSetupFile(const char* path, long long* sizeAtOpen) {
    // Without blocking, so that a named pipe cannot hang the caller.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int reason = S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = reason;
        return nullptr;
    }
    if (sizeAtOpen != nullptr) {
        *sizeAtOpen = static_cast<long long>(status.st_size);
    }
    fd = outOfTheHostsWay(fd);
    FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (file == nullptr && fd >= 0) {
        ::close(fd);
    }
    return file;
}

struct TracePlace {
    int folder; // AT_FDCWD, or a descriptor of the folder
    TraceIdentity folderIdentity;
    char path[1]; // as long as the path: full, or relative to `folder`

    // Allocated with room for the path `lead` + `join` + `rest`.
    static TracePlace* make(int folder, const char* lead, const char* join, const char* rest) {
        size_t length = std::strlen(lead) + std::strlen(join) + std::strlen(rest);
        auto* place = static_cast<TracePlace*>(std::malloc(sizeof(TracePlace) + length));
        if (place != nullptr) {
            place->folder = folder;
            place->folderIdentity = {};
            std::strcat(std::strcat(std::strcpy(place->path, lead), join), rest);
        }
        return place;
    }
};

namespace {

int folderOf(const TracePlace* place) {
    return place != nullptr ? place->folder : AT_FDCWD;
}
const char* pathOf(const TracePlace* place, const char* path) {
    return place != nullptr ? place->path : path;
}

} // namespace

TracePlace* fixTracePlace(const char* path) {
    if (path[0] == '/') {
        return TracePlace::make(AT_FDCWD, path, "", "");
    }
    // The full path, not a descriptor of the folder: a host that closes
    // descriptors cannot take it away or swap its number for its own.
    if (char* folder = ::getcwd(nullptr, 0); folder != nullptr) {
        size_t length = std::strlen(folder);
        TracePlace* place = nullptr;
        if (length + 1 + std::strlen(path) < PATH_MAX) {
            const char* join = folder[length - 1] == '/' ? "" : "/";
            place = TracePlace::make(AT_FDCWD, folder, join, path);
        }
        std::free(folder);
        if (place != nullptr) {
            return place;
        }
    }
    // A folder that has no full path now (removed, or deeper than a path
    // can reach): its descriptor.
    int folder = outOfTheHostsWay(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder < 0) {
        return nullptr;
    }
    TracePlace* place = TracePlace::make(folder, path, "", "");
    struct stat status;
    if (place == nullptr || ::fstat(folder, &status) != 0) {
        std::free(place);
        ::close(folder);
        return nullptr;
    }
    place->folderIdentity = identityOf(status);
    return place;
}

void releaseTracePlace(TracePlace* place) {
    if (place != nullptr && place->folder >= 0 && stillOurs(place->folder, place->folderIdentity)) {
        ::close(place->folder);
    }
    std::free(place);
}

TraceHandle openTraceFile(const TracePlace* place, const char* path, bool append,
                          TraceIdentity& identity) {
    // Every write appends, so texts from several processes never overwrite
    // each other. Opened without blocking, so that a named pipe without a
    // reader is refused rather than waited on; blocking is restored after.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | (append ? 0 : O_TRUNC);
    int fd = ::openat(folderOf(place), pathOf(place, path), flags, 0666);
    if (fd < 0) {
        return kNoTraceFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat status;
    identity = ::fstat(fd, &status) == 0 ? identityOf(status) : TraceIdentity{};
    fd = outOfTheHostsWay(fd);
    return fd >= 0 ? fd : kNoTraceFile;
}

bool traceFileMoved(const TracePlace* place, const char* path, const TraceIdentity& identity) {
    const int folder = folderOf(place);
    path = pathOf(place, path);
    // Asks for the inode alone: a stat that reads the file's times makes
    // the kernel give the next write a fine-grained time stamp, which costs
    // that write as much again.
    struct statx found;
    if (::statx(folder, path, AT_STATX_DONT_SYNC, STATX_INO, &found) == 0) {
        return makedev(found.stx_dev_major, found.stx_dev_minor) != identity.device ||
               found.stx_ino != identity.inode;
    }
    if (errno != ENOSYS && errno != EPERM) {
        return true;
    }
    struct stat status; // a kernel or sandbox without statx
    return ::fstatat(folder, path, &status, 0) != 0 || status.st_dev != identity.device ||
           status.st_ino != identity.inode;
}

namespace {

// File systems whose changes made elsewhere (another machine, a FUSE
// server) inotify does not report: their paths are stated at every text.
bool reportsEveryChange(const char* folder) {
    struct statfs system;
    if (::statfs(folder, &system) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(system.f_type)) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x47504653: // GPFS
    case 0x013111A8: // IBRIX
    case 0x0BD00BD0: // Lustre
    case 0x6B414653: // AFS
        return false;
    default:
        return true;
    }
}

// What could make the path name another file: the file's link count or
// name changes, or the name is made, moved or removed in its folder, or a
// folder on the way moves or goes.
// A descriptor of the file that is closed for writing may be the
// library's, which a host's close or dup2 over its number lets go.
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t kAboveEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

const char* baseNameOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

// The watch: the inotify descriptor, which file it is, and the ring that
// tells without a system call whether it has news.
struct PathWatch {
    int fd;
    TraceIdentity identity;
    WatchRing ring;
};

TraceWatch watchTracePath(const TracePlace* place, const char* path) {
    path = pathOf(place, path);
    if (place == nullptr || place->folder != AT_FDCWD || path[0] != '/') {
        return kNoTraceWatch;
    }
    char folder[PATH_MAX];
    size_t length = static_cast<size_t>(baseNameOf(path) - path);
    if (length >= sizeof folder) {
        return kNoTraceWatch;
    }
    std::memcpy(folder, path, length);
    folder[length > 1 ? length - 1 : length] = '\0'; // "/a/b/t.txt" -> "/a/b", "/t.txt" -> "/"
    int watch = reportsEveryChange(folder)
                    ? outOfTheHostsWay(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
                    : -1;
    if (watch < 0) {
        return kNoTraceWatch;
    }
    bool watched = ::inotify_add_watch(watch, path, kFileEvents) >= 0 &&
                   ::inotify_add_watch(watch, folder, kFolderEvents) >= 0;
    // Every folder above, cut back a name at a time.
    for (char* slash = std::strrchr(folder, '/'); watched && slash != nullptr;
         slash = std::strrchr(folder, '/')) {
        if (slash == folder) {
            watched = folder[1] == '\0' || ::inotify_add_watch(watch, "/", kAboveEvents) >= 0;
            break;
        }
        *slash = '\0';
        watched = ::inotify_add_watch(watch, folder, kAboveEvents) >= 0;
    }
    // From malloc, as the rest of the trace file's state: a host's own
    // operator new need not have a form that does not throw.
    struct stat status;
    void* room = watched && ::fstat(watch, &status) == 0 ? std::malloc(sizeof(PathWatch)) : nullptr;
    auto* made = room != nullptr ? new (room) PathWatch{watch, identityOf(status), {}} : nullptr;
    if (made == nullptr) {
        ::close(watch);
        return kNoTraceWatch;
    }
    made->ring.start(watch); // where refused, each text asks the descriptor
    return reinterpret_cast<TraceWatch>(made);
}

TraceNews traceWatchNews(TraceWatch handle, const char* path) {
    auto* watch = reinterpret_cast<PathWatch*>(handle);
    const bool ring = watch->ring.running();
    if (ring && watch->ring.quiet()) {
        return TraceNews::None;
    }
    // Without the ring, asking how much waits is cheaper than a read that
    // finds nothing, and never blocks or takes anything, whatever the number
    // is now.
    if (int waiting = 0; !ring && ::ioctl(watch->fd, FIONREAD, &waiting) == 0 && waiting == 0) {
        return TraceNews::None;
    }
    // A host's pipe or file under the watch's number is never read.
    if (!stillOurs(watch->fd, watch->identity)) {
        return TraceNews::WatchLost;
    }
    const char* name = baseNameOf(path);
    alignas(inotify_event) char events[4096];
    TraceNews news = TraceNews::None;
    for (;;) {
        ssize_t n = ::read(watch->fd, events, sizeof events);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            return TraceNews::WatchLost;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // An event of the folder names the entry it concerns; the
            // file's own, a folder's own and a lost queue name none.
            if ((event->mask & (IN_CLOSE_WRITE | IN_Q_OVERFLOW)) != 0) {
                news = TraceNews::FileMayBeLost;
            } else if (event->len == 0 || std::strcmp(event->name, name) == 0) {
                news = std::max(news, TraceNews::PathMayHaveMoved);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A new ring watches from here on: what came after the read finds the
    // watch readable as the ring's poll begins, which marks it at once.
    if (ring) {
        watch->ring.start(watch->fd); // where refused now, each text asks the watch
    }
    return news;
}

void releaseTraceWatch(TraceWatch handle) {
    if (handle == kNoTraceWatch) {
        return;
    }
    auto* watch = reinterpret_cast<PathWatch*>(handle);
    watch->ring.stop();
    if (stillOurs(watch->fd, watch->identity)) {
        ::close(watch->fd);
    }
    static_assert(std::is_trivially_destructible_v<PathWatch>);
    std::free(watch);
}

bool traceFileStillOpen(TraceHandle file, const TraceIdentity& identity) {
    return stillOurs(static_cast<int>(file), identity);
}

namespace {

// Where a text's pieces went, when it went out in more than one: runs of
// bytes [begin, end) in the file, adjacent pieces joined.
struct Pieces {
    static constexpr int kMost = 4;
    struct Run {
        off_t begin, end;
    } runs[kMost];
    int count = 0;
    bool untold = false; // a piece whose place is not known

    void add(off_t begin, off_t end) {
        if (begin < 0) {
            untold = true;
        } else if (count > 0 && runs[count - 1].end == begin) {
            runs[count - 1].end = end;
        } else if (count < kMost) {
            runs[count++] = {begin, end};
        } else {
            untold = true;
        }
    }
};

// A pipe or socket whose reader has gone raises SIGPIPE at the write,
// which would end the host: blocked around it, and a SIGPIPE that the write
// raised taken away again. A regular file pays nothing.
class QuietPipe {
  public:
    explicit QuietPipe(bool regular) : active_(!regular) {
        if (active_) {
            sigemptyset(&pipe_);
            sigaddset(&pipe_, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
            sigset_t pending;
            wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~QuietPipe() {
        if (active_) {
            if (raised_ && !wasPending_) {
                timespec now = {0, 0};
                while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
            ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        }
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;
    void noteFailure() { raised_ = raised_ || errno == EPIPE; }

  private:
    bool active_;
    bool wasPending_ = false;
    bool raised_ = false;
    sigset_t pipe_;
    sigset_t before_;
};

} // namespace

TraceWrite writeTraceFile(TraceHandle handle, const TraceIdentity& identity, const char* text,
                          size_t length, JoinedTexts* joined) {
    const int file = static_cast<int>(handle);
    QuietPipe quiet(identity.regular);
    // Only a text cut short costs more than its one write: where each of its
    // pieces went, so that they can be blanked.
    Pieces pieces;
    size_t written = writeAll(file, text, length, [&](ssize_t n) {
        off_t after = ::lseek(file, 0, SEEK_CUR); // O_APPEND: just past this piece
        pieces.add(after < 0 ? -1 : after - n, after);
    });
    if (written == length) {
        return TraceWrite::Written;
    }
    quiet.noteFailure();
    if (written == 0) {
        return errno == EBADF ? TraceWrite::Lost : TraceWrite::Failed;
    }
    if (pieces.untold) {
        return TraceWrite::FailedFragmentStays;
    }
    // Joined texts that the first piece holds whole are in the file as any
    // text is: they stay, and only what follows them is taken back.
    off_t whole = 0;
    if (joined != nullptr) {
        off_t first = pieces.runs[0].end - pieces.runs[0].begin;
        while (joined->kept < joined->count &&
               static_cast<off_t>(joined->ends[joined->kept]) <= first) {
            whole = static_cast<off_t>(joined->ends[joined->kept++]);
        }
        pieces.runs[0].begin += whole;
    }
    if (!identity.regular) {
        return TraceWrite::FailedFragmentStays;
    }
    // Another process may append to the file at any moment, so it is never
    // cut back, which could remove that process's text: the pieces are
    // blanked where they are, by positioned writes through this same file
    // description with appending off for them (on Linux pwrite appends
    // otherwise). The file's size does not change.
    int flags = ::fcntl(file, F_GETFL);
    if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_APPEND) != 0) {
        return TraceWrite::FailedFragmentStays;
    }
    bool blanked = true;
    for (int i = 0; i < pieces.count; ++i) {
        blanked = blankAt(file, pieces.runs[i].begin, pieces.runs[i].end - pieces.runs[i].begin) &&
                  blanked;
    }
    ::fcntl(file, F_SETFL, flags);
    return blanked ? TraceWrite::Failed : TraceWrite::FailedFragmentStays;
}

bool closeTrace(TraceHandle file, const TraceIdentity& identity) {
    const int fd = static_cast<int>(file);
    return !stillOurs(fd, identity) || ::close(fd) == 0;
}

bool hasStandardOutput() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
}

void writeStandardOutput(const char* text, size_t length) {
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, text, length, [](ssize_t) {});
}

NoCancellation::NoCancellation() {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_);
}

NoCancellation::~NoCancellation() {
    ::pthread_setcancelstate(state_, nullptr);
}

void cancellationPoint() {
    ::pthread_testcancel();
}

void waitOnWord(std::atomic<uint32_t>& word, uint32_t value, int64_t ns) {
    ns = std::max<int64_t>(ns, 1000);
    timespec wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, &wait, nullptr, 0);
}

void wakeOnWord(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void pauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int processorsOfThisThread() {
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
}

bool threadHasEnded(uintptr_t) {
    return false; // a cancel takes effect only at the end of an operation
}

bool isRealTimeThread() {
    int policy = ::sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool processEnding() {
    return false; // exit runs the at-exit routines with every thread alive
}

void installProcessHooks(const ProcessHooks& hooks) {
    std::atexit(hooks.atExit);
    ::pthread_atfork(hooks.beforeFork, hooks.afterForkInParent, hooks.afterForkInChild);
}

} // namespace qve
