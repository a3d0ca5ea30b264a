// SPDX-License-Identifier: MIT
// The formatter's output side, shared by its files: a Writer that grows the
// text and stops where vsnprintf would fail, and a field laid out from its
// parts with the width's padding.
#ifndef QVEDEBUG_FORMAT_FIELD_H
#define QVEDEBUG_FORMAT_FIELD_H

#include "Format.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qve::formatting {

// Appends to the text, growing it, and stops where vsnprintf would fail.
class Writer {
  public:
    Writer(Text& text, size_t start)
        : text_(text), start_(start), at_(text.data() + start), room_(text.capacity() - 1 - start) {
    }
    size_t end() const { return static_cast<size_t>(at_ - text_.data()); }

    // Room for `n` more characters (and a terminator), or null when the text
    // would pass INT_MAX characters.
    char* room(size_t n) {
        if (n > room_ && !grow(n)) {
            return nullptr;
        }
        char* at = at_;
        at_ += n;
        room_ -= n;
        return at;
    }

    // Room for up to `n` characters, to be taken with advance(); null where
    // growing that far would pass INT_MAX (room() then decides exactly).
    char* reserve(size_t n) { return n > room_ && !grow(n) ? nullptr : at_; }
    void advance(char* to) {
        room_ -= static_cast<size_t>(to - at_);
        at_ = to;
    }

  private:
    bool grow(size_t n) {
        size_t end = this->end();
        if (n > static_cast<size_t>(INT_MAX) - (end - start_)) {
            return false;
        }
        text_.grow(std::max(2 * text_.capacity(), end + n + 1), end);
        at_ = text_.data() + end;
        room_ = text_.capacity() - 1 - end;
        return true;
    }

    Text& text_;
    size_t start_;
    char* at_;    // where the next character goes
    size_t room_; // characters that fit before the terminator's place
};

// Copies of the few characters most pieces have, inline: overlapping
// loads and stores of 8, 4 or 1 bytes, all within the piece.
inline void copySmall(char* out, const char* from, size_t n) {
    if (n > 16) {
        std::memcpy(out, from, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8); // 9 to 16 bytes: the two overlap
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        out[0] = from[0];
        out[n / 2] = from[n / 2];
        out[n - 1] = from[n - 1];
    }
}

// Integer digits: the count first, from the bit width, then written from
// the last, two decimal digits a step; no division but by constants.
inline int decimalDigits(uint64_t v) {
    static constexpr uint64_t kPowers[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000,
                                           100000000000000000,
                                           1000000000000000000,
                                           10000000000000000000u};
    // bits * log10(2), with log10(2) ~ 1233 / 4096: the digits or one more.
    // (0 is counted as 1, which has one digit as 0 does.)
    uint64_t w = v | 1;
    int guess = ((64 - std::countl_zero(w)) * 1233) >> 12;
    return guess + 1 - (w < kPowers[guess] ? 1 : 0);
}

// Writes v's decimal digits at out; returns the end.
inline char* putDecimal(char* out, uint64_t v) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    char* end = out + decimalDigits(v);
    char* at = end;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        at -= 2;
        std::memcpy(at, kPairs + pair, 2);
    }
    if (v >= 10) {
        std::memcpy(at - 2, kPairs + v * 2, 2);
    } else {
        at[-1] = static_cast<char>('0' + v);
    }
    return end;
}

// Writes the last `count` hexadecimal digits of v at out, in lower or upper
// case; returns the end.
inline char* putHexDigits(char* out, uint64_t v, int count, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* end = out + count;
    for (char* at = end; at != out; v >>= 4) {
        *--at = digits[v & 15];
    }
    return end;
}

// Writes v's hexadecimal digits at out; returns the end.
inline char* putHex(char* out, uint64_t v, bool upper) {
    return putHexDigits(out, v, (64 - std::countl_zero(v | 1) + 3) / 4, upper); // 0: one digit
}

// Copies `s` to out and returns the end; most of a field's parts are empty,
// which copySmall makes cheap.
inline char* put(char* out, std::string_view s) {
    copySmall(out, s.data(), s.size());
    return out + s.size();
}

// Padding is mostly a few characters: stored inline like copySmall, not
// through a call to memset (which is slow for a few bytes on Windows).
inline char* fill(char* out, char c, size_t n) {
    const uint64_t eight = 0x0101010101010101u * static_cast<uint8_t>(c);
    if (n > 16) {
        std::memset(out, c, n);
    } else if (n >= 8) {
        std::memcpy(out, &eight, 8);
        std::memcpy(out + n - 8, &eight, 8);
    } else if (n >= 4) {
        std::memcpy(out, &eight, 4);
        std::memcpy(out + n - 4, &eight, 4);
    } else if (n > 0) {
        out[0] = c;
        out[n / 2] = c;
        out[n - 1] = c;
    }
    return out + n;
}

// A sign, the "0x" of %#x, or a sign and the "0x" of %a.
struct Prefix {
    char text[3];
    uint8_t size;
};
inline constexpr Prefix kNoPrefix{{0, 0, 0}, 0};

// A field's parts in order: spaces, sign or prefix, zeros, head, more
// zeros, an optional point, tail, spaces; the width pads with spaces before
// or after, or with zeros after the sign when `zeroPad` is set.
struct Field {
    Prefix prefix = kNoPrefix;
    size_t zeros = 0;
    std::string_view head;
    size_t moreZeros = 0;
    bool point = false;
    std::string_view tail;
};

inline bool putField(Writer& w, const Conversion& c, const Field& f, bool zeroPad) {
    size_t size =
        f.prefix.size + f.zeros + f.head.size() + f.moreZeros + (f.point ? 1 : 0) + f.tail.size();
    size_t pad = c.width > 0 && static_cast<size_t>(c.width) > size
                     ? static_cast<size_t>(c.width) - size
                     : 0;
    char* out = w.room(size + pad);
    if (out == nullptr) {
        return false;
    }
    const bool left = (c.flags & kMinus) != 0;
    if (!left && !zeroPad) {
        out = fill(out, ' ', pad);
    }
    for (uint8_t i = 0; i < f.prefix.size; ++i) {
        *out++ = f.prefix.text[i];
    }
    if (!left && zeroPad) {
        out = fill(out, '0', pad);
    }
    out = fill(out, '0', f.zeros);
    out = put(out, f.head);
    out = fill(out, '0', f.moreZeros);
    if (f.point) {
        *out++ = '.';
    }
    out = put(out, f.tail);
    if (left) {
        fill(out, ' ', pad);
    }
    return true;
}

inline Prefix signOf(bool negative, uint8_t flags) {
    char sign = negative ? '-' : (flags & kPlus) != 0 ? '+' : (flags & kSpace) != 0 ? ' ' : '\0';
    return Prefix{{sign, 0, 0}, static_cast<uint8_t>(sign != '\0' ? 1 : 0)};
}

// Floating point (FormatFloat.cpp). putFloat writes %f %F %e %E %g %G %a %A of
// `value`; shortFixed is its fast path, for a bare %f: see there.
bool putFloat(Writer& w, const Conversion& c, double value);
// %La and %LA of an x87 long double.
bool putLongHexFloat(Writer& w, const Conversion& c, long double value);
size_t shortFixed(double magnitude, int p, char* out);

} // namespace qve::formatting

#endif // QVEDEBUG_FORMAT_FIELD_H
