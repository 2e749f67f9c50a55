/*
 * Implements the host on the Win32 API, with UTF-8 on the caller's side and UTF-16 towards the
 * system. An opened directory becomes a slot with its handle and long-path prefix; fullPath()
 * joins an entry name to that prefix for listing, identifying and opening, and an opened file gets
 * a slot in a table of fixed size. The mutex covers claiming and freeing slots, while reads,
 * writes and locks use a file slot without it. Output is gathered in a buffer that flushOutput()
 * empties, also before diagnostics and at the end. Error codes are kept per thread for
 * lastError().
 */
#include "windows_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "worker_count.h"

namespace msgarea {

namespace {

// UTF-8 to UTF-16 into `out` (room for `room` characters and a NUL); the
// length written, 0 on failure.
std::size_t toWide(std::string_view text, wchar_t* out, std::size_t room) {
  // The conversion call rejects a length of 0, so empty text is handled apart. Its 0 looks like a
  // failure, so a caller to whom empty text is valid must test for that first.
  if (text.empty()) {
    out[0] = L'\0';
    return 0;
  }
  // Strict, unlike the overload below: malformed UTF-8 fails instead of being replaced, as a
  // replaced character would name a different file. One place is held back for the NUL.
  const int got = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), out,
                                      static_cast<int>(room - 1));
  if (got <= 0) return 0;
  out[got] = L'\0';
  return static_cast<std::size_t>(got);
}

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  // The first call measures, the second fills. A size of 0 gives an empty string, which
  // longPathOf() takes as a failure when the input was not empty.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      size);
  return wide;
}

std::string toUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                      nullptr);
  return utf8;
}

HANDLE standardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool outputIsConsole() {
  // The mode can be read only from a console handle, so a failure means a pipe, a file or no
  // output at all.
  DWORD mode = 0;
  return GetConsoleMode(standardOutput(), &mode) != 0;
}

// How many of the first `n` bytes end on a whole UTF-8 sequence.
std::size_t wholeSequences(const char* bytes, std::size_t n) {
  std::size_t start = n;
  // Steps back over continuation bytes to the lead byte, at most four bytes, the longest sequence.
  // For 41 D0 the lead D0 wants 2 bytes but has 1, so the answer is 1; for E2 82 AC all 3 are
  // there and the answer is 3.
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto c = static_cast<unsigned char>(bytes[start - 1]);
    --start;
    if ((c & 0xC0) != 0x80) {
      const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return n - start >= length ? n : start;
    }
  }
  // No lead byte within reach, so this is not UTF-8. Counting it all as whole keeps the caller
  // moving instead of waiting for bytes that cannot complete it.
  return n;
}

// The Windows code page of a character set as kludges and iconv name it.
unsigned codePageOf(std::string name) {
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  struct Named {
    const char* name;
    unsigned codePage;
  };
  static constexpr Named kNamed[] = {
      {"UTF-8", CP_UTF8},     {"UTF8", CP_UTF8},        {"KOI8-R", 20866},
      {"KOI8-U", 21866},      {"ASCII", 20127},         {"US-ASCII", 20127},
      {"MACINTOSH", 10000},   {"ISO-8859-1", 28591},    {"ISO-8859-2", 28592},
      {"ISO-8859-5", 28595},  {"ISO-8859-7", 28597},    {"ISO-8859-15", 28605}};
  for (const Named& named : kNamed)
    if (name == named.name) return named.codePage;
  // CPnnn, IBMnnn, WINDOWS-nnn.
  for (const std::string_view lead : {"CP", "IBM", "WINDOWS-"}) {
    // "CP866" leaves "866" and gives 866. A bare prefix, other characters or more than five digits
    // give 0, the answer for an unknown set; whether the system has the page is for
    // convertToUtf8() to ask.
    if (name.rfind(lead, 0) != 0) continue;
    const std::string digits = name.substr(lead.size());
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return 0;
    return static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
  }
  return 0;
}

}  // namespace

WindowsHost::~WindowsHost() {
  for (void*& handle : handles_)
    if (handle != nullptr) CloseHandle(handle);
  for (OpenDirectory& directory : directories_)
    if (directory.handle != nullptr) CloseHandle(directory.handle);
  // Sends what is still buffered, for a run that ended without finishOutput().
  flushOutput();
}

// Backslashes stay what they are: "C:\" is the root of drive C, "\" the
// root of the current drive.
std::string WindowsHost::directoryOf(std::string_view areaPath) {
  return std::string(areaPath);
}

namespace {

thread_local int lastFailure = 0;

// The long-path form of `directory`, ending in a backslash: no length
// limit, and no name is read as a device. Empty when it cannot be had.
std::wstring longPathOf(const std::string& directory) {
  const std::wstring wide = toWide(directory);
  if (wide.empty() && !directory.empty()) return {};
  // With no buffer the call returns the size including the NUL; the second call returns the length
  // without it. For "C:\mail" that is 8, then 7. A second result that is not smaller means the
  // path has grown in between, as when the current directory changed, and is refused.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return {};
  full.resize(got);
  std::wstring prefixed;
  // A path already in device or long form stays as it is. "\\server\share" loses its two
  // backslashes and becomes "\\?\UNC\server\share"; "C:\mail" becomes "\\?\C:\mail".
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
    prefixed = full;
  else if (full.rfind(L"\\\\", 0) == 0)
    prefixed = L"\\\\?\\UNC\\" + full.substr(2);
  else
    prefixed = L"\\\\?\\" + full;
  if (prefixed.back() != L'\\') prefixed.push_back(L'\\');
  return prefixed;
}

}  // namespace

int WindowsHost::openDirectory(const std::string& directory) {
  std::wstring prefix = longPathOf(directory);
  // Leaves room for at least one character and the NUL after the prefix. It also guarantees that
  // the copy in fullPath() fits its buffer.
  if (prefix.empty() || prefix.size() + 2 >= kPathChars) {
    lastFailure = ERROR_BAD_PATHNAME;
    return -1;
  }
  // Readers and writers may share it; nobody may rename or delete it.
  HANDLE handle = CreateFileW(prefix.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    lastFailure = static_cast<int>(GetLastError());
    return -1;
  }
  // Taken only now, so that a slow open does not hold up other threads.
  std::lock_guard lock(mutex_);
  std::size_t slot = 0;
  while (slot < directories_.size() && directories_[slot].handle != nullptr) ++slot;
  if (slot == directories_.size()) directories_.emplace_back();
  // Later calls go by the prefix text, not by the handle. The handle must stay open all the same:
  // refusing to share deletion is what keeps that path leading to this directory.
  directories_[slot] = {handle, std::move(prefix)};
  return static_cast<int>(slot);
}

void WindowsHost::closeDirectory(int directory) {
  std::lock_guard lock(mutex_);
  const auto slot = static_cast<std::size_t>(directory);
  if (directory < 0 || slot >= directories_.size() || directories_[slot].handle == nullptr) return;
  CloseHandle(directories_[slot].handle);
  directories_[slot] = {};
}

// `path` must have room for kPathChars characters. False means a directory handle that is not
// open, a name that is not valid UTF-8, or a result that would not fit.
bool WindowsHost::fullPath(int directory, std::string_view name, wchar_t* path) {
  std::size_t length = 0;
  {
    // The prefix is copied under the lock, because an openDirectory() on another thread may move
    // the vector's elements. The conversion of the name needs no lock.
    std::lock_guard lock(mutex_);
    const auto slot = static_cast<std::size_t>(directory);
    if (directory < 0 || slot >= directories_.size() || directories_[slot].handle == nullptr)
      return false;
    const std::wstring& prefix = directories_[slot].prefix;
    length = prefix.size();
    std::copy(prefix.begin(), prefix.end(), path);
  }
  // An empty name stands for the directory itself. It must not reach toWide(), whose 0 for empty
  // text would look like a failure.
  if (name.empty()) {
    path[length] = L'\0';
    return true;
  }
  return toWide(name, path + length, kPathChars - length) != 0;
}

unsigned WindowsHost::ioWorkers(std::size_t files) {
  // The processors this process may run on, not all the machine has.
  DWORD_PTR allowed = 0, system = 0;
  unsigned cores = 1;
  // One bit for each allowed processor: a mask of binary 1011 gives 3. If the query fails or the
  // mask is 0, one is assumed.
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) != 0 && allowed != 0)
    cores = static_cast<unsigned>(__builtin_popcountll(allowed));
  return workerCount(files, cores);
}

bool WindowsHost::listDirectory(int directory, std::vector<DirEntry>& entries) {
  wchar_t path[kPathChars];  // 64 KiB, on the stack of the calling thread
  if (!fullPath(directory, "*", path)) {
    lastFailure = ERROR_INVALID_HANDLE;
    return false;
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    lastFailure = static_cast<int>(GetLastError());
    // No match at all is an empty listing, not an error: the root of an empty volume lacks even
    // the "." and ".." entries.
    return lastFailure == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = found.dwFileAttributes;
    EntryType type = EntryType::regular;
    // Tested first, since a junction or directory link has the directory attribute as well and
    // would otherwise be listed as a plain directory.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      type = EntryType::symlink;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      type = EntryType::directory;
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
      type = EntryType::other;
    entries.push_back(DirEntry{toUtf8(name.data(), name.size()), type,
                               (attributes & FILE_ATTRIBUTE_HIDDEN) != 0});
  } while (FindNextFileW(search, &found));
  // Read before FindClose(), which may change it. The loop ends both at the last entry and on an
  // error, and only this code tells them apart; after an error the entries found so far stay in
  // the vector.
  lastFailure = static_cast<int>(GetLastError());
  const bool complete = lastFailure == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

bool WindowsHost::identify(int directory, const std::string& name, FileIdentity& identity) {
  const bool itself = name == ".";
  if (name.empty() || (!itself && name.find_first_of("\\/:") != std::string::npos)) {
    lastFailure = causes::kBadName;
    return false;
  }
  wchar_t path[kPathChars];  // 64 KiB, on the stack of the calling thread
  // A path in long form is not normalized, so a "." at its end would be looked up as a literal
  // name. The bare prefix is used instead.
  if (!fullPath(directory, itself ? std::string_view() : std::string_view(name), path)) {
    lastFailure = ERROR_INVALID_HANDLE;
    return false;
  }
  // Only the attributes are read; an entry that is a reparse point is
  // taken as itself, as its run opens it.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (itself ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lastFailure = static_cast<int>(GetLastError());
    return false;
  }
  // The volume's serial number and the file's index on it.
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  // Saved before CloseHandle() can overwrite it.
  if (!known) lastFailure = static_cast<int>(GetLastError());
  CloseHandle(file);
  if (!known) return false;
  identity.volume = information.dwVolumeSerialNumber;
  // Widened before the shift so that the upper half survives: high 1 and low 2 make 4294967298.
  identity.file = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                  information.nFileIndexLow;
  return true;
}

OpenResult WindowsHost::openFile(int directory, const std::string& name, OpenMode mode) {
  // One entry of the directory: a separator would reach elsewhere and a
  // colon an alternate data stream.
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
    return {-1, OpenError::failed, causes::kBadName};
  wchar_t path[kPathChars];  // 64 KiB, on the stack of the calling thread
  if (!fullPath(directory, name, path)) return {-1, OpenError::failed, ERROR_INVALID_HANDLE};

  // Shared in every way, so that a reader or BBS may keep the file open;
  // never created, and a reparse point is opened as itself, then refused.
  const DWORD access = GENERIC_READ | (mode == OpenMode::readWrite ? GENERIC_WRITE : 0);
  // readLinked leaves the flag out, so the system follows the link and the checks below see its
  // target.
  const DWORD linked = mode == OpenMode::readLinked ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | linked, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    lastFailure = static_cast<int>(error);
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {-1, missing ? OpenError::notFound : OpenError::failed, lastFailure};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  // The attributes that rule a file out in this mode: a link counts unless it was to be followed,
  // and read-only counts only when writing.
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY |
                        (mode == OpenMode::readLinked ? 0 : FILE_ATTRIBUTE_REPARSE_POINT) |
                        FILE_ATTRIBUTE_DEVICE |
                        (mode == OpenMode::readWrite ? FILE_ATTRIBUTE_READONLY : 0);
  // Besides the attributes the handle must be a disk file, which keeps out consoles, pipes and
  // other devices.
  const bool usable = GetFileType(file) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(file, &information) != 0 &&
                      (information.dwFileAttributes & refused) == 0;
  std::size_t slot = 0;
  if (usable) {
    // Searching and claiming happen under one lock, or two threads could settle on the same free
    // slot.
    std::lock_guard lock(mutex_);
    while (slot < kHandles && handles_[slot] != nullptr) ++slot;
    if (slot < kHandles) handles_[slot] = file;
  }
  // The file is open but cannot be handed out, so it is closed here. If the file itself is usable,
  // the table is full and the cause is kNoHandle.
  if (!usable || slot == kHandles) {
    int cause = causes::kNoHandle;
    // Read-only is masked out first, so it is blamed only when nothing else is wrong: a read-only
    // directory opened for writing reports kNotRegular.
    if (!usable)
      cause = (information.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY & refused) != 0 ||
                      GetFileType(file) != FILE_TYPE_DISK
                  ? causes::kNotRegular
                  : causes::kReadOnly;
    CloseHandle(file);
    lastFailure = cause;
    return {-1, OpenError::failed, cause};
  }
  return {static_cast<int>(slot), OpenError::none, causes::kNone,
          static_cast<long long>(information.nFileSizeHigh) << 32 | information.nFileSizeLow};
}

long WindowsHost::readFile(int handle, void* buffer, std::size_t count) {
  DWORD got = 0;
  // ReadFile() takes a 32-bit count and long has 32 bits on Windows, so one call moves at most 1
  // GiB. A caller must be ready for fewer bytes than it asked for.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!ReadFile(handles_[handle], buffer, want, &got, nullptr)) {
    lastFailure = static_cast<int>(GetLastError());
    return -1;
  }
  return static_cast<long>(got);
}

bool WindowsHost::environment(const std::string& name, std::string& value) {
  const wchar_t* set = _wgetenv(toWide(name).c_str());
  // An unset variable leaves `value` as it was.
  if (set == nullptr) return false;
  value = toUtf8(set, wcslen(set));
  return true;
}

long WindowsHost::readInput(void* buffer, std::size_t count) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, want, &got, nullptr)) {
    const DWORD error = GetLastError();
    // The writer of a pipe closed it: the end of the input.
    if (error == ERROR_BROKEN_PIPE) return 0;
    lastFailure = static_cast<int>(error);
    return -1;
  }
  return static_cast<long>(got);
}

long WindowsHost::readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) {
  HANDLE file = handles_[handle];
  // A read at an offset moves a synchronous handle's position: keep it.
  LARGE_INTEGER position{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) {
    lastFailure = static_cast<int>(GetLastError());
    return -1;
  }
  OVERLAPPED at{};
  // The offset travels in two halves: 4294967306 becomes 10 in the low and 1 in the high part. The
  // cast before the shift matters where size_t has 32 bits, as shifting by the full width is
  // undefined.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  long result = -1;
  if (ReadFile(file, buffer, want, &got, &at)) {
    result = static_cast<long>(got);
  } else if (GetLastError() == ERROR_HANDLE_EOF) {
    result = 0;  // at or past the end, a positioned read fails so
  } else {
    lastFailure = static_cast<int>(GetLastError());
  }
  // Reached on success, at the end and on failure, so a readFile() that follows goes on where it
  // left off. The error code was saved before this call could change it.
  SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  return result;
}

LockResult WindowsHost::lockRange(int handle, std::size_t offset, std::size_t length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  const auto bytes = static_cast<unsigned long long>(length);
  // Returns at once instead of waiting for the holder; a caller that wants to wait tries again
  // after pause().
  if (LockFileEx(handles_[handle], LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 static_cast<DWORD>(bytes & 0xFFFFFFFFu), static_cast<DWORD>(bytes >> 32), &at))
    return LockResult::taken;
  const DWORD error = GetLastError();
  lastFailure = static_cast<int>(error);
  // Only a lock held elsewhere counts as busy and so as worth another try; other errors are final.
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::busy
                                                                     : LockResult::failed;
}

void WindowsHost::pause(unsigned milliseconds) { Sleep(milliseconds); }

long WindowsHost::writeFile(int handle, std::size_t offset, const void* buffer,
                            std::size_t count) {
  HANDLE file = handles_[handle];
  // A write at an offset moves a synchronous handle's position: keep it.
  LARGE_INTEGER position{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  // Goes on after a partial write. An error before the first byte gives -1, but a later one gives
  // the count written so far, so the caller learns how much of the file has changed.
  while (done < count) {
    OVERLAPPED at{};
    const unsigned long long where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    if (!WriteFile(file, bytes + done, want, &put, &at)) {
      lastFailure = static_cast<int>(GetLastError());
      if (done == 0) {
        SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
        return -1;
      }
      break;
    }
    // A write that succeeds without moving a byte would otherwise loop forever.
    if (put == 0) break;
    done += put;
  }
  SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  return static_cast<long>(done);
}

int WindowsHost::lastError() { return lastFailure; }

std::string_view WindowsHost::errorText(int cause, std::span<char> room) {
  // Only positive causes are system error codes; the rest, and rooms too small to be useful, go to
  // the base class.
  if (cause <= 0 || room.size() < 8) return Host::errorText(cause, room);
  wchar_t wide[256];
  // Some system messages contain placeholders such as %1. No arguments are passed for them, so
  // they must be left as text.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(cause), 0, wide,
                                      sizeof wide / sizeof wide[0], nullptr);
  if (length == 0) return Host::errorText(cause, room);
  // If the text does not fit the room the conversion gives 0, and the base class answers below.
  int got = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), room.data(),
                                static_cast<int>(room.size()), nullptr, nullptr);
  // Without the line end and the full stop the system puts after it.
  while (got > 0 && (room[got - 1] == '\n' || room[got - 1] == '\r' || room[got - 1] == '.'))
    --got;
  if (got <= 0) return Host::errorText(cause, room);
  return {room.data(), static_cast<std::size_t>(got)};
}

bool WindowsHost::closeFile(int handle) {
  // Closed while the slot is still taken, so no other thread can claim it meanwhile. The slot is
  // freed even when closing fails.
  const bool closed = CloseHandle(handles_[handle]) != 0;
  std::lock_guard lock(mutex_);
  handles_[handle] = nullptr;
  return closed;
}

void* WindowsHost::allocate(std::size_t size) {
  return allocationsFail_ ? nullptr : std::malloc(size);
}

void WindowsHost::release(void* block) { std::free(block); }

void WindowsHost::writeOutput(std::string_view text) {
  output_.append(text, [this] { flushOutput(); });
}

// Text mode: each newline goes out as CR LF. A console gets UTF-16, so that
// it shows any letter whatever its code page; a pipe or file gets the bytes.
void WindowsHost::flushOutput() {
  HANDLE out = standardOutput();
  // Bytes are held back only when a console write was forced by a full buffer. Any other flush
  // sends everything, as there may be no later one to finish a cut sequence.
  const bool console = outputIsConsole();
  // A console write converts whole sequences only: the rest waits.
  const std::size_t ready =
      console && output_.full() ? wholeSequences(output_.data(), output_.size()) : output_.size();
  std::size_t at = 0;
  while (at < ready) {
    char bytes[2 * 1024];
    std::size_t used = 0;
    // A newline needs two places, so a piece ends while two are still free.
    while (at < ready && used + 2 <= sizeof bytes) {
      if (output_.data()[at] == '\n') bytes[used++] = '\r';
      bytes[used++] = output_.data()[at++];
    }
    if (console && at < ready) {
      // Do not cut a sequence between two pieces.
      const std::size_t whole = wholeSequences(bytes, used);
      // The cut bytes belong to an unfinished sequence and so include no newline. Each came from
      // exactly one buffered byte, which makes stepping back by the same number exact.
      at -= used - whole;
      used = whole;
    }
    if (console) {
      // UTF-8 never takes fewer bytes than UTF-16 takes units, so room for as many units as there
      // are bytes is enough.
      wchar_t wide[2 * 1024];
      const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(used), wide,
                                             static_cast<int>(sizeof wide / sizeof wide[0]));
      DWORD written = 0;
      if (length > 0 && !WriteConsoleW(out, wide, static_cast<DWORD>(length), &written, nullptr))
        outputFailed_ = true;
    } else {
      std::size_t done = 0;
      // A pipe may accept only part of a piece, so the rest is offered again. Both failure flags
      // stay set once raised, and finishOutput() reports them.
      while (done < used) {
        DWORD written = 0;
        if (!WriteFile(out, bytes + done, static_cast<DWORD>(used - done), &written, nullptr) ||
            written == 0) {
          const DWORD error = GetLastError();
          if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) outputPipeClosed_ = true;
          outputFailed_ = true;
          break;
        }
        done += written;
      }
    }
  }
  // Removes only what was handled: a two-byte letter cut by the end of a full buffer leaves its
  // first byte for the next flush. Text that failed to go out is dropped too, so the buffer can
  // take more.
  output_.consume(ready);
}

namespace {

// Ctrl+C, Ctrl+Break and a closed console while held: how many holds
// there are, and whether one came meanwhile.
std::atomic<int> interruptHolds{0};
// Atomic like the count above, since the system runs the handler on a thread of its own.
std::atomic<bool> interruptKept{false};

BOOL WINAPI keepInterrupt(DWORD) {
  if (interruptHolds.load() == 0) return FALSE;  // the default: the process ends
  interruptKept = true;
  return TRUE;
}

}  // namespace

void WindowsHost::holdInterrupts() {
  // Only the first hold installs the handler; nested ones just count.
  if (interruptHolds.fetch_add(1) == 0) SetConsoleCtrlHandler(keepInterrupt, TRUE);
}

bool WindowsHost::releaseInterrupts() {
  // fetch_sub() gives the count before the subtraction. With two holds the first release sees 2
  // and returns; the second sees 1 and goes on to remove the handler.
  if (interruptHolds.fetch_sub(1) > 1) return false;
  SetConsoleCtrlHandler(keepInterrupt, FALSE);
  // Reads and clears in one step, so that an interrupt kept now is not acted on again after a
  // later hold.
  if (!interruptKept.exchange(false)) return false;
  // End as the interrupt would have.
  ExitProcess(130);
  return true;
}

bool WindowsHost::finishOutput(bool& quietly) {
  // Must come first, as this last write may itself set the flags read below.
  flushOutput();
  quietly = outputPipeClosed_;
  return !outputFailed_;
}

void WindowsHost::writeDiagnostic(std::string_view text) {
  // Buffered output goes first, so that on a shared console the message appears after the text
  // written before it.
  flushOutput();
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // Text mode, as standard output: CR LF.
  std::size_t at = 0;
  while (at < text.size()) {
    // The minimum turns "not found" into the end of the text. For "a\nb" the first round writes
    // "a" and a line end, the second "b" alone, and then the position is past the end.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    DWORD written = 0;
    if (end > at) WriteFile(error, text.data() + at, static_cast<DWORD>(end - at), &written, nullptr);
    if (end < text.size()) WriteFile(error, "\r\n", 2, &written, nullptr);
    at = end + 1;
  }
}

std::size_t WindowsHost::outputColumns() {
  if (!outputIsConsole()) return 0;
  // COLUMNS when the user set it, else the console window's width.
  if (const std::size_t columns = columnsFromEnvironment()) return columns;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(standardOutput(), &info)) {
    // Both edges are inclusive: a window from 0 to 79 is 80 columns wide.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<std::size_t>(width);
  }
  return 80;
}

// A console gets UTF-16. A pipe or file gets UTF-8 when the console's code
// page is UTF-8, or when there is no console at all to say otherwise.
bool WindowsHost::outputIsUtf8() {
  if (outputIsConsole()) return true;
  const UINT codePage = GetConsoleOutputCP();
  return codePage == CP_UTF8 || codePage == 0;
}

bool WindowsHost::convertToUtf8(const std::string& charset, std::string_view bytes,
                                std::string& text) {
  const unsigned codePage = codePageOf(charset);
  // An unknown set, or one the system has no code page for, returns false before `text` is
  // touched.
  if (codePage == 0 || !IsValidCodePage(codePage)) return false;
  text.clear();
  // Handled apart because the conversion call would report a length of 0 as an error.
  if (bytes.empty()) return true;
  const int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                       nullptr, 0);
  if (size <= 0) return false;
  // There is no direct route between two byte encodings, so the text passes through UTF-16:
  // measured above, converted here, then turned into UTF-8.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  text = toUtf8(wide.data(), wide.size());
  return true;
}

}  // namespace msgarea
