// The operating-system services the message-area code needs, behind one small
// interface: a real POSIX implementation for the programs, an in-memory one
// and a fault-injecting wrapper for tests.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace msgarea {

enum class EntryType { regular, directory, symlink, other };

struct DirEntry {
  std::string name;
  EntryType type;
  bool hidden = false;  // a dot file on POSIX, the hidden attribute on Windows
};

// What a file or directory is, whatever path reaches it (another spelling,
// a symbolic link): two equal identities are one thing.
struct FileIdentity {
  std::uint64_t volume = 0, file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// `readLinked` reads a file the user names himself (an area list), whose
// symbolic link is followed; the files of an area or base are never opened
// so.
enum class OpenMode { read, readWrite, readLinked };

// Why an open failed: `notFound` only when no entry of that name exists,
// so that the caller may look for the name in another case.
enum class OpenError { none, notFound, failed };

struct OpenResult {
  int handle = -1;
  OpenError error = OpenError::failed;
  int cause = 0;  // why it failed: see `causes`
  // The file's size when it was opened, -1 when the host does not tell: a
  // read of a whole file then needs no further call to learn its end.
  long long size = -1;
  bool ok() const { return error == OpenError::none; }
};

// What an attempt at a lock gave: `busy` when another process holds a lock
// on some of the bytes.
enum class LockResult { taken, busy, failed };

// Why a call failed, as OpenResult and Host::lastError() give it: a system error code
// (errno, or a Windows error) when above 0, else one of these.
namespace causes {
inline constexpr int kNone = 0;
inline constexpr int kNotRegular = -1;  // a directory, link, device or pipe
inline constexpr int kReadOnly = -2;    // no write permission bit, or READONLY
inline constexpr int kBadName = -3;     // a name that is not one entry
inline constexpr int kNoHandle = -4;    // the host's table of handles is full
inline constexpr int kInjected = -5;    // a test host's planted failure
inline constexpr int kShortWrite = -6;  // a write that put only some bytes
}  // namespace causes

// Threads: a host whose ioWorkers() is more than 1 takes every call but
// those of standard input and output from several threads at once, each
// thread on its own file and directory handles; a run over many areas
// links several of them at once. Standard input and output come from one
// thread.
class Host {
 public:
  virtual ~Host() = default;

  // How many threads may do the file I/O of a walk over `files` files at
  // once; 1 means one file at a time, on the calling thread. The linkers'
  // matching over that many messages runs on as many threads (it makes no
  // host call).
  virtual unsigned ioWorkers(std::size_t files) {
    (void)files;
    return 1;
  }

  // The directory an area path names, in the form the other calls take. An
  // area path keeps its DOS form (backslash separators, a final backslash);
  // by default each backslash is a directory separator, "/" on POSIX.
  virtual std::string directoryOf(std::string_view areaPath) {
    std::string directory(areaPath);
    for (char& c : directory)
      if (c == '\\') c = '/';
    return directory;
  }

  // Resolves `directory` once: the listing and every open of a run go
  // through the handle returned, so that a directory renamed or replaced
  // during the run changes nothing it reads or writes. -1 when it cannot
  // be opened.
  virtual int openDirectory(const std::string& directory) = 0;
  virtual void closeDirectory(int directory) = 0;

  // Appends the entries of the directory ("." and ".." left out) in the
  // order the host returns them. False when it cannot be read.
  virtual bool listDirectory(int directory, std::vector<DirEntry>& entries) = 0;

  // The identity of the entry `name` of the directory, "." for the
  // directory itself; a symbolic link entry is taken as itself. False when
  // it cannot be had (see lastError()).
  virtual bool identify(int directory, const std::string& name, FileIdentity& identity) = 0;

  // Opens the existing entry `name` of the directory. Never creates or
  // truncates, never follows a symbolic link (but for `readLinked`), opens
  // regular files only, and
  // never blocks on a FIFO or device. A regular file without any write
  // permission bit cannot be opened for reading and writing.
  virtual OpenResult openFile(int directory, const std::string& name, OpenMode mode) = 0;

  // One read from the current position: bytes read, 0 at end, -1 on error.
  // It may return fewer bytes than asked before the end: see readFully.
  virtual long readFile(int handle, void* buffer, std::size_t count) = 0;
  // Writes at `offset` from the start of the file, leaving the position:
  // bytes written (all of them unless the host fails), -1 on error.
  virtual long writeFile(int handle, std::size_t offset, const void* buffer,
                         std::size_t count) = 0;
  // One read at `offset` from the start of the file, leaving the position:
  // bytes read, 0 at or past the end, -1 on error. It may return fewer
  // bytes than asked before the end: see readFullyAt.
  virtual long readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) = 0;
  virtual bool closeFile(int handle) = 0;

  // Takes a write lock on `length` bytes from `offset` of a file opened for
  // reading and writing, without waiting. The lock is the handle's: it holds
  // until that handle is closed, and another handle on the file, this
  // process's too, finds it busy as another program would. The tossers'
  // locks meet it. Where POSIX has only the process's own record locks (no
  // open file description locks), two handles of this process share one
  // lock and closing either ends it: a base's locked file is opened once.
  virtual LockResult lockRange(int handle, std::size_t offset, std::size_t length) = 0;
  // Waits about `milliseconds`, between the attempts of a retry.
  virtual void pause(unsigned milliseconds) = 0;

  // Why the last call that failed on this thread failed (see `causes`).
  virtual int lastError() = 0;
  // The text of a cause, in `room` when it must be made there.
  virtual std::string_view errorText(int cause, std::span<char> room);

  // Interrupts (SIGINT and SIGTERM, Ctrl+C) while links are written back:
  // a run holds them from its first write to its last, so that no area or
  // base is left half linked. Holds nest: several areas of a list may be
  // written at once. An interrupt while held is kept; releasing the last
  // hold with one kept ends the process as the interrupt would have (a
  // real host does not return then), or gives true, and the run ends with
  // exit code 130. Not held, an interrupt ends the process at once.
  virtual void holdInterrupts() {}
  virtual bool releaseInterrupts() { return false; }

  // The allocations the programs must survive failing: null when no memory.
  virtual void* allocate(std::size_t size) = 0;
  virtual void release(void* block) = 0;

  // The value of the environment variable `name`, false when it is not
  // set. Only a tosser's configuration names one (fidoconfig's [NAME]).
  virtual bool environment(const std::string& name, std::string& value) {
    (void)name;
    (void)value;
    return false;
  }

  // One read of standard input: bytes read, 0 at its end, -1 on error.
  virtual long readInput(void* buffer, std::size_t count) = 0;

  // The standard output stream.
  virtual void writeOutput(std::string_view text) = 0;
  // Sends what was written to standard output on its way; false when some
  // of it could not be written (a full disk, a closed output). `quietly`
  // tells a reader that went away (a broken pipe), which is no failure
  // to report.
  virtual bool finishOutput(bool& quietly) {
    quietly = false;
    return true;
  }
  // The standard error stream, for the lines that say which file an error
  // line is about. What was written to standard output goes out first, so
  // that each such line follows its error line where both streams meet.
  virtual void writeDiagnostic(std::string_view text) = 0;

  // How standard output is shown, for programs that print more than error
  // lines. The width in columns when it is a terminal; 0 when it is not, and
  // a pipe or file gets whole lines.
  virtual std::size_t outputColumns() { return 0; }
  // Whether text for standard output is to be UTF-8 (the user's locale);
  // otherwise only ASCII is shown.
  virtual bool outputIsUtf8() { return false; }
  // Converts `bytes` in the character set `charset` to UTF-8. False when the
  // host does not know the set.
  virtual bool convertToUtf8(const std::string& charset, std::string_view bytes,
                             std::string& text) {
    (void)charset;
    (void)bytes;
    (void)text;
    return false;
  }
};

// Reads until `count` bytes are in or the file ends: a host may return
// fewer bytes a call before the end. The bytes read, -1 when a read fails.
long readFully(Host& host, int handle, void* buffer, std::size_t count);
// The same at `offset` from the start of the file.
long readFullyAt(Host& host, int handle, std::size_t offset, void* buffer, std::size_t count);

}  // namespace msgarea
