// SPDX-License-Identifier: MIT
// The source table: one entry per source file met, with the mask the setup
// entries gave it. An entry, once made, never moves or changes, so a site's
// cached index stays valid for the life of the process and print's entry
// reads the table without a lock.
#ifndef QVEDEBUG_SOURCE_TABLE_H
#define QVEDEBUG_SOURCE_TABLE_H

#include "Rules.h"

#include <cstddef>
#include <cstdint>

namespace qve {

struct SourceEntry {
    uint32_t mask;           // fixed when the entry is made
    uint32_t baseNameOffset; // just after the path's last slash or backslash
    const char* path;        // the table's copy of the whole path
};

// Room for the entries past the table's own. It is zero-initialised static
// storage (.bss), so it costs address space, not memory, until used: a page
// is touched only when the entries it holds are made. That keeps every
// entry in place, lets print's entry reach it without a lock, and needs no
// allocation or release.
struct SourceExtension {
    static constexpr uint32_t kMaxPathSlots = 2 * kMaxSources;
    SourceEntry sources[kMaxSources - kSourceCapacity];
    // Index + 1 of the source entry in each slot of an open-addressing hash
    // of the paths; 0 is a free slot. Only the first pathSlotCount_ are used.
    uint32_t pathSlots[kMaxPathSlots];
};

// Every change comes under the instance's lock; at() and the counts it
// reads need none.
class SourceTable {
  public:
    constexpr explicit SourceTable(SourceExtension* room) : extension_(room) {}
    // Frees the path copies. The instance's table is never destroyed: its
    // entries, and the copies, live as long as the process.
    ~SourceTable();
    SourceTable(const SourceTable&) = delete;
    SourceTable& operator=(const SourceTable&) = delete;

    // The entry a cached index names, or null for an index outside the used
    // table. Takes no lock.
    const SourceEntry* at(int32_t index) const;
    // The index of the entry for `path` (its first kPathCompareLength
    // characters), or -1.
    int32_t find(const char* path) const;
    // A new entry for `path` with `mask`, keeping a copy of the path (a
    // module's own strings go away when it is unloaded); its index, or -1
    // once the table is full. Allocates now and then: throws bad_alloc on
    // exhaustion, leaving the table as it was.
    int32_t add(const char* path, uint32_t mask);

    // Where print's assembly entry finds what it reads, from the table's
    // start.
    static constexpr size_t countOffset();
    static constexpr size_t entriesOffset();
    static constexpr size_t extensionCountOffset();
    static constexpr size_t extensionOffset();

  private:
    void addToPathIndex(uint32_t index);
    const char* keepPath(const char* path);

    // Published with release order once the entry they admit is complete.
    uint32_t count_ = 0;
    SourceEntry entries_[kSourceCapacity] = {};
    // Entries past entries_, at indices from kSourceCapacity on.
    uint32_t extensionCount_ = 0;
    uint32_t pathSlotCount_ = 0;
    SourceExtension* extension_;
    // Room for copies of source paths: the rest of the newest block, and the
    // newest block, whose first bytes point to the one before.
    char* pathRoom_ = nullptr;
    size_t pathRoomLeft_ = 0;
    char* pathBlocks_ = nullptr;
};

constexpr size_t SourceTable::countOffset() {
    return offsetof(SourceTable, count_);
}
constexpr size_t SourceTable::entriesOffset() {
    return offsetof(SourceTable, entries_);
}
constexpr size_t SourceTable::extensionCountOffset() {
    return offsetof(SourceTable, extensionCount_);
}
constexpr size_t SourceTable::extensionOffset() {
    return offsetof(SourceTable, extension_);
}

} // namespace qve

#endif // QVEDEBUG_SOURCE_TABLE_H
