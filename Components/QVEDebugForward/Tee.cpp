// SPDX-License-Identifier: MIT
#include "KeepErrors.h"
#include "QVEDebugForward.h"

#include <algorithm>
#include <atomic>

namespace qveforward {
namespace {

// Each slot is read on its own, so a text that meets a setTee may go to a
// mix of the old list and the new one, never to a torn pointer.
std::atomic<QVEOutputCallback> tee[kMaxTee];

} // namespace

void setTee(const QVEOutputCallback* callbacks, size_t count) {
    count = callbacks != nullptr ? std::min(count, kMaxTee) : 0;
    for (size_t i = 0; i < kMaxTee; ++i) {
        tee[i].store(i < count ? callbacks[i] : nullptr, std::memory_order_release);
    }
}

void toTee(const char* format, const char* text) {
    for (auto& slot : tee) {
        if (QVEOutputCallback callback = slot.load(std::memory_order_acquire)) {
            KeepErrors keep; // what one destination does to errno, the next does not see
            callback(format, text);
        }
    }
}

} // namespace qveforward
