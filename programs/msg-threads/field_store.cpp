#include "field_store.h"

#include <algorithm>
#include <functional>

namespace threads {

void FieldStore::encode(std::initializer_list<std::string_view> fields) {
  record_.clear();
  for (const std::string_view field : fields) {
    std::size_t n = field.size();
    for (; n >= 0x80; n >>= 7) record_.push_back(static_cast<char>((n & 0x7F) | 0x80));
    record_.push_back(static_cast<char>(n));
    record_.append(field);
  }
}

std::uint64_t FieldStore::place() {
  const std::size_t size = record_.size();
  // A record starts kBlock times its block's index past 0, and within the
  // first kBlock bytes of it. The last block holds the record when it is
  // an ordinary one (a long record's ends past it) with room left.
  const bool fits = !blocks_.empty() && end_ / kBlock == blocks_.size() - 1 &&
                    end_ % kBlock + size <= kBlock;
  if (!fits) {
    end_ = static_cast<std::uint64_t>(blocks_.size()) * kBlock;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(size, kBlock)));
  }
  std::copy(record_.begin(), record_.end(), blocks_.back().get() + end_ % kBlock);
  const std::uint64_t at = end_;
  end_ += size;
  return at;
}

std::uint64_t FieldStore::add(std::initializer_list<std::string_view> fields) {
  encode(fields);
  return place();
}

std::uint64_t FieldStore::share(std::initializer_list<std::string_view> fields) {
  encode(fields);
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(record_));
  // The table grows with the records up to its most, each kept one moved
  // to its place in the larger table.
  if (shared_ >= kept_.size() && kept_.size() < kRemembered) {
    std::vector<Kept> larger(std::max<std::size_t>(kept_.size() * 2, 256));
    for (const Kept& k : kept_)
      if (k.size != 0) larger[k.hash & (larger.size() - 1)] = k;
    kept_.swap(larger);
  }
  Kept& slot = kept_[hash & (kept_.size() - 1)];
  if (slot.size == record_.size() && slot.hash == hash &&
      std::string_view(blocks_[slot.at / kBlock].get() + slot.at % kBlock, slot.size) == record_)
    return slot.at;
  const std::uint64_t at = place();
  ++shared_;
  // A record too long for the table's size is not remembered.
  if (record_.size() <= 0xFFFFFFFFu) slot = {at, static_cast<std::uint32_t>(record_.size()), hash};
  return at;
}

}  // namespace threads
