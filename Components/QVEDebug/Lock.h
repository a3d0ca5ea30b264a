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
    // Returns whether this thread already held it.
    bool lock();
    void unlock();
    // Takes the lock unless another thread keeps it for longer than
    // `milliseconds`; returns whether it did. For exit and fork, which must
    // not wait for a thread blocked inside the library.
    bool lockWithin(int milliseconds);
    // In a child forked while another thread held the lock: the lock free.
    void resetInChild();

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

#endif // QVEDEBUG_LOCK_H
