// An in-memory host for tests: directories of entries kept in insertion
// order (the "directory order"), regular files with bytes and a write bit,
// and entries of the other types, which never open.
#pragma once

#include <cstdint>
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
  // The bytes of a regular file, null when there is none of that name.
  Bytes* file(const std::string& directory, const std::string& name);
  // Every regular file of a directory by name.
  std::map<std::string, Bytes> files(const std::string& directory) const;

  const std::string& output() const { return output_; }
  // Room for `bytes` of output, so that writing it allocates nothing.
  void reserveOutput(std::size_t bytes) { output_.reserve(bytes); }
  int openHandles() const;
  int liveAllocations() const { return liveAllocations_; }

  bool listDirectory(const std::string& directory,
                     std::vector<DirEntry>& entries) override;
  OpenResult openFile(const std::string& directory, const std::string& name,
                      OpenMode mode) override;
  long readFile(int handle, void* buffer, std::size_t count) override;
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override;
  bool closeFile(int handle) override;
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  void writeOutput(std::string_view text) override;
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
  };
  struct Handle {
    std::shared_ptr<Bytes> bytes;  // null while the slot is free
    std::size_t position = 0;
    bool writable = false;
  };
  Entry* find(const std::string& directory, const std::string& name);

  struct Directory {
    std::vector<Entry> entries;                     // directory order
    std::unordered_map<std::string, std::size_t> byName;  // first of a name
  };
  std::map<std::string, Directory> directories_;
  // Slot i is handle i + 5, above the standard handles. Slots are reused
  // and a few are made at once, so that an open allocates nothing, as on
  // the real host.
  std::vector<Handle> handles_ = std::vector<Handle>(8);
  Handle* handle(int number);
  int liveAllocations_ = 0;
  std::string output_;
  std::size_t columns_ = 0;
  bool utf8_ = false;
};

}  // namespace msgarea
