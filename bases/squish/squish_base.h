// A Squish message base on the host: its files opened through one
// directory handle, the .sqd header locked for the run, every message's
// frame, header and control information and the start of its body read
// with each offset and length checked, and the link words written back,
// one write a header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_files.h"
#include "format_base.h"
#include "host.h"
#include "squish_format.h"

namespace squish {

using msgarea::kTextHeadSize;

// The lines a run on a Squish base prints beside those of *.MSG areas and
// JAM bases.
namespace errors {
using msgarea::kBadBase;
using msgarea::kDamaged;
inline constexpr std::string_view kInUpdate = "Message being updated";
inline constexpr std::string_view kIndexPastCount = "Index records past the message count";
}  // namespace errors


// One message of the base as a linker reads it.
struct Message {
  std::uint32_t number = 0;  // its index record + 1
  std::uint32_t frameOffset = 0;
  std::uint32_t umsgid = 0;  // the index record's
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, kReplies> replies{};
  std::uint32_t textOffset = 0, textLength = 0;  // its body, in the .sqd
  std::string sender, receiver, subject, msgid, replyId;
  std::string date;           // as Frame's
  std::string charsetKludge;  // as Frame's
  bool hasMsgid = false, hasReplyId = false;
};

// A message that could not be read: its number and why.
enum class Damage {
  indexOutside,  // the .sqi points past the end of the .sqd, or into its header
  sharedFrame,   // an earlier index record names the same frame
  notAFrame,     // no frame id there, or a frame that holds no message
  lengths,       // the frame's lengths run past each other or past the .sqd
  inUpdate,      // another program marked the frame as being updated
  readFailed,    // a read of the host failed
};
using Damaged = msgarea::DamagedMessage<Damage>;

class Base : public msgarea::BaseOnHost {
 public:
  using BaseOnHost::BaseOnHost;

  // Opens the base `name` (without extension) of `directory` (in the
  // host's form, ending in a separator): NAME.sqd for reading and writing
  // and NAME.sqi for reading, each extension in whatever case it has on
  // disk; then locks the 256 header bytes of the .sqd, waiting up to
  // kLockWaitMilliseconds while another program holds any of them, and
  // reads the header. badHeader: a header cut short, a frame header size
  // other than 28, or a .sqi of fewer records than the header counts
  // messages. With `forWriting` false nothing is locked.
  msgarea::OpenBase open(const std::string& directory, const std::string& name, bool forWriting);
  // What was wrong with the header, for badHeader.
  const std::string& headerFault() const { return headerFault_; }
  // How many messages the header counts.
  std::size_t capacity() const { return header_.numMsgs; }
  // The bytes of the .sqi past the records of those messages, and its path.
  std::size_t indexPastCount() const {
    return static_cast<std::size_t>(files_.size(kSqi)) - header_.numMsgs * kIndexRecordSize;
  }
  const std::string& indexFile() const { return files_.path(kSqi); }
  // The UMSGID of each message readMessages set apart as damaged, as its
  // index record gives it, with its number; by UMSGID.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& damagedUmsgids() const {
    return damagedUmsgids_;
  }

  // Calls `visit(message, bodyHead)` for every message of the index that is
  // not an empty record, in the order of their frames in the .sqd;
  // `bodyHead` holds up to kTextHeadSize bytes of its body. A message that
  // cannot be read whole goes to `damaged` instead. False when the index
  // itself cannot be read.
  bool readMessages(const std::function<void(const Message&, std::span<const std::uint8_t>)>& visit,
                    std::vector<Damaged>& damaged, bool heads = true);

  // The bodies read again, in the order they lie in the .sqd.
  void readTexts(std::span<const msgarea::TextPlace> bodies, const msgarea::TextVisit& visit,
                 std::vector<std::pair<std::size_t, int>>& failed) {
    msgarea::readTextHeads(host_, files_.handle(kSqd), files_.size(kSqd), bodies, kTextHeadSize,
                           visit, failed);
  }
  bool readText(const msgarea::TextPlace& place, std::size_t most, std::string& text) {
    return msgarea::readTextAt(host_, files_.handle(kSqd), place, most, text);
  }

  // Writes the link words of `message` that differ from those given, in one
  // write of the span from the first that changes to the last; false, with
  // the host's cause, when it fails. A write cut short is undone.
  bool writeLinks(const Message& message, std::uint32_t replyTo,
                  const std::array<std::uint32_t, kReplies>& replies, int& cause);

 private:
  static constexpr std::size_t kSqd = 0, kSqi = 1;
  std::string headerFault_;
  BaseHeader header_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> damagedUmsgids_;
};

// Prints a line for a .sqi that holds more than the records of the
// messages the header counts; then a line for each damaged message, in
// number order: "Damaged message", "Message being updated" (or "Message
// too small." for a read that failed), then on standard error the .sqd's
// path, the message number and what is wrong.
void reportDamage(msgarea::Host& host, const Base& base, std::vector<Damaged>& damaged);

}  // namespace squish
