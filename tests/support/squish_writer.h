// Squish message bases for tests and the benchmark, written from the
// format's description: the .sqd header, frames with message headers,
// control information and bodies, free frames, frames in another order
// than the index, UMSGIDs that differ from the numbers; the .sqi with its
// hashes; and a reader of the link words to check what a run wrote.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory_host.h"

namespace testsupport {

struct SquishMessage {
  std::string from = "Joe User";
  std::string to = "All";
  std::string subject = "Test";
  std::string date = "01 Jan 24  12:00:00";
  std::optional<std::string> msgid, replyId;  // control lines, when set
  // Further control lines after those, without their 0x01.
  std::vector<std::string> control = {"PID: tester 1.0"};
  std::string body = "Hello\r";
  std::uint32_t umsgid = 0;  // 0: its number plus the base's umsgidSkew
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, 9> replies{};
  std::uint16_t frameType = 0;  // 0 normal, 3 update
  std::uint32_t slack = 0;      // frame bytes beyond the message
};

struct SquishBase {
  std::vector<SquishMessage> messages;  // message 1, 2, ...
  std::uint32_t umsgidSkew = 0;
  // The order of the frames in the .sqd by message index (empty: in number
  // order), and a free frame after every `freeEvery`-th (0: none).
  std::vector<std::size_t> frameOrder;
  std::size_t freeEvery = 0;
};

struct SquishFiles {
  std::vector<std::uint8_t> sqd, sqi;
};

SquishFiles makeSquish(const SquishBase& base);

// Writes `NAME.sqd` and `.sqi` (extensions as given) beside each other.
void writeSquish(const std::filesystem::path& name, const SquishFiles& files,
                 const std::string& sqd = "sqd", const std::string& sqi = "sqi");

// Puts the two files on the in-memory host in `directory`, which is made.
void putSquish(msgarea::MemoryHost& host, const std::string& directory, const std::string& name,
               const SquishFiles& files, const std::string& sqd = "sqd",
               const std::string& sqi = "sqi");

struct SquishLinks {
  std::uint32_t replyTo;
  std::array<std::uint32_t, 9> replies;
  bool operator==(const SquishLinks&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SquishLinks& links);

// The link words of each message by number, read through the index.
std::map<std::uint32_t, SquishLinks> squishLinks(const SquishFiles& files);

}  // namespace testsupport
