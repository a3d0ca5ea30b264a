// The entry of print. A message from a resolved site whose level its mask
// filters out must cost next to nothing, and a C++ variadic function pays
// for its register save area before its first test. On x86-64 the entry is
// therefore a few instructions of assembly: it returns at once for such a
// message and otherwise jumps to printSlow with every argument register and
// the stack untouched, so printSlow sees the caller's own call.
//
// The entry takes no lock. resolveSite publishes site->index and sourceCount
// with release order after the entry's fields; on x86-64 every ordinary load
// has acquire order, so the plain loads below see a complete entry.
#include "Layout.h"
#include "QVEDebugImpl.h"

#include <atomic>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QVE_PORTABLE_ENTRY)

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The assembly below addresses these fields by number.
static_assert(offsetof(QVEDebugImpl, sourceCount) == 0x1238);
static_assert(offsetof(QVEDebugImpl, sources) == 0x1248);
static_assert(offsetof(QVEDebugImpl, levelBits) == 0x2248);
static_assert(offsetof(SourceEntry, mask) == 0 && sizeof(SourceEntry) == 16);
static_assert(offsetof(QVEDebugSite, index) == 0);
static_assert(qve::kMaxLevel == 11);
#pragma GCC diagnostic pop

} // namespace

#if defined(__CET__)
#define QVE_ENTRY_MARK "endbr64\n"
#else
#define QVE_ENTRY_MARK ""
#endif

#if defined(_WIN32)
// Microsoft x64: this in rcx, site in rdx, level in r8d.
#define QVE_THIS "%rcx"
#define QVE_SITE "%rdx"
#define QVE_LEVEL "%r8"
#define QVE_LEVEL32 "%r8d"
#define QVE_SYMBOL_HEAD(name) ".globl " name "\n.def " name "; .scl 2; .type 32; .endef\n"
#define QVE_SYMBOL_TAIL(name) ""
#else
// System V: this in rdi, site in rsi, level in edx.
#define QVE_THIS "%rdi"
#define QVE_SITE "%rsi"
#define QVE_LEVEL "%rdx"
#define QVE_LEVEL32 "%edx"
#define QVE_SYMBOL_HEAD(name) ".globl " name "\n.hidden " name "\n.type " name ", @function\n"
#define QVE_SYMBOL_TAIL(name) ".size " name ", . - " name "\n"
#endif

#define QVE_PRINT_SYMBOL "_ZN12QVEDebugImpl5printEP12QVEDebugSitejPKcz"
#define QVE_PRINT_SLOW_SYMBOL "_ZN12QVEDebugImpl9printSlowEP12QVEDebugSitejPKcz"

// clang-format off
asm(".text\n"
    ".p2align 4\n"
    QVE_SYMBOL_HEAD(QVE_PRINT_SYMBOL)
    QVE_PRINT_SYMBOL ":\n"
    QVE_ENTRY_MARK
    "    lea -3(" QVE_LEVEL "), %r10d\n"         // levels 3 to 11 only
    "    cmp $8, %r10d\n"
    "    ja 1f\n"
    "    test " QVE_SITE ", " QVE_SITE "\n"
    "    je 1f\n"
    "    movslq (" QVE_SITE "), %r10\n"          // site->index, resolved?
    "    cmp 0x1238(" QVE_THIS "), %r10d\n"
    "    jae 1f\n"
    "    shl $4, %r10\n"
    "    mov 0x1248(" QVE_THIS ",%r10), %r10d\n" // sources[index].mask
    "    mov " QVE_LEVEL32 ", %r11d\n"
    "    and 0x2248(" QVE_THIS ",%r11,4), %r10d\n" // & levelBits[level]
    "    jne 1f\n"
    "    ret\n"
    "1:  jmp " QVE_PRINT_SLOW_SYMBOL "\n"
    QVE_SYMBOL_TAIL(QVE_PRINT_SYMBOL));
// clang-format on

#else

void QVEDebugImpl::print(QVEDebugSite* site, uint32_t level, const char* format, ...) {
    // No lock: an index read with acquire order leads to a complete entry.
    if (site != nullptr && level >= 3 && level <= qve::kMaxLevel) {
        auto index =
            static_cast<uint32_t>(std::atomic_ref(site->index).load(std::memory_order_acquire));
        if (index < std::atomic_ref(sourceCount).load(std::memory_order_acquire) &&
            (levelBits[level] & sources[index].mask) == 0) {
            return;
        }
    }
    va_list args;
    va_start(args, format);
    printV(site, level, format, args);
    va_end(args);
}

#endif

void QVEDebugImpl::printSlow(QVEDebugSite* site, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printV(site, level, format, args);
    va_end(args);
}
