/*
 * Splits a base's path into directory and name, matches its files in a directory listing, reads
 * them through a buffered window and locks ranges of them. FileWindow keeps one stretch of the
 * file in memory and goes to the host only when a request falls outside it. Failures that carry a
 * host error hand it back through `cause`.
 */
#include "base_files.h"

#include <algorithm>

#include "msgarea.h"

namespace msgarea {

namespace {
char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<BasePath> basePathOf(Host& host, std::string_view argument, std::string_view named) {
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
  // The suffix counts the dot: for "echo.abc" and `named` "abc" it is 4, leaving "echo". A name
  // that is nothing but the suffix stays whole.
  const std::size_t suffix = named.size() + 1;
  if (base.name.size() > suffix) {
    const std::string_view end = std::string_view(base.name).substr(base.name.size() - suffix);
    if (end[0] == '.' && equalsIgnoringCase(end.substr(1), named))
      base.name.resize(base.name.size() - suffix);
  }
  if (base.name.empty()) return std::nullopt;
  return base;
}

const DirEntry* findBaseFile(const std::vector<DirEntry>& entries, const std::string& name,
                             const std::string& extension) {
  const std::string exact = name + "." + extension;
  const DirEntry* other = nullptr;
  for (const DirEntry& entry : entries) {
    // An exact match wins even after a variant in other case was seen; otherwise the first variant
    // listed is used.
    if (entry.name == exact) return &entry;
    if (other != nullptr || entry.name.size() != exact.size() ||
        entry.name.compare(0, name.size() + 1, exact, 0, name.size() + 1) != 0)
      continue;
    bool same = true;
    // Only the entry's letters are lowered, so a variant matches only if `extension` is given in
    // lower case.
    for (std::size_t i = name.size() + 1; i < exact.size(); ++i)
      same = same && lowered(entry.name[i]) == exact[i];
    if (same) other = &entry;
  }
  return other;
}

bool FileWindow::get(std::size_t offset, std::size_t need, std::span<const std::uint8_t>& out,
                     int& cause) {
  const auto size = static_cast<std::size_t>(size_);
  // Requests are cut at the file's end; one starting beyond it succeeds with an empty span.
  need = offset >= size ? 0 : std::min(need, size - offset);
  if (offset < start_ || offset + need > start_ + length_) {
    const std::size_t want = std::min(std::max(need, kChunk), size - std::min(offset, size));
    if (buffer_.size() < want) buffer_.resize(want);
    const long got = readFullyAt(host_, handle_, offset, buffer_.data(), want);
    if (got < 0) {
      cause = host_.lastError();
      // The failed read may have overwritten the buffer, so the old window is dropped.
      start_ = length_ = 0;
      return false;
    }
    start_ = offset;
    length_ = static_cast<std::size_t>(got);
  }
  const std::size_t there = std::min(need, start_ + length_ - offset);
  // The span points into buffer_, so a later get() that refills the window changes or invalidates
  // it.
  out = std::span<const std::uint8_t>(buffer_.data() + (offset - start_), there);
  return true;
}

LockResult lockWithWait(Host& host, int handle, std::size_t offset, std::size_t length,
                        int& cause) {
  // `waited` adds up the pauses alone, and the lock is tried once more after the last one.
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

void diagnose(Host& host, const std::string& file, std::string_view what) {
  host.writeDiagnostic(file);
  host.writeDiagnostic(": ");
  host.writeDiagnostic(what);
  host.writeDiagnostic("\n");
}

}  // namespace msgarea
