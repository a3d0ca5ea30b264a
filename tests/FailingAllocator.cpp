// SPDX-License-Identifier: MIT
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

// Negative means no failure is armed. A skip of 2 lets two allocations through (2 to 1, 1 to 0);
// the third finds 0, throws and leaves -1, so one arming fails one allocation.
int countdown = -1;
long allocations = 0;

void* allocate(std::size_t size) {
    ++allocations;
    if (countdown >= 0 && countdown-- == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would read here as exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

namespace qvetest {

void failAllocationAfter(int skip) {
    countdown = skip;
}
long allocationCount() {
    return allocations;
}
void resetAllocationCount() {
    allocations = 0;
}

} // namespace qvetest

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
