/*
 * Builds message files byte by byte, puts them into throwaway directories, and takes program
 * output and directory contents apart again for comparison. A typical path runs from makeMessage,
 * with its text from body or textAt, through put into a TempDir; snapshot then reads the directory
 * back, and onlyLinksDiffer compares a file before and after a run. The functions share no state
 * but the directory on disk, which lasts as long as its TempDir.
 */
#include "messages.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <random>

#include "msgarea.h"
#include "host_entries.h"

namespace testsupport {

Bytes makeMessage(const Message& message) {
  Bytes bytes(msgarea::kHeaderSize, 0);
  // A string longer than its field is cut at the width with no NUL after it; a shorter one is
  // followed by the zeros the buffer started with.
  auto put = [&](std::size_t at, std::size_t width, const std::string& s) {
    for (std::size_t i = 0; i < s.size() && i < width; ++i)
      bytes[at + i] = static_cast<std::uint8_t>(s[i]);
  };
  put(msgarea::kFromUserNameOffset, 36, message.from);
  put(msgarea::kToUserNameOffset, 36, message.to);
  put(msgarea::kSubjectOffset, 72, message.subject);
  put(msgarea::kDateTimeOffset, 20, message.date);
  // Non-zero bytes in the numeric fields, so that a rewrite that disturbs
  // them shows.
  for (std::size_t at = 164; at < 184; ++at)
    bytes[at] = static_cast<std::uint8_t>(at);
  bytes[186] = 0x81;  // attribute
  bytes[187] = 0x01;
  msgarea::storeWord(bytes.data() + msgarea::kReplyToOffset, message.replyTo);
  msgarea::storeWord(bytes.data() + msgarea::kNextReplyOffset,
                     message.nextReply);
  bytes.insert(bytes.end(), message.text.begin(), message.text.end());
  return bytes;
}

std::string textAt(std::size_t atOffset, const std::string& text, char fill) {
  // Offsets are unsigned, so one below the header size would wrap in the subtraction and ask for a
  // huge fill. An offset equal to it gives no fill.
  if (atOffset < msgarea::kHeaderSize)
    throw std::invalid_argument("text offset inside the header");
  return std::string(atOffset - msgarea::kHeaderSize, fill) + text;
}

std::string body(const std::string& text, std::size_t tail) {
  // The header ends at 190, so 40 fill characters come first; with the default tail a text of 10
  // characters makes a file of 190 + 40 + 10 + 1 + 200 = 441 bytes.
  return textAt(230, text + "\r") + std::string(tail, '.');
}

std::int16_t replyToOf(const Bytes& file) {
  return msgarea::loadWord(file.data() + msgarea::kReplyToOffset);
}

std::int16_t nextReplyOf(const Bytes& file) {
  return msgarea::loadWord(file.data() + msgarea::kNextReplyOffset);
}

bool onlyLinksDiffer(const Bytes& before, const Bytes& after) {
  if (before.size() != after.size()) return false;
  constexpr std::size_t reply = msgarea::kReplyToOffset;
  constexpr std::size_t next = msgarea::kNextReplyOffset;
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Bytes 186 and 187, the attribute between the two link words, are still compared.
    const bool link = (i >= reply && i < reply + 2) || (i >= next && i < next + 2);
    if (!link && before[i] != after[i]) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const Links& links) {
  return out << '(' << links.replyTo << ", " << links.nextReply << ')';
}

std::string errorLine(std::string_view text) {
  return "\n ERROR * " + std::string(text) + "\n";
}

std::vector<std::string> errorTexts(const std::string& output) {
  std::vector<std::string> texts;
  const std::string prefix = "\n ERROR * ";
  std::size_t at = 0;
  while (at < output.size()) {
    // Each record must start exactly where the last one ended. For the text "File Open" the prefix
    // takes bytes 0 to 9 and the closing LF is at 19, so the next record is looked for at 20.
    if (output.compare(at, prefix.size(), prefix) != 0) {
      texts.push_back("<not an error line>");
      break;
    }
    const std::size_t end = output.find('\n', at + prefix.size());
    if (end == std::string::npos) {
      texts.push_back("<unterminated>");
      break;
    }
    texts.push_back(output.substr(at + prefix.size(), end - at - prefix.size()));
    at = end + 1;
  }
  return texts;
}

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("msglinks-" + std::to_string(random() % 1000000000000ull));
    std::error_code error;
    // create_directory returns false for a name already taken, so the object adopts a directory
    // only if this call made it; otherwise another number is drawn.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code error;
  // Give back search and write permission first, in case a test took it
  // (on Windows, clear the READONLY attribute, which stops a removal).
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied,
           error);
       !error && it != std::filesystem::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_symlink(error)) continue;
#ifdef _WIN32
    setMode(it->path(), 0755);
#else
    // A directory gets its mode back before the iterator steps into it. Files need none here,
    // since on POSIX a removal depends on the permissions of the directory.
    if (it->is_directory(error)) setMode(it->path(), 0755);
#endif
  }
  setMode(path_, 0755);
  // The error-code form reports a failure without throwing out of the destructor, and it removes a
  // link itself, not its target.
  std::filesystem::remove_all(path_, error);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too: the stream stays in its failed state and the write does
  // nothing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void put(const TempDir& area, const std::string& name, const Bytes& bytes,
         unsigned mode) {
  writeFile(area / name, bytes);
  // The mode comes last, because one without write permission could stop the file from being
  // written.
  setMode(area / name, mode);
}

std::vector<std::string> withArea(const std::vector<std::string>& arguments,
                                  const TempDir& area) {
  std::vector<std::string> result;
  for (const std::string& argument : arguments)
    result.push_back(argument.starts_with("AREA")
                         ? area.path().string() + argument.substr(4)
                         : argument);
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // One CR before the LF goes; empty lines inside the text stay, and a final LF adds none:
    // "a\r\n\nb\n" gives "a", "" and "b".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
    at = end + 1;
  }
  return result;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` cannot loop for
  // ever. An empty `from` leaves the text as it is.
  for (std::size_t at = text.find(from); at != std::string::npos && !from.empty();
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> snapshot(const std::filesystem::path& directory) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // is_regular_file follows links, so a link to a file has to be ruled out by its own test.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

}  // namespace testsupport
