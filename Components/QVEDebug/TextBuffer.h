// A text buffer on the stack that moves to the heap when a text outgrows it.
#ifndef QVEDEBUG_TEXT_BUFFER_H
#define QVEDEBUG_TEXT_BUFFER_H

#include <cstddef>
#include <memory>

namespace qve {

template <size_t N> class TextBuffer {
  public:
    char* data() { return heap_ ? heap_.get() : stack_; }
    size_t capacity() const { return capacity_; }

    // Makes room for `size` bytes, discarding the contents. Allocates when
    // `size` exceeds the stack part; throws bad_alloc on exhaustion.
    void grow(size_t size) {
        if (size > capacity_) {
            heap_.reset(new char[size]);
            capacity_ = size;
        }
    }

  private:
    char stack_[N];
    std::unique_ptr<char[]> heap_;
    size_t capacity_ = N;
};

} // namespace qve

#endif // QVEDEBUG_TEXT_BUFFER_H
