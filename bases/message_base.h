// The one interface every message base format answers, and the one list of
// formats. A program opens whatever base an argument names through the
// list, reads its messages as plain values, and hands back the parents it
// found; each format turns parents into its own link words. A format is
// one folder under bases/ and one entry of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_files.h"
#include "host.h"

namespace msgarea {

// One message as any base reads it. The views last until the visit returns.
struct BaseMessage {
  std::uint32_t number = 0;
  std::string_view sender, receiver, subject;
  std::string_view date;           // as *.MSG headers write it: "25 Dec 26  12:00:00"
  std::string_view charsetKludge;  // the CHRS or CHARSET value, "" without one
  const std::string_view* msgid = nullptr;    // null without a MSGID kludge
  const std::string_view* replyId = nullptr;  // null without a REPLY kludge
  TextPlace text;                             // where the whole text lies
  std::span<const std::uint8_t> head;         // up to kTextHeadSize bytes of it
};

// Texts read again, in any order: `visit(i, head)` with up to
// kTextHeadSize bytes of text i; a text that cannot be read goes to
// `failed` with the host's cause.
using TextVisit = std::function<void(std::size_t, std::span<const std::uint8_t>)>;

class MessageBase {
 public:
  virtual ~MessageBase() = default;

  // Opens the base `path` names; for writing, under the base's lock, held
  // until the base is destroyed.
  virtual OpenBase open(const BasePath& path, bool forWriting) = 0;
  // Why the last open failed: the host's cause, the file, and for
  // badHeader what is wrong with its header.
  virtual int cause() const = 0;
  virtual const std::string& failedFile() const = 0;
  virtual std::string headerFault() const = 0;
  // The file the lines about an open base name.
  virtual const std::string& file() const = 0;
  // At most how many messages the base holds, to reserve room for them.
  virtual std::size_t capacity() const = 0;

  // Calls `visit` for every message that can be read whole, in the order
  // they lie in the base's files, and keeps each one's links; a message
  // that cannot be read is set apart as damaged. False when the index
  // itself cannot be read. With Heads::skip no text is read (the messages'
  // heads are empty): for a program that needs only the headers.
  enum class Heads { read, skip };
  virtual bool readMessages(const std::function<void(const BaseMessage&)>& visit, Heads heads) = 0;
  virtual void readTexts(std::span<const TextPlace> texts, const TextVisit& visit,
                         std::vector<std::pair<std::size_t, int>>& failed) = 0;
  // Up to `most` bytes of the text at `place` (a BaseMessage's), as stored,
  // into `text`; false when it cannot be read. One text at a time, in any
  // order: for a view that shows texts.
  virtual bool readText(const TextPlace& place, std::size_t most, std::string& text) = 0;
  // Message `number`, read, whose text could not be read again.
  virtual void textUnread(std::uint32_t number, int cause) = 0;
  // A line for each damaged message, in number order, and for anything
  // else the reading found wrong.
  virtual void reportDamage() = 0;
  // The numbers of the messages readMessages set apart as damaged,
  // ascending: a link to one names a message that is there but unread.
  virtual std::vector<std::uint32_t> damagedNumbers() const = 0;

  // Brings the links of the messages `numbers` (ascending, each one read)
  // to the parents `parents` gives them, one for one: 0 is none, and then
  // the message keeps what it answered when `keepUnlinked`. The format
  // turns parents into its own link words and writes those that change,
  // under the lock; a write that fails is reported and the rest go on.
  // False when some write failed.
  virtual bool storeParents(std::span<const std::uint32_t> numbers,
                            std::span<const std::uint32_t> parents, bool keepUnlinked) = 0;

  // The links as stored, for a view of the threads: for each message read,
  // in number order, the number of the message it answers (0 none; a
  // number not in the base when its link names nothing there), and the
  // lines where the base's own links disagree with that.
  virtual void storedLinks(std::vector<std::int64_t>& replyTo,
                           std::vector<std::string>& lines) = 0;
};

// One format of the list.
struct BaseFormat {
  std::string_view name;       // as the lines name it: "JAM"
  std::string_view extension;  // of the file that names a base: "jhr"
  std::unique_ptr<MessageBase> (*make)(Host& host);
  // The extensions of all its files, that naming a base first.
  std::span<const std::string_view> files;
};

// The formats, in the order a name is looked for.
std::span<const BaseFormat* const> baseFormats();
// The format of that name, in any case ("jam", "Squish"); null for none.
const BaseFormat* baseFormatNamed(std::string_view name);
// Adds a format to the end of the list, and takes it out again: for a
// format of the tests. Not while a run is going on.
void addBaseFormat(const BaseFormat& format);
void removeBaseFormat(const BaseFormat& format);

// The base an area argument names: the first format whose file is there,
// and whether another answers to it too.
struct NamedBase {
  const BaseFormat* format = nullptr;
  BasePath path;
  const BaseFormat* other = nullptr;
  explicit operator bool() const { return format != nullptr; }
};
NamedBase namedBase(Host& host, std::string_view argument);

// Runs `run` on the base `argument` names, when one format answers to it,
// and gives true with its exit code; when two do, says so (see
// reportTwoBases) instead. False when none does.
bool runOnBase(Host& host, std::string_view argument,
               const std::function<int(const NamedBase&)>& run, int& exitCode);

// What a run prints, and does nothing, when two formats answer to the
// argument: that line, then the base's path on standard error. Returns
// exit code 2.
inline constexpr std::string_view kTwoBases = "A JAM and a Squish base of that name";
int reportTwoBases(Host& host, const NamedBase& named);

// Opens the base `named` names, for writing or for reading only. When it
// does not open, says why (see reportOpenFailure) and gives null with the
// exit code.
std::unique_ptr<MessageBase> openBase(Host& host, const NamedBase& named, bool forWriting,
                                      int& exitCode);

}  // namespace msgarea
