// SPDX-License-Identifier: MIT
// The source table's entries, their path index and the copies of the paths.
#include "SourceTable.h"

#include "SetupScan.h"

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
const SourceEntry* SourceTable::at(int32_t index) const {
    auto i = static_cast<uint32_t>(index);
    if (i < std::atomic_ref(count_).load(std::memory_order_acquire)) {
        return &entries_[i];
    }
    if (i >= kSourceCapacity &&
        i - kSourceCapacity < std::atomic_ref(extensionCount_).load(std::memory_order_acquire)) {
        return &extension_->sources[i - kSourceCapacity];
    }
    return nullptr;
}

int32_t SourceTable::find(const char* path) const {
    if (pathSlotCount_ == 0) {
        return -1;
    }
    uint32_t mask = pathSlotCount_ - 1;
    for (uint32_t slot = hashPath(path) & mask;; slot = (slot + 1) & mask) {
        uint32_t held = extension_->pathSlots[slot];
        if (held == 0) {
            return -1;
        }
        auto index = static_cast<int32_t>(held - 1);
        if (std::strncmp(at(index)->path, path, kPathCompareLength) == 0) {
            return index;
        }
    }
}

int32_t SourceTable::add(const char* path, uint32_t mask) {
    uint32_t i = count_ + extensionCount_;
    if (i >= kMaxSources) {
        return -1;
    }
    SourceEntry& entry =
        i < kSourceCapacity ? entries_[i] : extension_->sources[i - kSourceCapacity];
    entry.path = keepPath(path);
    entry.baseNameOffset = baseNameOffset(entry.path);
    entry.mask = mask;
    // print's entry reads the counts and the sites' indices without the
    // lock: the entry is complete before either can lead a reader to it.
    if (i < kSourceCapacity) {
        std::atomic_ref(count_).store(i + 1, std::memory_order_release);
    } else {
        std::atomic_ref(extensionCount_).store(i + 1 - kSourceCapacity, std::memory_order_release);
    }
    addToPathIndex(i);
    return static_cast<int32_t>(i);
}

// Half full at most, so that a search ends after a few slots; the slots in
// use double, and are filled afresh, as the table grows.
void SourceTable::addToPathIndex(uint32_t index) {
    uint32_t entries = index + 1;
    if (2 * entries > pathSlotCount_) {
        pathSlotCount_ = pathSlotCount_ == 0 ? kFirstPathSlots : 2 * pathSlotCount_;
        std::memset(extension_->pathSlots, 0, pathSlotCount_ * sizeof extension_->pathSlots[0]);
        for (uint32_t i = 0; i < index; ++i) {
            addToPathIndex(i);
        }
    }
    uint32_t mask = pathSlotCount_ - 1;
    uint32_t slot = hashPath(at(static_cast<int32_t>(index))->path) & mask;
    while (extension_->pathSlots[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    extension_->pathSlots[slot] = index + 1;
}

SourceTable::~SourceTable() {
    while (pathBlocks_ != nullptr) {
        char* block = pathBlocks_;
        std::memcpy(&pathBlocks_, block, sizeof(char*));
        delete[] block;
    }
}

const char* SourceTable::keepPath(const char* path) {
    // Whole: the base name and the mask come from all of it, though paths
    // are told apart by their first 1024 characters.
    size_t length = std::strlen(path);
    if (length + 1 > pathRoomLeft_) {
        // Each block starts with a pointer to the one before, so all stay
        // reachable.
        constexpr size_t kLink = sizeof(char*);
        size_t size = std::max(kPathBlockSize, kLink + length + 1);
        char* block = new char[size];
        std::memcpy(block, &pathBlocks_, kLink);
        pathBlocks_ = block;
        pathRoom_ = block + kLink;
        pathRoomLeft_ = size - kLink;
    }
    char* copy = pathRoom_;
    std::memcpy(copy, path, length);
    copy[length] = '\0';
    pathRoom_ += length + 1;
    pathRoomLeft_ -= length + 1;
    return copy;
}

} // namespace qve
