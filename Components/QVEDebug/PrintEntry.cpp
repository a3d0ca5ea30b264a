// SPDX-License-Identifier: MIT
// The entry of print. A message from a resolved site whose level its mask
// filters out must cost next to nothing, and a C++ variadic function pays
// for its register save area before its first test. On x86-64 the entry is
// therefore a few instructions of assembly: it returns at once for such a
// message and otherwise jumps to printSlowEntry with every argument register
// and the stack untouched, so that it sees the caller's own call.
//
// The filter is the one of Rules.h (levelShown), written out for the
// instance's tables.
//
// The entry takes no lock. The source table publishes its counts, and
// resolveSite site->index, with release order after the entry's fields; on
// x86-64 every ordinary load has acquire order, so the plain loads below see
// a complete entry.
#include "Layout.h"
#include "QVEDebugImpl.h"

#include <atomic>
#include <cstddef>

namespace qve {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QVE_PORTABLE_ENTRY)

namespace {

// print's path for every message its entry does not drop at once. `self`
// arrives where a member function has `this`, so the entry's jump passes
// the caller's registers on unchanged.
[[gnu::used]] QVEDEBUG_PRINTF(4, 5) void printSlowEntry(QVEDebugImpl* self, QVEDebugSite* site,
                                                        uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    self->printV(site, level, format, args);
    va_end(args);
}

} // namespace

static_assert(sizeof(SourceEntry) == 16 && offsetof(SourceEntry, mask) == 0 &&
              offsetof(SourceExtension, sources) == 0);
static_assert(offsetof(QVEDebugSite, index) == 0);
static_assert(kMaxLevel == 11);

#if defined(__CET__)
#define QVE_ENTRY_MARK "endbr64\n"
#else
#define QVE_ENTRY_MARK ""
#endif

#if defined(_WIN32)
// Microsoft x64: this in rcx, site in rdx, level in r8d.
#define QVE_THIS "%%rcx"
#define QVE_SITE "%%rdx"
#define QVE_LEVEL "%%r8"
#define QVE_LEVEL32 "%%r8d"
#else
// System V: this in rdi, site in rsi, level in edx.
#define QVE_THIS "%%rdi"
#define QVE_SITE "%%rsi"
#define QVE_LEVEL "%%rdx"
#define QVE_LEVEL32 "%%edx"
#endif

// A naked function: the compiler adds no prologue, but still emits the
// symbol, its unwind entry (an FDE on ELF, SEH data on Windows: the stack
// pointer never moves, the jump is a tail call) and the field offsets.
//
// Register rules: r10 and r11 are the only scratch registers, being neither
// argument registers nor callee-saved in either ABI. Every argument register
// and %al (the count of vector registers that va_start in printSlowEntry reads,
// System V) reach printSlowEntry as the caller set them.
// Without optimisation, g++ stores the register arguments of a variadic
// function in its save area even when the function is naked, through a
// frame pointer that a naked function never set up: the entry is therefore
// always optimised.
#if defined(__clang__)
#define QVE_NAKED __attribute__((naked))
#else
#define QVE_NAKED __attribute__((naked, optimize("O2")))
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
QVE_NAKED void QVEDebugImpl::print(QVEDebugSite*, uint32_t, const char*, ...) {
    // clang-format off
    asm(QVE_ENTRY_MARK
        "    lea -3(" QVE_LEVEL "), %%r10d\n"         // levels 3 to 11 only
        "    cmp $8, %%r10d\n"
        "    ja 1f\n"
        "    test " QVE_SITE ", " QVE_SITE "\n"
        "    je 1f\n"
        "    movslq (" QVE_SITE "), %%r10\n"          // site->index, resolved?
        "    cmp %c[count](" QVE_THIS "), %%r10d\n"   // below the table's count
        "    jae 2f\n"
        "    shl $4, %%r10\n"
        "    mov %c[entries](" QVE_THIS ",%%r10), %%r10d\n" // entries[index].mask
        "3:  mov " QVE_LEVEL32 ", %%r11d\n"
        "    and %c[bits](" QVE_THIS ",%%r11,4), %%r10d\n"  // & levelBits[level]
        "    jne 1f\n"
        "    ret\n"
        "2:  sub %[first], %%r10d\n"                // an index into the extension?
        "    cmp %c[extensionCount](" QVE_THIS "), %%r10d\n"
        "    jae 1f\n"
        "    shl $4, %%r10\n"
        "    mov %c[extension](" QVE_THIS "), %%r11\n"
        "    mov (%%r11,%%r10), %%r10d\n"            // the extension's [index - kSourceCapacity].mask
        "    jmp 3b\n"
        "1:  jmp %P[slow]\n"
        :
        : [count] "i"(offsetof(QVEDebugImpl, sources) + SourceTable::countOffset()),
          [entries] "i"(offsetof(QVEDebugImpl, sources) + SourceTable::entriesOffset()),
          [bits] "i"(offsetof(QVEDebugImpl, levelBits)),
          [first] "i"(kSourceCapacity),
          [extensionCount] "i"(offsetof(QVEDebugImpl, sources) + SourceTable::extensionCountOffset()),
          [extension] "i"(offsetof(QVEDebugImpl, sources) + SourceTable::extensionOffset()),
          [slow] "i"(printSlowEntry));
    // clang-format on
}
#pragma GCC diagnostic pop

#else

void QVEDebugImpl::print(QVEDebugSite* site, uint32_t level, const char* format, ...) {
    // No lock: an index read with acquire order leads to a complete entry.
    if (site != nullptr && level >= 3) {
        const SourceEntry* entry =
            sources.at(std::atomic_ref(site->index).load(std::memory_order_acquire));
        if (entry != nullptr && !levelShown(entry->mask, level)) {
            return;
        }
    }
    va_list args;
    va_start(args, format);
    printV(site, level, format, args);
    va_end(args);
}

#endif

} // namespace qve
