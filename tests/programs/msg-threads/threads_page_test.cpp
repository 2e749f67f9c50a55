// msg-threads --html on each kind of area and base: the page shows the
// terminal view's trees, summary and broken links, every message once with
// its date and text, and nothing a message holds adds to its markup.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "html_page.h"
#include "html_page_fixtures.h"
#include "jam_writer.h"
#include "memory_format.h"
#include "memory_host.h"
#include "messages.h"
#include "squish_writer.h"
#include "threads.h"

namespace {

using testsupport::chrs;
using testsupport::Stored;
using testsupport::threadsOfAllKinds;

// One kind of area or base. put stores the messages so that /b/echo, the name both tests run with,
// opens them, whatever files that takes.
struct Format {
  std::string name;
  std::function<void(msgarea::MemoryHost&, const std::vector<Stored>&)> put;
};

// Found by gtest through the namespace of Format; without it a failure would print the parameter
// as raw bytes.
void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

const std::string kDir = "/b/";

const Format kFormats[] = {
    {"MSG",
     [](msgarea::MemoryHost& host, const std::vector<Stored>& stored) {
       host.addDirectory("/b/echo");
       for (const auto& [name, bytes] : testsupport::msgFilesOf(stored))
         host.addFile("/b/echo/", name, bytes);
     }},
    {"JAM",
     [](msgarea::MemoryHost& host, const std::vector<Stored>& stored) {
       testsupport::putJam(host, kDir, "echo", testsupport::jamOf(stored));
     }},
    {"Squish",
     [](msgarea::MemoryHost& host, const std::vector<Stored>& stored) {
       testsupport::putSquish(host, kDir, "echo", testsupport::squishOf(stored));
     }},
    {"Memory",
     [](msgarea::MemoryHost& host, const std::vector<Stored>& stored) {
       host.addFile(kDir, "echo.mbx", {});
       // These messages live in a map outside the host, beside an empty file in it. What an
       // earlier test stored there is cleared first; then size() + 1 numbers the new ones from 1.
       std::vector<testsupport::MemoryMessage>& base = testsupport::memoryBases()["/b/echo"];
       base.clear();
       for (const Stored& s : stored)
         base.push_back({.number = static_cast<std::uint32_t>(base.size() + 1), .from = s.from,
                         .to = s.to, .subject = s.subject, .date = s.date, .text = s.text,
                         .charsetKludge = s.charset.empty() ? "" : chrs(s.charset),
                         .parent = s.parent});
     }},
};

class ThreadsPageTest : public testing::TestWithParam<Format> {
 protected:
  // Standard output, from a run of msg-threads with `arguments`.
  std::string run(std::vector<const char*> arguments) {
    // The host keeps the output of each run after the last, so only what this run adds is
    // returned.
    const std::size_t from = host_.output().size();
    EXPECT_EQ(threads::runMessageThreads(host_, arguments), 0);
    return host_.output().substr(from);
  }

  // No test names it. Declared first, it is built before host_ and destroyed after it.
  testsupport::MemoryFormatListed listed_;
  msgarea::MemoryHost host_;
};

// A view's messages in the order shown, each with its depth in its tree.
struct Entry {
  std::int64_t number;
  std::size_t depth;
  bool operator==(const Entry&) const = default;
};

// The message each one answers in the view, found from the depths: the
// last message shown one level up. 0 for a root.
std::map<std::int64_t, std::int64_t> parentsOf(const std::vector<Entry>& entries) {
  std::map<std::int64_t, std::int64_t> parents;
  std::vector<std::int64_t> path;
  for (const Entry& e : entries) {
    // Cuts the path back to the ancestors of this entry: after messages 2, 3, 4 at depths 0, 1, 2,
    // message 8 at depth 1 leaves the path as 2 alone, its parent. A depth that skips a level is
    // padded with 0 and gives the parent 0.
    path.resize(e.depth);
    parents[e.number] = path.empty() ? 0 : path.back();
    path.push_back(e.number);
  }
  return parents;
}

// What the terminal view shows: its entries, its summary and the rest.
struct Terminal {
  std::vector<Entry> entries;
  std::string summary;
  std::vector<std::string> broken;
};

Terminal terminalView(const std::string& output) {
  static const std::regex line(
      R"re(((?:\|   |    )*)(?:\[([0-9]+)\] )?([|`]-- )?([0-9]+)  (.*))re");
  static const std::regex summary(R"re([0-9]+ messages?, [0-9]+ threads?, [0-9]+ links?)re");
  Terminal view;
  for (const std::string& text : testsupport::lines(output)) {
    std::smatch m;
    // What follows the summary is broken links, so this is asked before either pattern is tried.
    if (!view.summary.empty()) {
      view.broken.push_back(text);
    } else if (std::regex_match(text, summary)) {
      view.summary = text;
    } else if (std::regex_match(text, m, line)) {
      // The page gives a reply met again as a note and not as an entry, so it is left out here for
      // the two lists to match.
      if (m[5] == "(again)") continue;
      // No branch means a root. Otherwise a number in brackets wins, as the lead of a deep line no
      // longer grows; failing that, a lead of 4 before the branch gives 4 / 4 + 1 = 2.
      const std::size_t depth = !m[3].matched ? 0
                                : m[2].matched ? std::stoul(m[2].str())
                                               : static_cast<std::size_t>(m[1].length()) / 4 + 1;
      view.entries.push_back({std::stoll(m[4].str()), depth});
    } else {
      ADD_FAILURE() << "not a line of the view: " << text;
    }
  }
  return view;
}

// Text content as a browser shows it: tags dropped, entities read.
std::string shownText(std::string markup) {
  // Tags go before entities are read, or an escaped tag in a message would turn into a real one
  // and be dropped. The ampersand is read last for a like reason: read first, an escaped entity
  // would be decoded twice.
  markup = std::regex_replace(markup, std::regex("<[^>]*>"), "");
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                  {"&#39;", "'"}, {"&amp;", "&"}})
    markup = testsupport::replaceAll(markup, entity, c);
  return markup;
}

// The same of the page, and each message's subject, date and what stands
// under its entry up to the next one.
struct PageView : Terminal {
  struct Shown {
    std::string subject, date, below;
  };
  std::map<std::int64_t, std::vector<Shown>> messages;  // by number: once each
};

PageView pageView(const std::string& page) {
  // An opening tag is taken together with its summary up to the depth, so what follows the match
  // starts at the message number.
  static const std::regex token(
      R"re(<details class="(message|hidden)")re"
      R"re((?: id="m([0-9]+)" open><summary>(?:<span class="depth">\[([0-9]+)\]</span> )?)?)re"
      R"re(|</details>|<p class="summary">([^<]*)</p>|<li>(.*)</li>)re");
  static const std::regex fields(
      R"re(<span class="subject">([^<]*)</span> <span class="date">([^<]*)</span></summary>)re");
  PageView view;
  std::vector<bool> open;  // message or not, of each open <details>
  std::size_t messagesOpen = 0;
  std::int64_t last = 0;
  std::size_t lastEnd = 0;
  // Files the message in last, whose stretch of the page runs from its entry to until; that end is
  // known when the next message starts or the page ends. last is 0 before the first message.
  const auto below = [&](std::size_t until) {
    if (last == 0) return;
    const std::string chunk = page.substr(lastEnd, until - lastEnd);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(chunk, m, fields)) << chunk;
    view.messages[last].push_back({shownText(m[1]), shownText(m[2]), m.suffix()});
  };
  for (std::sregex_iterator t(page.begin(), page.end(), token), end; t != end; ++t) {
    const std::smatch& m = *t;
    if (m[4].matched) view.summary = shownText(m[4]);
    if (m[5].matched) view.broken.push_back(shownText(m[5]));
    if (m[1].matched) {
      if (m[1] == "message") {
        // Has to come before last and lastEnd move on to this message.
        below(static_cast<std::size_t>(m.position(0)));
        last = std::stoll(m[2].str());
        lastEnd = static_cast<std::size_t>(m.position(0) + m.length(0));
        // A numbered message is not nested at its true depth, so its label counts; for the rest it
        // is the number of messages still open around it.
        view.entries.push_back(
            {last, m[3].matched ? std::stoul(m[3].str()) : messagesOpen});
        ++messagesOpen;
      }
      open.push_back(m[1] == "message");
    } else if (m[0] == "</details>") {
      if (open.back()) --messagesOpen;
      open.pop_back();
    }
  }
  below(page.size());
  return view;
}

TEST_P(ThreadsPageTest, TheTerminalViewsTreesWithEachMessageOnce) {
  const std::vector<Stored> stored = threadsOfAllKinds();
  GetParam().put(host_, stored);
  // Width 0 leaves the lines uncut, and UTF-8 is on.
  host_.setOutput(0, true);
  const Terminal terminal = terminalView(run({"/b/echo"}));
  const std::string page = run({"--html", "/b/echo"});
  const PageView view = pageView(page);

  ASSERT_EQ(terminal.entries.size(), stored.size());
  EXPECT_EQ(view.entries, terminal.entries);
  EXPECT_EQ(parentsOf(view.entries), parentsOf(terminal.entries));
  EXPECT_EQ(view.summary, terminal.summary);
  EXPECT_EQ(view.broken, terminal.broken);
  // Two empty lists would be equal too, so the stored threads must bring some broken links.
  EXPECT_FALSE(terminal.broken.empty());
  EXPECT_EQ(testsupport::strayMarkup(page), "");

  // Each message once, with its own date and text beneath its entry.
  ASSERT_EQ(view.messages.size(), stored.size());
  for (const auto& [number, shown] : view.messages) {
    ASSERT_EQ(shown.size(), 1u) << number;
    // A message is matched to what was stored by the place in its subject, counted from 1, and not
    // by the number it has in the base.
    const std::string position = shown[0].subject.substr(shown[0].subject.find(' ') + 1);
    const Stored& s = stored.at(std::stoul(position) - 1);
    EXPECT_EQ(shown[0].date, s.date) << number;
    EXPECT_NE(shown[0].below.find("Text of message " + position + ".\n"), std::string::npos)
        << number;
  }
  EXPECT_NE(page.find("Gr\xc3\xbc\xc3\x9f" "e."), std::string::npos);
  EXPECT_NE(page.find("J\xc3\xb6rg"), std::string::npos);
  EXPECT_NE(page.find("The text goes on past 65536 bytes"), std::string::npos);
  EXPECT_EQ(page.find("END OF THE LONG TEXT"), std::string::npos);
  EXPECT_EQ(host_.openHandles(), 0);
}

// Every hostile message in one base: only the page's own markup comes out.
TEST_P(ThreadsPageTest, HostileMessagesAddNoMarkup) {
  std::vector<Stored> stored;
  // The dates are hostile too, with a tag, both kinds of quote, a control byte and the U+202E
  // override.
  for (const auto& h : testsupport::hostileMessages())
    stored.push_back({.from = h.from, .to = h.to, .subject = h.subject, .text = h.text,
                      .charset = h.charset, .date = "<b>\"12 \x01'\xe2\x80\xae"});
  GetParam().put(host_, stored);
  const std::string page = run({"--html", "/b/echo"});
  EXPECT_EQ(testsupport::strayMarkup(page), "");
  for (const std::string_view raw :
       {"<script", "<img", "<svg", "<b>", "<b\n", "<a ", "javascript:alert(1)\"", "\xe2\x80\xae"})
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  EXPECT_EQ(pageView(page).messages.size(), stored.size());
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ThreadsPageTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& param) {
                           // The format's name ends the test's name; gtest takes letters, digits
                           // and underscores there, and no name twice.
                           return param.param.name;
                         });

}  // namespace
