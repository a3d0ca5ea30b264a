// SPDX-License-Identifier: MIT
// The library's own formatter against vsnprintf: formats from the grammar it
// handles, with arguments chosen by the input, must give the same bytes.
// An input whose first byte is odd is instead a raw format, which only
// formatIsOwn reads.
#include "FormatCases.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeIntegral<uint8_t>() % 2 == 1) {
        std::string raw = in.ConsumeRemainingBytesAsString();
        qve::formatIsOwn(raw.c_str());
        return 0;
    }
    auto pick = [&](uint64_t n) {
        return n == 0 ? 0 : in.ConsumeIntegralInRange<uint64_t>(0, n - 1);
    };
    qvetest::FormatCase c = qvetest::makeFormatCase(pick);
    if (!qve::formatIsOwn(c.format.c_str())) {
        std::fprintf(stderr, "not taken by the own formatter: \"%s\"\n", c.format.c_str());
        std::abort();
    }
    qvetest::Formatted library, own;
    qvetest::formatBoth(c, library, own);
    if (!(own == library)) {
        std::fprintf(stderr, "\"%s\"\n  C library %s\"%s\"\n  own       %s\"%s\"\n",
                     c.format.c_str(), library.ok ? "" : "(failed) ", library.text.c_str(),
                     own.ok ? "" : "(failed) ", own.text.c_str());
        std::abort();
    }
    return 0;
}
