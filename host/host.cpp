/*
 * Words failure causes and turns a host's short reads into full ones. The read loops use only the
 * Host interface, so a short count from them means the file ended, not that a call stopped early.
 */
#include "host.h"

#include <charconv>

namespace msgarea {

std::string_view Host::errorText(int cause, std::span<char> room) {
  switch (cause) {
    case causes::kNone: return "no error";
    case causes::kNotRegular: return "not a regular file";
    case causes::kReadOnly: return "read-only";
    case causes::kBadName: return "not a name of one directory entry";
    case causes::kNoHandle: return "too many open files";
    case causes::kInjected: return "planted failure";
    case causes::kShortWrite: return "written only in part";
    default: break;
  }
  constexpr std::string_view kLead = "error ";
  // The lead takes 6 characters and a 32-bit int at most 11 (-2147483648), so with 18 to_chars
  // cannot run out and its error needs no check.
  if (room.size() < kLead.size() + 12) return "error";
  std::copy(kLead.begin(), kLead.end(), room.data());
  const auto end = std::to_chars(room.data() + kLead.size(), room.data() + room.size(), cause).ptr;
  return {room.data(), static_cast<std::size_t>(end - room.data())};
}

long readFully(Host& host, int handle, void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    const long got = host.readFile(handle, bytes + total, count - total);
    // Bytes already read stay in the buffer, but their count is lost.
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<long>(total);
}

long readFullyAt(Host& host, int handle, std::size_t offset, void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    // Both advance together: after 100 of 300 bytes, this asks for 200 at offset + 100.
    const long got = host.readFileAt(handle, offset + total, bytes + total, count - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<long>(total);
}

}  // namespace msgarea
