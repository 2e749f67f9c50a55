// What a test area may hold besides regular files, and who runs the test.
// Each maker returns false where this system cannot make the entry, with
// the reason in `kNoSpecialFiles`: Windows has no FIFOs, sockets or device
// nodes, and Wine follows symbolic links rather than showing them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

extern const char* const kNoSpecialFiles;
extern const char* const kNoOtherUser;

bool makeFifo(const std::filesystem::path& path);
// A Unix socket file bound at `path`.
bool makeSocket(const std::filesystem::path& path);
// The character device major 1, `minor` (3 is /dev/null, 5 /dev/zero).
bool makeCharDevice(const std::filesystem::path& path, unsigned minor);
bool makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);
bool makeDirectorySymlink(const std::filesystem::path& target,
                          const std::filesystem::path& link);

// A regular file of an odd name; false when the file system refuses the
// name (Windows takes no control bytes and only UTF-16 names).
bool makeOddlyNamed(const std::filesystem::path& directory, const std::string& name,
                    const std::vector<std::uint8_t>& bytes);

// The permission bits of `path` (POSIX); on Windows, mode without any write
// bit sets the READONLY attribute and any other clears it.
void setMode(const std::filesystem::path& path, unsigned mode);

// Why the last maker above that failed did so.
const char* whyNotMade();
// Records `why` as the reason a case cannot be made, and returns false.
bool cannotMake(const char* why);

// What a table case needs of the host besides regular files.
enum class Needs { nothing, specialFiles, otherUser };
// Why this host cannot make a case that needs `what`; null when it can.
const char* missingOnThisHost(Needs what);

// Whether the test runs as root, so that it may run a program as another
// user and give files to that user. Never on Windows.
bool runnerIsRoot();
// Gives `path` to `owner` and `group` (-1 leaves one as it is).
bool giveTo(const std::filesystem::path& path, int owner, int group);

}  // namespace testsupport
