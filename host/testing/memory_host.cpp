/*
 * Answers the Host calls from directories, entries and byte vectors held in memory. Tests fill
 * these by path name, while the host calls work through two slot tables, numbered from 3 for
 * directories and from 5 for files. A slot shares ownership of its directory or bytes, so an open
 * handle outlives a rename or removal. Locks of this process and of a pretended other one stand in
 * one list, told apart by the handle number. Many failing calls leave an error number for
 * lastError(), kept per thread.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace msgarea {

namespace {
thread_local int lastFailure = 0;
}  // namespace

MemoryHost::~MemoryHost() = default;

// Finds the directory or makes it. Looking up a new name puts a null pointer in the map, which is
// filled here at once. Ids come from the counter that entries use too, so a directory and an entry
// never share one.
MemoryHost::Directory& MemoryHost::directory(const std::string& name) {
  std::shared_ptr<Directory>& dir = directories_[name];
  if (!dir) {
    dir = std::make_shared<Directory>();
    dir->id = ++lastId_;
  }
  return *dir;
}

void MemoryHost::linkDirectory(const std::string& directory, const std::string& alias) {
  // Makes the directory if need be; otherwise the alias would share a null pointer.
  this->directory(directory);
  directories_[alias] = directories_[directory];
}

void MemoryHost::addDirectory(const std::string& name) { directory(name); }

void MemoryHost::renameDirectory(const std::string& from, const std::string& to) {
  auto found = directories_.find(from);
  if (found == directories_.end()) return;
  // A second owner, taken before the erase destroys the map's own pointer. Any directory already
  // under the new name is replaced.
  std::shared_ptr<Directory> moved = found->second;
  directories_.erase(found);
  directories_[to] = std::move(moved);
}

void MemoryHost::addFile(const std::string& directory, const std::string& name,
                         Bytes bytes, bool writable) {
  Directory& dir = this->directory(directory);
  // Must come before the push_back, while the size is still the index the new entry will get. An
  // emplace leaves a name already present alone, so lookups keep finding the first entry of that
  // name.
  dir.byName.emplace(name, dir.entries.size());
  dir.entries.push_back(Entry{name, EntryType::regular,
                              std::make_shared<Bytes>(std::move(bytes)),
                              writable, ++lastId_});
}

void MemoryHost::addEntry(const std::string& directory, const std::string& name,
                          EntryType type) {
  Directory& dir = this->directory(directory);
  dir.byName.emplace(name, dir.entries.size());
  // No bytes are attached, so file() and files() pass over the entry.
  dir.entries.push_back(Entry{name, type, nullptr, true, ++lastId_});
}

bool MemoryHost::removeEntry(const std::string& directory,
                             const std::string& name) {
  auto found = directories_.find(directory);
  if (found == directories_.end()) return false;
  Directory& dir = *found->second;
  auto it = std::find_if(dir.entries.begin(), dir.entries.end(),
                         [&](const Entry& e) { return e.name == name; });
  if (it == dir.entries.end()) return false;
  dir.entries.erase(it);
  // The erase moves later entries down by one, so the old indexes no longer hold: with three
  // entries, removing index 1 makes index 2 into 1. The rebuild also lets a later entry of the
  // same name be found.
  dir.byName.clear();
  for (std::size_t i = 0; i < dir.entries.size(); ++i)
    dir.byName.emplace(dir.entries[i].name, i);
  return true;
}

MemoryHost::Entry* MemoryHost::find(Directory& directory, const std::string& name) {
  auto it = directory.byName.find(name);
  // The pointer leads into the entries vector and is good only until an entry is added or removed.
  return it == directory.byName.end() ? nullptr : &directory.entries[it->second];
}

MemoryHost::Entry* MemoryHost::find(const std::string& directory,
                                    const std::string& name) {
  auto found = directories_.find(directory);
  return found == directories_.end() ? nullptr : find(*found->second, name);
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
  for (const Entry& entry : dir->second->entries)
    if (entry.bytes) result[entry.name] = *entry.bytes;
  return result;
}

int MemoryHost::openDirectory(const std::string& name) {
  auto found = directories_.find(name);
  if (found == directories_.end()) {
    lastFailure = 2;  // ENOENT's number
    return -1;
  }
  std::size_t slot = 0;
  while (slot < directoryHandles_.size() && directoryHandles_[slot]) ++slot;
  if (slot == directoryHandles_.size()) directoryHandles_.emplace_back();
  // Shares the directory itself rather than its name, which is how a handle follows a rename.
  directoryHandles_[slot] = found->second;
  return static_cast<int>(slot) + 3;
}

void MemoryHost::closeDirectory(int handle) {
  // For a handle below 3 the subtraction goes negative and the cast makes it huge, so the handle
  // itself is tested as well.
  const auto slot = static_cast<std::size_t>(handle - 3);
  if (handle >= 3 && slot < directoryHandles_.size()) directoryHandles_[slot].reset();
}

bool MemoryHost::listDirectory(int handle, std::vector<DirEntry>& entries) {
  const auto slot = static_cast<std::size_t>(handle - 3);
  if (handle < 3 || slot >= directoryHandles_.size() || !directoryHandles_[slot]) return false;
  // Entries are appended; what the caller's vector already holds stays.
  for (const Entry& entry : directoryHandles_[slot]->entries)
    entries.push_back(DirEntry{entry.name, entry.type, entry.name.starts_with('.')});
  return true;
}

bool MemoryHost::identify(int handle, const std::string& name, FileIdentity& identity) {
  const auto slot = static_cast<std::size_t>(handle - 3);
  if (handle < 3 || slot >= directoryHandles_.size() || !directoryHandles_[slot]) {
    lastFailure = 9;  // EBADF's number
    return false;
  }
  Directory& dir = *directoryHandles_[slot];
  if (name == ".") {
    // All identities share volume 1, and the id alone tells them apart.
    identity = {1, dir.id};
    return true;
  }
  const Entry* entry = find(dir, name);
  if (entry == nullptr) {
    lastFailure = 2;  // ENOENT's number
    return false;
  }
  identity = {1, entry->id};
  return true;
}

OpenResult MemoryHost::openFile(int directory, const std::string& name, OpenMode mode) {
  const auto at = static_cast<std::size_t>(directory - 3);
  if (directory < 3 || at >= directoryHandles_.size() || !directoryHandles_[at])
    return {-1, OpenError::failed, 9};  // EBADF's number
  Entry* entry = find(*directoryHandles_[at], name);
  if (entry == nullptr) return {-1, OpenError::notFound, 2};
  if (entry->type != EntryType::regular) return {-1, OpenError::failed, causes::kNotRegular};
  const bool writable = mode == OpenMode::readWrite;
  // Checked last, so a missing name and an entry of another type report their own causes even when
  // writing was asked for.
  if (writable && !entry->writable) return {-1, OpenError::failed, causes::kReadOnly};
  // The lowest free slot is taken, so a closed handle's number comes back soon. Null bytes mark a
  // slot as free, which is why an open one must always have bytes.
  std::size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].bytes) ++slot;
  if (slot == handles_.size()) handles_.emplace_back();
  handles_[slot] = Handle{entry->bytes, 0, writable};
  return {static_cast<int>(slot) + 5, OpenError::none, causes::kNone,
          static_cast<long long>(entry->bytes->size())};
}

// The one check of a file handle: null for a number below 5, past the table or of a closed slot.
// The pointer is good until openFile() has to grow the table.
MemoryHost::Handle* MemoryHost::handle(int number) {
  const auto slot = static_cast<std::size_t>(number - 5);
  if (number < 5 || slot >= handles_.size() || !handles_[slot].bytes) return nullptr;
  return &handles_[slot];
}

int MemoryHost::openHandles() const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                        [](const Handle& h) { return h.bytes != nullptr; }));
}

long MemoryHost::readFile(int number, void* buffer, std::size_t count) {
  Handle* found = handle(number);
  if (found == nullptr) {
    lastFailure = 9;
    return -1;
  }
  Handle& h = *found;
  const std::size_t size = h.bytes->size();
  // The position can lie past the end if a test has shortened the bytes through file(); the first
  // test then keeps the subtraction from wrapping. With 10 bytes, position 8 and a count of 5, 2
  // bytes are taken.
  const std::size_t take = h.position >= size ? 0 : std::min(count, size - h.position);
  if (take > 0) std::memcpy(buffer, h.bytes->data() + h.position, take);
  h.position += take;
  return static_cast<long>(take);
}

long MemoryHost::readFileAt(int number, std::size_t offset, void* buffer, std::size_t count) {
  Handle* found = handle(number);
  if (found == nullptr) {
    lastFailure = 9;
    return -1;
  }
  const std::size_t size = found->bytes->size();
  // As in readFile(), but from the given offset, and the handle's position stays where it was.
  const std::size_t take = offset >= size ? 0 : std::min(count, size - offset);
  if (take > 0) std::memcpy(buffer, found->bytes->data() + offset, take);
  return static_cast<long>(take);
}

LockResult MemoryHost::lockRange(int number, std::size_t offset, std::size_t length) {
  Handle* found = handle(number);
  if (found == nullptr || !found->writable) {
    lastFailure = 9;
    return LockResult::failed;
  }
  for (const Range& held : locks_) {
    // Ranges exclude their end: a lock on 0 to 10 does not clash with one starting at 10, since 10
    // < 10 is false.
    const bool overlaps = held.offset < offset + length && offset < held.offset + held.length;
    // Another process's lock, or one taken through another handle, as the
    // real hosts' locks are the handle's.
    if (held.file == found->bytes.get() && held.handle != number && overlaps) {
      lastFailure = 11;  // EAGAIN's number
      return LockResult::busy;
    }
  }
  locks_.push_back({found->bytes.get(), offset, length, number});
  return LockResult::taken;
}

void MemoryHost::pause(unsigned milliseconds) {
  paused_ += milliseconds;
  // Called after the time is added, so the hook already sees the new total.
  if (onPause) onPause(milliseconds);
}

void MemoryHost::holdLock(const std::string& directory, const std::string& name,
                          std::size_t offset, std::size_t length) {
  // Handle -1 equals no real handle number, so lockRange() finds a clash with any of this host's
  // handles. The file must exist, as the entry found is used without a test.
  locks_.push_back({find(directory, name)->bytes.get(), offset, length, -1});
}

void MemoryHost::releaseLocks(const std::string& directory, const std::string& name) {
  const Bytes* file = find(directory, name)->bytes.get();
  // Only the other process's locks go; those taken through lockRange() last until their handle
  // closes.
  std::erase_if(locks_, [&](const Range& r) { return r.file == file && r.handle < 0; });
}

std::vector<std::pair<std::size_t, std::size_t>> MemoryHost::locksHeld(
    const std::string& directory, const std::string& name) {
  const Bytes* file = find(directory, name)->bytes.get();
  std::vector<std::pair<std::size_t, std::size_t>> held;
  for (const Range& r : locks_)
    if (r.file == file && r.handle >= 0) held.emplace_back(r.offset, r.length);
  return held;
}

long MemoryHost::writeFile(int number, std::size_t offset, const void* buffer,
                           std::size_t count) {
  Handle* found = handle(number);
  if (found == nullptr || !found->writable) {
    lastFailure = 9;
    return -1;
  }
  Bytes& bytes = *found->bytes;
  // A write past the end fills the gap with zeros: 4 bytes written at offset 6 with a count of 2
  // grow to 8, with bytes 4 and 5 zero.
  if (bytes.size() < offset + count) bytes.resize(offset + count);
  if (count > 0) std::memcpy(bytes.data() + offset, buffer, count);
  return static_cast<long>(count);
}

bool MemoryHost::closeFile(int number) {
  Handle* found = handle(number);
  if (found == nullptr) return false;
  // The locks taken through this handle end with it; others stay.
  std::erase_if(locks_, [&](const Range& r) { return r.handle == number; });
  *found = Handle{};
  return true;
}

int MemoryHost::lastError() { return lastFailure; }

void* MemoryHost::allocate(std::size_t size) {
  // malloc(0) may return null, which a caller would take for a failure, so at least one byte is
  // asked for.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++liveAllocations_;
  return block;
}

void MemoryHost::release(void* block) {
  if (block == nullptr) return;
  // Null was turned away above and a failed allocate() was never counted, so a total of 0 means
  // that every block was given back.
  --liveAllocations_;
  std::free(block);
}

long MemoryHost::readInput(void* buffer, std::size_t count) {
  // inputAt_ never passes the size, as it grows only by what was taken. At the end the result is
  // 0.
  const std::size_t take = std::min(count, input_.size() - inputAt_);
  std::memcpy(buffer, input_.data() + inputAt_, take);
  inputAt_ += take;
  return static_cast<long>(take);
}

void MemoryHost::writeOutput(std::string_view text) { output_.append(text); }

}  // namespace msgarea
