/*
 * Takes an area argument to open, locked base files, and reads and writes parts of them.
 * basePathOf splits the argument, BaseFiles::open finds all the files through a BaseFileFinder
 * before it keeps one open, and lockWithWait comes last, on the first file. BaseFiles holds the
 * directory and file handles until it is destroyed. Reads go through a FileWindow, which
 * readTextHeads steers, or straight to the host; a write cut short puts the old bytes back.
 * reportOpenFailure turns a failed open into lines and an exit code.
 */
#include "base_files.h"

#include <algorithm>

#include "little_endian.h"

namespace msgarea {

namespace {
// Maps ASCII capitals only, whatever the locale, so bytes above 127 in a name compare as they are.
char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowered(a[i]) != lowered(b[i])) return false;
  return true;
}

std::optional<BasePath> basePathOf(Host& host, std::string_view argument, std::string_view named) {
  std::string path = host.directoryOf(argument);
  // Either separator ends the directory part. With `named` "abc", "echo/general.ABC" gives
  // directory "echo/" and name "general"; "general" alone gives "./" and "general".
  const std::size_t slash = path.find_last_of("/\\");
  BasePath base;
  if (slash == std::string::npos) {
    base.directory = "./";
    base.name = path;
  } else {
    base.directory = path.substr(0, slash + 1);
    base.name = path.substr(slash + 1);
  }
  const std::size_t suffix = named.size() + 1;
  // Strictly longer, so a name that is nothing but the suffix, such as ".abc", is kept whole
  // rather than cut down to an empty one.
  if (base.name.size() > suffix) {
    const std::string_view end = std::string_view(base.name).substr(base.name.size() - suffix);
    if (end[0] == '.' && equalsIgnoringCase(end.substr(1), named))
      base.name.resize(base.name.size() - suffix);
  }
  if (base.name.empty()) return std::nullopt;
  return base;
}

std::optional<std::string> BaseFileFinder::find(const std::string& name,
                                                const std::string& extension) {
  // An entry of the very name is there when it opens; when it fails to
  // open (absent, not a regular file, or the host failing) the listing
  // decides, as the open that follows says why.
  const std::string exact = name + "." + extension;
  const OpenResult probe = host_.openFile(directory_, exact, OpenMode::read);
  if (probe.ok()) {
    host_.closeFile(probe.handle);
    return exact;
  }
  if (!entries_) {
    entries_.emplace();
    if (!host_.listDirectory(directory_, *entries_)) {
      listFailed_ = true;
      return std::nullopt;
    }
  }
  const DirEntry* entry = findBaseFile(*entries_, name, extension);
  if (entry == nullptr) return std::nullopt;
  return entry->name;
}

const DirEntry* findBaseFile(const std::vector<DirEntry>& entries, const std::string& name,
                             const std::string& extension) {
  const std::string exact = name + "." + extension;
  const DirEntry* other = nullptr;
  for (const DirEntry& entry : entries) {
    if (entry.name == exact) return &entry;
    // The first entry in another case is remembered while the search goes on, since the exact name
    // may still follow. The name and its dot must match byte for byte; only the extension may
    // differ in case.
    if (other != nullptr || entry.name.size() != exact.size() ||
        entry.name.compare(0, name.size() + 1, exact, 0, name.size() + 1) != 0)
      continue;
    bool same = true;
    // Only the entry's side is lowered, so an `extension` passed with capitals would match nothing
    // but the exact name.
    for (std::size_t i = name.size() + 1; i < exact.size(); ++i)
      same = same && lowered(entry.name[i]) == exact[i];
    if (same) other = &entry;
  }
  return other;
}

bool FileWindow::get(std::size_t offset, std::size_t need, std::size_t ahead,
                     std::span<const std::uint8_t>& out, int& cause) {
  const auto size = static_cast<std::size_t>(size_);
  // Cuts the request at the size given to the constructor: in a file of 100 bytes, 20 bytes at 90
  // become 10, and an offset at or past the end asks for none.
  need = offset >= size ? 0 : std::min(need, size - offset);
  if (offset < start_ || offset + need > start_ + length_) {
    // Reads at least what is needed and at most to the end: with `ahead` 65536 in a file of 70000,
    // a read at 65000 takes 5000 bytes. The read overwrites the buffer and may move it, so a span
    // handed out earlier does not outlive it.
    const std::size_t want = std::min(std::max(need, ahead), size - std::min(offset, size));
    if (buffer_.size() < want) buffer_.resize(want);
    const long got = readFullyAt(host_, handle_, offset, buffer_.data(), want);
    if (got < 0) {
      cause = host_.lastError();
      // The failed read may have overwritten part of the buffer, so the window is emptied and the
      // next call must read again.
      start_ = length_ = 0;
      return false;
    }
    start_ = offset;
    length_ = static_cast<std::size_t>(got);
  }
  // Smaller than `need` when the read came back short, as when the file has shrunk since its size
  // was taken.
  const std::size_t there = std::min(need, start_ + length_ - offset);
  out = std::span<const std::uint8_t>(buffer_.data() + (offset - start_), there);
  return true;
}

void readTextHeads(Host& host, int handle, long long size, std::span<const TextPlace> texts,
                   std::size_t most,
                   const std::function<void(std::size_t, std::span<const std::uint8_t>)>& visit,
                   std::vector<std::pair<std::size_t, int>>& failed) {
  // Sorts indices rather than the texts, so that `visit` and `failed` still get each text's place
  // in the caller's span.
  std::vector<std::size_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return texts[a].offset < texts[b].offset; });
  // A read takes the heads that follow close after, within a chunk, and
  // no more: the heads asked for may lie far apart, and the bytes between
  // them are not wanted.
  constexpr std::size_t kCloseGap = 2048;
  FileWindow window(host, handle, size);
  const auto endOf = [&](std::size_t i) {
    return std::size_t{texts[i].offset} + std::min<std::size_t>(texts[i].length, most);
  };
  std::size_t last = 0;  // into order: the last head of the run that begins at k
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    last = std::max(last, k);
    // Lengthens the run while the next head starts within the gap and ends within a chunk of head
    // i. With `most` 834 and texts of 1000 bytes at 0, 2000 and 10000, the second joins the first
    // (2000 is within 834 + 2048) and the third does not (10000 is past 2834 + 2048), so the first
    // read takes 2834 bytes.
    while (last + 1 < order.size() &&
           texts[order[last + 1]].offset <= endOf(order[last]) + kCloseGap &&
           endOf(order[last + 1]) - texts[i].offset <= FileWindow::kChunk)
      ++last;
    std::span<const std::uint8_t> head;
    const std::size_t length = std::min<std::size_t>(texts[i].length, most);
    // The last head by offset may be a short one that ends before head i does, so the larger end
    // is taken. The length counts only when the window has to read; heads already in it cost
    // nothing.
    const std::size_t ahead = std::max(endOf(order[last]), endOf(i)) - texts[i].offset;
    int cause = 0;
    // An empty text is visited with an empty head and makes no read. A failure is noted and the
    // loop goes on to the other texts.
    if (length > 0 && !window.get(texts[i].offset, length, ahead, head, cause))
      failed.emplace_back(i, cause);
    else
      visit(i, head);
  }
}

bool readTextAt(Host& host, int handle, const TextPlace& place, std::size_t most,
                std::string& text) {
  text.resize(std::min<std::size_t>(place.length, most));
  const long got =
      text.empty() ? 0 : readFullyAt(host, handle, place.offset, text.data(), text.size());
  if (got < 0) return false;
  text.resize(static_cast<std::size_t>(got));
  return true;
}

bool openBaseFile(Host& host, int directory, const std::string& path, const std::string& entry,
                  OpenMode mode, int& handle, long long& size, int& cause,
                  std::string& failedFile) {
  const OpenResult opened = host.openFile(directory, entry, mode);
  if (!opened.ok()) {
    cause = opened.cause;
    failedFile = path + entry;
    return false;
  }
  // The handle is handed over before the size is judged, so a false return can leave an open
  // handle for the caller to close; BaseFiles does so in its destructor.
  handle = opened.handle;
  size = opened.size;
  return size >= 0;
}

int reportOpenFailure(Host& host, OpenBase open, const std::string& failedFile, int cause,
                      std::string_view headerFault) {
  if (open == OpenBase::notFound) {
    reportError(host, errors::kNoMessage);
    return exits::kNoMessage;
  }
  char room[256];
  if (open == OpenBase::badHeader) {
    reportError(host, kBadBase);
    diagnose(host, failedFile, headerFault);
  } else {
    reportError(host, errors::kFileOpen);
    diagnose(host, failedFile,
             open == OpenBase::busy ? std::string_view("locked by another program")
                                    : host.errorText(cause, room));
  }
  return exits::kBaseNotOpened;
}

BaseFiles::~BaseFiles() {
  // An open that stopped halfway leaves -1 in the files it did not reach, and those are skipped.
  for (const File& file : files_)
    if (file.handle >= 0) host_.closeFile(file.handle);
  if (directory_ >= 0) host_.closeDirectory(directory_);
}

OpenBase BaseFiles::open(const std::string& directory, const std::string& name,
                         std::initializer_list<std::string_view> extensions, bool forWriting,
                         Range lock) {
  // Set from the names as given, so that a failure before anything is found still has a path to
  // report.
  failedFile = file_ = directory + name + "." + std::string(*extensions.begin());
  directory_ = host_.openDirectory(directory);
  if (directory_ < 0) {
    cause = host_.lastError();
    return OpenBase::notFound;
  }
  BaseFileFinder finder(host_, directory_);
  std::vector<std::string> entries;
  for (const std::string_view extension : extensions) {
    const std::optional<std::string> entry = finder.find(name, std::string(extension));
    if (!entry) {
      // A missing first file means there is no base here; a later one missing means the base is
      // there but incomplete.
      if (entries.empty()) {
        cause = finder.listFailed() ? host_.lastError() : 2;  // 2: as ENOENT
        return OpenBase::notFound;
      }
      cause = 2;
      failedFile = directory + name + "." + std::string(extension);
      return OpenBase::badFiles;
    }
    entries.push_back(*entry);
    if (entries.size() == 1) failedFile = file_ = directory + *entry;
  }
  // Sized before the first open, so each handle is stored where the destructor finds it even if a
  // later file fails.
  files_.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    File& file = files_[i];
    file.path = directory + entries[i];
    const OpenMode mode = i == 0 && forWriting ? OpenMode::readWrite : OpenMode::read;
    if (!openBaseFile(host_, directory_, directory, entries[i], mode, file.handle, file.size,
                      cause, failedFile))
      return OpenBase::badFiles;
  }
  // The lock is on the first file, so a failure from here on is about that one.
  failedFile = files_[0].path;
  if (!forWriting) return OpenBase::ok;
  const LockResult locked = lockWithWait(host_, files_[0].handle, lock.offset, lock.length, cause);
  if (locked == LockResult::failed) return OpenBase::noLock;
  if (locked == LockResult::busy) return OpenBase::busy;
  return OpenBase::ok;
}

bool writeOrRestore(Host& host, int handle, std::size_t offset, std::span<const std::uint8_t> was,
                    std::span<const std::uint8_t> now, int& cause) {
  const long put = host.writeFile(handle, offset, now.data(), now.size());
  if (put == static_cast<long>(now.size())) return true;
  cause = put < 0 ? host.lastError() : causes::kShortWrite;
  // Nothing is put back when no byte was written. Otherwise all of `was` is written, so it must be
  // as long as `now`.
  if (put > 0) host.writeFile(handle, offset, was.data(), was.size());
  return false;
}

bool writeWords(Host& host, int handle, std::size_t offset, std::span<const std::uint32_t> was,
                std::span<const std::uint32_t> want, int& cause) {
  // Trims equal words from both ends; both spans must have the same length. From {1, 2, 3, 4} to
  // {1, 5, 3, 6}, first is 1 and last is 4: 12 bytes go to offset + 4, the unchanged 3 among them.
  std::size_t first = 0, last = was.size();
  while (first < last && was[first] == want[first]) ++first;
  while (last > first && was[last - 1] == want[last - 1]) --last;
  if (first == last) return true;
  // Room for 16 words, the longest span from first to last change that a call may have.
  std::uint8_t old[64], now[64];
  const std::size_t count = last - first;
  for (std::size_t i = 0; i < count; ++i) {
    store32(old + 4 * i, was[first + i]);
    store32(now + 4 * i, want[first + i]);
  }
  return writeOrRestore(host, handle, offset + 4 * first, std::span(old, 4 * count),
                        std::span(now, 4 * count), cause);
}

LockResult lockWithWait(Host& host, int handle, std::size_t offset, std::size_t length,
                        int& cause) {
  // Tries before it waits and once more after the last pause: at most 101 tries and 100 pauses, 10
  // seconds in all. A failure other than a held lock ends it at once.
  for (unsigned waited = 0;; waited += kLockRetryMilliseconds) {
    const LockResult lock = host.lockRange(handle, offset, length);
    if (lock == LockResult::taken) return lock;
    if (lock == LockResult::failed || waited >= kLockWaitMilliseconds) {
      cause = host.lastError();
      return lock;
    }
    host.pause(kLockRetryMilliseconds);
  }
}

}  // namespace msgarea
