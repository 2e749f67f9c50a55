// The shown fields of every message of a view, kept as bytes one record
// after another rather than as strings of their own: a message then costs
// its bytes and a few more, not an allocation a field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace threads {

// A record is its fields one after another, each its length (7 bits a byte,
// low first, the top bit set on all but the last) then its bytes. Records
// go into blocks that are never moved, so that the store grows without a
// copy of what it holds; a record is never split, and one longer than a
// block gets a block of its own.
class FieldStore {
 public:
  static constexpr std::size_t kBlock = 1 << 20;

  // Keeps `fields` as one record; gives where it starts.
  std::uint64_t add(std::initializer_list<std::string_view> fields);
  // The same, but gives a record of the same fields kept before where one
  // is among those recently kept: in an area the same names and subject
  // stand over many messages.
  std::uint64_t share(std::initializer_list<std::string_view> fields);
  // Lets go of what share() finds records by; those kept stay.
  void forget() {
    kept_ = {};
    shared_ = 0;
  }

  // The first N fields of the record at `at`; they last as long as the store.
  template <std::size_t N>
  std::array<std::string_view, N> fields(std::uint64_t at) const {
    const char* p = blocks_[at / kBlock].get() + at % kBlock;
    std::array<std::string_view, N> out;
    for (std::string_view& field : out) {
      std::size_t length = 0;
      for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
      }
      field = {p, length};
      p += length;
    }
    return out;
  }

 private:
  // A record kept, found by the hash of its bytes; size 0 for none.
  struct Kept {
    std::uint64_t at = 0;
    std::uint32_t size = 0, hash = 0;
  };
  // At most this many records are remembered for share(): a table of
  // 1 MiB, whatever the area holds.
  static constexpr std::size_t kRemembered = 1 << 16;

  void encode(std::initializer_list<std::string_view> fields);
  std::uint64_t place();  // the record encoded, into the blocks

  std::vector<std::unique_ptr<char[]>> blocks_;  // by place / kBlock
  std::uint64_t end_ = 0;                        // where the next record goes
  std::string record_;                           // the one being added
  std::vector<Kept> kept_;                       // by hash, for share()
  std::size_t shared_ = 0;                       // records share() has placed
};

}  // namespace threads
