// Call-site registry and the setup file: turns a site into its source file's
// entry, and gives each source file its trace mask once.
#include "QVEDebugImpl.h"

#include <cstring>

const SourceEntry& QVEDebugImpl::resolveSite(QVEDebugSite* site, SourceEntry& spill) {
    // A cached index outside the used table (a stale or damaged record) is
    // resolved afresh rather than read out of bounds.
    if (site->index != -1 && static_cast<uint32_t>(site->index) < sourceCount) {
        return sources[site->index];
    }
    const char* path = site->file != nullptr ? site->file : "";
    for (uint32_t i = 0; i < sourceCount; ++i) {
        if (std::strncmp(sources[i].path, path, 1024) == 0) {
            site->index = static_cast<int32_t>(i);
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
        site->index = static_cast<int32_t>(sourceCount++);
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
    FILE* file = openTextFile("QVESetup.txt", "r");
    if (file == nullptr) {
        return;
    }
    setTraceFile(true, "QVETrace.txt");
    qve::forEachSetupChunk(file, [this](const char* chunk) {
        qve::addSetupChunk(chunk, modules, kModuleCapacity, moduleCount, defaultMask);
    });
    std::fclose(file);
}
