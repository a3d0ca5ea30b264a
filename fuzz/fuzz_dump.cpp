// SPDX-License-Identifier: MIT
// dumpBuffer with random arguments over a range whose surroundings are
// poisoned for AddressSanitizer: any read outside [address, address +
// length) stops the run.
#include "FuzzCommon.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <climits>
#include <vector>

namespace {

// Fuzzes a memory dump's bounds. Each input is decoded into word size, line width, flags, level,
// length and offset, and pick mixes ordinary sizes with extreme ones. The range is filled, its
// surroundings are poisoned, and dumpBuffer runs between the poisoning and its removal.
int pick(FuzzedDataProvider& in) {
    static const int extremes[] = {INT_MIN, -4, -1, 0, 536870903, 536870904, 65536, INT_MAX};
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        return extremes[in.ConsumeIntegralInRange(0, 7)];
    }
    return in.ConsumeIntegralInRange(-4, 70);
}

QVEDebugSite site = {-1, 1, "fuzz/dump.cpp", 0, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    int bytesPerWord = pick(in);
    int wordsPerLine = pick(in);
    bool flipped = in.ConsumeBool();
    bool showAddresses = in.ConsumeBool();
    uint32_t level = in.ConsumeIntegralInRange<uint32_t>(0, 13);
    int length = in.ConsumeIntegralInRange(-8, 1024);
    size_t offset = in.ConsumeIntegralInRange<size_t>(0, 255);
    // Rows this wide would only make the run slow, not find more.
    long long lineBytes = static_cast<long long>(bytesPerWord) * wordsPerLine;
    // The product is a long long because it can exceed an int. 65536 * 2 = 131072 is skipped,
    // while 65536 * 65536 is above the upper limit and goes through.
    if (lineBytes > (1 << 16) && lineBytes <= 536870903 && bytesPerWord > 0 && wordsPerLine > 0) {
        return 0;
    }
    size_t rangeSize = length > 0 ? static_cast<size_t>(length) : 0;
    // The extra 256 bytes leave something to poison behind the range, and keep address valid when
    // the range is empty.
    std::vector<unsigned char> storage(offset + rangeSize + 256);
    unsigned char* address = storage.data() + offset;
    std::vector<unsigned char> bytes = in.ConsumeRemainingBytes<unsigned char>();
    for (size_t i = 0; i < rangeSize; ++i) {
        address[i] = i < bytes.size() ? bytes[i] : static_cast<unsigned char>(i);
    }
    ASAN_POISON_MEMORY_REGION(storage.data(), offset);
    ASAN_POISON_MEMORY_REGION(address + rangeSize, storage.size() - offset - rangeSize);
    qveDbg->dumpBuffer(&site, level, address, length, bytesPerWord, wordsPerLine, flipped,
                       showAddresses);
    // Must come before the vector frees its memory, which later code may use again.
    ASAN_UNPOISON_MEMORY_REGION(storage.data(), storage.size());
    return 0;
}
