#include "key_index.h"

#include <cstring>
#include <iterator>

namespace linker {

namespace {

struct Shape {
  std::size_t width, step;
};
// A key of length L is filed by the first shape with width + step - 1 <= L,
// so that each of its windows lies inside it.
constexpr Shape kShapes[] = {{16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
constexpr std::size_t kShapeCount = std::size(kShapes);

std::size_t shapeOf(std::size_t length) {
  std::size_t s = 0;
  while (s + 1 < kShapeCount && kShapes[s].width + kShapes[s].step - 1 > length) ++s;
  return s;
}

// The hash of `width` bytes. Up to eight bytes are one word times an odd
// constant, which tells any two such windows apart; sixteen mix two words.
// Inlined where the width is a constant, the loads become plain word loads.
inline std::uint64_t windowHash(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t low = 0;
  std::memcpy(&low, bytes, width < 8 ? width : 8);
  std::uint64_t h = low * 0x9E3779B97F4A7C15u;
  if (width > 8) {
    std::uint64_t high = 0;
    std::memcpy(&high, bytes + 8, width - 8);
    h ^= high * 0xC2B2AE3D27D4EB4Fu;
  }
  return h;
}

const std::uint8_t* bytesOf(std::string_view key) {
  return reinterpret_cast<const std::uint8_t*>(key.data());
}

// Whether the text starts with the key. The first and last eight bytes are
// compared as words first, which settles nearly every comparison that fails.
inline bool startsWith(const std::uint8_t* text, std::string_view key) {
  const std::size_t n = key.size();
  if (n < 8) return std::memcmp(text, key.data(), n) == 0;
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, text, 8);
  std::memcpy(&b, key.data(), 8);
  if (a != b) return false;
  std::memcpy(&a, text + n - 8, 8);
  std::memcpy(&b, key.data() + n - 8, 8);
  if (a != b) return false;
  return n <= 16 || std::memcmp(text + 8, key.data() + 8, n - 16) == 0;
}

}  // namespace

ByteCounts countBytes(const Texts& texts) {
  ByteCounts counts{};
  for (const std::span<const std::uint8_t> text : texts)
    for (const std::uint8_t byte : text) ++counts[byte];
  return counts;
}

std::size_t rarestByte(std::string_view key, const ByteCounts& counts) {
  std::size_t rare = 0;
  for (std::size_t i = 1; i < key.size(); ++i)
    if (counts[static_cast<std::uint8_t>(key[i])] < counts[static_cast<std::uint8_t>(key[rare])])
      rare = i;
  return rare;
}

bool occursIn(const std::uint8_t* text, std::size_t length, std::string_view key,
              std::size_t rare) {
  if (key.empty()) return true;
  if (key.size() > length) return false;
  const auto byte = static_cast<std::uint8_t>(key[rare]);
  // The key starts at most at length - size: its rare byte is at most there
  // plus `rare`.
  const std::uint8_t* at = text + rare;
  const std::uint8_t* const end = text + (length - key.size()) + rare + 1;
  while (at < end) {
    const auto* hit = static_cast<const std::uint8_t*>(
        std::memchr(at, byte, static_cast<std::size_t>(end - at)));
    if (hit == nullptr) return false;
    if (startsWith(hit - rare, key)) return true;
    at = hit + 1;
  }
  return false;
}

// The windows of the keys of one shape: a bitmap and an open hash table.
class KeyIndex::Table {
 public:
  explicit Table(std::size_t shape) : shapeIndex_(shape), shape_(kShapes[shape]) { resize(0); }

  bool hasActiveKeys() const { return live_ > 0; }

  // Whether the table's few active keys are best looked for one by one in a
  // text of this length: a search by one byte costs about as much as 64
  // probes.
  bool fewFor(std::size_t length) const { return live_ * 64 * shape_.step <= length; }

  const std::vector<int>& keys() const { return keys_; }

  void file(int key, std::string_view bytes) {
    keys_.push_back(key);
    ++live_;
    if (2 * (windows_ + shape_.step) > slots_.size()) {
      grow_ = true;
      return;  // filed with the others when the table is built again
    }
    addWindows(key, bytes);
  }

  void revive() {
    --dead_;
    ++live_;
  }
  void retire() {
    --live_;
    ++dead_;
  }

  // Builds the table again when it must grow or holds too many keys that
  // are no longer searched for.
  void tidy(const std::vector<std::string_view>& keys, const std::vector<bool>& active,
            std::vector<bool>& filed) {
    if (!grow_ && dead_ <= live_) return;
    std::vector<int> kept;
    for (const int key : keys_) {
      if (active[static_cast<std::size_t>(key)])
        kept.push_back(key);
      else
        filed[static_cast<std::size_t>(key)] = false;
    }
    keys_ = std::move(kept);
    dead_ = 0;
    grow_ = false;
    resize(keys_.size() * shape_.step);
    for (const int key : keys_) addWindows(key, keys[static_cast<std::size_t>(key)]);
  }

  // Probes the text with the shape of this table.
  template <std::size_t Shape = 0>
  std::size_t scan(const std::uint8_t* text, std::size_t length, Pass* passes) const {
    if constexpr (Shape < kShapeCount) {
      if (shapeIndex_ != Shape) return scan<Shape + 1>(text, length, passes);
      return probe<kShapes[Shape].width, kShapes[Shape].step>(text, length, passes);
    } else {
      return 0;
    }
  }

  // The positions probed whose window may be filed: the hash of the window
  // there passed the filter. Written to `passes`, which has room for one a
  // probe; returns how many.
  template <std::size_t Width, std::size_t Step>
  std::size_t probe(const std::uint8_t* text, std::size_t length, Pass* passes) const {
    if (length < Width) return 0;
    const std::uint64_t* const filter = filter_.data();
    const unsigned shift = filterShift_;
    std::size_t count = 0;
    for (std::size_t at = 0; at <= length - Width; at += Step) {
      const std::uint64_t h = windowHash(text + at, Width);
      const std::uint64_t bit = h >> shift;
      if ((filter[bit >> 6] >> (bit & 63) & 1) != 0) passes[count++] = {h, at};
    }
    return count;
  }

  // Calls `hit(key, start)` for each filed window with the hash of the
  // pass, with the start the key would have there.
  template <typename Hit>
  void match(const Pass& pass, Hit hit) const {
    const auto tag = static_cast<std::uint32_t>(pass.hash);
    for (std::size_t s = pass.hash >> slotShift_;; s = (s + 1) & slotMask_) {
      const Slot slot = slots_[s];
      if (slot.keyAndOffset == kFree) return;
      const std::size_t offset = slot.keyAndOffset & 0xFF;
      if (slot.tag == tag && offset <= pass.at)
        hit(static_cast<int>(slot.keyAndOffset >> 8), pass.at - offset);
    }
  }

 private:
  // One filed window: the low half of its hash, and the key it belongs to
  // (above) with the window's offset in the key (the low eight bits).
  struct Slot {
    std::uint32_t tag;
    std::uint32_t keyAndOffset;
  };
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};

  // Room for `windows` windows and as many again: at most one slot in two
  // taken, and 16 filter bits a slot.
  void resize(std::size_t windows) {
    unsigned bits = 6;
    while ((std::size_t{1} << bits) < 4 * windows) ++bits;
    slots_.assign(std::size_t{1} << bits, Slot{0, kFree});
    slotShift_ = 64 - bits;
    slotMask_ = slots_.size() - 1;
    filter_.assign((std::size_t{1} << (bits + 4)) / 64, 0);
    filterShift_ = 64 - (bits + 4);
    windows_ = 0;
  }

  // The windows at the key's first `step` offsets.
  void addWindows(int key, std::string_view bytes) {
    for (std::size_t offset = 0; offset < shape_.step; ++offset) {
      const std::uint64_t h = windowHash(bytesOf(bytes) + offset, shape_.width);
      const std::uint64_t bit = h >> filterShift_;
      filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      std::size_t s = h >> slotShift_;
      while (slots_[s].keyAndOffset != kFree) s = (s + 1) & slotMask_;
      slots_[s] = {static_cast<std::uint32_t>(h),
                   static_cast<std::uint32_t>(key) << 8 | static_cast<std::uint32_t>(offset)};
      ++windows_;
    }
  }

  std::size_t shapeIndex_;  // into kShapes
  Shape shape_;
  std::vector<int> keys_;  // filed, active or not
  std::size_t live_ = 0;   // filed and active
  std::size_t dead_ = 0;   // filed and inactive
  bool grow_ = false;      // keys_ holds keys whose windows are not filed
  std::vector<std::uint64_t> filter_;
  unsigned filterShift_ = 0;
  std::vector<Slot> slots_;
  unsigned slotShift_ = 0;
  std::size_t slotMask_ = 0;
  std::size_t windows_ = 0;  // filed
};

KeyIndex::KeyIndex(const std::vector<std::string_view>& keys, const ByteCounts& counts)
    : active_(keys.size(), false), filed_(keys.size(), false) {
  // The keys side by side, so that comparing them touches little memory.
  std::size_t total = 0;
  for (const std::string_view key : keys) total += key.size();
  bytes_.reserve(total);
  for (const std::string_view key : keys) bytes_.append(key);
  keys_.reserve(keys.size());
  tableOf_.reserve(keys.size());
  rare_.reserve(keys.size());
  for (std::size_t k = 0, at = 0; k < keys.size(); at += keys[k++].size()) {
    keys_.push_back(std::string_view(bytes_).substr(at, keys[k].size()));
    tableOf_.push_back(static_cast<std::uint8_t>(shapeOf(keys[k].size())));
    rare_.push_back(static_cast<std::uint8_t>(rarestByte(keys[k], counts)));
  }
  tables_.reserve(kShapeCount);
  for (std::size_t shape = 0; shape < kShapeCount; ++shape) tables_.emplace_back(shape);
}

KeyIndex::~KeyIndex() = default;

void KeyIndex::activate(int key) {
  const auto k = static_cast<std::size_t>(key);
  if (active_[k]) return;
  active_[k] = true;
  Table& table = tables_[tableOf_[k]];
  if (filed_[k]) {
    table.revive();
    return;
  }
  filed_[k] = true;
  table.file(key, keys_[k]);
  table.tidy(keys_, active_, filed_);
}

void KeyIndex::take(const std::uint8_t* text, std::size_t length,
                    std::vector<int>& found) {
  for (Table& table : tables_) {
    if (!table.hasActiveKeys()) continue;
    const auto settle = [&](std::size_t k) {
      active_[k] = false;
      table.retire();
      found.push_back(static_cast<int>(k));
    };
    if (table.fewFor(length)) {
      for (const int key : table.keys()) {
        const auto k = static_cast<std::size_t>(key);
        if (active_[k] && occursIn(text, length, keys_[k], rare_[k])) settle(k);
      }
    } else {
      if (passes_.size() <= length) passes_.resize(length + 1);
      const std::size_t count = table.scan(text, length, passes_.data());
      for (std::size_t p = 0; p < count; ++p)
        table.match(passes_[p], [&](int key, std::size_t start) {
          const auto k = static_cast<std::size_t>(key);
          const std::string_view bytes = keys_[k];
          if (active_[k] && bytes.size() <= length - start && startsWith(text + start, bytes))
            settle(k);
        });
    }
    table.tidy(keys_, active_, filed_);
  }
}

}  // namespace linker
