// SPDX-License-Identifier: MIT
// The setup table: the setup file's entries, in file order, and the default
// mask. Filled once, by the setup file's one reading; every change and
// every look-up comes under the instance's lock.
#ifndef QVEDEBUG_SETUP_TABLE_H
#define QVEDEBUG_SETUP_TABLE_H

#include "SetupScan.h"

#include <cstdint>

namespace qve {

// Room for the entries past the table's own: zero-initialised static storage,
// touched only as entries are made.
struct SetupExtension {
    SetupEntry entries[kMaxSetupEntries - kSetupEntryCapacity];
};

class SetupTable {
  public:
    constexpr explicit SetupTable(SetupExtension* room) : extension_(room->entries) {}

    // Adds the entry a chunk of the setup file holds, if any; false once the
    // table is full, when later chunks need not be read.
    bool addChunk(const char* chunk);
    // The mask the entries give `path`, or the default mask.
    uint32_t maskFor(const char* path) const;

  private:
    SetupEntry& at(uint32_t j) {
        return j < kSetupEntryCapacity ? entries_[j] : extension_[j - kSetupEntryCapacity];
    }
    const SetupEntry& at(uint32_t j) const {
        return j < kSetupEntryCapacity ? entries_[j] : extension_[j - kSetupEntryCapacity];
    }

    SetupEntry entries_[kSetupEntryCapacity] = {};
    uint32_t count_ = 0; // both parts
    uint32_t defaultMask_ = kDefaultMask;
    SetupEntry* extension_;
};

} // namespace qve

#endif // QVEDEBUG_SETUP_TABLE_H
