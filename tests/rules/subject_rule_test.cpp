// The subject rule's keys: from subjects and names in several code pages,
// and the quoted and own lines of texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "subject_rule.h"

namespace {

// "Привет" in four code pages, "Grüße" and "Jürgen" in two.
const std::string kPrivet866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
const std::string kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kPrivetKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
const std::string kGruesseLatin1 = "Gr\xFC\xDF" "e";
const std::string kGruesse437 = "Gr\x81\xE1" "e";
const std::string kJuergenLatin1 = "J\xFCrgen";

TEST(SubjectKeyTest, ReplyMarksComeOffAndSpaceAndCaseFold) {
  const struct {
    std::string bytes, key;
  } cases[] = {
      {"Hello World", "hello world"},
      {"Re: Hello World", "hello world"},
      {"RE:Hello  World", "hello world"},
      {"re^2: Hello", "hello"},
      {"Re[3]: Hello", "hello"},
      {"RE(2): Hello", "hello"},
      {"  Re :Re^12:RE[3]:  Hello \t World  ", "hello world"},
      {"Re: Re: Re: Hello", "hello"},
      {"Reply: Hello", "reply: hello"},
      {"Re^: Hello", "re^: hello"},
      {"Re[3: Hello", "re[3: hello"},
      {"Hello: Re: World", "hello: re: world"},
      {"Re:", ""},
      {" Re: RE^2: ", ""},
      {std::string("Hello\0Re: junk", 14), "hello"},
      // Look-alikes (р е в т) become Latin, the other Cyrillic letters stay.
      {kPrivet866, "пpиbet"},
  };
  for (const auto& c : cases) EXPECT_EQ(linker::subjectKey(c.bytes, ""), c.key) << c.bytes;
}

TEST(SubjectKeyTest, CodePagesAndLookAlikesGiveOneKey) {
  const struct {
    const char* label;
    std::string a, charsetA, b, charsetB;
    bool same;
  } cases[] = {
      {"CP866 with no kludge", kPrivet866, "", "привет", "UTF-8 4", true},
      {"CP866 named", kPrivet866, "CP866 2", "привет", "UTF-8 4", true},
      {"IBMPC read as CP866", kPrivet866, "IBMPC 2", "ПРИВЕТ", "UTF-8 4", true},
      {"CP1251 named", kPrivet1251, "CP1251 2", "привет", "UTF-8 4", true},
      {"KOI8-R named", kPrivetKoi8, "KOI8-R 2", "привет", "UTF-8 4", true},
      {"a named code page is the one used", kPrivet866, "CP1251 2", "привет", "UTF-8 4", false},
      {"Latin-1 with no kludge", kGruesseLatin1, "", "grüße", "UTF-8 4", true},
      {"Latin-1 capitals", "J\xDCRGEN", "", "jürgen", "UTF-8 4", true},
      {"a letter of both beside ASCII letters is Latin-1", "caf\xE9", "", "CAFÉ", "UTF-8 4", true},
      {"LATIN-1 named", kGruesseLatin1, "LATIN-1 2", "grüße", "UTF-8 4", true},
      {"CP437 named", kGruesse437, "CP437 2", "grüße", "UTF-8 4", true},
      {"UTF-8 with no kludge", "Grüße", "", "grüße", "UTF-8 4", true},
      {"Ё as е", "\xF0\xAB\xAA\xA0", "", "елка", "UTF-8 4", true},
      {"CP866 that is well-formed UTF-8", "\xE0\xA0\xAA", "", "рак", "UTF-8 4", true},
      {"Latin H for Н", "H\xAE\xA2\xAE\xE1\xE2\xA8", "", "Новости", "UTF-8 4", true},
      {"all look-alikes", "MOCKBA", "", "\x8C\x8E\x91\x8A\x82\x80", "", true},
      {"letters with no look-alike stay apart", "Привет", "UTF-8 4", "Npubet", "", false},
  };
  for (const auto& c : cases) {
    const std::string a = linker::subjectKey(c.a, c.charsetA), b = linker::subjectKey(c.b, c.charsetB);
    EXPECT_FALSE(a.empty()) << c.label;
    EXPECT_EQ(a == b, c.same) << c.label << ": \"" << a << "\" and \"" << b << '"';
  }
}

TEST(SubjectNameTest, NamesFold) {
  EXPECT_EQ(linker::nameKey("  John \t SMITH ", ""), "john smith");
  EXPECT_EQ(linker::nameKey("\x88\xA2\xA0\xAD", ""), linker::nameKey("ИВАН", "UTF-8 4"));
  EXPECT_EQ(linker::nameKey(kJuergenLatin1, ""), linker::nameKey("j\x81rgen", "CP437 2"));
  EXPECT_EQ(linker::shownName("  John \t Smith ", ""), "John Smith");

}

TEST(SubjectTextTest, QuotedLinesAtOneLevelAndOwnLines) {
  const std::string text =
      "\x01MSGID: 2:5020/1 12345678\r"
      " AB> This line is quoted once.\r"
      "> Quoted without initials too\r\n"
      " AB> This line is quoted   ONCE.\r"
      ">> Quoted at two levels here\r"
      "> > Quoted at two levels here\r"
      " AB>> Two levels with initials\r"
      " AB> CD> Two levels by initials\r"
      " AB> Too short.\r"
      " AB>   twelve chars  \r"
      "  Own   text,  first line\n"
      "Second OWN line\r"
      "---\r"
      "--- Editor 1.0\r"
      " * Origin: Somewhere (2:5020/1)\r"
      "SEEN-BY: 5020/1 2\r"
      "> Quoted after SEEN-BY\r"
      "After SEEN-BY\r";
  EXPECT_EQ(linker::quotedLines(text, ""),
            (std::vector<std::string>{"this line is quoted once.", "quoted without initials too",
                                      "twelve chars"}));
  EXPECT_EQ(linker::ownText(text, ""), "own text, first line second own line");
  EXPECT_EQ(linker::ownText(std::string("Before\0After", 12), ""), "before");
  // Cyrillic initials in CP866; the quote as the same line written in UTF-8.
  EXPECT_EQ(linker::quotedLines(" \x88\x8F> " + kPrivet866 + " \xA2\xE1\xA5\xAC!\r", ""),
            (std::vector<std::string>{linker::ownText("Привет всем!", "UTF-8 4")}));
}

}  // namespace
