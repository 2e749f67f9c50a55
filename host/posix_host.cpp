#include "posix_host.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <thread>

#include "worker_count.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstdlib>
#include <cstring>

namespace msgarea {

namespace {

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

// The cause of the last failure on each thread: errno, or one of ours.
thread_local int lastFailure = 0;

int failWith(int cause) {
  lastFailure = cause;
  return -1;
}

}  // namespace

PosixHost::~PosixHost() {
  bool quietly = false;
  finishOutput(quietly);
}

int PosixHost::openDirectory(const std::string& directory) {
  // For path operations only, where the system has them: a directory that
  // may be searched but not listed still opens, so that its files open
  // through it by name; each listing opens "." through it and fails there.
#ifdef O_PATH
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int fd;
  do {
    fd = ::open(directory.c_str(), kFlags);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? failWith(errno) : fd;
}

void PosixHost::closeDirectory(int directory) { ::close(directory); }

bool PosixHost::listDirectory(int directory, std::vector<DirEntry>& entries) {
  // A stream of its own on the same directory, not on its path: each
  // listing starts at the beginning, whichever thread makes it.
  const int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return failWith(errno), false;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    failWith(errno);
    ::close(own);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::other;
    switch (entry->d_type) {
      case DT_REG: type = EntryType::regular; break;
      case DT_DIR: type = EntryType::directory; break;
      case DT_LNK: type = EntryType::symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (fstatat(own, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = typeOf(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back(DirEntry{std::string(name), type, name.front() == '.'});
  }
  closedir(dir);
  return true;
}

bool PosixHost::identify(int directory, const std::string& name, FileIdentity& identity) {
  if (name.empty() || (name != "." && name.find('/') != std::string::npos))
    return failWith(causes::kBadName), false;
  // The device and inode: each file's own on the system while it exists.
  // The directory itself by its handle, which needs no permission on it.
  struct stat st {};
  if ((name == "." ? fstat(directory, &st)
                   : fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0)
    return failWith(errno), false;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

OpenResult PosixHost::openFile(int directory, const std::string& name, OpenMode mode) {
  // The name is one directory entry: a slash in it would reach elsewhere.
  if (name.empty() || name.find('/') != std::string::npos) {
    failWith(causes::kBadName);
    return {-1, OpenError::failed, causes::kBadName};
  }
  // O_NONBLOCK keeps a FIFO or device from blocking the open; anything but a
  // regular file is closed again right away.
  const int flags = (mode == OpenMode::readWrite ? O_RDWR : O_RDONLY) |
                    (mode == OpenMode::readLinked ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY |
                    O_CLOEXEC;
  int fd;
  do {
    fd = ::openat(directory, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    const int cause = error == ELOOP ? causes::kNotRegular : error;
    failWith(cause);
    return {-1, error == ENOENT ? OpenError::notFound : OpenError::failed, cause};
  }
  struct stat st {};
  int cause = causes::kNone;
  if (fstat(fd, &st) != 0)
    cause = errno;
  else if (!S_ISREG(st.st_mode))
    cause = causes::kNotRegular;
  else if (mode == OpenMode::readWrite && (st.st_mode & 0222) == 0)
    cause = causes::kReadOnly;
  if (cause != causes::kNone) {
    ::close(fd);
    failWith(cause);
    return {-1, OpenError::failed, cause};
  }
  // O_NONBLOCK stays: it changes nothing for a regular file.
  return {fd, OpenError::none, causes::kNone, static_cast<long long>(st.st_size)};
}

long PosixHost::readFile(int handle, void* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = ::read(handle, buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) failWith(errno);
  return static_cast<long>(got);
}

long PosixHost::readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = ::pread(handle, buffer, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) failWith(errno);
  return static_cast<long>(got);
}

bool PosixHost::environment(const std::string& name, std::string& value) {
  const char* set = std::getenv(name.c_str());
  if (set == nullptr) return false;
  value = set;
  return true;
}

long PosixHost::readInput(void* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) failWith(errno);
  return static_cast<long>(got);
}

namespace {

int setLock(int handle, int command, struct flock& range) {
  int result;
  do {
    result = ::fcntl(handle, command, &range);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

LockResult PosixHost::lockRange(int handle, std::size_t offset, std::size_t length) {
  // A record lock, as the tossers take theirs: flock() locks would not
  // meet them. Taken on the open file description where the system has
  // such locks: they meet the tossers' record locks all the same, but are
  // not the process's, so that two areas of one run on the same file meet
  // each other, and closing one handle leaves another's lock alone.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
  int result = setLock(handle, F_OFD_SETLK, range);
  // A kernel without them (Linux before 3.15) refuses the command.
  if (result != 0 && errno == EINVAL) result = setLock(handle, F_SETLK, range);
#else
  const int result = setLock(handle, F_SETLK, range);
#endif
  if (result == 0) return LockResult::taken;
  failWith(errno);
  return errno == EACCES || errno == EAGAIN ? LockResult::busy : LockResult::failed;
}

void PosixHost::pause(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

long PosixHost::writeFile(int handle, std::size_t offset, const void* buffer,
                          std::size_t count) {
  // A partial write is carried on to the end; only an error stops it.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(handle, bytes + done, count - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      failWith(errno);
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (put == 0) {
      failWith(ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<long>(done);
}

bool PosixHost::closeFile(int handle) { return ::close(handle) == 0; }

int PosixHost::lastError() { return lastFailure; }

std::string_view PosixHost::errorText(int cause, std::span<char> room) {
  if (cause <= 0 || room.empty()) return Host::errorText(cause, room);
  // The GNU strerror_r: the text may be in `room` or a static string.
  return strerror_r(cause, room.data(), room.size());
}

unsigned PosixHost::ioWorkers(std::size_t files) {
  // The cores this process may run on (taskset, a container's CPU set),
  // not all the machine has.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  return workerCount(files, cores);
}

void* PosixHost::allocate(std::size_t size) {
  return allocationsFail_ ? nullptr : std::malloc(size);
}

void PosixHost::release(void* block) { std::free(block); }

void PosixHost::writeOutput(std::string_view text) {
  output_.append(text, [this] { flushOutput(); });
}

namespace {

// Writes all of `bytes` to `fd`; the error that stopped it, or 0.
int writeAll(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace

namespace {

// Interrupts held: how many holds there are, and the signal kept meanwhile.
// A process has one set of signal dispositions, hence one of these.
std::atomic<int> interruptHolds{0};
volatile std::sig_atomic_t keptSignal = 0;
struct sigaction interruptsBefore[2];
constexpr int kInterrupts[2] = {SIGINT, SIGTERM};
std::mutex interruptLock;

extern "C" void keepInterrupt(int signal) {
  if (interruptHolds.load() > 0) {
    keptSignal = signal;
    return;
  }
  // The last hold went while this signal came: it ends the process now.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void PosixHost::holdInterrupts() {
  const std::lock_guard<std::mutex> lock(interruptLock);
  if (interruptHolds.fetch_add(1) > 0) return;
  for (int i = 0; i < 2; ++i) {
    struct sigaction keep {};
    keep.sa_handler = keepInterrupt;
    keep.sa_flags = SA_RESTART;
    sigemptyset(&keep.sa_mask);
    sigaction(kInterrupts[i], nullptr, &interruptsBefore[i]);
    // A signal the caller ignores (a job in the background) stays ignored.
    if (interruptsBefore[i].sa_handler != SIG_IGN) sigaction(kInterrupts[i], &keep, nullptr);
  }
}

bool PosixHost::releaseInterrupts() {
  const std::lock_guard<std::mutex> lock(interruptLock);
  if (interruptHolds.fetch_sub(1) > 1) return false;
  for (int i = 0; i < 2; ++i) sigaction(kInterrupts[i], &interruptsBefore[i], nullptr);
  const int kept = keptSignal;
  if (kept == 0) return false;
  keptSignal = 0;
  // End as the interrupt would have, with what was printed out first
  // (when this is the thread that prints).
  if (std::this_thread::get_id() == outputThread_) flushOutput();
  ::signal(kept, SIG_DFL);
  ::raise(kept);
  return true;
}

void PosixHost::flushOutput() {
  const int error = writeAll(STDOUT_FILENO, output_.data(), output_.size());
  if (error != 0 && outputError_ == 0) outputError_ = error;
  output_.consume(output_.size());
}

bool PosixHost::finishOutput(bool& quietly) {
  flushOutput();
  quietly = outputError_ == EPIPE;
  return outputError_ == 0;
}

void PosixHost::writeDiagnostic(std::string_view text) {
  flushOutput();
  diagnostics_.append(text, [this] {
    writeAll(STDERR_FILENO, diagnostics_.data(), diagnostics_.size());
    diagnostics_.consume(diagnostics_.size());
  });
  if (!text.empty() && text.back() == '\n') {
    writeAll(STDERR_FILENO, diagnostics_.data(), diagnostics_.size());
    diagnostics_.consume(diagnostics_.size());
  }
}

}  // namespace msgarea

namespace msgarea {

std::size_t PosixHost::outputColumns() {
  if (isatty(STDOUT_FILENO) == 0) return 0;
  // COLUMNS when the user set it, else the terminal's own size.
  if (const std::size_t columns = columnsFromEnvironment()) return columns;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool PosixHost::outputIsUtf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const std::string_view codeset = nl_langinfo(CODESET);
  return codeset == "UTF-8" || codeset == "utf8";
}

bool PosixHost::convertToUtf8(const std::string& charset, std::string_view bytes,
                              std::string& text) {
  const iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  text.clear();
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char out[256];
    char* at = out;
    std::size_t outLeft = sizeof out;
    const std::size_t done = iconv(converter, &in, &inLeft, &at, &outLeft);
    text.append(out, static_cast<std::size_t>(at - out));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (errno != EILSEQ) break;  // cut short at the end: the rest stands
      text.push_back('?');         // a byte the set does not define
      ++in;
      --inLeft;
    }
  }
  iconv_close(converter);
  return true;
}

}  // namespace msgarea
