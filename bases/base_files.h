// What the message base formats share on the host: finding a base's files
// by name with their extension in any case, reading a file through a
// window that moves on, taking a base's lock with a bounded wait, and the
// line on standard error about one of its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host.h"
#include "run_lines.h"

namespace msgarea {

// Compares two names ignoring ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Where a base is: its directory in the host's form, ending in a
// separator, and its name without extension.
struct BasePath {
  std::string directory, name;
};

// The base an area argument names: the path of its files without
// extension, or the path of its file with extension `named` (in any case),
// which is then dropped. None when the argument ends in a separator.
std::optional<BasePath> basePathOf(Host& host, std::string_view argument, std::string_view named);

inline constexpr std::string_view kBadBase = "Bad message base";
// A message of a base that could not be read whole.
inline constexpr std::string_view kDamaged = "Damaged message";

// The entry of `entries` that is `name` + "." + `extension` (lower case):
// exactly so, else with the extension in another ASCII case.
const DirEntry* findBaseFile(const std::vector<DirEntry>& entries, const std::string& name,
                             const std::string& extension);

// Finds a base's files in an open directory: `name` + "." + `extension`
// by that very name when such an entry is there, else with the extension
// in another ASCII case. The directory is listed only for that, once: a
// node keeps hundreds of bases in one directory.
class BaseFileFinder {
 public:
  BaseFileFinder(Host& host, int directory) : host_(host), directory_(directory) {}
  // The entry's name; none when there is no such entry, or when the
  // directory could not be listed (then listFailed()).
  std::optional<std::string> find(const std::string& name, const std::string& extension);
  bool listFailed() const { return listFailed_; }

 private:
  Host& host_;
  int directory_;
  std::optional<std::vector<DirEntry>> entries_;
  bool listFailed_ = false;
};

// A run of a file's bytes kept in memory, moved on as reads need: headers
// and texts are mostly met in file order, so each byte is read once.
class FileWindow {
 public:
  FileWindow(Host& host, int handle, long long size) : host_(host), handle_(handle), size_(size) {}

  // The `need` bytes at `offset` (fewer where the file ends first); false,
  // with the host's cause, when a read fails.
  bool get(std::size_t offset, std::size_t need, std::span<const std::uint8_t>& out, int& cause) {
    return get(offset, need, kChunk, out, cause);
  }
  // The same, a read that must be made taking `ahead` bytes (at least
  // `need`) rather than a whole chunk: for reads known to be sparse.
  bool get(std::size_t offset, std::size_t need, std::size_t ahead,
           std::span<const std::uint8_t>& out, int& cause);
  static constexpr std::size_t kChunk = 64 * 1024;

 private:
  Host& host_;
  int handle_;
  long long size_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, length_ = 0;
};

// How the open of a base ended.
enum class OpenBase {
  ok,
  notFound,   // no base of that name in the directory
  badFiles,   // a file missing, not a regular file, or unreadable
  badHeader,  // the base's header is cut short or not of this format
  busy,       // another program held the lock for the whole wait
  noLock,     // the lock could not be taken for another reason
};

// The bytes of a text a linker reads: what the quote rule looks at of a
// message in its *.MSG form, after the 190-byte header.
inline constexpr std::size_t kTextHeadSize = 1024 - 190;

// Where a message's text lies in a base's file, and its length.
struct TextPlace {
  std::uint32_t offset = 0, length = 0;
};

// Calls `visit(i, head)` for each of `texts` of the open file, in the
// order they lie in it, with up to `most` bytes of text i. A text that
// cannot be read goes to `failed`, with the host's cause.
void readTextHeads(Host& host, int handle, long long size, std::span<const TextPlace> texts,
                   std::size_t most,
                   const std::function<void(std::size_t, std::span<const std::uint8_t>)>& visit,
                   std::vector<std::pair<std::size_t, int>>& failed);

// Up to `most` bytes of the text at `place` of the open file, into `text`
// (fewer where the file now ends first); false when the read fails.
bool readTextAt(Host& host, int handle, const TextPlace& place, std::size_t most,
                std::string& text);

// A base's files, opened through one directory handle and closed with it.
class BaseFiles {
 public:
  explicit BaseFiles(Host& host) : host_(host) {}
  BaseFiles(const BaseFiles&) = delete;
  BaseFiles& operator=(const BaseFiles&) = delete;
  ~BaseFiles();

  // Opens `name` + "." + each of `extensions` (in whatever case it has on
  // disk) in `directory` (in the host's form, ending in a separator): the
  // first for reading and writing when `forWriting`, the others for
  // reading, its bytes `lock` then locked, waiting as lockWithWait does.
  // notFound when the directory or the first file is not there; badFiles
  // when another is missing or a file does not open; busy or noLock when
  // the lock is not had.
  struct Range {
    std::size_t offset, length;
  };
  OpenBase open(const std::string& directory, const std::string& name,
                std::initializer_list<std::string_view> extensions, bool forWriting, Range lock);

  Host& host() const { return host_; }
  int handle(std::size_t file) const { return files_[file].handle; }
  long long size(std::size_t file) const { return files_[file].size; }
  // The path of a file as found.
  const std::string& path(std::size_t file) const { return files_[file].path; }
  // The path of the first file, as found once it is, else as named.
  const std::string& file() const { return file_; }
  // Why the last open or lock failed, and the path of the file it was about.
  int cause = 0;
  std::string failedFile;

 private:
  struct File {
    int handle = -1;
    long long size = 0;
    std::string path;
  };
  Host& host_;
  int directory_ = -1;
  std::vector<File> files_;
  std::string file_;
};

// What the class of each format's base holds: the host and the base's
// files, with what a failed open was about and the file lines name.
class BaseOnHost {
 public:
  explicit BaseOnHost(Host& host) : host_(host), files_(host) {}
  BaseOnHost(const BaseOnHost&) = delete;
  BaseOnHost& operator=(const BaseOnHost&) = delete;

  // Why the last open failed, as the host told it, and the path of the
  // file it was about.
  int cause() const { return files_.cause; }
  const std::string& failedFile() const { return files_.failedFile; }
  // The path of the base's first file (its header), as found.
  const std::string& file() const { return files_.file(); }

 protected:
  Host& host_;
  BaseFiles files_;
};

// Writes `now` at `offset` of the open file; a write cut short puts `was`
// back, so that the bytes end all old or all new. False, with the host's
// cause, when the write failed.
bool writeOrRestore(Host& host, int handle, std::size_t offset, std::span<const std::uint8_t> was,
                    std::span<const std::uint8_t> now, int& cause);

// Brings the little-endian 32-bit words that lie side by side from
// `offset` of the open file from `was` to `want`, in one write of the span
// from the first word that changes to the last (none when none does); cut
// short, the old span is put back, so that every word ends old or new.
// False, with the host's cause, when the write failed.
bool writeWords(Host& host, int handle, std::size_t offset, std::span<const std::uint32_t> was,
                std::span<const std::uint32_t> want, int& cause);

// Opens the entry `entry` of the open directory `directory` (whose path is
// `path`) with `mode`: its handle and size, or false with the host's cause
// and the file's path in `failedFile`.
bool openBaseFile(Host& host, int directory, const std::string& path, const std::string& entry,
                  OpenMode mode, int& handle, long long& size, int& cause,
                  std::string& failedFile);

// Prints what an open that was not `ok` gives: "No message in that path"
// for no base (returns 2), else "Bad message base" with `headerFault`, or
// "File Open" with another program's lock or the host's cause, each
// followed on standard error by `failedFile` (returns 6).
int reportOpenFailure(Host& host, OpenBase open, const std::string& failedFile, int cause,
                      std::string_view headerFault);

// How long a run waits for another program's lock on a base, and how often
// it tries.
inline constexpr unsigned kLockWaitMilliseconds = 10000;
inline constexpr unsigned kLockRetryMilliseconds = 100;

// Locks `length` bytes from `offset` of the open file, trying again every
// kLockRetryMilliseconds while another program holds them, for up to
// kLockWaitMilliseconds: taken, busy (held for the whole wait) or failed,
// with the host's cause in `cause`.
LockResult lockWithWait(Host& host, int handle, std::size_t offset, std::size_t length, int& cause);


}  // namespace msgarea
