// msg-threads --html: the page of reply trees, safe whatever the messages
// hold, written a piece at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "html_page.h"
#include "html_page_fixtures.h"
#include "memory_host.h"
#include "system_host.h"

namespace {

using testsupport::pageMessage;
using threads::Page;

using testsupport::strayMarkup;

// What one run of writePage did, as the callbacks in write() record it: the page joined up, and
// how it was asked for and handed over.
struct Written {
  std::string page;
  std::vector<std::size_t> fetched;  // the texts asked for, in order
  std::size_t writes = 0, largestWrite = 0;
};

// Runs writePage with two recording callbacks: one hands out texts[index], the other collects the
// pieces. An index past the end of texts makes the fetch return false, which stands for a text
// that cannot be read, so a test that wants its messages readable passes one entry for each, empty
// or not.
Written write(const Page& page, msgarea::Host& host, const std::vector<std::string>& texts) {
  Written w;
  threads::writePage(
      page, host,
      [&](std::size_t index, std::string& text) {
        w.fetched.push_back(index);
        if (index >= texts.size()) return false;
        text = texts[index];
        return true;
      },
      [&](std::string_view piece) {
        w.page.append(piece);
        ++w.writes;
        w.largestWrite = std::max(w.largestWrite, piece.size());
      });
  return w;
}

// Each hostile message on a page of its own: only the page's own markup
// comes out, with what the message holds escaped and shown.
TEST(HtmlPageTest, HostileMessagesAreShownEscapedAndAddNoMarkup) {
  msgarea::SystemHost host;  // converts by iconv
  for (const auto& c : testsupport::hostileMessages()) {
    Page page{.title = "</title><script>alert(1)</script>", .summary = "1 message"};
    page.messages.push_back(pageMessage(host, 2, c.from, c.to, c.subject, c.charset));
    const Written w = write(page, host, {c.text});
    EXPECT_EQ(strayMarkup(w.page), "") << c.label;
    // What a code page the system converts shows of bytes with no place in
    // it is the system's: iconv's '?' here, another mark on Windows.
#ifdef _WIN32
    const bool systemShown = c.charset == "UTF-8" || c.charset == "ASCII";
#else
    const bool systemShown = false;
#endif
    for (const std::string& shown : c.shown)
      if (!systemShown) {
        EXPECT_NE(w.page.find(shown), std::string::npos) << c.label << ": " << shown;
      }
    // With one message and no broken links the page has no link of its own, so even an opening a
    // tag must be absent. The javascript entry ends in a raw quote, which the escaped text does
    // not have. The last entry is U+202E in UTF-8, which would turn the direction of the text
    // after it.
    for (const std::string_view raw : {"<script", "<img", "<svg", "<b\n", "<a ", "javascript:alert(1)\"",
                                       "\xe2\x80\xae"})
      EXPECT_EQ(w.page.find(raw), std::string::npos) << c.label << ": " << raw;
    // Left raw, the first tag of this title would end the title element and let the script after
    // it run.
    EXPECT_NE(w.page.find("<title>&lt;/title&gt;&lt;script&gt;"), std::string::npos);
  }
}

TEST(HtmlPageTest, CarriesItsPolicyAndCharsetFirst) {
  msgarea::MemoryHost host;
  const Written w = write(Page{.title = "/a"}, host, {});
  const std::size_t head = w.page.find("<title>");
  EXPECT_LT(w.page.find("<meta charset=\"utf-8\">"), head);
  // A policy given in a meta tag governs what is parsed after it, so it has to stand ahead of the
  // content it restrains.
  EXPECT_LT(w.page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; style-src 'unsafe-inline'; img-src 'none'; script-src 'none'; "
                        "base-uri 'none'; form-action 'none'\">"),
            head);
  EXPECT_EQ(strayMarkup(w.page), "");
}

// The numbers a broken-link line names are links to their messages when
// they are on the page, each where it stands as a word of its own.
TEST(HtmlPageTest, BrokenLinkNumbersLinkToTheirMessages) {
  struct Case {
    threads::BrokenLink line;
    std::string item;
  };
  // Each listed number makes one link: 2 stands twice in the second line and is listed twice,
  // while the last line lists it once and links the first of its two. In the third, 12 is a UMSGID
  // and not listed, so it stays plain although message 12 is on the page. In the first, 5 is
  // listed but has no message here.
  const Case cases[] = {
      {{"broken link: 2 has first reply 5, which is not in the area", {2, 5}},
       "<li>broken link: <a href=\"#m2\">2</a> has first reply 5, which is not in the "
       "area</li>"},
      {{"broken link: 12 answers 2, but 2's replies leave it out", {12, 2, 2}},
       "<li>broken link: <a href=\"#m12\">12</a> answers <a href=\"#m2\">2</a>, but "
       "<a href=\"#m2\">2</a>&#39;s replies leave it out</li>"},
      {{"broken link: 2 answers UMSGID 12, which is not in the base", {2}},
       "<li>broken link: <a href=\"#m2\">2</a> answers UMSGID 12, which is not in the "
       "base</li>"},
      {{"more replies than fit: 12 has 30, its list holds 25", {12}},
       "<li>more replies than fit: <a href=\"#m12\">12</a> has 30, its list holds 25</li>"},
      {{"<b>2</b> & 2", {2}}, "<li>&lt;b&gt;<a href=\"#m2\">2</a>&lt;/b&gt; &amp; 2</li>"},
  };
  msgarea::MemoryHost host;
  for (const Case& c : cases) {
    Page page{.title = "/a", .summary = "2 messages", .broken = {c.line}};
    // 2 is also the last digit of 12, so a search for digits rather than whole words would put a
    // link inside the longer number.
    page.messages = {pageMessage(host, 2, "A", "B", "S"), pageMessage(host, 12, "C", "D", "T")};
    const Written w = write(page, host, {"", ""});
    EXPECT_NE(w.page.find(c.item), std::string::npos) << c.line.text << "\n" << w.page;
    EXPECT_NE(w.page.find("id=\"m2\""), std::string::npos);
    EXPECT_NE(w.page.find("id=\"m12\""), std::string::npos);
  }
}

// The page's messages as nested <details>: "N(" opens message N, ")" closes
// it; a reply met again is "N!".
std::string outline(const std::string& page) {
  // Which group matched tells the kinds apart: 3 for a reply met again, 1 for an opening tag, and
  // neither for a closing one.
  static const std::regex token(
      R"re(<details class="(message|hidden)"(?: id="m([0-9]+)")?[^>]*>|</details>|<p class="note"><a href="#m([0-9]+)">)re");
  std::string shape;
  // One entry for each open details element, true for a message. A closing tag does not say what
  // it closes, so this stack decides whether it writes a bracket; hidden elements are pushed too,
  // to keep the two in step.
  std::vector<bool> messages;
  for (std::sregex_iterator t(page.begin(), page.end(), token), end; t != end; ++t) {
    if ((*t)[3].matched) {
      shape += (*t)[3].str() + "!";
    } else if ((*t)[1].matched) {
      messages.push_back((*t)[1] == "message");
      if (messages.back()) shape += (*t)[2].str() + "(";
    } else {
      if (messages.back()) shape += ")";
      messages.pop_back();
    }
  }
  return shape;
}

TEST(HtmlPageTest, ThreadsNestRepliesAndWriteEachMessageOnce) {
  struct Case {
    std::string label;
    // The parent is an index into this list, not a message number: {3, 0} answers the first
    // message, whatever its number.
    std::vector<std::pair<std::int64_t, std::optional<std::size_t>>> messages;  // number, parent
    std::string shape;
  };
  // In the case of a reply hanging off a circle, 3 answers 4, 4 answers 5 and 5 answers 3, so none
  // of them is a root. The walk starts at 3 and goes down through 5 to 4, whose replies are 3, by
  // now shown, and 6.
  const Case cases[] = {
      {"two threads",
       {{2, std::nullopt}, {3, 0}, {4, 1}, {5, std::nullopt}, {8, 0}},
       "2(3(4())8())5()"},
      {"a message that answers itself is a root", {{2, 0}, {3, 0}}, "2(3())"},
      {"replies in a circle, started at the first", {{2, 1}, {3, 0}}, "2(3(2!))"},
      {"a reply hanging off a circle", {{2, 0}, {3, 2}, {4, 3}, {5, 1}, {6, 2}},
       "2()3(5(4(3!6())))"},
      {"a parent out of range is none", {{7, 99}}, "7()"},
  };
  msgarea::MemoryHost host;
  for (const Case& c : cases) {
    Page page{.title = "/a"};
    for (const auto& [number, parent] : c.messages) {
      page.messages.push_back(pageMessage(host, number, "A", "B", "S"));
      page.messages.back().parent = parent;
    }
    const Written w = write(page, host, std::vector<std::string>(c.messages.size(), "Hi\r"));
    EXPECT_EQ(outline(w.page), c.shape) << c.label;
    // A reply met again is a link and asks for no second text.
    EXPECT_EQ(w.fetched.size(), c.messages.size()) << c.label;
    EXPECT_EQ(strayMarkup(w.page), "") << c.label;
  }
}

// A thread far deeper than the nesting is written without recursion: the
// replies below kNestedLevels close at once and carry their depth.
TEST(HtmlPageTest, DeepThreadNestsAFewLevelsAndNumbersTheRest) {
  constexpr std::size_t kDepth = 30'000;
  msgarea::MemoryHost host;
  Page page{.title = "/a"};
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Message i + 1 stands at index i and, in a chain, at depth i, which gives the pairs looked
    // for below: [17] with 18, [29999] with 30000.
    page.messages.push_back(pageMessage(host, static_cast<std::int64_t>(i + 1), "A", "B", "S"));
    if (i > 0) page.messages.back().parent = i - 1;
  }
  const Written w = write(page, host, std::vector<std::string>(kDepth, "Hi\r"));
  std::size_t depth = 0, deepest = 0, ids = 0;
  // Tells the tags by the character before the word: an angle bracket opens, a slash closes, and
  // the word anywhere else is passed over. depth is back at 0 when they balance.
  for (std::size_t at = w.page.find("details"); at != std::string::npos;
       at = w.page.find("details", at + 1)) {
    if (w.page[at - 1] == '<') deepest = std::max(deepest, ++depth);
    if (w.page.compare(at - 2, 2, "</") == 0) --depth;
  }
  for (std::size_t at = w.page.find(" id=\"m"); at != std::string::npos;
       at = w.page.find(" id=\"m", at + 1))
    ++ids;
  EXPECT_EQ(depth, 0u);
  // The extra level is the root's own. The texts have no kludges, so no hidden element adds to the
  // depth.
  EXPECT_EQ(deepest, threads::kNestedLevels + 1);
  EXPECT_EQ(ids, kDepth);
  EXPECT_NE(w.page.find("<span class=\"depth\">[17]</span> 18 "), std::string::npos);
  EXPECT_NE(w.page.find("<span class=\"depth\">[29999]</span> 30000 "), std::string::npos);
  EXPECT_EQ(w.page.find("[16]"), std::string::npos);
  // One text at a time, in the order written; the page in pieces.
  ASSERT_EQ(w.fetched.size(), kDepth);
  EXPECT_TRUE(std::is_sorted(w.fetched.begin(), w.fetched.end()));
  EXPECT_GT(w.writes, 100u);
  EXPECT_LT(w.largestWrite, 64u * 1024);
}

// A message's text: its lines decoded, quotes set apart, kludges and
// SEEN-BY lines folded away, a long text cut with a note.
TEST(HtmlPageTest, TextShowsQuotesAndFoldsKludgesAway) {
  struct Case {
    std::string label;
    std::string text;
    bool readable;
    std::vector<std::string> shown, absent;
  };
  // The b is the last byte inside the limit and the first Z the first past it, so a cut one byte
  // off either way changes what is found.
  const std::string longText = std::string(threads::kTextShown - 1, 'a') + "bZZZ\r";
  // The literal breaks after \x01 where a C follows, since C is a hex digit and would be read into
  // the escape. The newline right after a pre tag is one that HTML drops, so it adds no empty
  // line. The arrow in the last line of the second case holds a quote's mark but makes no quote.
  const Case cases[] = {
      {"kludges and SEEN-BY lines hidden",
       "\x01MSGID: 1:2/3 1234abcd\r\x01" "CHRS: CP437 2\rHello\r\r--- \r * Origin: here (1:2/3)\r"
       "SEEN-BY: 1/2 3\r\x01PATH: 1/2\r",
       true,
       {"<pre>\nHello\n\n--- \n * Origin: here (1:2/3)\n</pre>\n"
        "<details class=\"hidden\"><summary>4 kludge and SEEN-BY lines</summary><pre>\n"
        "^AMSGID: 1:2/3 1234abcd\n^ACHRS: CP437 2\nSEEN-BY: 1/2 3\n^APATH: 1/2\n"
        "</pre></details>\n"},
       {}},
      {"quoted lines set apart, a run at a time",
       "JD> one\r JD> two\rmine\r>> three\rJD>> four\ra -> b\r",
       true,
       {"<pre>\n<span class=\"quote\">JD&gt; one\n JD&gt; two\n</span>mine\n"
        "<span class=\"quote\">&gt;&gt; three\nJD&gt;&gt; four\n</span>a -&gt; b\n</pre>"},
       {"<details class=\"hidden\">"}},
      {"CR LF and LF end lines too", "one\r\ntwo\nthree", true, {"<pre>\none\ntwo\nthree\n</pre>"},
       {}},
      {"a long text is cut", longText, true,
       {"ab\n</pre>\n<p class=\"note\">The text goes on past 65536 bytes; the rest is not "
        "shown.</p>"},
       {"ZZZ"}},
      {"no text, no <pre>", "", true, {}, {"<pre>"}},
      {"a text that could not be read", "", false,
       {"</summary>\n<p class=\"note\">The text could not be read.</p>\n</details>"}, {"<pre>"}},
  };
  msgarea::MemoryHost host;
  for (const Case& c : cases) {
    Page page{.title = "/a"};
    page.messages.push_back(pageMessage(host, 2, "A", "B", "S"));
    // No texts at all makes the fetch fail; one empty text is read and shows nothing.
    const Written w = write(page, host, c.readable ? std::vector<std::string>{c.text}
                                                   : std::vector<std::string>{});
    for (const std::string& s : c.shown)
      EXPECT_NE(w.page.find(s), std::string::npos) << c.label << "\n" << w.page.substr(0, 4000);
    for (const std::string& s : c.absent)
      EXPECT_EQ(w.page.find(s), std::string::npos) << c.label << ": " << s;
    EXPECT_EQ(strayMarkup(w.page), "") << c.label;
  }
}

}  // namespace
