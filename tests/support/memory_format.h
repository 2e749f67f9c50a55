// A message-base format of the tests alone, kept in this process: a base is
// an empty file NAME.mbx on the host, which names it and carries its lock;
// its messages live in `memoryBases()` under the base's directory and name.
// Each message keeps one link word, the number of its parent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "message_base.h"

namespace testsupport {

struct MemoryMessage {
  std::uint32_t number = 0;
  std::string from, to, subject;
  std::string date = "01 Jan 26  00:00:00";
  std::optional<std::string> msgid, reply;
  std::string text;
  std::string charsetKludge;  // "CHRS: UTF-8 4", "" for none
  std::uint32_t parent = 0;   // the link word
  bool damaged = false;       // cannot be read: set apart, its link word left as it is
};

// The bases of the format, by directory and name ("/b/echo").
std::map<std::string, std::vector<MemoryMessage>>& memoryBases();

extern const msgarea::BaseFormat kMemoryFormat;

// The format in the list while one of these lives.
class MemoryFormatListed {
 public:
  MemoryFormatListed() { msgarea::addBaseFormat(kMemoryFormat); }
  ~MemoryFormatListed() {
    msgarea::removeBaseFormat(kMemoryFormat);
    memoryBases().clear();
  }
  MemoryFormatListed(const MemoryFormatListed&) = delete;
  MemoryFormatListed& operator=(const MemoryFormatListed&) = delete;
};

}  // namespace testsupport
