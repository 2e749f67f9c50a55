// JAM message bases for tests and the benchmark, written from the format's
// description: the fixed header, message headers with their subfields, the
// texts and the index, with deleted messages, empty index records and any
// BaseMsgNum; and a reader of the link fields to check what a run wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory_host.h"

namespace testsupport {

struct JamMessage {
  std::string from = "Joe User";
  std::string to = "All";
  std::string subject = "Test";
  std::optional<std::string> msgid, replyId;  // the subfields, when set
  std::string text = "Hello\r";
  std::uint32_t replyTo = 0, reply1st = 0, replyNext = 0;
  bool deleted = false;
  // Further subfields (id, data) after the others, as tossers add them.
  std::vector<std::pair<std::uint16_t, std::string>> extra = {{7, "tester 1.0"}};
  std::uint32_t timesRead = 3, dateWritten = 0x5F000000u;
};

struct JamBase {
  std::uint32_t baseMsgNum = 1;
  std::uint32_t modCounter = 7;
  // Index record by index record; none: a record of all ones (no message).
  std::vector<std::optional<JamMessage>> messages;
};

struct JamFiles {
  std::vector<std::uint8_t> jhr, jdt, jdx;
};

JamFiles makeJam(const JamBase& base);

// Writes `NAME.jhr`, `.jdt`, `.jdx` (extensions as given, "jhr" or "JHR")
// beside each other; the path without extension is `name`.
void writeJam(const std::filesystem::path& name, const JamFiles& files,
              const std::string& jhr = "jhr", const std::string& jdt = "jdt",
              const std::string& jdx = "jdx");

// Puts the three files on the in-memory host as `name` + "." + each
// extension in `directory`, which is made.
void putJam(msgarea::MemoryHost& host, const std::string& directory, const std::string& name,
            const JamFiles& files, const std::string& jhr = "jhr",
            const std::string& jdt = "jdt", const std::string& jdx = "jdx");

struct JamLinks {
  std::uint32_t replyTo, reply1st, replyNext;
  bool operator==(const JamLinks&) const = default;
};
std::ostream& operator<<(std::ostream& out, const JamLinks& links);

// The link fields of each message by number, read through the index.
std::map<std::uint32_t, JamLinks> jamLinks(const JamFiles& files);
std::uint32_t jamModCounter(const JamFiles& files);

}  // namespace testsupport
