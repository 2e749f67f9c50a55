/*
 * Makes the unusual directory entries that tests need, such as FIFOs, sockets, device nodes and
 * symbolic links, and sets modes and owners. Two sets of the same functions exist, one for Windows
 * and one for POSIX, chosen when compiling. Failures hand their reason to made(), which keeps it
 * for whyNotMade(), so a test can tell why it skips a case.
 */
#include "host_entries.h"

#include "messages.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#endif

namespace testsupport {

namespace fs = std::filesystem;

namespace {
// Only the pointer is kept, so a reason must outlive the call, as string literals do.
const char* notMade = "this host cannot make the case";
bool made(bool ok, const char* why) {
  // Success leaves the previous reason standing, so it means something only right after a failure.
  if (!ok) notMade = why;
  return ok;
}
}  // namespace

const char* whyNotMade() { return notMade; }

bool cannotMake(const char* why) { return made(false, why); }

bool makeOddlyNamed(const fs::path& directory, const std::string& name,
                    const std::vector<std::uint8_t>& bytes) {
  try {
    // The path is joined inside the try because converting an odd name can itself throw on
    // Windows.
    writeFile(directory / name, bytes);
    return true;
  } catch (const std::exception&) {
    return made(false, "the file system refuses the name");
  }
}

const char* missingOnThisHost(Needs what) {
#ifdef _WIN32
  // On Windows the answer is known without trying. Elsewhere this returns null, and a refusal
  // shows only when a maker runs.
  if (what != Needs::nothing) return what == Needs::specialFiles ? kNoSpecialFiles : kNoOtherUser;
#else
  (void)what;
#endif
  return nullptr;
}

#ifdef _WIN32

// A const at namespace scope is local to its file unless declared extern first, so these
// definitions rely on the header being included above.
const char* const kNoSpecialFiles =
    "Windows has no FIFOs, sockets or device nodes, and Wine follows symbolic links";
const char* const kNoOtherUser = "no other user to run a program as on Windows";

bool makeFifo(const fs::path&) { return made(false, kNoSpecialFiles); }
bool makeSocket(const fs::path&) { return made(false, kNoSpecialFiles); }
bool makeCharDevice(const fs::path&, unsigned) { return made(false, kNoSpecialFiles); }
bool makeSymlink(const fs::path&, const fs::path&) { return made(false, kNoSpecialFiles); }
bool makeDirectorySymlink(const fs::path&, const fs::path&) {
  return made(false, kNoSpecialFiles);
}
bool runnerIsRoot() { return false; }
bool giveTo(const fs::path&, int, int) { return made(false, kNoOtherUser); }

void setMode(const fs::path& path, unsigned mode) {
  // Any of the three write bits counts: 0444 gives read-only, 0200 gives full access.
  fs::permissions(path, (mode & 0222) != 0 ? fs::perms::owner_all : fs::perms::owner_read);
}

#else

const char* const kNoSpecialFiles = "this system refused to make the entry";
const char* const kNoOtherUser = "only root may run a program as another user";

bool makeFifo(const fs::path& path) {
  return made(mkfifo(path.c_str(), 0644) == 0, kNoSpecialFiles);
}

bool makeSocket(const fs::path& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  // No terminator is copied; the zeroed structure supplies it.
  std::copy(text.begin(), text.end(), address.sun_path);
  const bool bound =
      bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(sock);  // the socket file stays
  return made(bound, kNoSpecialFiles);
}

bool makeCharDevice(const fs::path& path, unsigned minor) {
  return made(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0,
              "device nodes need root");
}

bool makeSymlink(const fs::path& target, const fs::path& link) {
  // The error_code form turns a refusal into a false result instead of an exception.
  std::error_code error;
  fs::create_symlink(target, link, error);
  return made(!error, kNoSpecialFiles);
}

bool makeDirectorySymlink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return made(!error, kNoSpecialFiles);
}

void setMode(const fs::path& path, unsigned mode) {
  // Unlike the modes given to mkfifo and mknod, these bits are not reduced by the umask.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool runnerIsRoot() { return geteuid() == 0; }

bool giveTo(const fs::path& path, int owner, int group) {
  // Cast to the unsigned id types, -1 becomes the value that tells chown to leave that id
  // unchanged.
  return made(chown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0,
              "only root may give a file away");
}

#endif

}  // namespace testsupport
