// The message area: the on-disk layout of a message file and the operations
// the programs share on an area directory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base_files.h"
#include "host.h"
#include "run_lines.h"
#include "ordered_work.h"

namespace msgarea {

// The 190-byte header at the start of every message file. Words are
// little-endian signed 16-bit values; only the two names and the two link
// words mean anything to these programs, every other byte is carried as read.
struct MessageHeader {
  char fromUserName[36];
  char toUserName[36];
  char subject[72];
  char dateTime[20];
  std::uint8_t timesRead[2];
  std::uint8_t destNode[2];
  std::uint8_t origNode[2];
  std::uint8_t cost[2];
  std::uint8_t origNet[2];
  std::uint8_t destNet[2];
  std::uint8_t fill[8];
  std::uint8_t replyTo[2];
  std::uint8_t attribute[2];
  std::uint8_t nextReply[2];
};

inline constexpr std::size_t kHeaderSize = 190;
inline constexpr std::size_t kFromUserNameOffset = 0;
inline constexpr std::size_t kToUserNameOffset = 36;
inline constexpr std::size_t kSubjectOffset = 72;
inline constexpr std::size_t kDateTimeOffset = 144;
inline constexpr std::size_t kReplyToOffset = 184;
inline constexpr std::size_t kNextReplyOffset = 188;

static_assert(sizeof(MessageHeader) == kHeaderSize);
static_assert(offsetof(MessageHeader, toUserName) == kToUserNameOffset);
static_assert(offsetof(MessageHeader, subject) == kSubjectOffset);
static_assert(offsetof(MessageHeader, dateTime) == kDateTimeOffset);
static_assert(offsetof(MessageHeader, replyTo) == kReplyToOffset);
static_assert(offsetof(MessageHeader, nextReply) == kNextReplyOffset);

inline std::int16_t loadWord(const std::uint8_t* at) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

inline void storeWord(std::uint8_t* at, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<std::uint8_t>(bits & 0xFF);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
}



// The area directory in its DOS form: the argument as given, always ending
// in a backslash.
struct AreaPath {
  std::string text;
};

AreaPath normalizeAreaPath(std::string_view argument);


// One area directory on one host, resolved once, on first use, for the whole
// run: the listing and every open go through one directory handle. Opens
// files of the area by name, taking the exact entry when there is one and
// otherwise the first entry, in directory order, whose name differs only in
// ASCII case.
class Area {
 public:
  Area(Host& host, AreaPath path);
  ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  Host& host() const { return host_; }
  const AreaPath& path() const { return path_; }
  // The directory in the host's form, ending in its separator: a file's
  // path is this and its name.
  const std::string& directory() const { return directory_; }

  // Whether the directory opened: an area path that names no directory may
  // name a message base.
  bool exists() { return handle() >= 0; }
  // Appends the entries of the directory; false when it cannot be read.
  bool list(std::vector<DirEntry>& entries);
  // May be called from several threads at once.
  OpenResult open(const std::string& name, OpenMode mode);
  // The entry that opening `name` reaches, if any.
  std::optional<std::string> resolve(const std::string& name);

 private:
  int handle();
  // Lists the directory once, on the first look-up that needs it: most
  // runs never do, as every name they open is found as it stands.
  void index();
  const std::string* caselessMatch(const std::string& name);

  Host& host_;
  AreaPath path_;
  std::string directory_;
  // Plain locks rather than call_once: an allocation that throws inside
  // call_once leaves it taken on some C++ runtimes, and the next call waits
  // for ever.
  std::mutex openLock_;
  bool opened_ = false;
  int handle_ = -1;
  int openCause_ = 0;  // why the directory did not open
  std::mutex indexLock_;
  bool indexed_ = false;
  std::unordered_set<std::string> exactNames_;
  std::unordered_map<std::string, std::string> firstByFolded_;
};

// Calls `visitor` with the name of each message file of the area (a regular,
// non-hidden file whose name ends in ".msg" in any case), in directory order,
// leaving out "1.msg" in any case. The visitor returns false to stop. False
// when the directory cannot be read or holds no message file at all.
using MessageVisitor = std::function<bool(const std::string& name)>;
bool forEachMessageFile(Area& area, const MessageVisitor& visitor);

// "123.msg", "-7.msg".
std::string messageFileName(std::int16_t number);

// The message number a file name stands for: the decimal number at the
// start of its stem, reduced to a signed 16-bit value; 0 without digits.
std::int16_t parseMessageNumber(std::string_view fileName);

// Whether opening messageFileName(number) reaches the entry `found`: only
// such a file is taken as that message, so that every number names exactly
// one file ("0012.msg", "notes.msg", "12.MSG" beside "12.msg" do not).
bool namesItself(Area& area, const std::string& found, std::int16_t number);

// How many bytes a read of up to `count` from the start of the file that
// `opened` opened should ask for: no more than the file held at the open,
// so that a whole small file takes one read.
inline std::size_t readLimit(const OpenResult& opened, std::size_t count) {
  if (opened.size < 0) return count;
  return static_cast<std::size_t>(std::min<long long>(opened.size, static_cast<long long>(count)));
}

// A failure on one file of the area: its error line, and why, so that the
// sysop can find the file among thousands.
struct FileFailure {
  std::string_view line;  // empty: no failure
  int cause = 0;          // the host's cause; 0 when the file was too short
  std::size_t bytes = 0;  // what a short file held
  std::size_t needed = 0; // and the least it must hold
  explicit operator bool() const { return !line.empty(); }
};
// The failure of an open, or of a read that gave `got` of the `needed`
// bytes (the cause of a failed read taken from the host right away).
FileFailure openFailure(const OpenResult& opened);
FileFailure readFailure(Host& host, long got, std::size_t needed);

// Writes the error line of `failure` to standard output, then the file's
// path and the cause as one line to standard error ("PATH: CAUSE").
// Allocates nothing.
void reportFailure(Area& area, std::string_view name, const FileFailure& failure);

// Brings the link words of one message header to the wanted values, writing
// the header only when they differ. Reports its own failures.
void rewriteLinks(Area& area, std::span<std::uint8_t> workBuffer,
                  const std::string& fileName, std::int16_t replyTo,
                  std::int16_t nextReply);
// The same, reporting nothing: the failure it would report, if any.
// `header` holds at least 190 bytes. May run on several threads.
FileFailure writeLinks(Area& area, std::uint8_t* header, const std::string& fileName,
                       std::int16_t replyTo, std::int16_t nextReply);

// Brings the link words of many messages to their wanted values, in the
// order of the list, on the host's I/O workers: `wanted(i, scratch, replyTo,
// nextReply)` gives item i's file name (null: nothing to write), in
// `scratch` when it must be made, and the words (any thread may ask; it must
// only read, and allocate nothing); `done(i)`
// follows each item, on the calling thread, after its error line if any.
// Writes and reports exactly as rewriteLinks on each item in turn would.
// Returns how many items could not be written (their lines were printed).
template <typename Wanted, typename Done>
std::size_t rewriteAll(Area& area, std::size_t count, Wanted wanted, Done done) {
  constexpr std::size_t kWindow = 256;
  struct Slot {
    std::uint8_t header[kHeaderSize];
    std::string scratch;  // a message's own name fits in the string itself
    const std::string* name;
    FileFailure failure;
  };
  // On the stack: a write-back allocates nothing, so nothing stops it halfway.
  Slot slots[kWindow];
  const unsigned workers = area.host().ioWorkers(count);
  std::size_t failed = 0;
  runOrdered(
      count, workers, kWindow,
      [&](std::size_t i, std::size_t slot) {
        Slot& at = slots[slot];
        std::int16_t replyTo = 0, nextReply = 0;
        at.failure = {};
        at.name = wanted(i, at.scratch, replyTo, nextReply);
        if (at.name != nullptr)
          at.failure = writeLinks(area, at.header, *at.name, replyTo, nextReply);
      },
      [&](std::size_t i, std::size_t slot) {
        if (slots[slot].failure) {
          reportFailure(area, *slots[slot].name, slots[slot].failure);
          ++failed;
        }
        done(i);
        return true;
      });
  return failed;
}



}  // namespace msgarea
