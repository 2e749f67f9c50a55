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
  if (room.size() < kLead.size() + 12) return "error";
  std::copy(kLead.begin(), kLead.end(), room.data());
  const auto end = std::to_chars(room.data() + kLead.size(), room.data() + room.size(), cause).ptr;
  return {room.data(), static_cast<std::size_t>(end - room.data())};
}

}  // namespace msgarea
