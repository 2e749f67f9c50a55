// The subject rule: keys from subjects and names in several code pages,
// the quoted and own lines of texts, parents chosen in small areas (also
// with every key sharing one hash), what the rule reads to choose, and
// the explanation of a choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "subject_rule.h"

namespace {

using linker::kNoParent;

// "Привет" in four code pages, "Grüße" and "Jürgen" in two.
const std::string kPrivet866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
const std::string kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kPrivetKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
// The literal is split before the last letter because a hex escape takes every hex digit after it:
// unsplit, the e would become part of the escape. In the name below, the r after the escape is no
// hex digit, so no split is needed.
const std::string kGruesseLatin1 = "Gr\xFC\xDF" "e";
const std::string kGruesse437 = "Gr\x81\xE1" "e";
const std::string kJuergenLatin1 = "J\xFCrgen";

// Marks come off repeatedly from the front, in the forms Re:, Re^n:, Re[n]: and Re(n):, so "  Re
// :Re^12:RE[3]:  Hello \t World  " ends as "hello world". A form without its number or closing
// bracket is left as part of the subject, and so is a mark further in. The case with an explicit
// length of 14 carries bytes past a NUL, which must not reach the key.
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
    // A charset is a name and a number, as in "KOI8-R 2". Where it is empty the code page has to
    // be found from the bytes: the same empty string must read one subject as CP866 and another as
    // Latin-1 or UTF-8.
    std::string a, charsetA, b, charsetB;
    // False rows guard against folding too much: bytes read by the wrong named code page, or
    // letters that merely resemble each other, must keep two keys.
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
    // Two empty keys would be equal, and a row expecting equality would then pass without
    // comparing any letters.
    EXPECT_FALSE(a.empty()) << c.label;
    EXPECT_EQ(a == b, c.same) << c.label << ": \"" << a << "\" and \"" << b << '"';
  }
}

// nameKey is for comparing and folds case and space, while shownName is for display and tidies the
// space but keeps the case.
TEST(SubjectNameTest, NamesFoldAndAllStartsAThread) {
  EXPECT_EQ(linker::nameKey("  John \t SMITH ", ""), "john smith");
  EXPECT_EQ(linker::nameKey("\x88\xA2\xA0\xAD", ""), linker::nameKey("ИВАН", "UTF-8 4"));
  EXPECT_EQ(linker::nameKey(kJuergenLatin1, ""), linker::nameKey("j\x81rgen", "CP437 2"));
  EXPECT_EQ(linker::shownName("  John \t Smith ", ""), "John Smith");

  // The whole name has to be "all" after folding: "Allan" and "All Members" are people to the
  // rule, and an empty addressee is not All either. In "all\0x" the name ends at the NUL.
  const struct {
    std::string to;
    bool toAll;
  } cases[] = {{"All", true}, {" ALL ", true}, {std::string("all\0x", 5), true},
               {"Allan", false}, {"All Members", false}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(linker::ruleKeys(1, "x", "Ann", c.to, "", "").toAll, c.toAll) << c.to;
  // A subject of nothing but a reply mark, a missing author and a blank addressee must each report
  // empty rather than carry a digest that could match another message's.
  const linker::RuleKeys nameless = linker::ruleKeys(1, " Re: ", "", " ", "", "");
  EXPECT_TRUE(nameless.subject.empty());
  EXPECT_TRUE(nameless.author.empty());
  EXPECT_TRUE(nameless.addressee.empty());
}

TEST(SubjectTextTest, QuotedLinesAtOneLevelAndOwnLines) {
  // The sample mixes CR, LF and CRLF line ends, a control line, quotes at one and two levels, and
  // closing lines with more text after them, so that both functions below have to sort every kind
  // out of the same bytes.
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
  // A line is folded and trimmed before it is measured: "twelve chars" has exactly 12 characters
  // and stays, "Too short." has 10 and goes. The first quotation occurs twice with different case
  // and spacing and is listed once. Two-level quotes are left out, whether written ">>", "> >" or
  // with two sets of initials, and so is the quote after SEEN-BY.
  EXPECT_EQ(linker::quotedLines(text, ""),
            (std::vector<std::string>{"this line is quoted once.", "quoted without initials too",
                                      "twelve chars"}));
  // Own lines are joined by one space, so a quotation that runs over a line end can still be
  // found. The control line, the quotes and everything from "---" on leave no trace.
  EXPECT_EQ(linker::ownText(text, ""), "own text, first line second own line");
  EXPECT_EQ(linker::ownText(std::string("Before\0After", 12), ""), "before");
  // Cyrillic initials in CP866; the quote as the same line written in UTF-8.
  EXPECT_EQ(linker::quotedLines(" \x88\x8F> " + kPrivet866 + " \xA2\xE1\xA5\xAC!\r", ""),
            (std::vector<std::string>{linker::ownText("Привет всем!", "UTF-8 4")}));
}

TEST(SubjectKeyTest, EachDistinctDigestGetsOneNumber) {
  // Many keys, half of them sharing their first hash with another, met
  // twice each: the table grows past its first size several times.
  linker::KeyNumbers numbers;
  // An empty digest gets an empty id and uses up no number, which the count of 5000 at the end
  // relies on.
  EXPECT_TRUE(numbers.of({}).empty());
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> first;
  for (int round = 0; round < 2; ++round)
    for (std::uint64_t i = 1; i <= 5000; ++i) {
      // Even i share 7 as their first half and differ in the second: 2 gives {7, 62} and 4 gives
      // {7, 124}. A table comparing the first half alone would merge them.
      const linker::KeyDigest digest{i % 2 == 0 ? 7 : i, i * 31};
      const linker::KeyId id = numbers.of(digest);
      ASSERT_FALSE(id.empty());
      // The first round records each digest's number. The second finds the entry already there, so
      // the check after it compares the number given now with the one given before the table grew.
      const auto [at, added] = first.try_emplace({digest.first, digest.second}, id.id);
      EXPECT_EQ(added, round == 0);
      EXPECT_EQ(at->second, id.id) << i;
    }
  // Ten thousand calls, 5000 numbers: meeting a digest again must not count it again. The set
  // below then shows that no two digests were given the same number.
  EXPECT_EQ(numbers.size(), 5000u);
  std::set<std::uint32_t> ids;
  for (const auto& [digest, id] : first) ids.insert(id);
  EXPECT_EQ(ids.size(), 5000u);
}

// A small area; the reads count what the rule reads again.
struct Msg {
  std::uint32_t number;
  // Text and charset come last with defaults so that a case about subjects and names can leave
  // them out; the order matters, since the cases fill the fields by position.
  std::string subject, from, to, text = "", charset = "";
};

// Runs the rule over messages held in memory. A message has the same index in messages_ and rule_,
// and the rule speaks in indices, so the class turns its answers back into message numbers for the
// tests.
class Area {
 public:
  // The hash can be replaced to force collisions. All messages go through the one keys_ table, so
  // equal keys come out as the same number wherever in the area they occur.
  explicit Area(const std::vector<Msg>& messages, linker::KeyHash hash = linker::keyHash)
      : messages_(messages) {
    for (const Msg& m : messages_)
      rule_.push_back(linker::ruleMessage(
          linker::ruleKeys(m.number, m.subject, m.from, m.to, m.charset, m.text, hash), keys_));
  }

  // Each linked message's number and its parent's.
  std::map<std::uint32_t, std::uint32_t> parents(
      const std::function<bool(std::size_t)>& needsParent = [](std::size_t) { return true; }) {
    // One entry per message comes back, holding the parent's index or kNoParent. Texts are not
    // handed over up front: the rule asks for them in batches through the callback, which is what
    // lets the tests count the reads.
    const std::vector<std::uint32_t> found = linker::subjectParents(
        rule_, needsParent,
        [this](std::span<const std::uint32_t> indices, const linker::HeadVisit& visit) {
          ++batches;
          // Texts are delivered last to first, so the rule cannot lean on getting them in the
          // order it asked. The visitor is given k, the position in the batch, not the message's
          // index. Testing k before lowering it lets the unsigned countdown finish at 0.
          for (std::size_t k = indices.size(); k-- > 0;) {
            headsRead.push_back(messages_.at(indices[k]).number);
            visit(k, messages_.at(indices[k]).text);
          }
        });
    std::map<std::uint32_t, std::uint32_t> out;
    // Messages without a parent are left out of the map, so comparing whole maps also catches a
    // link that should not be there.
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i] != kNoParent) out[messages_[i].number] = messages_.at(found[i]).number;
    return out;
  }

  // Explains the choice for the message at index i. The fields and the text are fetched on demand,
  // because rule_ is built from keys and an explanation has to show names and subjects.
  linker::Explanation explain(std::size_t i) {
    return linker::explainSubjectParent(
        rule_, i,
        {[this](std::size_t j) {
           // A reference to the stored message, not a local copy, so the fields stay valid after
           // the lambda returns even where RuleFields merely views them.
           const Msg& m = messages_.at(j);
           return linker::RuleFields{m.subject, m.from, m.to, m.charset};
         },
         [this](std::size_t j) { return messages_.at(j).text; }});
  }

  std::size_t size() const { return messages_.size(); }
  std::uint32_t number(std::size_t i) const { return messages_[i].number; }

  // Both counters add up over the life of an Area and are not reset by parents(), so a test that
  // checks them needs a fresh Area for each run it measures.
  int batches = 0;
  std::vector<std::uint32_t> headsRead;

 private:
  std::vector<Msg> messages_;
  // One table for the whole area: with a table per message the numbers could not be compared
  // between messages.
  linker::KeyNumbers keys_;
  std::vector<linker::RuleMessage> rule_;
};

// Every key the same hash: each message a candidate of every later one.
std::uint64_t oneHash(std::string_view) { return 0; }

// In the case of the quoted lines, 4, 5 and 6 all answer Ann, who wrote 1 and 3. Message 4 quotes
// a line of 1 and goes there past the nearer 3; 5 quotes part of a line of 3, in other case; 6
// quotes nothing and takes the nearest, 3. Where nobody by the addressee's name wrote under the
// subject, as for Zed, all earlier messages with that subject compete instead.
TEST(SubjectRuleTest, ParentsInSmallAreas) {
  const struct {
    const char* label;
    std::vector<Msg> messages;
    // From reply to parent. A message not listed is expected to have no parent, as with those
    // addressed to All or with an empty subject key.
    std::map<std::uint32_t, std::uint32_t> parents;
  } cases[] = {
      {"reply marks, and a reply without one",
       {{1, "Hello", "Ann", "All"},
        {2, "Re: Hello", "Bob", "Ann"},
        {3, "hello", "Cid", "Bob"},
        {4, "RE^2: HELLO ", "Dan", "Bob"},
        {5, "Re[3]:Re(2): hello", "Eve", "Dan"}},
       {{2, 1}, {3, 2}, {4, 2}, {5, 4}}},
      {"a subject changed within the thread",
       {{1, "Hello", "Ann", "All"}, {2, "Re: Hello", "Bob", "Ann"}, {3, "Re: Goodbye", "Ann", "Bob"}},
       {{2, 1}}},
      {"two by the addressee told apart by a quoted line",
       {{1, "Plans", "Ann", "All", "We meet on Monday at the station.\r"},
        {2, "Re: Plans", "Bob", "Ann", " AN> We meet on Monday at the station.\rFine.\r"},
        {3, "Re: Plans", "Ann", "Bob", "Actually I cannot come on Monday after all.\r"},
        {4, "Re: Plans", "Cid", "Ann", " AN> We meet on Monday at the station.\r"},
        {5, "Re: Plans", "Dan", "Ann", "AN> actually I cannot come on monday\r"},
        {6, "Re: Plans", "Eve", "Ann", "Hello.\r"}},
       {{2, 1}, {3, 2}, {4, 1}, {5, 3}, {6, 3}}},
      {"none by the addressee: all candidates scored",
       {{1, "Lunch", "Ann", "All", "Pizza again on Friday, anyone?\r"},
        {2, "Re: Lunch", "Bob", "Ann", "I would rather have sushi this time.\r"},
        {3, "Re: Lunch", "Cid", "Zed", " AN> Pizza again on Friday, anyone?\rYes.\r"},
        {4, "Re: Lunch", "Dan", "Yan", "No quote at all.\r"},
        {5, "Re: Lunch", "Eve", "Xen", "> I would rather have sushi this time.\r"}},
       {{2, 1}, {3, 1}, {4, 3}, {5, 2}}},
      {"addressed to All",
       {{1, "News", "Ann", "All"},
        {2, "Re: News", "Bob", " ALL "},
        {3, "Re: News", "Cid", "Ann"},
        {4, "Re: News", "Dan", "Allan"}},
       {{3, 1}, {4, 3}}},
      {"empty subject keys",
       {{1, "", "Ann", "All"}, {2, "", "Bob", "Ann"}, {3, "Re:", "Cid", "Bob"},
        {4, " Re: Re^2: ", "Dan", "Cid"}},
       {}},
      {"short quoted lines and deeper quotes do not decide",
       {{1, "Topic", "Ann", "All", "Yes indeed.\rThis line is quoted at two levels.\r"},
        {2, "Topic", "Ann", "All", "Unrelated words only.\r"},
        {3, "Re: Topic", "Bob", "Ann",
         " AN> Yes indeed.\r AN>> This line is quoted at two levels.\r"
         ">> This line is quoted at two levels.\r AN> XY> This line is quoted at two levels.\r"},
        {4, "Re: Topic", "Cid", "Ann", " AN> This line is quoted at two levels.\r"}},
       {{3, 2}, {4, 1}}},
      {"ties go to the nearest, more quoted lines win",
       {{1, "Tie", "Ann", "All", "Both texts hold this line.\rOnly the first says this.\r"},
        {2, "Tie", "Ann", "All", "Both texts hold this line.\r"},
        {3, "Re: Tie", "Bob", "Ann", "> Both texts hold this line.\r"},
        {4, "Re: Tie", "Cid", "Ann", "> Both texts hold this line.\r> Only the first says this.\r"},
        {5, "Re: Tie", "Dan", "Ann", "> Both texts hold this line.\r> A line neither of them wrote.\r"}},
       {{3, 2}, {4, 1}, {5, 2}}},
      {"subjects and names in several code pages",
       {{1, kPrivet866, "\x88\xA2\xA0\xAD", "All"},
        {2, "Re: " + kPrivet1251, "Petr", "\xC8\xC2\xC0\xCD", "", "CP1251 2"},
        {3, kPrivetKoi8, "Ann", "Petr", "", "KOI8-R 2"},
        {4, "Re: ПРИВЕТ", "Bob", "иван", "", "UTF-8 4"},
        {5, "Re: " + kPrivet866, "Dan", "Ann", "", "IBMPC 2"},
        {6, kGruesseLatin1, kJuergenLatin1, "All"},
        {7, "Re: grüße", "Bob", "JÜRGEN", "", "UTF-8 4"},
        {8, "Re: " + kGruesse437, "Cid", "j\x81rgen", "", "CP437 2"},
        {9, kGruesseLatin1, "Eve", "Cid", "", "LATIN-1 2"}},
       {{2, 1}, {3, 2}, {4, 1}, {5, 3}, {7, 6}, {8, 6}, {9, 8}}},
      {"look-alike letters",
       {{1, "Новости", "Николай", "All", "", "UTF-8 4"},
        {2, "Re: H\xAE\xA2\xAE\xE1\xE2\xA8", "Ann", "H\xA8\xAA\xAE\xAB\xA0\xA9"},
        {3, "Re: MOCKBA", "Bob", "Ann"},
        {4, "Re: \x8C\x8E\x91\x8A\x82\x80", "Cid", "Bob"}},
       {{2, 1}, {4, 3}}},
      {"a quoted line found across code pages",
       {{1, "\xD2\xE5\xEC\xE0", "Ann", "All",
         "\xCF\xE5\xF0\xE2\xE0\xFF \xF1\xF2\xF0\xEE\xEA\xE0 \xF2\xE5\xEA\xF1\xF2\xE0 \xF2\xE5\xEC\xFB\r",
         "CP1251 2"},
        {2, "\x92\xA5\xAC\xA0", "Ann", "All", "\x84\xE0\xE3\xA3\xA0\xEF \xE1\xE2\xE0\xAE\xAA\xA0\r"},
        {3, "Re: \xF4\xC5\xCD\xC1", "Bob", "Ann",
         " A> \xF0\xC5\xD2\xD7\xC1\xD1 \xD3\xD4\xD2\xCF\xCB\xC1 \xD4\xC5\xCB\xD3\xD4\xC1 \xD4\xC5\xCD\xD9\r",
         "KOI8-R 2"}},
       {{3, 1}}},
  };
  for (const auto& c : cases) {
    // With every key sharing one hash, the keys checked against the
    // fields must give the same parents.
    for (const linker::KeyHash hash : {linker::KeyHash(linker::keyHash), linker::KeyHash(oneHash)}) {
      const std::string label =
          std::string(c.label) + (hash == oneHash ? ", every key one hash" : "");
      // Built anew for each hash, since the hash shapes the keys when the messages are added.
      Area area(c.messages, hash);
      EXPECT_EQ(area.parents(), c.parents) << label;
      // The explanation is asked for separately and has to name the same parent as the full run,
      // or it would give reasons for a choice that was not made. Here 0 stands for no parent,
      // which works because the cases number their messages from 1.
      for (std::size_t i = 0; i < area.size(); ++i) {
        const auto expected = c.parents.find(area.number(i));
        EXPECT_EQ(area.explain(i).parentNumber, expected == c.parents.end() ? 0 : expected->second)
            << label << ", explaining " << area.number(i);
      }
    }
  }
}

TEST(SubjectRuleTest, ReadsHeadsOnlyWhereTheSketchesMayHoldAQuotedLine) {
  // Messages 1 and 2 are both by Ann under one subject, so an answer to her has two candidates and
  // a quoted line has to tell them apart. The later messages each remove one reason to read: a
  // single candidate, no quotation, or a quotation that no sketch can hold.
  const std::vector<Msg> messages = {
      {1, "Topic", "Ann", "All", "First words of the thread here.\r"},
      {2, "Topic", "Ann", "All", "Second line has other words entirely.\r"},
      {3, "Re: Topic", "Bob", "Ann", "> Second line has other words entirely.\r"},
      {4, "Re: Topic", "Cid", "Ann", "> First words of the thread here.\r"},
      {5, "Re: Topic", "Dan", "Bob", "> First words of the thread here.\r"},
      {6, "Re: Topic", "Eve", "Ann", "No quotes.\r"},
      {7, "Re: Topic", "Fay", "Zed", "> Nobody wrote this line at all.\r"},
      {8, "Other", "Fay", "Bob", "> First words of the thread here.\r"},
      {9, "Re: Other", "Gus", "Fay"},
  };
  const struct {
    std::size_t reply;  // index
    // A number, unlike the index above, with 0 for none. So {3, 1, {4, 1}} says that message 4, at
    // index 3, gets parent 1 after its own head and then that of 1 were read.
    std::uint32_t parent;
    // A reply's own head comes first, because its quoted lines decide which candidates are worth
    // reading. If just the nearest may hold the line, reading it changes nothing: found or not, it
    // is the parent.
    std::vector<std::uint32_t> heads;  // in the order read
  } cases[] = {
      {2, 2, {3}},     // its own; the only one that may hold its line is the nearest: not read
      {3, 1, {4, 1}},  // the nearer candidate's sketch lacks the line: not read
      {4, 3, {}},      // the only one by the addressee
      {5, 2, {6}},     // no quoted line: the nearest
      {6, 6, {7}},     // none by the addressee, no sketch holds the line: the nearest
      {7, 0, {}},      // no candidate
      {8, 8, {}},      // one candidate
  };
  for (const auto& c : cases) {
    Area area(messages);
    // Asks for the parent of one reply, so the heads recorded belong to that choice alone.
    const auto parents = area.parents([&](std::size_t i) { return i == c.reply; });
    EXPECT_EQ(parents, (c.parent == 0 ? std::map<std::uint32_t, std::uint32_t>{}
                                      : std::map<std::uint32_t, std::uint32_t>{
                                            {area.number(c.reply), c.parent}}))
        << area.number(c.reply);
    EXPECT_EQ(area.headsRead, c.heads) << area.number(c.reply);
  }
  // All at once: two reads, each head at most once in each.
  Area area(messages);
  EXPECT_EQ(area.parents(), (std::map<std::uint32_t, std::uint32_t>{
                                {3, 2}, {4, 1}, {5, 3}, {6, 2}, {7, 6}, {9, 8}}));
  // Message 4 needs both its own head and a candidate's, and the candidate is known only after the
  // first, so fewer than two batches cannot do. Reading for one reply at a time would raise the
  // count.
  EXPECT_EQ(area.batches, 2);
  // If no message needs a parent, no text may be read at all.
  Area none(messages);
  EXPECT_TRUE(none.parents([](std::size_t) { return false; }).empty());
  EXPECT_TRUE(none.headsRead.empty());
}

// A sketch may err in one direction only. If mayHold says no, the candidate's text is not read, so
// a wrong no would lose a parent; a wrong yes costs one needless read.
TEST(SubjectRuleTest, SketchesNeverMissALineTheTextHolds) {
  // Every line of 12 bytes or more cut from a text, at any offset, over
  // its line ends and around a quote of its own, in CP866 and Latin-1.
  const std::string text = "Sketches are hashed words; \x8F\xE0\xA8\xA2\xA5\xE2 too,\r"
                           " AB> a line it quotes\r"
                           "and   a  lot more\r\nwords, and http://example.org/a/long/word\r";
  const std::string own = linker::ownText(text, "");
  for (const std::string_view charset : {"", "CP866 2", "LATIN-1 2"}) {
    // The sketch is made from the raw bytes and the line from the folded text, so the two ways of
    // folding have to agree in each code page.
    const linker::TextSketch sketch = linker::ownSketch(text, linker::codePageOf(charset));
    const std::string folded = linker::ownText(text, charset);
    // Offsets count bytes, so a cut can fall inside a word or between the two bytes of a Cyrillic
    // letter. Those cuts must be found too, since a quoted line may begin and end anywhere in the
    // text.
    for (std::size_t at = 0; at < folded.size(); ++at)
      for (std::size_t length = 12; at + length <= folded.size(); ++length)
        EXPECT_TRUE(linker::mayHold(sketch, linker::lineSketch(folded.substr(at, length))))
            << charset << ": " << folded.substr(at, length);
  }
  const linker::TextSketch sketch = linker::ownSketch(text, 0);
  // The other direction: a sketch that said yes to everything would pass the loop above. The
  // second line holds words that stand in the text only as a quotation, and these must not count
  // as its own.
  EXPECT_FALSE(linker::mayHold(sketch, linker::lineSketch("no such words are in it")));
  EXPECT_FALSE(linker::mayHold(sketch, linker::lineSketch("x a line it quotes y")));
  // These three words give an empty sketch though the line has 16 characters, more than the 12 a
  // quoted line needs: nothing in it can tell one text from another.
  EXPECT_EQ(linker::lineSketch("three words only"), linker::TextSketch{});
  // Both addresses run alike up to "/a" and part after it, so a shared beginning is not enough for
  // a long word.
  EXPECT_FALSE(linker::mayHold(sketch, linker::lineSketch("http://example.org/another")));
  // Pins down the text the loop was cutting: the quoted line is gone, runs of spaces are single,
  // and "more" and "words" are joined across the CRLF.
  EXPECT_EQ(own, "sketches are hashed words; пpиbet too, and a lot more words, and "
                 "http://example.org/a/long/word");
}

TEST(SubjectRuleTest, AReplyLooksAtItsNearestCandidatesOnly) {
  // The parent quoted, then more of the addressee's than the rule looks at.
  std::vector<Msg> messages = {{1, "Long", "Ann", "All", "The very first message of it all.\r"}};
  // With a limit of 64 this adds messages 2 to 65, all by Ann. Together with message 1 she then
  // has 65 candidates, one more than is looked at, and the one left out is the one that gets
  // quoted.
  for (std::uint32_t n = 2; n <= linker::kNearestCandidates + 1; ++n)
    messages.push_back({n, "Re: Long", "Ann", "Bob", "Message " + std::to_string(n) + ".\r"});
  // Taken before the reply is added: 65 messages so far, so the reply is number 66.
  const std::uint32_t last = static_cast<std::uint32_t>(messages.size()) + 1;
  messages.push_back({last, "Re: Long", "Cid", "Ann", "> The very first message of it all.\r"});
  Area area(messages);
  // The quoted line stands in message 1 alone, which is out of reach, so the reply falls back to
  // the nearest, 65. A rule that looked further would answer 1.
  EXPECT_EQ(area.parents([&](std::size_t i) { return i + 1 == messages.size(); }),
            (std::map<std::uint32_t, std::uint32_t>{{last, last - 1}}));
  const linker::Explanation e = area.explain(messages.size() - 1);
  EXPECT_EQ(e.candidates.size(), linker::kNearestCandidates);
  EXPECT_EQ(e.fartherCandidates, 1u);
  // The 64 is written out here, while the checks above follow kNearestCandidates: changing the
  // limit means changing this text too.
  EXPECT_NE(linker::explanationText(e).find("and 1 earlier ones, past the nearest 64, not looked at"),
            std::string::npos);
}

TEST(SubjectExplainTest, SaysWhyAndFromWhat) {
  // One area serves every kind of explanation. Message 8 is written to Zed, who wrote nothing, so
  // every earlier "plans" competes; 6 has an empty key and 7 another subject, which leaves 5 as
  // the nearest. That 5 is addressed to All keeps it from having a parent, not from being one.
  Area area({{1, "Plans", "Ann", "All", "We meet on Monday at the station.\r"},
             {2, "Re: Plans", "Bob", "Ann", " AN> We meet on Monday at the station.\r"},
             {3, "Re: Plans", "Ann", "Bob", "Actually I cannot come on Monday after all.\r"},
             {4, "Re: Plans", "Cid", "Ann",
              " AN> We meet on Monday at the station.\r AN> Something nobody wrote before.\r"},
             {5, "Re: Plans", "Dan", "All"},
             {6, "Re:", "Eve", "Ann"},
             {7, "Other", "Fay", "Ann"},
             {8, "Re: Plans", "Gus", "Zed", "No quotes here.\r"},
             {9, "Re: Other", "Hal", "Zed"},
             {10, "Re: Plans", "Ivy", "Ann", "> A line that nobody wrote.\r"}});
  const struct {
    std::size_t reply;  // index
    // Pieces that must occur somewhere in the text; their order is not checked. Those with line
    // ends and leading spaces also fix the layout, such as the indent of a candidate and the arrow
    // after the chosen one.
    std::vector<std::string> says;
  } cases[] = {
      {3,
       {"Message 4: parent 1 by the subject rule.\n", "Subject key: \"plans\"\n",
        "Addressee: Ann\n", "Candidates by the addressee, nearest first:\n",
        "    3 by Ann: holds 0 of 2 quoted lines\n",
        "    1 by Ann: holds 1 of 2 quoted lines  <- parent\n",
        "decided by \"we meet on monday at the station.\"\n"}},
      {1, {"Message 2: parent 1", "The only earlier message with this subject by the addressee."}},
      {8, {"Message 9: parent 7", "The only earlier message with this subject; none is by"}},
      {7, {"Message 8: parent 5", "The reply quotes no line of 12 characters or more: the nearest."}},
      {9, {"Message 10: parent 3", "No candidate's text holds a quoted line: the nearest."}},
      {0, {"Message 1: no parent", "addressed to All"}},
      {6, {"Message 7: no parent", "no earlier message has its subject", "Subject key: \"other\""}},
      {5, {"Message 6: no parent", "subject key is empty"}},
  };
  for (const auto& c : cases) {
    const std::string text = linker::explanationText(area.explain(c.reply));
    for (const std::string& part : c.says)
      EXPECT_NE(text.find(part), std::string::npos) << "\"" << part << "\" not in:\n" << text;
  }
}

}  // namespace
