// SPDX-License-Identifier: MIT
// Call-site registry: turns a site into its source file's entry, made once
// per file with the mask the setup entries give it.
#include "QVEDebugImpl.h"

#include <atomic>

namespace qve {

const SourceEntry& QVEDebugImpl::resolveSite(QVEDebugSite* site, SourceEntry& spill) {
    // A cached index outside the used table (a stale or damaged record) is
    // resolved afresh rather than read out of bounds.
    if (const SourceEntry* cached =
            sources.at(std::atomic_ref(site->index).load(std::memory_order_relaxed))) {
        return *cached;
    }
    const char* path = site->file != nullptr ? site->file : "";
    int32_t found = sources.find(path);
    if (found < 0) {
        uint32_t mask = setup.maskFor(path);
        found = sources.add(path, mask);
        if (found < 0) {
            // Past the table's room the site stays unresolved: the entry is
            // rebuilt on each call, so the file still gets its own name and
            // mask. It serves this call only, while the caller's string lives.
            spill = {mask, baseNameOffset(path), path};
            return spill;
        }
    }
    // print's entry reads the index without the lock: the table published
    // the entry complete before.
    std::atomic_ref(site->index).store(found, std::memory_order_release);
    return *sources.at(found);
}

} // namespace qve
