/*
 * Opens a JAM message base, walks its messages and text heads in file order, and rewrites reply
 * links and the modification counter in place. Base::open comes first: it sets the handles, sizes
 * and fixed header that the other methods work from, and the destructor closes whatever was
 * opened. Reads go through a sliding window over the file, so the spans handed to a visitor hold
 * only during that call. Damage to one message is collected and the walk goes on; the report
 * functions at the end turn failures and damage into diagnostics.
 */
#include "jam_base.h"

#include <algorithm>
#include <charconv>

#include "msgarea.h"

namespace jam {

namespace {

using msgarea::Host;

// Changes ASCII letters alone, whatever the locale, so other bytes of a file name compare as they
// are.
char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The entry of `entries` that is `name` + "." + `extension`: exactly so,
// else with the extension in another ASCII case.
const msgarea::DirEntry* findFile(const std::vector<msgarea::DirEntry>& entries,
                                  const std::string& name, const std::string& extension) {
  const std::string exact = name + "." + extension;
  const msgarea::DirEntry* other = nullptr;
  for (const msgarea::DirEntry& entry : entries) {
    // An exact match wins even when a variant came earlier in the list: with "area.JHR" before
    // "area.jhr", the second is returned.
    if (entry.name == exact) return &entry;
    // The first variant found is kept. Equal sizes keep the loop below within both strings, and
    // the name and its dot must match in their own case.
    if (other != nullptr || entry.name.size() != exact.size() ||
        entry.name.compare(0, name.size() + 1, exact, 0, name.size() + 1) != 0)
      continue;
    bool same = true;
    // Only the entry's side is lowered, so `extension` must be given in lower case.
    for (std::size_t i = name.size() + 1; i < exact.size(); ++i)
      same = same && lowered(entry.name[i]) == exact[i];
    if (same) other = &entry;
  }
  return other;
}

// A run of a file's bytes kept in memory, moved on as reads need: headers
// and texts are mostly met in file order, so each byte is read once.
class Window {
 public:
  Window(Host& host, int handle, long long size) : host_(host), handle_(handle), size_(size) {}

  // The `need` bytes at `offset` (fewer where the file ends first); false,
  // with the host's cause, when a read fails.
  bool get(std::size_t offset, std::size_t need, std::span<const std::uint8_t>& out, int& cause) {
    const auto size = static_cast<std::size_t>(size_);
    // An offset at or past the end gives a need of 0, hence an empty span and no failure.
    need = offset >= size ? 0 : std::min(need, size - offset);
    if (offset < start_ || offset + need > start_ + length_) {
      // Reads at least a chunk ahead, but not past the file's end: in a file of 100,000 bytes, a
      // need of 76 at offset 90,000 reads 10,000. A need larger than a chunk is read whole.
      const std::size_t want = std::min(std::max(need, kChunk), size - std::min(offset, size));
      if (buffer_.size() < want) buffer_.resize(want);
      const long got = msgarea::readFullyAt(host_, handle_, offset, buffer_.data(), want);
      if (got < 0) {
        cause = host_.lastError();
        // The failed read may have overwritten part of the buffer, so the window is emptied and
        // the next get reads afresh.
        start_ = length_ = 0;
        return false;
      }
      start_ = offset;
      length_ = static_cast<std::size_t>(got);
    }
    // A read that came up short leaves fewer bytes than needed; the span then ends where the data
    // does. It points into the buffer, which the next get may refill or move.
    const std::size_t there = std::min(need, start_ + length_ - offset);
    out = std::span<const std::uint8_t>(buffer_.data() + (offset - start_), there);
    return true;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  Host& host_;
  int handle_;
  long long size_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, length_ = 0;
};

// Writes one line, "file: what", in pieces, so that no joined string has to be built.
void diagnose(Host& host, const std::string& file, std::string_view what) {
  host.writeDiagnostic(file);
  host.writeDiagnostic(": ");
  host.writeDiagnostic(what);
  host.writeDiagnostic("\n");
}

}  // namespace

// Splits the path after its last slash of either kind: a path "mail/general.jhr" gives directory
// "mail/" and name "general". Without a slash the directory is "./", so a file name can always be
// appended to it directly.
std::optional<BasePath> basePathOf(msgarea::Host& host, std::string_view argument) {
  std::string path = host.directoryOf(argument);
  const std::size_t slash = path.find_last_of("/\\");
  BasePath base;
  if (slash == std::string::npos) {
    base.directory = "./";
    base.name = path;
  } else {
    base.directory = path.substr(0, slash + 1);
    base.name = path.substr(slash + 1);
  }
  // The extension goes in any case. A name that is nothing but ".jhr" is left whole, as removing
  // it would leave no name.
  if (base.name.size() > 4 && msgarea::equalsIgnoringCase(
                                  std::string_view(base.name).substr(base.name.size() - 4), ".jhr"))
    base.name.resize(base.name.size() - 4);
  // A path ending in a slash names a directory but no base.
  if (base.name.empty()) return std::nullopt;
  return base;
}

// A base that failed halfway through open ends here too, so handles still negative are passed
// over.
Base::~Base() {
  for (const int handle : {jhr_, jdt_, jdx_})
    if (handle >= 0) host_.closeFile(handle);
  if (directory_ >= 0) host_.closeDirectory(directory_);
}

// failedFile_ is moved along with the steps, so that on failure it names the file to report. A
// missing .jhr means there is no base (notFound); a .jhr without its .jdt or .jdx is a broken one
// (badFiles).
OpenBase Base::open(const std::string& directory, const std::string& name, bool forWriting) {
  failedFile_ = directory + name + ".jhr";
  headerFile_ = failedFile_;
  directory_ = host_.openDirectory(directory);
  if (directory_ < 0) {
    cause_ = host_.lastError();
    return OpenBase::notFound;
  }
  std::vector<msgarea::DirEntry> entries;
  if (!host_.listDirectory(directory_, entries)) {
    cause_ = host_.lastError();
    return OpenBase::notFound;
  }
  const msgarea::DirEntry* jhr = findFile(entries, name, "jhr");
  if (jhr == nullptr) {
    cause_ = 2;  // as ENOENT
    return OpenBase::notFound;
  }
  headerFile_ = failedFile_ = directory + jhr->name;
  const msgarea::DirEntry* jdt = findFile(entries, name, "jdt");
  const msgarea::DirEntry* jdx = findFile(entries, name, "jdx");
  if (jdt == nullptr || jdx == nullptr) {
    cause_ = 2;
    failedFile_ = directory + name + (jdt == nullptr ? ".jdt" : ".jdx");
    return OpenBase::badFiles;
  }
  const auto openOne = [&](const msgarea::DirEntry& entry, msgarea::OpenMode mode, int& handle,
                           long long& size) {
    const msgarea::OpenResult opened = host_.openFile(directory_, entry.name, mode);
    if (!opened.ok()) {
      cause_ = opened.cause;
      failedFile_ = directory + entry.name;
      return false;
    }
    // Stored before the size is judged, so that the destructor closes the file even when this
    // returns false.
    handle = opened.handle;
    size = opened.size;
    return size >= 0;
  };
  // Only the .jhr is opened for writing, since the links and the counter both lie there. The first
  // failure stops the chain and keeps its own cause.
  if (!openOne(*jhr, forWriting ? msgarea::OpenMode::readWrite : msgarea::OpenMode::read, jhr_,
               jhrSize_) ||
      !openOne(*jdt, msgarea::OpenMode::read, jdt_, jdtSize_) ||
      !openOne(*jdx, msgarea::OpenMode::read, jdx_, jdxSize_))
    return OpenBase::badFiles;

  if (forWriting) {
    // Byte 0 of the .jhr, as the tossers lock it for each message they
    // write; held to the end of the run.
    for (unsigned waited = 0;; waited += kLockRetryMilliseconds) {
      // Tried before any waiting and once more after the last pause; `waited` counts the pauses
      // alone, not the time the calls take.
      const msgarea::LockResult lock = host_.lockRange(jhr_, 0, 1);
      if (lock == msgarea::LockResult::taken) break;
      if (lock == msgarea::LockResult::failed) {
        cause_ = host_.lastError();
        return OpenBase::noLock;
      }
      if (waited >= kLockWaitMilliseconds) {
        cause_ = host_.lastError();
        return OpenBase::busy;
      }
      host_.pause(kLockRetryMilliseconds);
    }
  }
  failedFile_ = headerFile_;
  std::uint8_t fixed[kFixedHeaderSize];
  // When writing, this comes after the lock, so that the counter later increased is not one
  // another locking program is about to change. A file shorter than the fixed header is passed on
  // as a shorter span for readFixedHeader to judge.
  const long got = msgarea::readFullyAt(host_, jhr_, 0, fixed, sizeof fixed);
  if (got < 0) {
    cause_ = host_.lastError();
    return OpenBase::badFiles;
  }
  const auto header =
      readFixedHeader(std::span<const std::uint8_t>(fixed, static_cast<std::size_t>(got)));
  if (!header) return OpenBase::badHeader;
  fixed_ = *header;
  return OpenBase::ok;
}

// False means the index could not be read and nothing was visited. Trouble with a single message
// goes to `damaged` instead, in file order rather than by number.
bool Base::readMessages(
    const std::function<void(const Message&, std::span<const std::uint8_t>)>& visit,
    std::vector<Damaged>& damaged) {
  // The division drops an incomplete record at the end of the index.
  const std::size_t records = static_cast<std::size_t>(jdxSize_) / kIndexRecordSize;
  std::vector<std::uint8_t> index(records * kIndexRecordSize);
  if (msgarea::readFullyAt(host_, jdx_, 0, index.data(), index.size()) !=
      static_cast<long>(index.size())) {
    cause_ = host_.lastError();
    return false;
  }
  // The headers in the order they lie in the .jhr.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // offset, number
  const auto jhrSize = static_cast<unsigned long long>(jhrSize_);
  for (std::size_t i = 0; i < records; ++i) {
    const IndexRecord record = indexRecord(index, i);
    if (record.empty()) continue;
    // Numbers follow the position in the index, and empty records use theirs up: with a base
    // number of 1, the record at i = 4 is message 5 even if those before it are empty.
    const auto number = static_cast<std::uint32_t>(fixed_.baseMsgNum + i);
    // A header cannot start inside the fixed header or at the file's end. Past this test jhrSize -
    // offset is above 0.
    if (record.headerOffset < kFixedHeaderSize || record.headerOffset >= jhrSize)
      damaged.push_back({number, Damage::indexOutside});
    else
      order.emplace_back(record.headerOffset, number);
  }
  // Pairs sort by offset first. Two index records with the same offset are both kept and visited,
  // the lower number first.
  std::sort(order.begin(), order.end());

  Window headers(host_, jhr_, jhrSize_), texts(host_, jdt_, jdtSize_);
  const auto jdtSize = static_cast<unsigned long long>(jdtSize_);
  // One object serves the whole walk, so its strings can reuse their memory; a visitor must copy
  // what it wants to keep.
  Message message;
  for (const auto& [offset, number] : order) {
    int cause = 0;
    std::span<const std::uint8_t> bytes;
    if (!headers.get(offset, kMessageHeaderSize, bytes, cause)) {
      damaged.push_back({number, Damage::readFailed, cause});
      continue;
    }
    // The whole header, or for a stored length past the file what its low
    // byte could span.
    std::size_t need = kMessageHeaderSize;
    // Fewer bytes mean that the file ends inside this header; it then goes to readMessageHeader as
    // it is. With a full header, the subtraction for `room` cannot go below zero.
    if (bytes.size() == kMessageHeaderSize) {
      const std::uint32_t stored = load32(bytes.data() + at::kSubfieldLen);
      const auto room = static_cast<std::size_t>(jhrSize - offset - kMessageHeaderSize);
      // With 1,000 bytes of room, a stored length of 300 adds 300, while 0xFFFFFF90 adds 255.
      need += stored <= room ? stored : std::min<std::size_t>(0xFF, room);
      // Asks again from the header's start, because the fixed part and the subfields must lie in
      // one span; the earlier span may no longer be valid after this.
      if (!headers.get(offset, need, bytes, cause)) {
        damaged.push_back({number, Damage::readFailed, cause});
        continue;
      }
    }
    MessageHeader header;
    const HeaderRead read = readMessageHeader(bytes, header);
    if (read != HeaderRead::ok && read != HeaderRead::signExtended) {
      damaged.push_back({number, Damage::header});
      continue;
    }
    // Deleted messages are dropped without a report, before their text position is checked.
    if (header.deleted()) continue;
    // Added in 64 bits, since a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and
    // pass. An empty text passes whatever its offset.
    if (header.textLength > 0 &&
        static_cast<unsigned long long>(header.textOffset) + header.textLength > jdtSize) {
      damaged.push_back({number, Damage::textPastEnd});
      continue;
    }
    message.number = number;
    message.headerOffset = offset;
    message.replyTo = header.replyTo;
    message.reply1st = header.reply1st;
    message.replyNext = header.replyNext;
    message.textOffset = header.textOffset;
    message.textLength = header.textLength;
    message.sender.assign(header.sender);
    message.receiver.assign(header.receiver);
    message.subject.assign(header.subject);
    message.msgid.assign(header.msgid);
    message.replyId.assign(header.replyId);
    message.charsetKludge.assign(header.charsetKludge);
    message.hasMsgid = header.hasMsgid;
    message.hasReplyId = header.hasReplyId;
    message.signExtended = read == HeaderRead::signExtended;
    std::span<const std::uint8_t> head;
    // The visitor gets at most kTextHeadSize bytes of the text, and an empty span for a message
    // without text.
    const std::size_t headSize = std::min<std::size_t>(header.textLength, kTextHeadSize);
    if (headSize > 0 && !texts.get(header.textOffset, headSize, head, cause)) {
      damaged.push_back({number, Damage::readFailed, cause});
      continue;
    }
    visit(message, head);
  }
  return true;
}

// Every place ends up either in `visit` or in `failed`, under its index in `texts`. Calls come in
// the order of the offsets, not of the indexes. A place running past the file's end is no failure:
// its head is just shorter.
void Base::readTexts(
    std::span<const TextPlace> texts,
    const std::function<void(std::size_t, std::span<const std::uint8_t>)>& visit,
    std::vector<std::pair<std::size_t, int>>& failed) {
  std::vector<std::size_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indexes leaves the caller's places untouched and lets the window move forward through
  // the file.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return texts[a].offset < texts[b].offset;
  });
  Window window(host_, jdt_, jdtSize_);
  for (const std::size_t i : order) {
    std::span<const std::uint8_t> head;
    const std::size_t size = std::min<std::size_t>(texts[i].length, kTextHeadSize);
    int cause = 0;
    if (size > 0 && !window.get(texts[i].offset, size, head, cause))
      failed.emplace_back(i, cause);
    else
      visit(i, head);
  }
}

// Needs a base opened for writing. Words that keep their value are not written. The first failure
// ends the call, and words already written stay changed; `message` keeps the old values in either
// case.
bool Base::writeLinks(const Message& message, std::uint32_t replyTo, std::uint32_t reply1st,
                      std::uint32_t replyNext, int& cause) {
  const struct {
    std::size_t at;
    std::uint32_t was, want;
  } words[] = {{at::kReplyTo, message.replyTo, replyTo},
               {at::kReply1st, message.reply1st, reply1st},
               {at::kReplyNext, message.replyNext, replyNext}};
  for (const auto& word : words) {
    if (word.was == word.want) continue;
    std::uint8_t bytes[4];
    store32(bytes, word.want);
    const std::size_t at = message.headerOffset + word.at;
    const long put = host_.writeFile(jhr_, at, bytes, 4);
    if (put != 4) {
      cause = put < 0 ? host_.lastError() : msgarea::causes::kShortWrite;
      // After 1 to 3 bytes the field would mix old and new values, so the old word is written over
      // all four. When nothing was written there is nothing to put back.
      if (put > 0) {
        store32(bytes, word.was);
        host_.writeFile(jhr_, at, bytes, 4);
      }
      return false;
    }
  }
  return true;
}

// Each successful call adds one to the counter in the file, so a caller that wants one step per
// run calls it once.
bool Base::countModification(int& cause) {
  std::uint8_t bytes[4];
  store32(bytes, fixed_.modCounter + 1);  // wraps to 0 after 0xFFFFFFFF
  const long put = host_.writeFile(jhr_, at::kModCounter, bytes, 4);
  if (put != 4) {
    cause = put < 0 ? host_.lastError() : msgarea::causes::kShortWrite;
    if (put > 0) {
      store32(bytes, fixed_.modCounter);
      host_.writeFile(jhr_, at::kModCounter, bytes, 4);
    }
    return false;
  }
  // Raised only after the file has the new value, so that a failed call leaves the old number as
  // the base for another try.
  ++fixed_.modCounter;
  return true;
}

// Returns 2 when there is no base and 6 for the other failures. It is meant for failed opens
// alone: `ok` would fall into the last branch and be reported as a file error.
int reportOpenFailure(msgarea::Host& host, const Base& base, OpenBase open) {
  namespace common = msgarea::errors;
  if (open == OpenBase::notFound) {
    msgarea::reportError(host, common::kNoMessage);
    return 2;
  }
  // Room for errorText to build its text in; it must last until diagnose has written the result.
  char room[256];
  if (open == OpenBase::badHeader) {
    msgarea::reportError(host, errors::kBadBase);
    diagnose(host, base.failedFile(), "no JAM header");
  } else {
    msgarea::reportError(host, common::kFileOpen);
    diagnose(host, base.failedFile(),
             open == OpenBase::busy ? std::string_view("locked by another program")
                                    : host.errorText(base.cause(), room));
  }
  return 6;
}

// Reorders the caller's `damaged` by message number, undoing the file order of the walk.
// Sign-extended headers were still read, so they are given as one count instead of a line each.
void reportDamage(msgarea::Host& host, const Base& base, std::vector<Damaged>& damaged,
                  std::size_t signExtended) {
  std::sort(damaged.begin(), damaged.end(),
            [](const Damaged& a, const Damaged& b) { return a.number < b.number; });
  char room[256];
  for (const Damaged& d : damaged) {
    msgarea::reportError(
        host, d.damage == Damage::readFailed ? msgarea::errors::kTooSmall : errors::kDamaged);
    std::string what = "message ";
    // A 32-bit message number has at most 10 digits, so the conversion always fits.
    char digits[12];
    what.append(digits, std::to_chars(digits, digits + sizeof digits, d.number).ptr);
    what += ": ";
    switch (d.damage) {
      case Damage::indexOutside: what += "its index record points outside the header file"; break;
      case Damage::header: what += "its header is cut short or its subfields overrun it"; break;
      case Damage::textPastEnd: what += "its text runs past the end of the text file"; break;
      case Damage::readFailed: what += host.errorText(d.cause, room); break;
    }
    diagnose(host, base.headerFile(), what);
  }
  if (signExtended > 0) {
    msgarea::reportError(host, errors::kSignExtended);
    std::string what;
    // A 64-bit count can take 20 digits, hence the larger array.
    char digits[24];
    what.append(digits, std::to_chars(digits, digits + sizeof digits, signExtended).ptr);
    what += signExtended == 1 ? " header, read by the low byte" : " headers, read by the low byte";
    diagnose(host, base.headerFile(), what);
  }
}

}  // namespace jam
