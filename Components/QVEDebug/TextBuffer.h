// SPDX-License-Identifier: MIT
// A text buffer on the stack that moves to the heap when a text outgrows it.
#ifndef QVEDEBUG_TEXT_BUFFER_H
#define QVEDEBUG_TEXT_BUFFER_H

#include <cstddef>
#include <cstring>
#include <memory>

namespace qve {

template <size_t N> class TextBuffer {
  public:
    char* data() { return heap_ ? heap_.get() : stack_; }
    size_t capacity() const { return capacity_; }

    // Makes room for `size` bytes, keeping the first `keep`. Allocates when
    // `size` exceeds the capacity; throws bad_alloc on exhaustion.
    void grow(size_t size, size_t keep = 0) {
        if (size > capacity_) {
            std::unique_ptr<char[]> bigger(new char[size]);
            std::memcpy(bigger.get(), data(), keep);
            heap_ = std::move(bigger);
            capacity_ = size;
        }
    }

  private:
    char stack_[N];
    std::unique_ptr<char[]> heap_;
    size_t capacity_ = N;
};

// The buffer every delivered text is formatted into.
using Text = TextBuffer<1024>;

} // namespace qve

#endif // QVEDEBUG_TEXT_BUFFER_H
