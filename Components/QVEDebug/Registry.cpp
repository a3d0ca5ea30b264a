// Call-site registry and the setup file: turns a site into its source file's
// entry, and gives each source file its trace mask once.
#include "QVEDebugImpl.h"

#include <atomic>
#include <cstring>

const SourceEntry& QVEDebugImpl::resolveSite(QVEDebugSite* site, SourceEntry& spill) {
    // A cached index outside the used table (a stale or damaged record) is
    // resolved afresh rather than read out of bounds.
    int32_t cached = std::atomic_ref(site->index).load(std::memory_order_relaxed);
    if (cached != -1 && static_cast<uint32_t>(cached) < sourceCount) {
        return sources[cached];
    }
    const char* path = site->file != nullptr ? site->file : "";
    for (uint32_t i = 0; i < sourceCount; ++i) {
        if (std::strncmp(sources[i].path, path, 1024) == 0) {
            std::atomic_ref(site->index).store(static_cast<int32_t>(i), std::memory_order_release);
            return sources[i];
        }
    }
    // The mask first: the first lookup reads the setup file, whose trace
    // file report may reach an output callback that traces and so registers
    // a site of its own before this one takes its slot.
    uint32_t mask = lookupMask(path);
    // A full table leaves the site unresolved: the entry is rebuilt on each
    // call, so the file still gets its own name and mask.
    SourceEntry& entry = sourceCount < kSourceCapacity ? sources[sourceCount] : spill;
    entry.path = path;
    entry.baseNameOffset = qve::baseNameOffset(path);
    entry.mask = mask;
    if (&entry != &spill) {
        // print's entry reads these without the lock: the entry is complete
        // before either of them can lead a reader to it.
        uint32_t i = sourceCount;
        std::atomic_ref(sourceCount).store(i + 1, std::memory_order_release);
        std::atomic_ref(site->index).store(static_cast<int32_t>(i), std::memory_order_release);
    }
    return entry;
}

QVEDebugSite* QVEDebugImpl::orAnonymous(QVEDebugSite* site) {
    return site != nullptr ? site : &anonymousSite;
}

uint32_t QVEDebugImpl::lookupMask(const char* path) {
    // Marked before reading, so that a message traced while the file is read
    // (through an output callback) does not read it again.
    if (setupLoaded == 0) {
        setupLoaded = 1;
        loadSetup();
    }
    int j = qve::findModule(modules, moduleCount, path);
    return j >= 0 ? modules[j].mask : defaultMask;
}

void QVEDebugImpl::loadSetup() {
    FILE* file = openSetupFile("QVESetup.txt");
    if (file == nullptr) {
        return;
    }
    setTraceFile(true, "QVETrace.txt");
    qve::forEachSetupChunk(file, [this](const char* chunk) {
        qve::addSetupChunk(chunk, modules, kModuleCapacity, moduleCount, defaultMask);
    });
    std::fclose(file);
}
