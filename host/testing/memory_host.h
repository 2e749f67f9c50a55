// An in-memory host for tests: directories of entries kept in insertion
// order (the "directory order"), regular files with bytes and a write bit,
// and entries of the other types, which never open.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host.h"

namespace msgarea {

using Bytes = std::vector<std::uint8_t>;

class MemoryHost final : public Host {
 public:
  ~MemoryHost() override;

  // `directory` is in host form, ending in '/'.
  void addDirectory(const std::string& directory);
  void addFile(const std::string& directory, const std::string& name,
               Bytes bytes, bool writable = true);
  void addEntry(const std::string& directory, const std::string& name,
                EntryType type);
  bool removeEntry(const std::string& directory, const std::string& name);
  // Moves a directory and all it holds to another name, as rename(2) does:
  // handles on it follow it there.
  void renameDirectory(const std::string& from, const std::string& to);
  // Another name for the directory `directory`, as a symbolic link to it
  // or another spelling of its path gives: both reach the same entries.
  void linkDirectory(const std::string& directory, const std::string& alias);
  // The bytes of a regular file, null when there is none of that name.
  Bytes* file(const std::string& directory, const std::string& name);
  // Every regular file of a directory by name.
  std::map<std::string, Bytes> files(const std::string& directory) const;

  const std::string& output() const { return output_; }
  // What was written to standard error.
  const std::string& diagnostics() const { return diagnostics_; }

  // An interrupt arrives: kept while a hold lasts, else it would have ended
  // the process, which interruptedUnheld() then tells.
  void interrupt() {
    if (holds_ > 0)
      interruptKept_ = true;
    else
      interruptedUnheld_ = true;
  }
  bool interruptedUnheld() const { return interruptedUnheld_; }
  int interruptHolds() const { return holds_; }
  void holdInterrupts() override { ++holds_; }
  bool releaseInterrupts() override {
    if (--holds_ > 0 || !interruptKept_) return false;
    interruptKept_ = false;
    return true;
  }
  // Forgets what was written to both, for the next run's.
  void clearOutput() {
    output_.clear();
    diagnostics_.clear();
  }
  // Room for `bytes` of output and of standard error, so that writing
  // them allocates nothing.
  void reserveOutput(std::size_t bytes) {
    output_.reserve(bytes);
    diagnostics_.reserve(bytes);
  }
  int openHandles() const;
  int liveAllocations() const { return liveAllocations_; }

  int openDirectory(const std::string& directory) override;
  void closeDirectory(int directory) override;
  bool listDirectory(int directory, std::vector<DirEntry>& entries) override;
  // Each entry and directory has an identity of its own from when it is
  // added, kept as long as it is there.
  bool identify(int directory, const std::string& name, FileIdentity& identity) override;
  OpenResult openFile(int directory, const std::string& name, OpenMode mode) override;
  long readFile(int handle, void* buffer, std::size_t count) override;
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override;
  long readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) override;
  bool closeFile(int handle) override;
  LockResult lockRange(int handle, std::size_t offset, std::size_t length) override;
  // A pause takes no time: it adds to pausedMilliseconds() and calls
  // `onPause`, where a test may release another process's lock.
  void pause(unsigned milliseconds) override;
  std::function<void(unsigned milliseconds)> onPause;
  unsigned long pausedMilliseconds() const { return paused_; }

  // Another process's lock on bytes of a file: the host's own attempts on
  // any of them are busy until it is released.
  void holdLock(const std::string& directory, const std::string& name, std::size_t offset,
                std::size_t length);
  void releaseLocks(const std::string& directory, const std::string& name);
  // The ranges this process holds locked on a file, as (offset, length).
  std::vector<std::pair<std::size_t, std::size_t>> locksHeld(const std::string& directory,
                                                             const std::string& name);
  int lastError() override;
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  // The environment variable `name` holds `value`.
  void setEnvironment(const std::string& name, const std::string& value) {
    environment_[name] = value;
  }
  bool environment(const std::string& name, std::string& value) override {
    const auto found = environment_.find(name);
    if (found == environment_.end()) return false;
    value = found->second;
    return true;
  }
  // Standard input holds `text`, read from its start.
  void setInput(std::string text) {
    input_ = std::move(text);
    inputAt_ = 0;
  }
  long readInput(void* buffer, std::size_t count) override;
  void writeOutput(std::string_view text) override;
  void writeDiagnostic(std::string_view text) override { diagnostics_.append(text); }
  std::size_t outputColumns() override { return columns_; }
  bool outputIsUtf8() override { return utf8_; }

  // Standard output as a terminal of `columns` (0: a pipe), and whether it
  // takes UTF-8. The test host knows no character set of its own: only the
  // code page the programs carry themselves.
  void setOutput(std::size_t columns, bool utf8) {
    columns_ = columns;
    utf8_ = utf8;
  }

 private:
  struct Entry {
    std::string name;
    EntryType type;
    std::shared_ptr<Bytes> bytes;
    bool writable;
    std::uint64_t id;
  };
  struct Handle {
    std::shared_ptr<Bytes> bytes;  // null while the slot is free
    std::size_t position = 0;
    bool writable = false;
  };
  struct Range {
    const Bytes* file;
    std::size_t offset, length;
    int handle;  // -1: another process's
  };
  std::vector<Range> locks_;
  unsigned long paused_ = 0;
  struct Directory {
    std::vector<Entry> entries;                     // directory order
    std::unordered_map<std::string, std::size_t> byName;  // first of a name
    std::uint64_t id = 0;
  };
  std::uint64_t lastId_ = 0;
  static Entry* find(Directory& directory, const std::string& name);
  Entry* find(const std::string& directory, const std::string& name);
  Directory& directory(const std::string& name);

  // Each a directory as an inode: a rename moves it, handles keep it.
  std::map<std::string, std::shared_ptr<Directory>> directories_;
  std::vector<std::shared_ptr<Directory>> directoryHandles_;  // handle i + 3
  // Slot i is handle i + 5, above the standard handles. Slots are reused
  // and a few are made at once, so that an open allocates nothing, as on
  // the real host.
  std::vector<Handle> handles_ = std::vector<Handle>(8);
  Handle* handle(int number);
  int liveAllocations_ = 0;
  std::map<std::string, std::string> environment_;
  std::string input_;
  std::size_t inputAt_ = 0;
  std::string output_;
  std::string diagnostics_;
  int holds_ = 0;
  bool interruptKept_ = false, interruptedUnheld_ = false;
  std::size_t columns_ = 0;
  bool utf8_ = false;
};

}  // namespace msgarea
