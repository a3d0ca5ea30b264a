// SPDX-License-Identifier: MIT
// The re-entrant part of the lock, over the operating system's primitive.
#include "Lock.h"
#include "Platform.h"

namespace qve {

bool RecursiveLock::lock() {
    bool nested = owner_.load(std::memory_order_relaxed) == currentThread();
    lockWithin(-1);
    return nested;
}

bool RecursiveLock::lockWithin(int milliseconds) {
    uintptr_t self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    if (!acquire(milliseconds)) {
        return false;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void RecursiveLock::unlock() {
    if (--depth_ > 0) {
        return;
    }
    owner_.store(0, std::memory_order_relaxed);
    release();
}

} // namespace qve
