// SPDX-License-Identifier: MIT
// Allocation failure injection. The test executable replaces the global
// operator new and exports it, so the loaded module's allocations come here
// too (Linux; a Windows DLL binds its own runtime's operator new).
#ifndef QVEDEBUG_TESTS_FAILING_ALLOCATOR_H
#define QVEDEBUG_TESTS_FAILING_ALLOCATOR_H

namespace qvetest {

// Makes the allocation after the next `skip` ones throw std::bad_alloc.
void failAllocationAfter(int skip);
// Allocations made since the counter was last reset.
long allocationCount();
void resetAllocationCount();

} // namespace qvetest

#endif
