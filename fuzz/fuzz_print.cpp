// SPDX-License-Identifier: MIT
// print with formats from a safe grammar (every conversion matches the type
// of its argument), levels, site records, indentation, and now and then an
// assertion report or a re-entering callback.
#include "FuzzCommon.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Fuzzes print with formats that always fit their arguments. Each input fills a site record, a
// level and some indentation, then builds the format and the argument list side by side, so that
// they agree in order and type. dispatch turns that list into a real variadic call. Some inputs
// also report an assertion or swap in a callback that prints again, which is swapped back at the
// end.
enum class Type { Int, String, Double };

struct Arg {
    Type type;
    int i;
    std::string s;
    double d;
};

// Source paths are borrowed for good by the library, so they are kept.
std::deque<std::string> paths;

// A deque never moves its elements when it grows at the back, so pointers handed out earlier stay
// valid. After 400 paths an old one is reused: a path of 80 characters gets paths[80].
const char* keepPath(std::string path) {
    if (paths.size() < 400) {
        paths.push_back(std::move(path));
        return paths.back().c_str();
    }
    return paths[path.size() % paths.size()].c_str();
}

// Adds flags, width and precision in the order printf expects, for instance "%-012.3x". It never
// uses '*', which would take an extra int argument.
std::string conversion(FuzzedDataProvider& in, Type type) {
    std::string conversionText = "%";
    static const char flags[] = "-+ #0";
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        conversionText += flags[in.ConsumeIntegralInRange(0, 4)];
    }
    if (in.ConsumeBool()) {
        conversionText += std::to_string(in.ConsumeIntegralInRange(0, 300));
    }
    if (in.ConsumeBool()) {
        conversionText += "." + std::to_string(in.ConsumeIntegralInRange(0, 300));
    }
    static const char ints[] = "diuxXoc";
    static const char doubles[] = "feEgGaA";
    switch (type) {
    case Type::Int:
        return conversionText + ints[in.ConsumeIntegralInRange(0, 6)];
    case Type::String:
        return conversionText + 's';
    case Type::Double:
        return conversionText + doubles[in.ConsumeIntegralInRange(0, 6)];
    }
    return conversionText;
}

// Each step moves one argument from the list into the pack with its static type, so an Int and a
// Double end as print(site, level, format, int, double). The constexpr limit of three ends the
// template recursion; a longer list would lose its tail.
template <class... A>
void dispatch(const Arg* args, size_t n, QVEDebugSite* site, uint32_t level, const char* format,
              A... a) {
    if constexpr (sizeof...(A) < 3) {
        if (n > 0) {
            switch (args->type) {
            case Type::Int:
                return dispatch(args + 1, n - 1, site, level, format, a..., args->i);
            case Type::String:
                return dispatch(args + 1, n - 1, site, level, format, a..., args->s.c_str());
            case Type::Double:
                return dispatch(args + 1, n - 1, site, level, format, a..., args->d);
            }
        }
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    qveDbg->print(site, level, format, a...);
#pragma GCC diagnostic pop
}

QVEDebugSite innerSite = {-1, 1, "fuzz/inner.cpp", 0, 0};

// Prints from inside the callback, so coming to an end relies on the library not calling back
// endlessly for the inner text.
void reentering(const char* format, const char* text) {
    fuzz::discard(format, text);
    qveDbg->print(&innerSite, 0, "inner %s", "text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    QVEDebugSite site{};
    site.index = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange(-3, 300);
    site.line = in.ConsumeIntegral<int32_t>();
    site.file = keepPath(in.ConsumeRandomLengthString(80));
    site.omitName = in.ConsumeIntegral<uint8_t>() % 3 == 0 ? 1 : 0;
    site.assertValue = in.ConsumeIntegral<int32_t>();
    uint32_t level = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 12)
                                      : in.ConsumeIntegral<uint32_t>();
    // Steps towards zero from either side: -2 unindents twice, 3 indents three times.
    for (int n = in.ConsumeIntegralInRange(-3, 3); n != 0; n += n > 0 ? -1 : 1) {
        n > 0 ? qveDbg->indent() : qveDbg->unindent();
    }

    std::string format;
    std::vector<Arg> args;
    while (in.remaining_bytes() > 0 && format.size() < 2000) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: {
            std::string text = in.ConsumeRandomLengthString(40);
            for (char c : text) {
                // Doubling '%' keeps random text from forming a conversion that has no argument.
                format += c == '%' ? std::string("%%") : std::string(1, c);
            }
            break;
        }
        case 2:
            format += "%%";
            break;
        default:
            // dispatch passes at most three arguments, so further picks add nothing to the format.
            if (args.size() < 3) {
                Arg arg{static_cast<Type>(in.ConsumeIntegralInRange(0, 2)), 0, {}, 0};
                arg.i = in.ConsumeIntegral<int>();
                arg.d = in.ConsumeFloatingPoint<double>();
                arg.s = in.ConsumeRandomLengthString(60);
                format += conversion(in, arg.type);
                args.push_back(std::move(arg));
            }
            break;
        }
    }
    bool reenter = site.assertValue % 7 == 0;
    if (reenter) {
        qveDbg->setOutputCallback(reentering);
    }
    dispatch(args.data(), args.size(), &site, level, format.c_str());
    if (site.line % 5 == 0) {
        qveDbg->reportAssertion(&site, format.c_str());
    }
    if (reenter) {
        qveDbg->setOutputCallback(fuzz::discard);
    }
    return 0;
}
