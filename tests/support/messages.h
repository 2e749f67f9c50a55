// Building message files and areas for tests, the fuzzers and the benchmark,
// on the in-memory host and in temporary directories of the real file
// system, and reading what the programs wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "msgarea.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

struct Message {
  std::string from = "Joe User";
  std::string to = "All";
  std::string subject = "Test";
  std::int16_t replyTo = 0;
  std::int16_t nextReply = 0;
  std::string text;  // from offset 190 on
  std::string date = "01 Jan 26  12:00:00";
};

// A header with recognisable bytes in every field the programs must keep,
// then the text.
Bytes makeMessage(const Message& message);

// `text` placed so that `atOffset` is its offset in the file, padded before
// with `fill` from offset 190.
std::string textAt(std::size_t atOffset, const std::string& text,
                   char fill = 'x');

// A message text: `text` at offset 230, ended by CR, then `tail` dots, so
// that it lies well inside the bytes the linker searches.
std::string body(const std::string& text, std::size_t tail = 200);

std::int16_t replyToOf(const Bytes& file);
std::int16_t nextReplyOf(const Bytes& file);

// The two link words of a message, as a test expects them.
struct Links {
  std::int16_t replyTo, nextReply;
  bool operator==(const Links&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Links& links);

// Every byte outside 184-185 and 188-189 equal, and the same length.
bool onlyLinksDiffer(const Bytes& before, const Bytes& after);

// The error line the programs write for `text`.
std::string errorLine(std::string_view text);

// The texts of the error lines that make up `output`; an entry
// "<not an error line>" or "<unterminated>" marks anything else.
std::vector<std::string> errorTexts(const std::string& output);

// The lines of `text`, without their line ends (LF or CR LF).
std::vector<std::string> lines(const std::string& text);
// `text` with every `from` replaced by `to`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
// A file of `area` with the given permission bits.
void put(const TempDir& area, const std::string& name, const Bytes& bytes,
         unsigned mode = 0644);
// Command-line arguments with a leading "AREA" replaced by the area's path.
std::vector<std::string> withArea(const std::vector<std::string>& arguments,
                                  const TempDir& area);
Bytes readFile(const std::filesystem::path& path);
// A path as UTF-8 text, as the programs take it.
std::string pathText(const std::filesystem::path& path);

// The regular files of a directory (not following links), by name.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& directory);

}  // namespace testsupport
