// A JAM message base on the host: its files opened through one directory
// handle, the header file locked for the run as the tossers lock it, every
// message header and the start of its text read with each offset and
// length checked, and the link fields written back, one write a header.
#pragma once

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
#include "jam_format.h"

namespace jam {

using msgarea::kLockRetryMilliseconds;
using msgarea::kLockWaitMilliseconds;

using msgarea::kTextHeadSize;

// The lines a run on a JAM base prints beside those of *.MSG areas.
namespace errors {
using msgarea::kBadBase;
using msgarea::kDamaged;
inline constexpr std::string_view kSignExtended = "Subfield lengths stored sign-extended";
inline constexpr std::string_view kIndexCut = "Index record cut short";
inline constexpr std::string_view kNumbersPast = "Message numbers past 4294967295";
inline constexpr std::string_view kTextSignExtended = "Text offsets or lengths stored sign-extended";
inline constexpr std::string_view kTextOutside = "Message text unreadable";
}  // namespace errors

using msgarea::BasePath;
using msgarea::OpenBase;

// One message of the base as a linker reads it.
struct Message {
  std::uint32_t number = 0;
  std::uint32_t headerOffset = 0;
  std::uint32_t replyTo = 0, reply1st = 0, replyNext = 0;
  std::uint32_t textOffset = 0, textLength = 0;  // in the .jdt
  std::string sender, receiver, subject, msgid, replyId;
  std::string date;           // as BaseMessage's
  std::string charsetKludge;  // as MessageHeader's
  bool hasMsgid = false, hasReplyId = false;
  bool signExtended = false;      // SubfieldLen stored sign-extended
  bool textSignExtended = false;  // Offset or TxtLen stored sign-extended
  // Its text runs past the end of the .jdt: the message is read with an
  // empty text (offset and length 0).
  bool textOutside = false;
};

// A message that could not be read: its number and why.
enum class Damage {
  indexOutside,  // the .jdx points past the end of the .jhr, or into its fixed header
  sharedHeader,  // an earlier index record names the same header
  header,        // the header is cut, unsigned, or its subfields overrun
  readFailed,    // a read of the host failed
};
using Damaged = msgarea::DamagedMessage<Damage>;

class Base : public msgarea::BaseOnHost {
 public:
  using BaseOnHost::BaseOnHost;

  // Opens the base `name` (without extension) of `directory` (in the
  // host's form, ending in a separator): NAME.jhr for reading and writing,
  // NAME.jdx and NAME.jdt for reading, each extension in whatever case it
  // has on disk; then locks byte 0 of the .jhr, waiting up to
  // kLockWaitMilliseconds while another program holds it, and reads the
  // fixed header. With `forWriting` false nothing is locked and the .jhr
  // opens for reading only.
  OpenBase open(const std::string& directory, const std::string& name, bool forWriting);
  // What was wrong with the header, for badHeader.
  std::string headerFault() const { return "no JAM header"; }

  const FixedHeader& fixedHeader() const { return fixed_; }
  // How many records the .jdx holds: at most that many messages.
  std::size_t capacity() const {
    return static_cast<std::size_t>(files_.size(kJdx)) / kIndexRecordSize;
  }
  // The bytes of the .jdx after its last whole record, and its path.
  std::size_t indexTail() const {
    return static_cast<std::size_t>(files_.size(kJdx)) % kIndexRecordSize;
  }
  const std::string& indexFile() const { return files_.path(kJdx); }
  // How many records of the .jdx readMessages passed over as numbered past
  // 0xFFFFFFFF (BaseMsgNum + their place).
  std::size_t numbersPast() const { return numbersPast_; }

  // Calls `visit(message, textHead)` for every message of the index that is
  // neither an empty record nor deleted, in the order of their headers in
  // the .jhr; `textHead` holds up to kTextHeadSize bytes of its text. A
  // message that cannot be read whole goes to `damaged` instead. False when
  // the index itself cannot be read.
  bool readMessages(const std::function<void(const Message&, std::span<const std::uint8_t>)>& visit,
                    std::vector<Damaged>& damaged, bool heads = true);

  // The texts read again, in the order they lie in the .jdt.
  void readTexts(std::span<const msgarea::TextPlace> texts, const msgarea::TextVisit& visit,
                 std::vector<std::pair<std::size_t, int>>& failed) {
    msgarea::readTextHeads(host_, files_.handle(kJdt), files_.size(kJdt), texts, kTextHeadSize,
                           visit, failed);
  }
  bool readText(const msgarea::TextPlace& place, std::size_t most, std::string& text) {
    return msgarea::readTextAt(host_, files_.handle(kJdt), place, most, text);
  }

  // Writes the link fields of `message` that differ from those given, in
  // one write of the span from the first that changes to the last; false,
  // with the host's cause, when it fails. A write cut short is undone, so
  // that each field ends old or new.
  bool writeLinks(const Message& message, std::uint32_t replyTo, std::uint32_t reply1st,
                  std::uint32_t replyNext, int& cause);
  // ModCounter + 1, once, after anything was written.
  bool countModification(int& cause);

 private:
  // One link word of a header, written when it changes; a write cut short
  // puts the old word back.
  bool writeWord(std::size_t offset, std::uint32_t was, std::uint32_t want, int& cause);
  static constexpr std::size_t kJhr = 0, kJdt = 1, kJdx = 2;
  FixedHeader fixed_;
  std::size_t numbersPast_ = 0;
};

// What the reading of a base's messages found wrong in those it read.
struct ReadNotes {
  std::size_t subfieldsSignExtended = 0;  // headers whose SubfieldLen was stored sign-extended
  std::size_t textSignExtended = 0;       // whose Offset or TxtLen was
  std::vector<std::uint32_t> textsOutside;  // messages whose text runs past the .jdt
};

// Prints a line for a .jdx whose last record is cut short, and one for its
// records numbered past 0xFFFFFFFF; a line for
// each damaged message, in number order: "Damaged message" (or "Message
// too small." for a read that failed), then on standard error the .jhr's
// path, the message number and what is wrong; the same for each message
// whose text is outside the .jdt; and one line for a base with headers
// whose subfield length was stored sign-extended, one for those whose text
// offset or length was.
void reportDamage(msgarea::Host& host, const Base& base, std::vector<Damaged>& damaged,
                  ReadNotes notes);

}  // namespace jam
