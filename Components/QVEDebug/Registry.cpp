// SPDX-License-Identifier: MIT
// Call-site registry: turns a site into its source file's entry, made once
// per file with the mask the setup entries give it.
#include "QVEDebugImpl.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qve {

namespace {

// The hash's first size; a power of two, as every later one.
constexpr uint32_t kFirstPathSlots = 1024;

// Source paths are copied into blocks of this size (a longer path gets a
// block of its own).
constexpr size_t kPathBlockSize = 64 * 1024;

uint32_t hashPath(const char* path) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (size_t i = 0; i < kPathCompareLength && path[i] != '\0'; ++i) {
        hash = (hash ^ static_cast<unsigned char>(path[i])) * 16777619u;
    }
    return hash;
}

} // namespace

// The counts are read with acquire order, so that print's portable entry
// can call this without the lock.
const SourceEntry* QVEDebugImpl::sourceAt(int32_t index) const {
    auto i = static_cast<uint32_t>(index);
    if (i < std::atomic_ref(sourceCount).load(std::memory_order_acquire)) {
        return &sources[i];
    }
    if (i >= kSourceCapacity &&
        i - kSourceCapacity <
            std::atomic_ref(extensionSourceCount).load(std::memory_order_acquire)) {
        return &extension->sources[i - kSourceCapacity];
    }
    return nullptr;
}

int32_t QVEDebugImpl::findSource(const char* path) const {
    if (pathSlotCount == 0) {
        return -1;
    }
    uint32_t mask = pathSlotCount - 1;
    for (uint32_t slot = hashPath(path) & mask;; slot = (slot + 1) & mask) {
        uint32_t held = extension->pathSlots[slot];
        if (held == 0) {
            return -1;
        }
        auto index = static_cast<int32_t>(held - 1);
        if (std::strncmp(sourceAt(index)->path, path, kPathCompareLength) == 0) {
            return index;
        }
    }
}

// Half full at most, so that a search ends after a few slots; the slots in
// use double, and are filled afresh, as the table grows.
void QVEDebugImpl::addToPathIndex(uint32_t index) {
    uint32_t entries = index + 1;
    if (2 * entries > pathSlotCount) {
        pathSlotCount = pathSlotCount == 0 ? kFirstPathSlots : 2 * pathSlotCount;
        std::memset(extension->pathSlots, 0, pathSlotCount * sizeof extension->pathSlots[0]);
        for (uint32_t i = 0; i < index; ++i) {
            addToPathIndex(i);
        }
    }
    uint32_t mask = pathSlotCount - 1;
    uint32_t slot = hashPath(sourceAt(static_cast<int32_t>(index))->path) & mask;
    while (extension->pathSlots[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    extension->pathSlots[slot] = index + 1;
}

const char* QVEDebugImpl::keepPath(const char* path) {
    // Whole: the base name and the mask come from all of it, though paths
    // are told apart by their first 1024 characters.
    size_t length = std::strlen(path);
    if (length + 1 > pathRoomLeft) {
        // Never freed: the entries live as long as the process. Each block
        // starts with a pointer to the one before, so all stay reachable.
        constexpr size_t kLink = sizeof(char*);
        size_t size = std::max(kPathBlockSize, kLink + length + 1);
        char* block = new char[size];
        std::memcpy(block, &pathBlocks, kLink);
        pathBlocks = block;
        pathRoom = block + kLink;
        pathRoomLeft = size - kLink;
    }
    char* copy = pathRoom;
    std::memcpy(copy, path, length);
    copy[length] = '\0';
    pathRoom += length + 1;
    pathRoomLeft -= length + 1;
    return copy;
}

const SourceEntry& QVEDebugImpl::resolveSite(QVEDebugSite* site, SourceEntry& spill) {
    // A cached index outside the used tables (a stale or damaged record) is
    // resolved afresh rather than read out of bounds.
    if (const SourceEntry* cached =
            sourceAt(std::atomic_ref(site->index).load(std::memory_order_relaxed))) {
        return *cached;
    }
    const char* path = site->file != nullptr ? site->file : "";
    int32_t found = findSource(path);
    if (found < 0) {
        uint32_t i = sourceCount + extensionSourceCount;
        // Past the extension's room the site stays unresolved: the entry is
        // rebuilt on each call, so the file still gets its own name and mask.
        SourceEntry& entry = i < kSourceCapacity ? sources[i]
                             : i < kMaxSources   ? extension->sources[i - kSourceCapacity]
                                                 : spill;
        // The spill serves this call only, while the caller's string lives.
        entry.path = &entry == &spill ? path : keepPath(path);
        entry.baseNameOffset = baseNameOffset(entry.path);
        entry.mask = lookupMask(entry.path);
        if (&entry == &spill) {
            return entry;
        }
        // print's entry reads the counts and the index without the lock: the
        // entry is complete before either can lead a reader to it.
        if (i < kSourceCapacity) {
            std::atomic_ref(sourceCount).store(i + 1, std::memory_order_release);
        } else {
            std::atomic_ref(extensionSourceCount)
                .store(i + 1 - kSourceCapacity, std::memory_order_release);
        }
        addToPathIndex(i);
        found = static_cast<int32_t>(i);
    }
    std::atomic_ref(site->index).store(found, std::memory_order_release);
    return *sourceAt(found);
}

uint32_t QVEDebugImpl::lookupMask(const char* path) {
    int j = findSetupEntryIn([this](uint32_t k) -> const SetupEntry& { return setupEntryAt(k); },
                             setupEntryCount, path);
    return j >= 0 ? setupEntryAt(static_cast<uint32_t>(j)).mask : defaultMask;
}

} // namespace qve
