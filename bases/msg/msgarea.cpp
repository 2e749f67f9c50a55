/*
 * Finds the message files of an area directory, opens them by name and brings the two link words
 * in their headers to wanted values. An Area keeps one directory handle and one index of names,
 * each made on first use under its own lock and unchanged afterwards, so later look-ups need no
 * lock. Opens try the name as given and turn to the index only when the host finds no such file.
 * Failures travel as FileFailure values until reportFailure prints them, which lets writeLinks run
 * on worker threads while the calling thread reports.
 */
#include "msgarea.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace msgarea {

namespace {

// Folds ASCII letters only, whatever the locale; bytes above 127 pass unchanged.
char foldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) c = foldCase(c);
  return result;
}

bool isMessageFile(const DirEntry& entry) {
  const std::string_view name = entry.name;
  // A bare ".msg" is refused, and the size test keeps `size() - 4` from wrapping on shorter names.
  return entry.type == EntryType::regular && !entry.hidden && name.size() > 4 &&
         equalsIgnoringCase(name.substr(name.size() - 4), ".msg");
}

// Brings one link word at `offset` to `value`, writing it only when it
// differs; `stored` holds the word as read. A write cut short is undone, so
// that the word is never left half old, half new.
// `cause` gets why a write failed.
bool writeWord(Host& host, int handle, std::uint8_t* stored,
               std::size_t offset, std::int16_t value, int& cause) {
  if (loadWord(stored) == value) return true;
  // Copied before storeWord overwrites `stored`, since the undo needs the old bytes. The caller's
  // buffer keeps the new word even when the write fails.
  const std::uint8_t old[2] = {stored[0], stored[1]};
  storeWord(stored, value);
  return writeOrRestore(host, handle, offset, old, std::span<const std::uint8_t>(stored, 2), cause);
}

}  // namespace

AreaPath normalizeAreaPath(std::string_view argument) {
  AreaPath path{std::string(argument)};
  // The empty test comes first because back() needs a character; an empty argument becomes a lone
  // backslash.
  if (path.text.empty() || path.text.back() != '\\') path.text.push_back('\\');
  return path;
}

Area::Area(Host& host, AreaPath path)
    : host_(host), path_(std::move(path)), directory_(host.directoryOf(path_.text)) {}

Area::~Area() {
  if (handle_ >= 0) host_.closeDirectory(handle_);
}

int Area::handle() {
  const std::lock_guard lock(openLock_);
  if (!opened_) {
    handle_ = host_.openDirectory(directory_);
    if (handle_ < 0) openCause_ = host_.lastError();
    // Set after a failed open too, so the directory is tried once and every later call gets the
    // same -1 and cause.
    opened_ = true;
  }
  return handle_;
}

bool Area::list(std::vector<DirEntry>& entries) {
  const int at = handle();
  return at >= 0 && host_.listDirectory(at, entries);
}

void Area::index() {
  // Held while list() takes openLock_ through handle(). Nothing may take the two locks the other
  // way round, or threads could deadlock.
  const std::lock_guard lock(indexLock_);
  if (indexed_) return;
  std::vector<DirEntry> entries;
  if (list(entries)) {
    for (const DirEntry& entry : entries) {
      exactNames_.insert(entry.name);
      // emplace keeps the first entry of a folded name: with "A.MSG" listed before "a.msg", the
      // key "a.msg" stays with "A.MSG".
      firstByFolded_.emplace(folded(entry.name), entry.name);
    }
  }
  // Also set when the listing failed: the index then stays empty and resolve finds nothing.
  indexed_ = true;
}

const std::string* Area::caselessMatch(const std::string& name) {
  index();
  auto it = firstByFolded_.find(folded(name));
  // The pointer stays valid as long as the area, as nothing is inserted after indexing.
  return it == firstByFolded_.end() ? nullptr : &it->second;
}

std::optional<std::string> Area::resolve(const std::string& name) {
  index();
  if (exactNames_.count(name) != 0) return name;
  const std::string* match = caselessMatch(name);
  if (match == nullptr) return std::nullopt;
  return *match;
}

OpenResult Area::open(const std::string& name, OpenMode mode) {
  const int at = handle();
  if (at < 0) return {-1, OpenError::failed, openCause_};
  OpenResult result = host_.openFile(at, name, mode);
  if (result.error != OpenError::notFound) return result;
  const std::string* match = caselessMatch(name);
  // A match equal to `name` was there at the listing but is gone now; the same open again would
  // gain nothing.
  if (match == nullptr || *match == name) return result;
  return host_.openFile(at, *match, mode);
}

bool forEachMessageFile(Area& area, const MessageVisitor& visitor) {
  std::vector<DirEntry> entries;
  if (!area.list(entries)) return false;
  bool found = false;
  for (const DirEntry& entry : entries) {
    if (!isMessageFile(entry)) continue;
    // Counted before "1.msg" is left out, so an area holding only that file gives true without a
    // visit.
    found = true;
    if (equalsIgnoringCase(entry.name, "1.msg")) continue;
    if (!visitor(entry.name)) return true;
  }
  return found;
}

std::string messageFileName(std::int16_t number) {
  return std::to_string(number) + ".msg";
}

std::int16_t parseMessageNumber(std::string_view fileName) {
  const std::string_view stem = fileName.substr(0, fileName.find('.'));
  std::size_t i = 0;
  while (i < stem.size() && (stem[i] == ' ' || stem[i] == '\t')) ++i;
  bool negative = false;
  if (i < stem.size() && (stem[i] == '+' || stem[i] == '-')) {
    negative = stem[i] == '-';
    ++i;
  }
  std::uint16_t value = 0;  // wraps, keeping the low 16 bits
  // Reduced at each digit: "65537.msg" reaches 6553, then 65537, which wraps to 1.
  for (; i < stem.size() && stem[i] >= '0' && stem[i] <= '9'; ++i)
    value = static_cast<std::uint16_t>(value * 10u +
                                       static_cast<unsigned>(stem[i] - '0'));
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

bool namesItself(Area& area, const std::string& found, std::int16_t number) {
  const std::string own = messageFileName(number);
  // Settles the common case without listing the directory. Otherwise "0012.msg" gives 12, and
  // "12.msg" never resolves to it, while a lone "12.MSG" does resolve to itself.
  if (own == found) return true;
  const auto resolved = area.resolve(own);
  return resolved && *resolved == found;
}

FileFailure openFailure(const OpenResult& opened) {
  return {errors::kFileOpen, opened.cause, 0, 0};
}

FileFailure readFailure(Host& host, long got, std::size_t needed) {
  if (got < 0) return {errors::kTooSmall, host.lastError(), 0, needed};
  return {errors::kTooSmall, 0, static_cast<std::size_t>(got), needed};
}

void reportFailure(Area& area, std::string_view name, const FileFailure& failure) {
  Host& host = area.host();
  reportError(host, failure.line);
  host.writeDiagnostic(area.directory());
  host.writeDiagnostic(name);
  host.writeDiagnostic(": ");
  // Room enough for the longest line: two 64-bit numbers of up to 20 digits around 19 characters
  // of text.
  char room[256];
  if (failure.cause != 0) {
    host.writeDiagnostic(host.errorText(failure.cause, room));
  } else {
    // "150 bytes, fewer than 210"
    char* end = std::to_chars(room, room + 24, failure.bytes).ptr;
    constexpr std::string_view kMiddle = " bytes, fewer than ";
    end = std::copy(kMiddle.begin(), kMiddle.end(), end);
    end = std::to_chars(end, room + sizeof room, failure.needed).ptr;
    host.writeDiagnostic(std::string_view(room, static_cast<std::size_t>(end - room)));
  }
  host.writeDiagnostic("\n");
}

FileFailure writeLinks(Area& area, std::uint8_t* header, const std::string& fileName,
                       std::int16_t replyTo, std::int16_t nextReply) {
  Host& host = area.host();
  const OpenResult opened = area.open(fileName, OpenMode::readWrite);
  if (!opened.ok()) return openFailure(opened);
  const int handle = opened.handle;
  FileFailure failure;
  const long got = readFully(host, handle, header, kHeaderSize);
  if (got != static_cast<long>(kHeaderSize)) {
    // Built before closeFile, while lastError() still tells of the read.
    failure = readFailure(host, got, kHeaderSize);
  } else if (loadWord(header + kReplyToOffset) != replyTo ||
             loadWord(header + kNextReplyOffset) != nextReply) {
    // Only the link words that differ are written: a reader may have
    // changed other header bytes since the read, and writing them back
    // would undo that.
    int cause = 0;
    // A word already right counts as written. When the first write fails the second is not tried,
    // so `cause` belongs to the write that failed.
    if (!writeWord(host, handle, header + kReplyToOffset, kReplyToOffset, replyTo, cause) ||
        !writeWord(host, handle, header + kNextReplyOffset, kNextReplyOffset, nextReply, cause))
      failure = {errors::kDiskWrite, cause, 0, 0};
  }
  host.closeFile(handle);
  return failure;
}

void rewriteLinks(Area& area, std::span<std::uint8_t> workBuffer,
                  const std::string& fileName, std::int16_t replyTo,
                  std::int16_t nextReply) {
  // `workBuffer` must hold at least kHeaderSize bytes, as only its start is passed on.
  const FileFailure failure = writeLinks(area, workBuffer.data(), fileName, replyTo, nextReply);
  if (failure) reportFailure(area, fileName, failure);
}

}  // namespace msgarea
