#include "subject_rule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "ordered_work.h"
#include "let_go.h"
#include "utf8.h"

namespace linker {

namespace {

// A word this long gets sketch bits of its parts: a quoted line of one or
// two words may be a part of it. Prose has few.
constexpr std::size_t kLongWord = 12;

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

const char16_t* tableOf(CodePage page) {
  return page == CodePage::Cp437    ? kCodePage437
         : page == CodePage::Cp1251 ? kCodePage1251
         : page == CodePage::Koi8R  ? kKoi8R
                                    : kCodePage866;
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

// Decodes the bytes, letters folded if `fold`, for `sink`: space() for
// white space, ascii(run) for a run of visible ASCII (to be folded by the
// sink if `fold`), character(c) for any other character. Bytes with no code
// page named are read in the page they look like; ASCII reads the same in
// every page, and takes the short way.
template <class Sink>
void normalise(std::string_view bytes, CodePage page, bool fold, Sink& sink) {
  const auto put = [&](char32_t c) {
    if (isSpace(c))
      sink.space();
    else
      sink.character(fold ? folded(c) : c);
  };
  if (page == CodePage::Unnamed &&
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; }))
    page = guessedCodePage(bytes);
  const char16_t* table = tableOf(page);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = byteAt(bytes, i);
    if (b < 0x80) {
      if (b <= 0x20 || b == 0x7F) {
        sink.space();
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < bytes.size() && byteAt(bytes, end) > 0x20 && byteAt(bytes, end) < 0x7F) ++end;
      sink.ascii(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    if (page == CodePage::Utf8) {
      char32_t c = 0;
      const std::size_t length = utf8Length(bytes, i, c);
      put(length == 0 ? 0xFFFD : c);
      i += length == 0 ? 1 : length;
      continue;
    }
    ++i;
    put(page == CodePage::Latin1 ? b : table[b - 0x80]);
  }
}

char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// Collects UTF-8 with white space collapsed; never ends in a space, and
// puts one before new text if it held any.
struct TextSink {
  std::string& out;
  bool fold;
  bool pending = !out.empty();
  void space() { pending = !out.empty(); }
  void start() {
    if (pending) out.push_back(' ');
    pending = false;
  }
  void ascii(std::string_view run) {
    start();
    const std::size_t from = out.size();
    out.append(run);
    if (fold)
      for (std::size_t k = from; k < out.size(); ++k) out[k] = foldedAscii(out[k]);
  }
  void character(char32_t c) {
    start();
    appendUtf8(out, c);
  }
};

// Appends the decoded bytes to `out` as UTF-8 with white space collapsed,
// letters folded if `fold`; `out` never ends in a space, and gets one
// before these bytes if it was not empty and they are not.
void appendNormalised(std::string& out, std::string_view bytes, CodePage page, bool fold) {
  TextSink sink{out, fold};
  normalise(bytes, page, fold, sink);
}

// Hashes the words of a folded text, and sets a sketch bit for each pair
// of neighbours.
struct WordSink {
  explicit WordSink(TextSketch& into) : sketch(into) {}
  TextSketch& sketch;
  // A word's bytes rotated in, mixed once it ends: no multiply a byte.
  std::uint64_t word = 0;
  bool inWord = false, hasPrevious = false;
  std::uint64_t previous = 0;
  // The word's bytes, kept only on the slow way (see ownSketch).
  std::string current;

  void set(std::uint64_t h) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    const std::uint64_t bit = h >> (64 - kSketchBitsLog2);
    sketch.bits[bit >> 5] |= std::uint32_t{1} << (bit & 31);
  }
  // A word of kLongWord bytes or more: a bit for each of its 8-byte
  // windows, since a quoted line may hold only a part of it.
  void longWord(std::string_view folded) {
    for (std::size_t at = 0; at + 8 <= folded.size(); ++at) {
      std::uint64_t window = 0;
      std::memcpy(&window, folded.data() + at, 8);
      set(window * 0x9E3779B97F4A7C15u + 0x632BE59BD9B4E019u);
    }
  }
  void byte(std::uint8_t c) {
    word = (word << 7 | word >> 57) ^ c;
    inWord = true;
  }
  void space() {
    if (!current.empty()) {
      if (current.size() >= kLongWord) longWord(current);
      current.clear();
    }
    if (!inWord) return;
    std::uint64_t h = word * 0x9E3779B97F4A7C15u;
    h ^= h >> 32;
    if (hasPrevious) set((previous * 0xD6E8FEB86659FD93u) ^ h);
    previous = h;
    hasPrevious = true;
    word = 0;
    inWord = false;
  }
  void slowByte(std::uint8_t c) {
    byte(c);
    current.push_back(static_cast<char>(c));
  }
  void ascii(std::string_view run) {
    for (const char c : run) slowByte(static_cast<std::uint8_t>(foldedAscii(c)));
  }
  void character(char32_t c) {
    std::string one;  // short: no allocation
    appendUtf8(one, c);
    for (const char b : one) slowByte(static_cast<std::uint8_t>(b));
  }
};

std::string_view untilNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// The offset after one leading reply mark ("re", then "^N", "[N]" or "(N)"
// or nothing, then ':', spaces allowed around) of a folded key, or 0. The
// mark is ASCII, so the key's UTF-8 bytes are read as they are.
std::size_t afterReplyMark(std::string_view s) {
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
    const char close = s[i] == '[' ? ']' : ')';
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
    std::size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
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

KeyDigest digestOf(std::string_view key, KeyHash hash) {
  if (key.empty()) return {};
  const std::uint64_t h = hash(key);
  return {h == 0 ? 1 : h, checkHash(key)};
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

// The messages with a subject, by subject then index, and by subject,
// author then index: a reply's candidates, and those by its addressee,
// are runs of these.
class CandidateLists {
 public:
  explicit CandidateLists(std::span<const RuleMessage> messages) : messages_(messages) {
    // Sorted as compact entries, not through the messages.
    struct Entry {
      KeyId subject, author;
      std::uint32_t index;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (!messages[i].subject.empty())
        entries.push_back({messages[i].subject, messages[i].author, static_cast<std::uint32_t>(i)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.subject != b.subject ? a.subject < b.subject : a.index < b.index;
    });
    for (const Entry& e : entries) bySubject_.push_back(e.index);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.subject != b.subject) return a.subject < b.subject;
      return a.author != b.author ? a.author < b.author : a.index < b.index;
    });
    for (const Entry& e : entries) byAuthor_.push_back(e.index);
  }

  // The candidates of reply i the rule looks at, nearest first; whether
  // they are its addressee's; how many earlier ones it does not look at.
  struct Window {
    std::vector<std::uint32_t> nearest;
    bool byAddressee = false;
    std::size_t farther = 0;
  };
  Window of(std::size_t i) const {
    Window w;
    const RuleMessage& m = messages_[i];
    const auto index = static_cast<std::uint32_t>(i);
    std::span<const std::uint32_t> run;
    if (!m.addressee.empty()) run = runOf(byAuthor_, m, &m.addressee, index);
    w.byAddressee = !run.empty();
    if (run.empty()) run = runOf(bySubject_, m, nullptr, index);
    const std::size_t taken = std::min(run.size(), kNearestCandidates);
    w.farther = run.size() - taken;
    w.nearest.assign(run.rbegin(), run.rbegin() + static_cast<std::ptrdiff_t>(taken));
    return w;
  }

 private:
  // The members of `list` below `index` with m's subject (and `author`).
  std::span<const std::uint32_t> runOf(const std::vector<std::uint32_t>& list, const RuleMessage& m,
                                       const KeyId* author, std::uint32_t index) const {
    const auto before = [&](std::uint32_t below) {
      return [&, below](std::uint32_t x) {
        const RuleMessage& y = messages_[x];
        if (y.subject != m.subject) return y.subject < m.subject;
        if (author != nullptr && y.author != *author) return y.author < *author;
        return x < below;
      };
    };
    const auto lo = std::partition_point(list.begin(), list.end(), before(0));
    const auto hi = std::partition_point(lo, list.end(), before(index));
    return {list.data() + (lo - list.begin()), static_cast<std::size_t>(hi - lo)};
  }

  std::span<const RuleMessage> messages_;
  std::vector<std::uint32_t> bySubject_, byAuthor_;
};

// The position in `scores` (nearest first) of the most quoted lines held,
// the nearest of those that tie; 0 when none holds any.
template <class Score>
std::size_t bestOf(const std::vector<Score>& scores) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < scores.size(); ++k)
    if (scores[k] > scores[best]) best = k;
  return best;
}

// How many replies the rule settles at once: their quoted lines and the
// candidates they wait for are held until the block is done.
constexpr std::size_t kRepliesABlock = 4096;

// One reply of a block: its window, its quoted lines and sketches of them,
// and the scores of its candidates (-1: not held by the sketch, so 0).
struct Pending {
  std::size_t reply;
  CandidateLists::Window window;
  std::vector<std::string> quotes;
  std::vector<TextSketch> sketches;
  std::vector<std::uint8_t> scores;
};

// Reads the heads of the candidates `wanted` names (each with the reply of
// the block that waits for it), each once, and scores them for their
// replies. The heads are kept a thousand at a time, each lot scored on
// up to `workers` threads: each (candidate, reply) pair writes a score of
// its own. The base reads them in its own order, in one pass.
void scoreCandidates(std::span<const RuleMessage> messages, std::vector<Pending>& block,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& wanted,
                     const ReadHeads& read, unsigned workers) {
  if (wanted.empty()) return;
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::uint32_t> indices;
  std::vector<std::size_t> starts;
  for (std::size_t w = 0; w < wanted.size(); ++w)
    if (w == 0 || wanted[w].first != wanted[w - 1].first) {
      indices.push_back(wanted[w].first);
      starts.push_back(w);
    }
  starts.push_back(wanted.size());
  constexpr std::size_t kHeadsALot = 1024;
  std::string heads;
  std::vector<std::pair<std::size_t, std::size_t>> lot;  // candidate's u, length
  std::vector<std::size_t> lotAt;                         // its place in `heads`
  const auto scoreLot = [&] {
    msgarea::runEach(lot.size(), workers, [&](std::size_t k) {
      const std::size_t u = lot[k].first;
      const std::uint32_t candidate = indices[u];
      const std::string own =
          ownText(std::string_view(heads).substr(lotAt[k], lot[k].second), messages[candidate].page);
      for (std::size_t w = starts[u]; w < starts[u + 1]; ++w) {
        Pending& p = block[wanted[w].second];
        const auto at = std::find(p.window.nearest.begin(), p.window.nearest.end(), candidate);
        p.scores[static_cast<std::size_t>(at - p.window.nearest.begin())] =
            static_cast<std::uint8_t>(std::min(score(p.quotes, own), 255));
      }
    });
    lot.clear();
    lotAt.clear();
    heads.clear();
  };
  read(indices, [&](std::size_t u, std::string_view head) {
    lot.emplace_back(u, head.size());
    lotAt.push_back(heads.size());
    heads.append(head);
    if (lot.size() == kHeadsALot) scoreLot();
  });
  scoreLot();
}

void settleBlock(std::span<const RuleMessage> messages, std::vector<Pending>& block,
                 const ReadHeads& read, unsigned workers, std::vector<std::uint32_t>& parents) {
  // The replies' own heads, for their quoted lines.
  std::vector<std::uint32_t> indices;
  for (const Pending& p : block) indices.push_back(static_cast<std::uint32_t>(p.reply));
  read(indices, [&](std::size_t k, std::string_view head) {
    Pending& p = block[k];
    p.quotes = quotedLines(head, messages[p.reply].page);
    for (const std::string& quote : p.quotes) p.sketches.push_back(lineSketch(quote));
  });
  // The candidates whose sketches may hold a quoted line, nearest first.
  std::vector<std::vector<std::uint8_t>> positives(block.size());  // slots of the window
  for (std::size_t k = 0; k < block.size(); ++k) {
    Pending& p = block[k];
    p.scores.assign(p.window.nearest.size(), 0);
    for (std::size_t c = 0; c < p.window.nearest.size(); ++c) {
      const TextSketch& own = messages[p.window.nearest[c]].own;
      if (std::any_of(p.sketches.begin(), p.sketches.end(),
                      [&](const TextSketch& s) { return mayHold(own, s); }))
        positives[k].push_back(static_cast<std::uint8_t>(c));
    }
  }
  // First the nearest of each reply's: one that holds every quoted line is
  // its parent, and the others need not be read. Then the rest of those of
  // the replies still open.
  // A reply whose only such candidate is its nearest has it for its parent
  // whatever it holds: it is the nearest of those that tie at none too.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;  // candidate, k
  for (std::size_t k = 0; k < block.size(); ++k)
    if (!positives[k].empty() && !(positives[k].size() == 1 && positives[k][0] == 0))
      wanted.emplace_back(block[k].window.nearest[positives[k][0]], static_cast<std::uint32_t>(k));
  scoreCandidates(messages, block, wanted, read, workers);
  wanted.clear();
  for (std::size_t k = 0; k < block.size(); ++k) {
    const Pending& p = block[k];
    if (positives[k].size() <= 1 ||
        p.scores[positives[k][0]] >= std::min<std::size_t>(p.quotes.size(), 255))
      continue;
    for (std::size_t c = 1; c < positives[k].size(); ++c)
      wanted.emplace_back(p.window.nearest[positives[k][c]], static_cast<std::uint32_t>(k));
  }
  scoreCandidates(messages, block, wanted, read, workers);
  for (const Pending& p : block) parents[p.reply] = p.window.nearest[bestOf(p.scores)];
  block.clear();
}

CodePageId codePageOfName(std::string_view charset) {
  return static_cast<CodePageId>(codePageNamed(charset));
}

std::string subjectKeyIn(std::string_view bytes, CodePage page) {
  std::string key;
  appendNormalised(key, untilNul(bytes), page, true);
  std::size_t from = 0;
  for (std::size_t after = afterReplyMark(key); after != 0;
       after = afterReplyMark(std::string_view(key).substr(from)))
    from += after;
  return key.substr(from);
}

std::string nameKeyIn(std::string_view bytes, CodePage page) {
  std::string key;
  appendNormalised(key, untilNul(bytes), page, true);
  return key;
}

}  // namespace

CodePageId codePageOf(std::string_view charset) { return codePageOfName(charset); }

std::string subjectKey(std::string_view bytes, std::string_view charset) {
  return subjectKeyIn(bytes, codePageNamed(charset));
}

std::string nameKey(std::string_view bytes, std::string_view charset) {
  return nameKeyIn(bytes, codePageNamed(charset));
}

std::string shownName(std::string_view bytes, std::string_view charset) {
  std::string name;
  appendNormalised(name, untilNul(bytes), codePageNamed(charset), false);
  return name;
}

std::vector<std::string> quotedLines(std::string_view text, CodePageId id) {
  const auto page = static_cast<CodePage>(id);
  std::vector<std::string> quotes;
  std::string key;
  forEachLine(text, [&](std::string_view line, LineKind kind, std::size_t content) {
    if (kind != LineKind::Quote) return;
    key.clear();
    appendNormalised(key, line.substr(content), page, true);
    if (characters(key) >= kShortestQuote &&
        std::find(quotes.begin(), quotes.end(), key) == quotes.end())
      quotes.push_back(key);
  });
  return quotes;
}

std::vector<std::string> quotedLines(std::string_view text, std::string_view charset) {
  return quotedLines(text, codePageOf(charset));
}

std::string ownText(std::string_view text, CodePageId id) {
  const auto page = static_cast<CodePage>(id);
  std::string own;
  forEachLine(text, [&](std::string_view line, LineKind kind, std::size_t) {
    if (kind == LineKind::Own) appendNormalised(own, line, page, true);
  });
  return own;
}

std::string ownText(std::string_view text, std::string_view charset) {
  return ownText(text, codePageOf(charset));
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

std::uint64_t checkHash(std::string_view key) {
  if (key.empty()) return 0;
  // Another basis and multiplier, read eight bytes at a time, another mix.
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ key.size();
  for (std::size_t i = 0; i < key.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + i, std::min<std::size_t>(8, key.size() - i));
    h = (h ^ word) * 0xD6E8FEB86659FD93u;
    h ^= h >> 32;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 32;
  return h == 0 ? 1 : h;
}

namespace {

// Each byte of a single-byte code page as its folded character's UTF-8
// bytes; length 0 for white space.
struct FoldedByte {
  std::uint8_t length;
  char bytes[3];
};
using FoldTable = std::array<FoldedByte, 256>;

FoldTable foldTable(CodePage page) {
  FoldTable table{};
  const char16_t* high = tableOf(page);
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t c = b < 0x80 || page == CodePage::Latin1 ? b : high[b - 0x80];
    if (isSpace(c)) continue;
    std::string bytes;
    appendUtf8(bytes, folded(c));
    table[b].length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), table[b].bytes);
  }
  return table;
}

const FoldTable& foldTableOf(CodePage page) {
  static const FoldTable tables[] = {
      foldTable(CodePage::Cp866),  foldTable(CodePage::Cp866), foldTable(CodePage::Cp437),
      foldTable(CodePage::Latin1), foldTable(CodePage::Cp1251), foldTable(CodePage::Koi8R)};
  return tables[static_cast<std::size_t>(page)];
}

// The words of a line of ASCII into `sink`: the word in a local, which the
// sketch's words cannot alias.
void sketchAscii(std::string_view line, WordSink& sink) {
  static const std::array<char, 128> fold = [] {
    std::array<char, 128> table{};
    for (unsigned c = 0x21; c < 0x7F; ++c) table[c] = foldedAscii(static_cast<char>(c));
    return table;
  }();
  std::uint64_t word = sink.word;
  bool inWord = sink.inWord;
  std::size_t start = 0;
  const auto end = [&](std::size_t at) {
    if (at - start >= kLongWord) {
      std::string folded(line.substr(start, at - start));
      for (char& c : folded) c = fold[static_cast<std::uint8_t>(c)];
      sink.longWord(folded);
    }
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = fold[static_cast<std::uint8_t>(line[i])];
    if (c != 0) {
      if (!inWord) start = i;
      word = (word << 7 | word >> 57) ^ static_cast<std::uint8_t>(c);
      inWord = true;
    } else if (inWord) {
      end(i);
      sink.word = word;
      sink.inWord = true;
      sink.space();
      word = 0;
      inWord = false;
    }
  }
  if (inWord) end(line.size());
  sink.word = word;
  sink.inWord = inWord;
}

}  // namespace

TextSketch ownSketch(std::string_view text, CodePageId id) {
  const auto page = static_cast<CodePage>(id);
  TextSketch sketch;
  WordSink sink{sketch};
  forEachLine(text, [&](std::string_view line, LineKind kind, std::size_t) {
    if (kind != LineKind::Own) return;
    sink.space();
    // A line of ASCII, or of a single-byte page, byte by byte through a
    // table; others as normalise reads them.
    const bool ascii = std::all_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
    if (ascii) {
      sketchAscii(line, sink);
      return;
    }
    if (page == CodePage::Unnamed || page == CodePage::Utf8) {
      normalise(line, page, true, sink);
      return;
    }
    // The word in a local, which the sketch's words cannot alias; a long
    // word folded again once it ends.
    const FoldTable& table = foldTableOf(page);
    std::uint64_t word = sink.word;
    bool inWord = sink.inWord;
    std::size_t start = 0, length = 0;
    const auto ended = [&](std::size_t end) {
      if (length < kLongWord) return;
      std::string folded;
      for (std::size_t k = start; k < end; ++k) {
        const FoldedByte& f = table[static_cast<std::uint8_t>(line[k])];
        folded.append(f.bytes, f.length);
      }
      sink.longWord(folded);
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
      const FoldedByte& f = table[static_cast<std::uint8_t>(line[i])];
      if (f.length == 0) {
        if (!inWord) continue;
        ended(i);
        sink.word = word;
        sink.inWord = true;
        sink.space();
        word = 0;
        inWord = false;
        continue;
      }
      if (!inWord) {
        start = i;
        length = 0;
      }
      for (std::size_t k = 0; k < f.length; ++k)
        word = (word << 7 | word >> 57) ^ static_cast<std::uint8_t>(f.bytes[k]);
      length += f.length;
      inWord = true;
    }
    if (inWord) ended(line.size());
    sink.word = word;
    sink.inWord = inWord;
  });
  sink.space();
  return sketch;
}

TextSketch lineSketch(std::string_view line) {
  // The words between the first space and the last are whole words of any
  // text that holds the line, side by side; a long first or last word, or
  // the one word of a line without a space, is a part of a long word.
  TextSketch sketch;
  WordSink sink{sketch};
  const std::size_t first = line.find(' '), last = line.rfind(' ');
  if (first == std::string_view::npos) {
    sink.longWord(line);
    return sketch;
  }
  if (first >= kLongWord) sink.longWord(line.substr(0, first));
  if (line.size() - last - 1 >= kLongWord) sink.longWord(line.substr(last + 1));
  if (first == last) return sketch;
  for (const char c : line.substr(first + 1, last - first - 1)) {
    if (c == ' ')
      sink.space();
    else
      sink.byte(static_cast<std::uint8_t>(c));
  }
  sink.space();
  return sketch;
}

bool mayHold(const TextSketch& text, const TextSketch& line) {
  std::uint32_t missing = 0;
  for (std::size_t w = 0; w < std::size(line.bits); ++w) missing |= line.bits[w] & ~text.bits[w];
  return missing == 0;
}

RuleKeys ruleKeys(std::uint32_t number, std::string_view subject, std::string_view from,
                  std::string_view to, std::string_view charset, std::string_view head,
                  KeyHash hash) {
  const CodePage page = codePageNamed(charset);
  const std::string toKey = nameKeyIn(to, page);
  return {number,
          addressedToAll(toKey),
          static_cast<CodePageId>(page),
          digestOf(subjectKeyIn(subject, page), hash),
          digestOf(nameKeyIn(from, page), hash),
          digestOf(toKey, hash),
          ownSketch(head, static_cast<CodePageId>(page))};
}

std::size_t KeyNumbers::slotOf(const KeyDigest& digest) const {
  // Both hashes mixed: keys planted to share the first still spread.
  const std::uint64_t h = (digest.first ^ (digest.second * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
  return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
}

KeyId KeyNumbers::of(const KeyDigest& digest) {
  if (digest.empty()) return {};
  if (2 * (digests_.size() + 1) > slots_.size()) {
    // Half full at most: twice the slots, every key placed again.
    std::vector<std::uint32_t> grown(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    slots_.swap(grown);
    for (std::size_t i = 0; i < digests_.size(); ++i) {
      std::size_t at = slotOf(digests_[i]);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::size_t at = slotOf(digest);
  for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1))
    if (digests_[slots_[at] - 1] == digest) return {slots_[at]};
  digests_.push_back(digest);
  slots_[at] = static_cast<std::uint32_t>(digests_.size());
  return {slots_[at]};
}

RuleMessage ruleMessage(const RuleKeys& keys, KeyNumbers& numbers) {
  return {keys.number,        keys.toAll,
          keys.page,          numbers.of(keys.subject),
          numbers.of(keys.author), numbers.of(keys.addressee),
          keys.own};
}

void RuleIntake::add(std::uint32_t number, std::string_view subject, std::string_view from,
                     std::string_view to, std::string_view charset, std::string_view head) {
  const auto append = [&] {
    pending_.push_back({number, bytes_.size(), subject.size(), from.size(), to.size(),
                        charset.size(), head.size()});
    for (const std::string_view part : {subject, from, to, charset, head}) bytes_ += part;
  };
  const std::size_t pendingBefore = pending_.size(), bytesBefore = bytes_.size();
  try {
    append();
  } catch (const std::bad_alloc&) {
    // The block worked out beside the reading must never end a run that one
    // block at a time can finish: the blocks so far worked out here, their
    // bytes let go, and the message added again.
    pending_.resize(pendingBefore);
    bytes_.resize(bytesBefore);
    finish();
    working_.swap(pending_);
    workingBytes_.swap(bytes_);
    letGo(pending_);
    letGo(bytes_);
    workingFirst_ = messages_.size();
    messages_.resize(workingFirst_ + working_.size());
    made_.resize(working_.size());
    work(1);
    settle();
    letGo(working_);
    letGo(workingBytes_);
    append();
  }
  if (pending_.size() == 1024) flush();
}

void RuleIntake::work(unsigned workers) {
  msgarea::runEach(working_.size(), workers, [&](std::size_t i) {
    const Pending& p = working_[i];
    std::string_view at = std::string_view(workingBytes_).substr(p.at);
    const auto next = [&](std::size_t length) {
      const std::string_view part = at.substr(0, length);
      at.remove_prefix(length);
      return part;
    };
    const std::string_view subject = next(p.subject), from = next(p.from), to = next(p.to),
                           charset = next(p.charset), head = next(p.head);
    made_[i] = ruleKeys(p.number, subject, from, to, charset, head);
  });
}

void RuleIntake::settle() {
  for (std::size_t i = 0; i < working_.size(); ++i)
    messages_[workingFirst_ + i] = ruleMessage(made_[i], keys_);
}

void RuleIntake::finish() {
  if (!busy_) return;
  thread_.join();
  busy_ = false;
  if (failed_) {
    // What the threads took must never end a run that one thread can
    // finish: the block again, here, on this one.
    failed_ = false;
    work(1);
  }
  settle();
}

void RuleIntake::flush() {
  finish();
  if (pending_.empty()) return;
  working_.swap(pending_);
  workingBytes_.swap(bytes_);
  pending_.clear();
  bytes_.clear();
  workingFirst_ = messages_.size();
  messages_.resize(workingFirst_ + working_.size());
  made_.resize(working_.size());
  work_ = [this] {
    try {
      work(workers_);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  };
  busy_ = true;
  // With no thread to be had, the block is worked out here and now.
  if (!thread_.start(work_)) {
    busy_ = false;
    work(1);
    settle();
  }
}

std::vector<RuleMessage> RuleIntake::take() {
  flush();
  finish();
  // The blocks' room goes too.
  letGo(pending_);
  letGo(working_);
  letGo(bytes_);
  letGo(workingBytes_);
  letGo(made_);
  return std::move(messages_);
}

std::vector<std::uint32_t> subjectParents(std::span<const RuleMessage> messages,
                                          const std::function<bool(std::size_t)>& needsParent,
                                          const ReadHeads& read, unsigned workers) {
  std::vector<std::uint32_t> parents(messages.size(), kNoParent);
  const CandidateLists lists(messages);
  std::vector<Pending> block;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const RuleMessage& m = messages[i];
    if (m.toAll || m.subject.empty() || !needsParent(i)) continue;
    CandidateLists::Window window = lists.of(i);
    if (window.nearest.empty()) continue;
    if (window.nearest.size() == 1) {
      parents[i] = window.nearest[0];
      continue;
    }
    block.push_back({i, std::move(window), {}, {}, {}});
    if (block.size() == kRepliesABlock) settleBlock(messages, block, read, workers, parents);
  }
  if (!block.empty()) settleBlock(messages, block, read, workers, parents);
  return parents;
}

Explanation explainSubjectParent(std::span<const RuleMessage> messages, std::size_t reply,
                                 const RuleSource& source) {
  Explanation e;
  e.number = messages[reply].number;
  const RuleFields fields = source.fields(reply);
  e.subjectKey = subjectKey(fields.subject, fields.charset);
  e.addressee = shownName(fields.to, fields.charset);
  if (messages[reply].toAll) {
    e.outcome = Explanation::Outcome::ToAll;
    return e;
  }
  if (messages[reply].subject.empty()) {
    e.outcome = Explanation::Outcome::EmptySubject;
    return e;
  }
  const CandidateLists::Window window = CandidateLists(messages).of(reply);
  if (window.nearest.empty()) {
    e.outcome = Explanation::Outcome::NoEarlier;
    return e;
  }
  e.outcome = Explanation::Outcome::Parent;
  e.byAddressee = window.byAddressee;
  e.fartherCandidates = window.farther;
  for (const std::uint32_t j : window.nearest) {
    const RuleFields f = source.fields(j);
    e.candidates.push_back({messages[j].number, shownName(f.from, f.charset), window.byAddressee, -1});
  }
  std::size_t chosen = 0;
  if (window.nearest.size() == 1) {
    e.basis = window.byAddressee ? Explanation::Basis::OnlyByAddressee : Explanation::Basis::Only;
  } else {
    const std::vector<std::string> quotes = quotedLines(source.head(reply), messages[reply].page);
    e.quotedLines = quotes.size();
    std::vector<int> scores(window.nearest.size(), 0);
    std::vector<std::vector<bool>> held(window.nearest.size());
    if (!quotes.empty())
      for (std::size_t k = 0; k < window.nearest.size(); ++k) {
        const std::uint32_t j = window.nearest[k];
        scores[k] = score(quotes, ownText(source.head(j), messages[j].page), &held[k]);
        e.candidates[k].score = scores[k];
      }
    chosen = bestOf(scores);
    e.basis = scores[chosen] > 0 ? Explanation::Basis::MostQuoted : Explanation::Basis::Nearest;
    if (e.basis == Explanation::Basis::MostQuoted) {
      // The first line the parent holds and the best of the others does not.
      std::size_t other = chosen;
      for (std::size_t k = 0; k < scores.size(); ++k)
        if (k != chosen && (other == chosen || scores[k] > scores[other])) other = k;
      for (std::size_t q = 0; q < quotes.size() && e.decidingLine.empty(); ++q)
        if (held[chosen][q] && !held[other][q]) e.decidingLine = quotes[q];
      for (std::size_t q = 0; q < quotes.size() && e.decidingLine.empty(); ++q)
        if (held[chosen][q]) e.decidingLine = quotes[q];
    }
  }
  e.parent = window.nearest[chosen];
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
  out += e.byAddressee ? "  Candidates by the addressee, nearest first:\n"
                       : "  Candidates (none by the addressee), nearest first:\n";
  for (const SubjectCandidate& c : e.candidates) {
    out += "    " + std::to_string(c.number) + " by " + c.author;
    if (c.score >= 0)
      out += ": holds " + std::to_string(c.score) + " of " + std::to_string(e.quotedLines) +
             " quoted lines";
    if (c.number == e.parentNumber) out += "  <- parent";
    out += '\n';
  }
  if (e.fartherCandidates > 0)
    out += "    and " + std::to_string(e.fartherCandidates) +
           " earlier ones, past the nearest " + std::to_string(kNearestCandidates) +
           ", not looked at\n";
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
