// SPDX-License-Identifier: MIT
// Planning with what the formatter reads besides the format: the locale and
// rounding mode of the moment, and the thread, whose cache of recent plans
// saves planning a format again.
#include "CLibrary.h"
#include "Format.h"
#include "Platform.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace qve {

// The locale's decimal point is '.', and, where the C library follows the
// rounding mode (glibc), the mode is to nearest. mingw-w64 ignores the mode,
// and so does the library.
bool floatsAreOwnNow() {
    if (kCLibrary.followsRoundingMode && !roundsToNearest()) {
        return false;
    }
    const char* point = decimalPoint();
    return point[0] == '.' && point[1] == '\0';
}

bool planFormat(const char* format, FormatPlan& plan) {
    return planSteps(format, plan, true) && (!plan.floats || floatsAreOwnNow());
}

// The plans of formats met lately, each kept with a copy of the text it was
// made from: a format is the caller's and may be a buffer that is rewritten
// between calls, so a plan is used only while the text at its address is
// still that copy. Direct-mapped by address; a format longer than the copy
// holds is planned at every call.
//
// A fixed set of caches in static storage, each taken by one thread at a
// time, the thread's own by a hash of its id: no thread-local storage,
// which the C library may allocate at a thread's first use (a signal
// handler that traces first would then call malloc). A cache in use, by
// another thread or by the thread a signal handler interrupted, is passed
// over: that format is planned as if there were no cache.
struct PlanEntry {
    static constexpr size_t kMaxText = 160;
    const char* format;
    size_t length; // of the format, without its NUL
    bool own;
    FormatPlan plan;
    char text[kMaxText];
};
struct alignas(64) PlanCache {
    static constexpr size_t kEntries = 8;
    std::atomic<uintptr_t> user; // the thread using it, or 0
    PlanEntry entries[kEntries];
};
namespace {

// Zero-initialised static storage: pages are touched only as caches are
// used. constinit, so that no initialiser stores into them at load.
constexpr size_t kPlanCaches = 64;
constinit PlanCache planCaches[kPlanCaches] = {};

PlanCache& cacheOf(uintptr_t thread) {
    return planCaches[(uint64_t{thread} * 0x9E3779B97F4A7C15u) >> 58]; // the top 6 bits
}
static_assert(kPlanCaches == 64);

} // namespace

PlanFor::PlanFor(const char* format) {
    const uintptr_t self = currentThread();
    PlanCache& cache = cacheOf(self);
    uintptr_t none = 0;
    if (!cache.user.compare_exchange_strong(none, self, std::memory_order_acquire)) {
        plan_ = planFormat(format, scratch_) ? &scratch_ : nullptr;
        return;
    }
    cache_ = &cache;
    const auto address = reinterpret_cast<uintptr_t>(format);
    PlanEntry& entry = cache.entries[((address >> 3) ^ (address >> 11)) % PlanCache::kEntries];
    const FormatPlan* plan = &scratch_;
    bool own;
    // One pass over the format: equal up to and with the copy's terminator,
    // and no further byte read (the format may end anywhere).
    if (entry.format == format && std::strncmp(entry.text, format, entry.length + 1) == 0) {
        own = entry.own;
        plan = &entry.plan;
    } else {
        own = planSteps(format, scratch_, true);
        size_t length = std::strlen(format);
        if (length < PlanEntry::kMaxText) {
            entry.format = format;
            entry.length = length;
            entry.own = own;
            if (own) {
                copyPlan(entry.plan, scratch_);
            }
            std::memcpy(entry.text, format, length + 1);
        }
    }
    plan_ = own && (!plan->floats || floatsAreOwnNow()) ? plan : nullptr;
}

PlanFor::~PlanFor() {
    if (cache_ != nullptr) {
        cache_->user.store(0, std::memory_order_release);
    }
}

} // namespace qve
