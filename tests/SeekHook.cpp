/*
 * Replaces lseek for the whole process and forwards to the next definition that dlsym finds. A
 * hook is cleared before it runs, so its own seeks cannot repeat it.
 */
#include "SeekHook.h"

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::function<void()> pending;

} // namespace

namespace qvetest {

void afterNextSeek(std::function<void()> hook) {
    pending = std::move(hook);
}

} // namespace qvetest

extern "C" off_t lseek(int fd, off_t offset, int whence) {
    static auto real = reinterpret_cast<off_t (*)(int, off_t, int)>(dlsym(RTLD_NEXT, "lseek"));
    off_t result = real(fd, offset, whence);
    if (pending) {
        auto hook = std::move(pending);
        pending = nullptr;
        hook();
    }
    return result;
}
