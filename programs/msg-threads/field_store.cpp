#include "field_store.h"

#include <algorithm>

namespace threads {

std::uint64_t FieldStore::add(std::initializer_list<std::string_view> fields) {
  std::size_t size = 0;
  for (const std::string_view field : fields) {
    for (std::size_t n = field.size(); n >= 0x80; n >>= 7) ++size;
    size += 1 + field.size();
  }
  // The last block holds the record when it is an ordinary block (not one
  // of a long record, which ends past it) with room left.
  const bool fits = !blocks_.empty() && end_ / kBlock == blocks_.size() - 1 &&
                    end_ % kBlock + size <= kBlock;
  if (!fits) {
    const std::size_t block = static_cast<std::size_t>((end_ + kBlock - 1) / kBlock);
    blocks_.resize(block);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(size, kBlock)));
    end_ = static_cast<std::uint64_t>(block) * kBlock;
  }
  char* p = blocks_.back().get() + end_ % kBlock;
  for (const std::string_view field : fields) {
    std::size_t n = field.size();
    for (; n >= 0x80; n >>= 7) *p++ = static_cast<char>((n & 0x7F) | 0x80);
    *p++ = static_cast<char>(n);
    p = std::copy(field.begin(), field.end(), p);
  }
  const std::uint64_t at = end_;
  end_ += size;
  return at;
}

}  // namespace threads
