/*
 * Keeps directories, files and open handles in memory so that programs can run against a host
 * without touching a disk. Names are looked up through an index into each directory's entry list,
 * while listings walk that list in insertion order. An open handle shares the file's bytes with
 * its entry, so reads, writes and direct access through file() all see the same data. Counters and
 * the collected output let a test check what was left open or allocated and what was printed.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace msgarea {

MemoryHost::~MemoryHost() = default;

void MemoryHost::addDirectory(const std::string& directory) {
  // Indexing creates an empty directory when there is none and leaves an existing one as it is.
  directories_[directory];
}

void MemoryHost::addFile(const std::string& directory, const std::string& name,
                         Bytes bytes, bool writable) {
  Directory& dir = directories_[directory];
  // The index is taken before the push, when size() is still the new entry's position. For a
  // repeated name emplace keeps the older position, so the later entry is listed but not found by
  // name.
  dir.byName.emplace(name, dir.entries.size());
  dir.entries.push_back(Entry{name, EntryType::regular,
                              std::make_shared<Bytes>(std::move(bytes)),
                              writable});
}

void MemoryHost::addEntry(const std::string& directory, const std::string& name,
                          EntryType type) {
  Directory& dir = directories_[directory];
  dir.byName.emplace(name, dir.entries.size());
  dir.entries.push_back(Entry{name, type, nullptr, true});
}

bool MemoryHost::removeEntry(const std::string& directory,
                             const std::string& name) {
  auto found = directories_.find(directory);
  if (found == directories_.end()) return false;
  Directory& dir = found->second;
  auto it = std::find_if(dir.entries.begin(), dir.entries.end(),
                         [&](const Entry& e) { return e.name == name; });
  if (it == dir.entries.end()) return false;
  dir.entries.erase(it);
  // Erasing shifts the later positions, so the index is built anew. With entries a, b, a, removing
  // a leaves b at 0 and the second a at 1, which can now be found.
  dir.byName.clear();
  for (std::size_t i = 0; i < dir.entries.size(); ++i)
    dir.byName.emplace(dir.entries[i].name, i);
  return true;
}

// The pointer goes into the entry vector and holds only until an entry is added to or removed from
// that directory.
MemoryHost::Entry* MemoryHost::find(const std::string& directory,
                                    const std::string& name) {
  auto found = directories_.find(directory);
  if (found == directories_.end()) return nullptr;
  auto it = found->second.byName.find(name);
  return it == found->second.byName.end() ? nullptr
                                          : &found->second.entries[it->second];
}

Bytes* MemoryHost::file(const std::string& directory, const std::string& name) {
  Entry* entry = find(directory, name);
  return entry != nullptr && entry->bytes ? entry->bytes.get() : nullptr;
}

std::map<std::string, Bytes> MemoryHost::files(
    const std::string& directory) const {
  std::map<std::string, Bytes> result;
  auto dir = directories_.find(directory);
  if (dir == directories_.end()) return result;
  // The bytes are copied. Where a name occurs twice the later file wins here, while find() gives
  // the first.
  for (const Entry& entry : dir->second.entries)
    if (entry.bytes) result[entry.name] = *entry.bytes;
  return result;
}

bool MemoryHost::listDirectory(const std::string& directory,
                               std::vector<DirEntry>& entries) {
  auto dir = directories_.find(directory);
  if (dir == directories_.end()) return false;
  // Entries are appended; what the caller's vector already held stays.
  for (const Entry& entry : dir->second.entries)
    entries.push_back(DirEntry{entry.name, entry.type, entry.name.starts_with('.')});
  return true;
}

OpenResult MemoryHost::openFile(const std::string& directory,
                                const std::string& name, OpenMode mode) {
  // Only a name missing from a known directory is reported as notFound. An unknown directory, an
  // entry that is not a regular file, or a read-only file opened for writing gives the default
  // result.
  if (directories_.find(directory) == directories_.end()) return {};
  Entry* entry = find(directory, name);
  if (entry == nullptr) return {-1, OpenError::notFound};
  if (entry->type != EntryType::regular) return {};
  const bool writable = mode == OpenMode::readWrite;
  if (writable && !entry->writable) return {};
  // The lowest free slot is taken, so a closed handle's number is soon given out again.
  std::size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].bytes) ++slot;
  if (slot == handles_.size()) handles_.emplace_back();
  // Sharing the bytes keeps them alive for this handle even if removeEntry() drops the entry.
  handles_[slot] = Handle{entry->bytes, 0, writable};
  return {static_cast<int>(slot) + 5, OpenError::none};
}

MemoryHost::Handle* MemoryHost::handle(int number) {
  const auto slot = static_cast<std::size_t>(number - 5);
  // A number below 5 would wrap to a huge slot in the cast, so it is tested on its own.
  if (number < 5 || slot >= handles_.size() || !handles_[slot].bytes) return nullptr;
  return &handles_[slot];
}

int MemoryHost::openHandles() const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                        [](const Handle& h) { return h.bytes != nullptr; }));
}

long MemoryHost::readFile(int number, void* buffer, std::size_t count) {
  Handle* found = handle(number);
  if (found == nullptr) return -1;
  Handle& h = *found;
  const std::size_t size = h.bytes->size();
  // The position can lie past the end if the file was shrunk through file(); the read then returns
  // 0, as at end of file.
  const std::size_t take = h.position >= size ? 0 : std::min(count, size - h.position);
  if (take > 0) std::memcpy(buffer, h.bytes->data() + h.position, take);
  h.position += take;
  return static_cast<long>(take);
}

long MemoryHost::writeFile(int number, std::size_t offset, const void* buffer,
                           std::size_t count) {
  Handle* found = handle(number);
  if (found == nullptr || !found->writable) return -1;
  Bytes& bytes = *found->bytes;
  // A write past the end fills the gap with zeros: 4 bytes at offset 12 of a 10-byte file make it
  // 16 long, with bytes 10 and 11 zero. The read position is neither used nor moved.
  if (bytes.size() < offset + count) bytes.resize(offset + count);
  if (count > 0) std::memcpy(bytes.data() + offset, buffer, count);
  return static_cast<long>(count);
}

bool MemoryHost::closeFile(int number) {
  Handle* found = handle(number);
  // Closing a handle twice fails the second time, since the first close empties its slot.
  if (found == nullptr) return false;
  *found = Handle{};
  return true;
}

void* MemoryHost::allocate(std::size_t size) {
  // A size of 0 still asks for one byte, so null can only mean failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++liveAllocations_;
  return block;
}

void MemoryHost::release(void* block) {
  // Null was never counted by allocate(), so it must not lower the count.
  if (block == nullptr) return;
  --liveAllocations_;
  std::free(block);
}

void MemoryHost::writeOutput(std::string_view text) { output_.append(text); }

}  // namespace msgarea
