#include "subject_rule.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace linker {

namespace {

// Code pages from 0x80 up, as Unicode; 0xFFFD where one has no character.
constexpr char16_t kCodePage866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419,
    0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D,
    0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592,
    0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
    0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};
constexpr char16_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB,
    0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4,
    0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5,
    0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592,
    0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
constexpr char16_t kCodePage1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030,
    0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C,
    0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C,
    0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1,
    0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415,
    0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D,
    0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};
constexpr char16_t kKoi8R[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534,
    0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320,
    0x25A0, 0x2219, 0x221A, 0x2248, 0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2,
    0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E, 0x255F, 0x2560,
    0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x00A9, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435,
    0x0444, 0x0433, 0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B,
    0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A, 0x042E, 0x0410, 0x0411, 0x0426,
    0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A};

enum class CodePage { Unnamed, Cp866, Cp437, Latin1, Cp1251, Koi8R, Utf8 };

// The code page a kludge's first word names. IBMPC is read as CP866: in
// these areas it labels the writer's PC code page, and reading it as CP437
// would give the same bytes under CP866 and IBMPC two different keys.
// +7_FIDO is another name for CP866.
CodePage codePageNamed(std::string_view charset) {
  std::size_t i = 0;
  while (i < charset.size() && (charset[i] == ' ' || charset[i] == '\t')) ++i;
  std::string name;
  for (; i < charset.size() && charset[i] != ' ' && charset[i] != '\t'; ++i)
    name += (charset[i] >= 'a' && charset[i] <= 'z') ? static_cast<char>(charset[i] - 'a' + 'A')
                                                     : charset[i];
  for (const char* n : {"CP866", "IBM866", "866", "+7_FIDO", "+7", "IBMPC"})
    if (name == n) return CodePage::Cp866;
  for (const char* n : {"CP437", "IBM437", "PC-8"})
    if (name == n) return CodePage::Cp437;
  for (const char* n : {"LATIN-1", "LATIN1", "ISO-8859-1", "ISO8859-1", "8859-1"})
    if (name == n) return CodePage::Latin1;
  for (const char* n : {"CP1251", "WINDOWS-1251", "WIN1251"})
    if (name == n) return CodePage::Cp1251;
  for (const char* n : {"KOI8-R", "KOI8R", "KOI8"})
    if (name == n) return CodePage::Koi8R;
  for (const char* n : {"UTF-8", "UTF8"})
    if (name == n) return CodePage::Utf8;
  return CodePage::Unnamed;
}

std::uint8_t byteAt(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The length of the UTF-8 sequence at s[i], 0 if none is well formed there;
// `c` gets its character.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& c) {
  const std::uint8_t lead = byteAt(s, i);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byteAt(s, i + k) & 0xC0) != 0x80) return 0;
    c = c << 6 | (byteAt(s, i + k) & 0x3F);
  }
  return length;
}

// Characters a UTF-8 text of these areas has beyond ASCII: letters up to
// U+07FF, punctuation, currency, letterlike signs (№ ™), arrows, emoji.
// CP866 text seldom decodes to one of them: it takes a box-drawing byte,
// or т, Ё or Я before capitals ("рак" and "Ёлка" are well-formed UTF-8,
// of U+082A and U+2BAA0).
bool plausibleBeyondAscii(char32_t c) {
  return (c >= 0xA0 && c < 0x800) || (c >= 0x2000 && c < 0x2070) || (c >= 0x20A0 && c < 0x20D0) ||
         (c >= 0x2100 && c < 0x2150) || (c >= 0x2190 && c < 0x2200) ||
         (c >= 0x1F300 && c < 0x1FB00);
}

// Bytes with no code page named are UTF-8 when they are well-formed UTF-8
// with a character of several bytes, all of them plausible as above. Else
// CP866, the areas' own code page, unless they look like Latin-1 text: no
// byte in 0x80-0x9F (C1 controls in Latin-1, capitals in CP866), and more
// bytes that are letters only in Latin-1 (0xC0-0xDF and 0xF2-0xFF, box
// drawing and rare signs in CP866) than bytes that are letters only in
// CP866 (0xA0-0xAF, signs in Latin-1). A byte in 0xE0-0xF1, a lower-case
// letter in both, counts for Latin-1 beside an ASCII letter ("café") and
// for CP866 otherwise ("сут").
CodePage guessedCodePage(std::string_view s) {
  bool multiByte = false, utf8 = true;
  for (std::size_t i = 0; i < s.size() && utf8;) {
    char32_t c = 0;
    const std::size_t length = utf8Length(s, i, c);
    utf8 = length == 1 || (length > 1 && plausibleBeyondAscii(c));
    multiByte = multiByte || length > 1;
    i += length;
  }
  if (utf8 && multiByte) return CodePage::Utf8;

  const auto asciiLetter = [&](std::size_t i) {
    const std::uint8_t b = byteAt(s, i);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  };
  int cp866 = 0, latin1 = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::uint8_t b = byteAt(s, i);
    if (b < 0x80 || (b >= 0xB0 && b < 0xC0) || b == 0xD7 || b == 0xF7) continue;
    if (b < 0xA0) return CodePage::Cp866;
    if (b < 0xB0) {
      ++cp866;
    } else if (b >= 0xE0 && b <= 0xF1) {
      const bool beside = (i > 0 && asciiLetter(i - 1)) || (i + 1 < s.size() && asciiLetter(i + 1));
      ++(beside ? latin1 : cp866);
    } else {
      ++latin1;
    }
  }
  return latin1 > cp866 ? CodePage::Latin1 : CodePage::Cp866;
}

void decodeInto(std::u32string& out, std::string_view s, CodePage page) {
  if (page == CodePage::Unnamed) page = guessedCodePage(s);
  for (std::size_t i = 0; i < s.size();) {
    const std::uint8_t b = byteAt(s, i);
    if (page == CodePage::Utf8) {
      char32_t c = 0;
      const std::size_t length = utf8Length(s, i, c);
      out.push_back(length == 0 ? 0xFFFD : c);
      i += length == 0 ? 1 : length;
      continue;
    }
    ++i;
    if (b < 0x80 || page == CodePage::Latin1) {
      out.push_back(b);
      continue;
    }
    const char16_t* table = page == CodePage::Cp437    ? kCodePage437
                            : page == CodePage::Cp1251 ? kCodePage1251
                            : page == CodePage::Koi8R  ? kKoi8R
                                                       : kCodePage866;
    out.push_back(table[b - 0x80]);
  }
}

bool isSpace(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Lower case for Latin, Latin-1 and Latin Extended-A, and for Cyrillic.
char32_t lowered(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c < 0x100) return c;
  if (c < 0x180) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return c % 2 == 1 ? c + 1 : c;
    return (c % 2 == 0 && c != 0x138 && c != 0x149 && c != 0x17F) ? c + 1 : c;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 1 ? c + 1 : c;
  const bool evenUpper = (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
                         (c >= 0x4D0 && c <= 0x52F);
  return evenUpper && c % 2 == 0 ? c + 1 : c;
}

// A letter folded for keys: lower case; ё as е, which writers use for it
// freely; and each Cyrillic letter that looks like a Latin one, in either
// case, as that Latin letter, since writers and their software swap them
// (Н for H is the commonest, 0x8D being a soft line break to some
// programs): а a, в b (В B), е e, к k, м m (М M), н h (Н H), о o, р p,
// с c, т t (Т T), у y, х x, ѕ s, і i, ј j. Other letters stay, so a key
// stays Cyrillic where no look-alike is.
char32_t folded(char32_t c) {
  c = lowered(c);
  switch (c) {
    case 0x430: return 'a';
    case 0x432: return 'b';
    case 0x435: case 0x451: return 'e';
    case 0x43A: return 'k';
    case 0x43C: return 'm';
    case 0x43D: return 'h';
    case 0x43E: return 'o';
    case 0x440: return 'p';
    case 0x441: return 'c';
    case 0x442: return 't';
    case 0x443: return 'y';
    case 0x445: return 'x';
    case 0x455: return 's';
    case 0x456: return 'i';
    case 0x458: return 'j';
    default: return c;
  }
}

// Appends the decoded bytes to `out` with white space collapsed, letters
// folded if `fold`; `out` never ends in a space, and gets one before these
// bytes if it was not empty and they are not.
void appendNormalised(std::u32string& out, std::string_view bytes, CodePage page, bool fold) {
  std::u32string decoded;
  decodeInto(decoded, bytes, page);
  bool space = !out.empty();
  for (const char32_t c : decoded) {
    if (isSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(fold ? folded(c) : c);
  }
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) {
    if (c < 0x80) {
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
  return out;
}

std::string_view untilNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// The offset after one leading reply mark ("re", then "^N", "[N]" or "(N)"
// or nothing, then ':', spaces allowed around) of a folded key, or 0.
std::size_t afterReplyMark(std::u32string_view s) {
  if (s.size() < 3 || s[0] != 'r' || s[1] != 'e') return 0;
  std::size_t i = 2;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (s[i] == '^') {
    ++i;
    if (!digits()) return 0;
  } else if (s[i] == '[' || s[i] == '(') {
    const char32_t close = s[i] == '[' ? ']' : ')';
    ++i;
    if (!digits() || i >= s.size() || s[i] != close) return 0;
    ++i;
  }
  if (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size() || s[i] != ':') return 0;
  ++i;
  if (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// A line's place in a text.
enum class LineKind { Own, Quote, DeeperQuote, Kludge, SeenBy, Signature };

bool initialsByte(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b >= 0x80;
}

// The offset after a quote mark starting at `from`: spaces, up to eight
// initials-like bytes (a few letters in any code page), '>'. npos if there
// is none.
std::size_t afterQuoteMark(std::string_view line, std::size_t from) {
  std::size_t i = from;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const std::size_t initials = i;
  while (i < line.size() && i - initials < 8 && initialsByte(byteAt(line, i))) ++i;
  return i < line.size() && line[i] == '>' ? i + 1 : std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What a line is, and where a quote's content starts.
LineKind lineKind(std::string_view line, std::size_t& content) {
  if (!line.empty() && line[0] == '\x01') return LineKind::Kludge;
  if (startsWith(line, "SEEN-BY:")) return LineKind::SeenBy;
  if (line == "---" || startsWith(line, "--- ")) return LineKind::Signature;
  const std::size_t origin = line.find_first_not_of(' ');
  if (origin != std::string_view::npos && startsWith(line.substr(origin), "* Origin:"))
    return LineKind::Signature;
  const std::size_t mark = afterQuoteMark(line, 0);
  if (mark == std::string_view::npos) return LineKind::Own;
  content = mark;
  return afterQuoteMark(line, mark) == std::string_view::npos ? LineKind::Quote
                                                              : LineKind::DeeperQuote;
}

// Calls f(line, kind, content) for each line of a text up to its NUL or a
// SEEN-BY line; lines end in CR, LF or CR LF.
template <class F>
void forEachLine(std::string_view text, F f) {
  text = untilNul(text);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::size_t content = 0;
    const LineKind kind = lineKind(line, content);
    if (kind == LineKind::SeenBy) return;
    f(line, kind, content);
  }
}

std::size_t characters(std::string_view utf8Text) {
  std::size_t count = 0;
  for (const char c : utf8Text) count += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

constexpr std::size_t kShortestQuote = 12;

std::uint64_t hashed(std::string_view key, KeyHash hash) {
  if (key.empty()) return 0;
  const std::uint64_t h = hash(key);
  return h == 0 ? 1 : h;
}

bool addressedToAll(std::string_view toKey) { return toKey == "all"; }

// How many of `quotes` a candidate's own text holds.
int score(const std::vector<std::string>& quotes, const std::string& own,
          std::vector<bool>* held = nullptr) {
  int count = 0;
  for (const std::string& quote : quotes) {
    const bool in = own.find(quote) != std::string::npos;
    count += in;
    if (held) held->push_back(in);
  }
  return count;
}

std::string ownTextOf(const RuleText& text) { return ownText(text.bytes, text.charset); }

// The choice for one reply, over the sorted lists of subjectParents.
class ReplyChoice {
 public:
  ReplyChoice(std::size_t reply, const RuleSource& source) : reply_(reply), source_(source) {}

  // Members of [lo, hi) not in `skip` or `skip2`, nearest (highest) first.
  struct Pool {
    const std::uint32_t* lo;
    const std::uint32_t* hi;
    const std::vector<std::uint32_t>* skip;
    const std::vector<std::uint32_t>* skip2;
    template <class F>
    void visit(F f) const {
      for (const std::uint32_t* p = hi; p != lo;) {
        const std::uint32_t i = *--p;
        if (std::find(skip->begin(), skip->end(), i) != skip->end()) continue;
        if (skip2 && std::find(skip2->begin(), skip2->end(), i) != skip2->end()) continue;
        if (!f(i)) return;
      }
    }
  };

  std::uint32_t choose(const std::uint32_t* groupLo, const std::uint32_t* groupHi,
                       const std::uint32_t* byLo, const std::uint32_t* byHi) {
    for (;;) {
      bool byAddressee = true;
      std::uint32_t c = pick({byLo, byHi, &notSubject_, &notAuthor_});
      if (c == kNoParent) {
        byAddressee = false;
        c = pick({groupLo, groupHi, &notSubject_, nullptr});
      }
      if (c == kNoParent) return kNoParent;
      // The hashes matched; the keys must too.
      if (!replyKeys_) {
        const RuleFields f = source_.fields(reply_);
        replyKeys_ = {subjectKey(f.subject, f.charset), nameKey(f.to, f.charset)};
      }
      const RuleFields f = source_.fields(c);
      if (subjectKey(f.subject, f.charset) != replyKeys_->first)
        notSubject_.push_back(c);
      else if (byAddressee && nameKey(f.from, f.charset) != replyKeys_->second)
        notAuthor_.push_back(c);
      else
        return c;
    }
  }

 private:
  std::uint32_t pick(const Pool& pool) {
    std::uint32_t nearest = kNoParent;
    std::size_t count = 0;
    pool.visit([&](std::uint32_t i) {
      if (count++ == 0) nearest = i;
      return count < 2;
    });
    if (count < 2) return nearest;
    if (!quotes_) {
      const RuleText text = source_.text(reply_);
      quotes_ = quotedLines(text.bytes, text.charset);
    }
    const int all = static_cast<int>(quotes_->size());
    if (all == 0) return nearest;
    std::uint32_t best = nearest;
    int bestScore = 0;
    pool.visit([&](std::uint32_t i) {
      const int s = score(*quotes_, ownTextOf(source_.text(i)));
      if (s > bestScore) {
        best = i;
        bestScore = s;
      }
      return s < all;
    });
    return best;
  }

  std::size_t reply_;
  const RuleSource& source_;
  std::vector<std::uint32_t> notSubject_, notAuthor_;  // hash matches whose keys did not
  std::optional<std::pair<std::string, std::string>> replyKeys_;  // subject, addressee
  std::optional<std::vector<std::string>> quotes_;
};

}  // namespace

std::string subjectKey(std::string_view bytes, std::string_view charset) {
  std::u32string key;
  appendNormalised(key, untilNul(bytes), codePageNamed(charset), true);
  std::u32string_view rest = key;
  for (std::size_t after = afterReplyMark(rest); after != 0; after = afterReplyMark(rest))
    rest.remove_prefix(after);
  return utf8(rest);
}

std::string nameKey(std::string_view bytes, std::string_view charset) {
  std::u32string key;
  appendNormalised(key, untilNul(bytes), codePageNamed(charset), true);
  return utf8(key);
}

std::string shownName(std::string_view bytes, std::string_view charset) {
  std::u32string name;
  appendNormalised(name, untilNul(bytes), codePageNamed(charset), false);
  return utf8(name);
}

std::vector<std::string> quotedLines(std::string_view text, std::string_view charset) {
  const CodePage page = codePageNamed(charset);
  std::vector<std::string> quotes;
  forEachLine(text, [&](std::string_view line, LineKind kind, std::size_t content) {
    if (kind != LineKind::Quote) return;
    std::u32string quote;
    appendNormalised(quote, line.substr(content), page, true);
    std::string key = utf8(quote);
    if (characters(key) >= kShortestQuote &&
        std::find(quotes.begin(), quotes.end(), key) == quotes.end())
      quotes.push_back(std::move(key));
  });
  return quotes;
}

std::string ownText(std::string_view text, std::string_view charset) {
  const CodePage page = codePageNamed(charset);
  std::u32string own;
  forEachLine(text, [&](std::string_view line, LineKind kind, std::size_t) {
    if (kind == LineKind::Own) appendNormalised(own, line, page, true);
  });
  return utf8(own);
}

std::uint64_t keyHash(std::string_view key) {
  if (key.empty()) return 0;
  std::uint64_t h = 0xCBF29CE484222325u;  // FNV-1a, then a final mix
  for (const char c : key) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001B3u;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h == 0 ? 1 : h;
}

RuleMessage ruleMessage(std::uint32_t number, std::string_view subject, std::string_view from,
                        std::string_view to, std::string_view charset, KeyHash hash) {
  const std::string toKey = nameKey(to, charset);
  return {number, addressedToAll(toKey), hashed(subjectKey(subject, charset), hash),
          hashed(nameKey(from, charset), hash), hashed(toKey, hash)};
}

std::vector<std::uint32_t> subjectParents(std::span<const RuleMessage> messages,
                                          const std::function<bool(std::size_t)>& needsParent,
                                          const RuleSource& source) {
  std::vector<std::uint32_t> parents(messages.size(), kNoParent);
  // The messages with a subject, by subject then index, and by subject,
  // author then index: a reply's candidates, and those by its addressee,
  // are runs of these.
  std::vector<std::uint32_t> bySubject;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (messages[i].subject != 0) bySubject.push_back(static_cast<std::uint32_t>(i));
  std::vector<std::uint32_t> byAuthor = bySubject;
  const auto subjectOrder = [&](std::uint32_t a, std::uint32_t b) {
    return messages[a].subject != messages[b].subject ? messages[a].subject < messages[b].subject
                                                      : a < b;
  };
  const auto authorOrder = [&](std::uint32_t a, std::uint32_t b) {
    const RuleMessage &x = messages[a], &y = messages[b];
    if (x.subject != y.subject) return x.subject < y.subject;
    return x.author != y.author ? x.author < y.author : a < b;
  };
  std::sort(bySubject.begin(), bySubject.end(), subjectOrder);
  std::sort(byAuthor.begin(), byAuthor.end(), authorOrder);

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const RuleMessage& m = messages[i];
    if (m.toAll || m.subject == 0 || !needsParent(i)) continue;
    const auto before = [&](std::uint64_t author, std::uint32_t index) {
      return [&, author, index](std::uint32_t x) {
        const RuleMessage& y = messages[x];
        if (y.subject != m.subject) return y.subject < m.subject;
        if (author != 0 && y.author != author) return y.author < author;
        return x < index;
      };
    };
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint32_t* subjects = bySubject.data();
    const std::uint32_t* groupLo = std::partition_point(subjects, subjects + bySubject.size(),
                                                        before(0, 0));
    const std::uint32_t* groupHi = std::partition_point(groupLo, subjects + bySubject.size(),
                                                        before(0, index));
    if (groupLo == groupHi) continue;
    const std::uint32_t* authors = byAuthor.data();
    const std::uint32_t* byLo = authors;
    const std::uint32_t* byHi = authors;
    if (m.addressee != 0) {
      byLo = std::partition_point(authors, authors + byAuthor.size(), before(m.addressee, 0));
      byHi = std::partition_point(byLo, authors + byAuthor.size(), before(m.addressee, index));
    }
    parents[i] = ReplyChoice(i, source).choose(groupLo, groupHi, byLo, byHi);
  }
  return parents;
}

Explanation explainSubjectParent(std::span<const RuleMessage> messages, std::size_t reply,
                                 const RuleSource& source) {
  Explanation e;
  e.number = messages[reply].number;
  const RuleFields fields = source.fields(reply);
  e.subjectKey = subjectKey(fields.subject, fields.charset);
  e.addressee = shownName(fields.to, fields.charset);
  const std::string to = nameKey(fields.to, fields.charset);
  if (addressedToAll(to)) {
    e.outcome = Explanation::Outcome::ToAll;
    return e;
  }
  if (e.subjectKey.empty()) {
    e.outcome = Explanation::Outcome::EmptySubject;
    return e;
  }
  // Every earlier message with the key, nearest first.
  std::vector<std::uint32_t> indices;
  for (std::size_t j = reply; j-- > 0;) {
    if (messages[j].subject != messages[reply].subject) continue;
    const RuleFields f = source.fields(j);
    if (subjectKey(f.subject, f.charset) != e.subjectKey) continue;
    const bool by = !to.empty() && nameKey(f.from, f.charset) == to;
    e.candidates.push_back({messages[j].number, shownName(f.from, f.charset), by, -1});
    indices.push_back(static_cast<std::uint32_t>(j));
  }
  if (e.candidates.empty()) {
    e.outcome = Explanation::Outcome::NoEarlier;
    return e;
  }
  e.outcome = Explanation::Outcome::Parent;
  const bool anyBy = std::any_of(e.candidates.begin(), e.candidates.end(),
                                 [](const SubjectCandidate& c) { return c.byAddressee; });
  std::vector<std::size_t> pool;  // into candidates
  for (std::size_t k = 0; k < e.candidates.size(); ++k)
    if (!anyBy || e.candidates[k].byAddressee) pool.push_back(k);

  std::size_t chosen = pool[0];
  if (pool.size() == 1) {
    e.basis = anyBy ? Explanation::Basis::OnlyByAddressee : Explanation::Basis::Only;
  } else {
    const RuleText text = source.text(reply);
    const std::vector<std::string> quotes = quotedLines(text.bytes, text.charset);
    e.quotedLines = quotes.size();
    e.basis = Explanation::Basis::Nearest;
    std::vector<std::vector<bool>> held(e.candidates.size());
    int best = 0;
    for (const std::size_t k : pool) {
      if (quotes.empty()) break;
      e.candidates[k].score = score(quotes, ownTextOf(source.text(indices[k])), &held[k]);
      if (e.candidates[k].score > best) {
        best = e.candidates[k].score;
        chosen = k;
        e.basis = Explanation::Basis::MostQuoted;
      }
    }
    if (e.basis == Explanation::Basis::MostQuoted) {
      // The first line the parent holds and the best of the others does not.
      int runnerUp = -1;
      std::size_t other = chosen;
      for (const std::size_t k : pool)
        if (k != chosen && e.candidates[k].score > runnerUp) {
          runnerUp = e.candidates[k].score;
          other = k;
        }
      for (std::size_t q = 0; q < quotes.size() && e.decidingLine.empty(); ++q)
        if (held[chosen][q] && (other == chosen || !held[other][q])) e.decidingLine = quotes[q];
      for (std::size_t q = 0; q < quotes.size() && e.decidingLine.empty(); ++q)
        if (held[chosen][q]) e.decidingLine = quotes[q];
    }
  }
  e.parent = indices[chosen];
  e.parentNumber = e.candidates[chosen].number;
  return e;
}

std::string explanationText(const Explanation& e) {
  const std::string head = "Message " + std::to_string(e.number) + ": ";
  switch (e.outcome) {
    case Explanation::Outcome::ToAll:
      return head + "no parent by the subject rule: it is addressed to All, so starts a thread.\n";
    case Explanation::Outcome::EmptySubject:
      return head + "no parent by the subject rule: its subject key is empty.\n";
    case Explanation::Outcome::NoEarlier:
      return head + "no parent by the subject rule: no earlier message has its subject.\n" +
             "  Subject key: \"" + e.subjectKey + "\"\n";
    case Explanation::Outcome::Parent:
      break;
  }
  std::string out = head + "parent " + std::to_string(e.parentNumber) + " by the subject rule.\n";
  out += "  Subject key: \"" + e.subjectKey + "\"\n";
  out += "  Addressee: " + e.addressee + "\n";
  out += "  Candidates, nearest first:\n";
  for (const SubjectCandidate& c : e.candidates) {
    out += "    " + std::to_string(c.number) + " by " + c.author;
    if (c.byAddressee) out += " (the addressee)";
    if (c.score >= 0)
      out += ": holds " + std::to_string(c.score) + " of " + std::to_string(e.quotedLines) +
             " quoted lines";
    if (c.number == e.parentNumber) out += "  <- parent";
    out += '\n';
  }
  switch (e.basis) {
    case Explanation::Basis::Only:
      out += "  The only earlier message with this subject; none is by the addressee.\n";
      break;
    case Explanation::Basis::OnlyByAddressee:
      out += "  The only earlier message with this subject by the addressee.\n";
      break;
    case Explanation::Basis::MostQuoted:
      out += "  Its text holds the most of the reply's quoted lines; decided by \"" +
             e.decidingLine + "\"\n";
      break;
    case Explanation::Basis::Nearest:
      out += e.quotedLines == 0
                 ? "  The reply quotes no line of 12 characters or more: the nearest.\n"
                 : "  No candidate's text holds a quoted line: the nearest.\n";
      break;
    case Explanation::Basis::None:
      break;
  }
  return out;
}

}  // namespace linker
