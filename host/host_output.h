// What the real hosts share about standard output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace msgarea {

// The width the user set in COLUMNS; 0 when unset or not a width.
std::size_t columnsFromEnvironment();

// Output kept in a fixed buffer rather than the C library's, which would
// allocate its own on the first write, perhaps when memory has run out.
class OutputBuffer {
 public:
  // Appends `text`, calling `flush()` each time the buffer is full.
  template <typename Flush>
  void append(std::string_view text, Flush flush) {
    while (!text.empty()) {
      if (used_ == sizeof bytes_) flush();
      const std::size_t take = std::min(text.size(), sizeof bytes_ - used_);
      std::memcpy(bytes_ + used_, text.data(), take);
      used_ += take;
      text.remove_prefix(take);
    }
  }
  char* data() { return bytes_; }
  std::size_t size() const { return used_; }
  bool full() const { return used_ == sizeof bytes_; }
  // Drops the first `count` bytes, keeping the rest at the front.
  void consume(std::size_t count) {
    std::memmove(bytes_, bytes_ + count, used_ - count);
    used_ -= count;
  }

 private:
  char bytes_[4096];
  std::size_t used_ = 0;
};

}  // namespace msgarea
