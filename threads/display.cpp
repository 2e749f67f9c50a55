/*
 * Turns raw header bytes into text a terminal can show. kludgeCharset finds the name of the
 * character set in a message's text, and showField takes that name and decodes a field by it,
 * through the host's conversion or the code page 437 table. Text decoded to UTF-8 goes through
 * appendUtf8, where control characters are replaced. columnsOf and firstColumns then measure and
 * cut the result by characters rather than bytes.
 */
#include "display.h"

#include <cstdint>

#include "msgarea.h"

namespace threads {

namespace {

// Code page 437 from 0x80 up, as Unicode.
constexpr char32_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Covers 0x80 to 0x9F as well as the ASCII controls and DEL, since some terminals obey those too:
// 0x9B can start an escape sequence just as ESC [ does.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Packs the code point six bits at a time behind the lead byte: 0xE9 becomes 0xC3 (0xC0 | 3) and
// 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t c) {
  if (isControl(c)) {
    out.push_back('?');
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-8 from a conversion, read again so that a control character the set
// maps to, or a malformed sequence, becomes '?'.
std::string tamedUtf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // A continuation byte where a lead is due gets length 0 and so fails the check below.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // The sequence must fit in what is left of the text before the loop may read its further
    // bytes.
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    // Only one byte is skipped, so that a good character after a broken lead survives: 0xC3
    // followed by "A" gives "?A".
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    // The decoded value is judged, not the bytes, so an ESC spelled in two bytes as 0xC0 0x9B also
    // ends up as '?'.
    appendUtf8(out, c);
    i += length;
  }
  return out;
}

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The name iconv knows for a set as kludges name it.
std::string iconvName(std::string name) {
  // Upper case first, so that "Latin-1" matches below. A name without an entry goes on to the host
  // in upper case.
  for (char& c : name) c = foldCase(c);
  if (name == "LATIN-1") return "ISO-8859-1";
  if (name == "MAC") return "MACINTOSH";
  return name;
}

// Expects a name from iconvName, already in upper case. Empty means that no set was named, which
// also selects the table.
bool isCodePage437(const std::string& name) {
  return name.empty() || name == "CP437" || name == "IBMPC" || name == "IBM437" || name == "PC-8";
}

}  // namespace

// The whole text is searched for CHRS before CHARSET, so a CHRS line wins even when it stands
// later. From "CHRS: CP866 2" comes "CP866", as the value ends at the space.
std::string kludgeCharset(std::span<const std::uint8_t> text) {
  const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
  for (const std::string_view tag : {"\x01" "CHRS:", "\x01" "CHARSET:"}) {
    for (std::size_t at = bytes.find(tag); at != std::string_view::npos;
         at = bytes.find(tag, at + 1)) {
      // A tag in the middle of a line is ordinary text, so the search goes on behind it.
      const bool lineStart = at == 0 || bytes[at - 1] == '\r' || bytes[at - 1] == '\n';
      if (!lineStart) continue;
      std::size_t i = at + tag.size();
      while (i < bytes.size() && bytes[i] == ' ') ++i;
      std::size_t end = i;
      while (end < bytes.size() && bytes[end] > ' ' && bytes[end] < 0x7F) ++end;
      // A tag with no value does not end the search; a later line may still name a set.
      if (end > i) return std::string(bytes.substr(i, end - i));
    }
  }
  return "";
}

std::string showField(msgarea::Host& host, const std::string& charset,
                      const std::uint8_t* field, std::size_t width) {
  // A field filled to its width has no NUL, so the width has to stop the scan as well.
  std::size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  const std::string_view bytes(reinterpret_cast<const char*>(field), length);
  bool plain = true;
  for (const char c : bytes) plain = plain && static_cast<std::uint8_t>(c) < 0x80;

  std::string out;
  if (plain || !host.outputIsUtf8()) {
    for (const char c : bytes) {
      const auto byte = static_cast<std::uint8_t>(c);
      out.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return out;
  }
  const std::string name = iconvName(charset);
  std::string converted;
  // When the host cannot convert, whatever it left in `converted` is dropped and the table decodes
  // the field from its first byte.
  if (!isCodePage437(name) && host.convertToUtf8(name, bytes, converted))
    return tamedUtf8(converted);
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    // The table starts at 0x80, so byte 0x81 takes entry 1, 0x00FC.
    appendUtf8(out, byte < 0x80 ? byte : kCodePage437[byte - 0x80]);
  }
  return out;
}

std::size_t columnsOf(std::string_view text) {
  std::size_t columns = 0;
  // Counts the bytes that are not continuation bytes, one for each character: "Jü" is three bytes
  // and two columns.
  for (const char c : text) columns += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return columns;
}

std::string_view firstColumns(std::string_view text, std::size_t columns) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    // Stops at the lead byte of the first character too many, so none is cut in half: three
    // columns of "Grüße" are the four bytes of "Grü".
    if (seen++ == columns) break;
  }
  return text.substr(0, i);
}

}  // namespace threads
