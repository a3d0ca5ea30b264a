// SPDX-License-Identifier: MIT
// The setup table's filling and look-up.
#include "SetupTable.h"

namespace qve {

bool SetupTable::addChunk(const char* chunk) {
    addSetupChunk(
        chunk, [this](uint32_t j) -> SetupEntry& { return at(j); }, kMaxSetupEntries, count_,
        defaultMask_);
    // Already false after the chunk that fills the last place, not one later.
    return count_ < kMaxSetupEntries;
}

uint32_t SetupTable::maskFor(const char* path) const {
    int j =
        findSetupEntryIn([this](uint32_t k) -> const SetupEntry& { return at(k); }, count_, path);
    // The index decides, not the mask: a matching entry whose mask is 0 still overrides the
    // default.
    return j >= 0 ? at(static_cast<uint32_t>(j)).mask : defaultMask_;
}

} // namespace qve
