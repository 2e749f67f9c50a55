/*
 * Turns the raw bytes of message fields into text fit for a terminal and measures how many columns
 * that text takes. kludgeCharset() finds the character set a message names; showField() and
 * utf8Field() pass it with the field to decodedField(), which picks plain ASCII, the host's
 * conversion or the built-in code page 437 table. On each of these ways control characters end as
 * '?'. The finished UTF-8 is then measured with columnsOf() or cut with firstColumns(), both of
 * which step through it with decodeAt() and add up wcwidth().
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

// Controls, and the bidirectional embeddings, overrides and isolates, with
// which a message could reorder what the terminal shows around them.
bool isControl(char32_t c) {
  // 0x7F to 0x9F takes in DEL and the C1 controls, which some terminals obey like escape
  // sequences.
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Both ends are included. The tables of ranges must stay sorted and free of overlaps, because
// within() searches them by halving.
struct Range {
  char32_t first, last;
};

// Combining marks and other characters that take no column of their own.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x082D}, {0x0859, 0x085B},
    {0x08D3, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4},
    {0x09CD, 0x09CD}, {0x09E2, 0x09E3}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A51},
    {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC8},
    {0x0ACD, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F},
    {0x0B41, 0x0B44}, {0x0B4D, 0x0B4D}, {0x0B56, 0x0B56}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82},
    {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C56}, {0x0CBC, 0x0CBC},
    {0x0CCC, 0x0CCD}, {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD6},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC},
    {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC}, {0x0FC6, 0x0FC6},
    {0x102D, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059},
    {0x1160, 0x11FF}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x1732, 0x1734}, {0x17B4, 0x17B5},
    {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180E},
    {0x18A9, 0x18A9}, {0x1A17, 0x1A18}, {0x1AB0, 0x1AFF}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34},
    {0x1B36, 0x1B3A}, {0x1B6B, 0x1B73}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20F0}, {0x2CEF, 0x2CF1}, {0x2DE0, 0x2DFF},
    {0x302A, 0x302D}, {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F},
    {0xA6F0, 0xA6F1}, {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826},
    {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1}, {0xA926, 0xA92D}, {0xA947, 0xA951}, {0xFB1E, 0xFB1E},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0xE0001, 0xE007F}, {0xE0100, 0xE01EF}};

// Characters a terminal shows two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},
    {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CD5},
    {0x1B000, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335},
    {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7},
    {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD}};

// Finds the first range whose last character is not below `c`, then checks that the range also
// starts at or before `c`. For 0x2330 in kWide that is 0x23E9 to 0x23EC, which starts too late, so
// the answer is false.
template <std::size_t N>
bool within(const Range (&ranges)[N], char32_t c) {
  std::size_t low = 0, high = N;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (ranges[middle].last < c)
      low = middle + 1;
    else
      high = middle;
  }
  // low equals N when `c` lies beyond the last range, so it is tested before the table is read.
  return low < N && ranges[low].first <= c;
}

// The code point that starts at text[i] and its length; a stray byte
// counts as a character of its own.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  // char may be signed, so without the cast bytes from 0x80 up would compare as negative.
  const auto lead = static_cast<std::uint8_t>(text[i]);
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text is taken one byte at a time. This keeps the reads
  // below inside the text, and as the length is at least 1, loops that step by it come to an end.
  if (i + length > text.size()) length = 1;
  if (length == 1) return lead;
  // The mask strips the length bits of the lead byte, and each further byte adds six bits. E2 94
  // 80 starts as 0x02, becomes 0x94 and ends as 0x2500.
  char32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  // This test comes first so that converted text and the code page table are both filtered in one
  // place.
  if (isControl(c)) {
    out.push_back('?');
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The shift binds tighter than the or: 0xE9 gives C3 from its top bits and A9 from its low
    // six.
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
    // Unlike in decodeAt(), a stray continuation byte gets length 0 here, which marks it as
    // malformed.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool ok = length != 0 && i + length <= text.size();
    // `ok` is already false when the sequence would run past the end, so no byte beyond the text
    // is read.
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!ok) {
      out.push_back('?');
      // Only the lead byte is skipped, so good characters after it survive: C3 41 becomes "?A".
      ++i;
      continue;
    }
    appendUtf8(out, c);
    i += length;
  }
  return out;
}

// Folds ASCII letters only, whatever the locale.
char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The name iconv knows for a set as kludges name it.
std::string iconvName(std::string name) {
  // Upper case first, since the names here and in isCodePage437() are compared exactly. "latin-1"
  // thus becomes "ISO-8859-1", while a name not listed goes on in upper case.
  for (char& c : name) c = foldCase(c);
  if (name == "LATIN-1") return "ISO-8859-1";
  if (name == "MAC") return "MACINTOSH";
  return name;
}

bool isCodePage437(const std::string& name) {
  // An empty name counts as code page 437 too. Names are expected as iconvName() returns them;
  // "cp437" in lower case would not match.
  return name.empty() || name == "CP437" || name == "IBMPC" || name == "IBM437" || name == "PC-8";
}

}  // namespace

std::string kludgeCharset(std::span<const std::uint8_t> text) {
  const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
  // The literals are split after \x01 because a hex escape takes in all hex digits that follow,
  // and the C of the tag is one. The whole text is searched for the first tag before the second is
  // tried, so the first wins even when it stands later.
  for (const std::string_view tag : {"\x01" "CHRS:", "\x01" "CHARSET:"}) {
    for (std::size_t at = bytes.find(tag); at != std::string_view::npos;
         at = bytes.find(tag, at + 1)) {
      // A tag counts only at the start of the text or right after a CR or LF, so one quoted within
      // a line is passed over.
      const bool lineStart = at == 0 || bytes[at - 1] == '\r' || bytes[at - 1] == '\n';
      if (!lineStart) continue;
      std::size_t i = at + tag.size();
      while (i < bytes.size() && bytes[i] == ' ') ++i;
      // The name runs to the first space, control or non-ASCII byte: "CHRS: LATIN-1 2" gives
      // "LATIN-1".
      std::size_t end = i;
      while (end < bytes.size() && bytes[end] > ' ' && bytes[end] < 0x7F) ++end;
      // A tag with no name after it is ignored and the search goes on.
      if (end > i) return std::string(bytes.substr(i, end - i));
    }
  }
  return "";
}

namespace {

// `utf8`: UTF-8 whatever the host shows, else as the host shows it, which is
// asked only of a field that is not plain ASCII.
std::string decodedField(msgarea::Host& host, bool utf8, const std::string& charset,
                         const std::uint8_t* field, std::size_t width) {
  // The field ends at its first zero byte or at `width`, so one that fills its whole width needs
  // no terminator.
  std::size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  const std::string_view bytes(reinterpret_cast<const char*>(field), length);
  bool plain = true;
  for (const char c : bytes) plain = plain && static_cast<std::uint8_t>(c) < 0x80;

  std::string out;
  // Without UTF-8 output each byte from 0x80 up turns into one '?', so the result is as many
  // characters long as the field. Plain fields take this way as well, which replaces their control
  // bytes.
  if (plain || !(utf8 || host.outputIsUtf8())) {
    for (const char c : bytes) {
      const auto byte = static_cast<std::uint8_t>(c);
      out.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return out;
  }
  const std::string name = iconvName(charset);
  std::string converted;
  // When the host cannot convert from the set, the field falls through to the code page 437 table
  // rather than being lost.
  if (!isCodePage437(name) && host.convertToUtf8(name, bytes, converted))
    return tamedUtf8(converted);
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    // The table starts at 0x80, so byte 0xC4 reads index 0x44, which is U+2500, and is written as
    // the three bytes E2 94 80.
    appendUtf8(out, byte < 0x80 ? byte : kCodePage437[byte - 0x80]);
  }
  return out;
}

}  // namespace

std::string showField(msgarea::Host& host, const std::string& charset,
                      const std::uint8_t* field, std::size_t width) {
  return decodedField(host, false, charset, field, width);
}

std::string utf8Field(msgarea::Host& host, const std::string& charset,
                      const std::uint8_t* field, std::size_t width) {
  // With `true` the host is not asked whether its output is UTF-8, so a terminal or pipe that is
  // not leaves the result unchanged.
  return decodedField(host, true, charset, field, width);
}

int wcwidth(char32_t c) {
  // Neither table reaches below 0x300, so common Latin text skips both searches. Control
  // characters count as 1 here, and as no result is negative, callers can cast it to an unsigned
  // type.
  if (c < 0x300) return 1;
  // Zero width must be tested first: marks such as 0x3099 also lie inside a range of kWide and
  // would otherwise count as two columns.
  if (within(kZeroWidth, c)) return 0;
  return within(kWide, c) ? 2 : 1;
}

std::size_t columnsOf(std::string_view text) {
  std::size_t columns = 0;
  // decodeAt() sets `length` in the body before the loop adds it to `i`. Two CJK ideographs, six
  // bytes in all, come to four columns.
  for (std::size_t i = 0, length = 0; i < text.size(); i += length)
    columns += static_cast<std::size_t>(wcwidth(decodeAt(text, i, length)));
  return columns;
}

// Returns a view into `text`, cut between characters, so it lives no longer than the text does.
// The result can be a column short: of two wide characters only the first fits in 3 columns.
std::string_view firstColumns(std::string_view text, std::size_t columns, bool keepFirst) {
  std::size_t i = 0, used = 0;
  for (std::size_t length = 0; i < text.size(); i += length) {
    const auto width = static_cast<std::size_t>(wcwidth(decodeAt(text, i, length)));
    // With `keepFirst` the first character is taken even if it is too wide, so text that is not
    // empty never gives an empty result. Zero-width marks add nothing to the sum and stay with the
    // last character that fitted.
    if (used + width > columns && (i > 0 || !keepFirst)) break;
    used += width;
  }
  return text.substr(0, i);
}

}  // namespace threads
