// The instance's one lock. It must be usable before any constructor code has
// run (the instance is constant-initialised and clients may trace from their
// own static constructors), and re-entrant, because an output callback may
// trace and a dump prints its lines through qveDbg.
#ifndef QVEDEBUG_LOCK_H
#define QVEDEBUG_LOCK_H

#include <atomic>
#include <cstdint>

#if !defined(_WIN32)
#include <mutex>
#endif

class RecursiveLock {
  public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Takes the lock; again, without waiting, for the thread that holds it.
    void lock();
    void unlock();

  private:
#if defined(_WIN32)
    // An SRWLOCK: one pointer, zero when free. libstdc++'s std::mutex has no
    // constant initialiser on mingw-w64.
    void* srw_ = nullptr;
#else
    std::mutex mutex_;
#endif
    // The holder's thread id, 0 when free. Only the holder stores its own id,
    // so a relaxed load tells a thread whether it is the holder.
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;
};

// Holds the lock for a scope; released on every way out, exceptions
// included.
class LockGuard {
  public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    RecursiveLock& lock_;
};

#endif // QVEDEBUG_LOCK_H
