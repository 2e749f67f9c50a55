/*
 * Pulls out of a message's raw bytes, header included, what linking needs: comparable id keys, the
 * charset value and the start of the body. readIds finds the id lines and has idKey normalize
 * their values, so that ids written differently compare equal. charsetKludge walks the text line
 * by line and leaves the trimming to charsetValue. The id keys are strings of their own, while the
 * charset value and the head are views into the caller's buffer, which must outlive them.
 */
#include "kludges.h"

#include <algorithm>

#include "base_files.h"
#include "msgarea.h"

namespace replylinker {

namespace {

char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view skipSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// Appends `text` case-folded, each run of spaces as one space.
void appendFolded(std::string& key, std::string_view text) {
  for (const char c : text) {
    if (c == ' ' && !key.empty() && key.back() == ' ') continue;
    key.push_back(folded(c));
  }
}

}  // namespace

// The key is the folded address, one space, then the serial; anything after the serial is dropped.
// "2:5020/1 00AB" gives "2:5020/1 ab". An empty value still gives a single space, so the key is
// never empty.
std::string idKey(std::string_view value) {
  value = skipSpaces(value);
  std::string key;
  key.reserve(value.size() + 1);
  if (!value.empty() && value.front() == '"') {
    // A quoted address: "" stands for one quote inside it.
    std::size_t i = 1;
    std::string address;
    // An unclosed quote takes the rest of the value as address and leaves the serial empty.
    for (; i < value.size(); ++i) {
      if (value[i] == '"') {
        if (i + 1 < value.size() && value[i + 1] == '"') {
          address.push_back('"');
          ++i;
          continue;
        }
        ++i;
        break;
      }
      address.push_back(value[i]);
    }
    appendFolded(key, address);
    value.remove_prefix(std::min(i, value.size()));
  } else {
    const std::size_t end = std::min(value.find(' '), value.size());
    appendFolded(key, value.substr(0, end));
    value.remove_prefix(end);
  }
  value = skipSpaces(value);
  const std::string_view serial = value.substr(0, std::min(value.find(' '), value.size()));
  key.push_back(' ');
  bool hex = !serial.empty();
  for (const char c : serial) hex = hex && isHex(c);
  if (hex) {
    // Leading zeros go only from an all-hex serial, and its last digit stays, so "0000" becomes
    // "0".
    std::size_t first = 0;
    while (first + 1 < serial.size() && serial[first] == '0') ++first;
    appendFolded(key, serial.substr(first));
  } else {
    appendFolded(key, serial);
  }
  return key;
}

MessageIds readIds(std::span<const std::uint8_t> file, bool wholeFile) {
  MessageIds ids;
  bool haveMsgid = false;
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  const auto endsLine = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  // Each 0x01 that begins a line; most texts hold a handful.
  for (std::size_t at = bytes.find('\x01', msgarea::kHeaderSize); at != std::string_view::npos;
       at = bytes.find('\x01', at + 1)) {
    // A 0x01 in the middle of a line starts no kludge; the first body byte has no terminator
    // before it and is let through.
    if (at != msgarea::kHeaderSize && !endsLine(bytes[at - 1])) continue;
    std::size_t end = at + 1;
    while (end < bytes.size() && !endsLine(bytes[end])) ++end;
    // In a partial read, a line touching the end may be cut short, and a key made from it would
    // name a different id.
    if (end == bytes.size() && !wholeFile) break;
    const std::string_view kludge = bytes.substr(at + 1, end - at - 1);
    // The first of each kind wins; later duplicates are ignored.
    if (!haveMsgid && kludge.starts_with("MSGID:")) {
      ids.msgid = idKey(kludge.substr(6));
      haveMsgid = true;
    } else if (!ids.hasReply && kludge.starts_with("REPLY:")) {
      ids.reply = idKey(kludge.substr(6));
      ids.hasReply = true;
    }
    if (haveMsgid && ids.hasReply) break;
    // The next search starts at the line's terminator, skipping any 0x01 inside this line.
    at = end - 1;
  }
  return ids;
}

namespace {

std::string_view textOf(std::span<const std::uint8_t> file) {
  // Also keeps the subtraction below from wrapping on a file shorter than the header.
  if (file.size() <= msgarea::kHeaderSize) return {};
  return {reinterpret_cast<const char*>(file.data()) + msgarea::kHeaderSize,
          file.size() - msgarea::kHeaderSize};
}

}  // namespace

std::string_view charsetKludge(std::span<const std::uint8_t> file) {
  const std::string_view text = textOf(file);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
    const std::string_view line = text.substr(at, end - at);
    // The literals are split because C is a hex digit and would be read as part of the \x01
    // escape.
    if (line.starts_with("\x01" "CHRS:") || line.starts_with("\x01" "CHARSET:"))
      return charsetValue(line.substr(1));
    at = end + 1;
  }
  return {};
}

std::string_view charsetValue(std::string_view kludge) {
  for (const std::string_view tag : {"CHRS:", "CHARSET:"})
    if (kludge.starts_with(tag)) return skipSpaces(kludge.substr(tag.size()));
  return skipSpaces(kludge);
}

std::string_view ruleHead(std::span<const std::uint8_t> file) {
  std::string_view text = textOf(file);
  while (!text.empty() && text.front() == '\x01') {
    const std::size_t end = text.find_first_of("\r\n");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  // Cut after the skipping, so leading kludges don't use up the head's size.
  return text.substr(0, msgarea::kTextHeadSize);
}

}  // namespace replylinker
