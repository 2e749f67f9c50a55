// Messages for the HTML page's tests and for the pages a browser loads:
// each hostile one with what the page must show of it, and threads of every
// kind as each format stores them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "html_page.h"
#include "jam_writer.h"
#include "messages.h"
#include "squish_writer.h"

namespace testsupport {

struct HostileMessage {
  std::string label;
  std::string from, to, subject;  // header bytes, as stored
  std::string charset;
  std::string text;                // as stored
  std::vector<std::string> shown;  // in the page, as written
};

inline const std::vector<HostileMessage>& hostileMessages() {
  static const std::vector<HostileMessage> messages = {
      {"a script in the subject", "Eve", "All", "<script>alert(1)</script>", "",
       "<script>alert(1)</script>\r",
       {"&lt;script&gt;alert(1)&lt;/script&gt;"}},
      {"an attribute breakout in the name", "\"><img src=x onerror=alert(1)>", "'><svg onload=x>",
       "hi", "", "\"><img src=x onerror=alert(1)>\r",
       {"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;", "&#39;&gt;&lt;svg onload=x&gt;"}},
      {"a link to a script", "Eve", "All", "<a href=\"javascript:alert(1)\">see</a>", "",
       "<a href='javascript:alert(1)'>click</a>\rjavascript:alert(1)\r",
       {"&lt;a href=&quot;javascript:alert(1)&quot;&gt;see&lt;/a&gt;",
        "&lt;a href=&#39;javascript:alert(1)&#39;&gt;click&lt;/a&gt;", "\njavascript:alert(1)\n"}},
      {"a NUL byte in the text", "Eve", "All", "nul", "", std::string("before\0after\r", 13),
       {"\nbefore?after\n"}},
      {"U+202E in a UTF-8 message", "abc\xe2\x80\xae" "def", "All", "r\xe2\x80\xae" "ight",
       "UTF-8", "\x01" "CHRS: UTF-8 4\rtxt.\xe2\x80\xae" "exe\r",
       {">abc?def<", ">r?ight<", "\ntxt.?exe\n"}},
      {"the bytes of U+202E in code page 437", "abc\xe2\x80\xae" "def", "All", "x", "",
       "txt.\xe2\x80\xae" "exe\r",
       {">abc\xce\x93\xc3\x87\xc2\xab" "def<", "\ntxt.\xce\x93\xc3\x87\xc2\xab" "exe\n"}},
      {"an unterminated tag", "Eve", "All", "<b", "", "<b\r<img src=x\r",
       {">&lt;b<", "\n&lt;b\n&lt;img src=x\n"}},
      {"a subject of 36 '<' signs", std::string(36, '<'), "All", std::string(36, '<'), "",
       std::string(36, '<') + "\r",
       {[] {
         std::string lts;
         for (int i = 0; i < 36; ++i) lts += "&lt;";
         return ">" + lts + "<";
       }()}},
      {"bytes that are no UTF-8", "\xff\xfe" "Eve", "All", "\xc3(\xa0", "UTF-8",
       "\xc0\xbc" "b\xc0\xbe \xed\xa0\x80.\r",
       {">??Eve<", ">?(?<", "\n??b?? ???.\n"}},
      {"bytes from 0x80 up with no place in ASCII", "Ev\xe9", "All", "caf\xe9", "ASCII",
       "na\xefve\r", {">Ev?<", ">caf?<", "\nna?ve\n"}},
      {"markup a reader might mistake for the page's", "Eve", "All", "&lt;b&gt; &amp;", "",
       "</pre></details><!-- ]]> -->\r",
       {">&amp;lt;b&amp;gt; &amp;amp;<", "\n&lt;/pre&gt;&lt;/details&gt;&lt;!-- ]]&gt; --&gt;\n"}},
  };
  return messages;
}

// A message of the page from stored header bytes, decoded as the page
// decodes them.
inline threads::PageMessage pageMessage(msgarea::Host& host, std::int64_t number,
                                        const std::string& from, const std::string& to,
                                        const std::string& subject,
                                        const std::string& charset = "") {
  return threads::PageMessage{number,
                              threads::pageField(host, charset, from),
                              threads::pageField(host, charset, to),
                              threads::pageField(host, charset, subject),
                              "01 Jan 24  12:00:00",
                              charset,
                              std::nullopt};
}

inline bool among(std::string_view word, const auto& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// What is wrong with the page's markup: a tag, attribute, class, id or
// link outside what the page is made of, or a '<' or '>' that is no part
// of a tag. Empty when nothing is.
inline std::string strayMarkup(const std::string& page) {
  static const std::regex tag(R"re(<(/?)([a-z0-9]+)((?: [a-z-]+(?:="[^"<>]*")?)*)>)re");
  static const std::regex attribute(R"re( ([a-z-]+)(?:="([^"]*)")?)re");
  static const std::regex id("m[0-9]+"), href("#m[0-9]+");
  const std::string doctype = "<!DOCTYPE html>\n";
  if (!page.starts_with(doctype)) return "no doctype";
  std::size_t at = doctype.size();
  while (true) {
    const std::size_t open = page.find('<', at);
    const std::size_t stray = page.find('>', at);
    if (stray < open) return "a '>' outside a tag at " + std::to_string(stray);
    if (open == std::string::npos) return "";
    std::smatch m;
    const auto from = page.begin() + static_cast<std::ptrdiff_t>(open);
    if (!std::regex_search(from, page.end(), m, tag, std::regex_constants::match_continuous))
      return "not a tag: " + page.substr(open, 40);
    if (!among(m[2].str(), threads::kPageElements)) return "element " + m[2].str();
    const std::string attributes = m[3].str();
    for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute), end; a != end;
         ++a) {
      const std::string name = (*a)[1].str(), value = (*a)[2].str();
      if (!among(name, threads::kPageAttributes)) return "attribute " + name;
      if (name == "class" && !among(value, threads::kPageClasses)) return "class " + value;
      if (name == "id" && !std::regex_match(value, id)) return "id " + value;
      if (name == "href" && !std::regex_match(value, href)) return "href " + value;
    }
    at = open + static_cast<std::size_t>(m.length(0));
  }
}

// A message as every format stores it. Messages are known by position,
// 1, 2, ...; each format numbers them its own way.
struct Stored {
  std::string from = "Joe User", to = "All", subject = "Test";
  std::string text = "Hello\r";
  std::string charset;       // named by the format's kludge, "" for none
  std::uint32_t parent = 0;  // the position its link word names, 0 none
  std::string date = "25 Dec 26  12:00:00";
  std::uint32_t written = 1798200000;  // the same, as JAM keeps it
};

inline std::string chrs(const std::string& charset) { return "CHRS: " + charset + " 2"; }

// Positions 1 to 34: two threads, a reply to a message not there, two that
// answer each other, a chain deeper than the page nests, a long text, a
// message in code page 437.
inline std::vector<Stored> threadsOfAllKinds() {
  std::vector<Stored> stored(34);
  const std::uint32_t parents[] = {0, 1, 2, 1, 0, 99, 8, 7};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    Stored& s = stored[i];
    const std::string position = std::to_string(i + 1);
    s.subject = "Subject " + position;
    s.text = "\x01MSGID: 2:250/1 " + position + "\rText of message " + position + ".\r";
    s.parent = i < std::size(parents) ? parents[i] : static_cast<std::uint32_t>(i);
    if (i % 2 == 1) {
      s.date = "29 Feb 00  23:59:58";
      s.written = 951868798;
    }
  }
  stored[8].parent = 0;  // the chain's root, 9; 10 answers 9, 11 answers 10, ...
  stored[31].parent = 3;
  stored[32].parent = 5;
  stored[32].text += std::string(threads::kTextShown, 'x') + "\rEND OF THE LONG TEXT\r";
  stored[33].parent = 0;
  stored[33].from = "J\x94rg";
  stored[33].text += "Gr\x81\xe1" "e.\r";
  stored[33].charset = "CP437";
  return stored;
}

// The files of a *.MSG area: 1.msg is passed over, so position p is
// p + 1.msg.
inline std::map<std::string, Bytes> msgFilesOf(const std::vector<Stored>& stored) {
  std::map<std::string, Bytes> files;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Stored& s = stored[i];
    Message m{.from = s.from, .to = s.to, .subject = s.subject};
    m.replyTo = static_cast<std::int16_t>(s.parent == 0 ? 0 : s.parent + 1);
    m.text = (s.charset.empty() ? "" : "\x01" + chrs(s.charset) + "\r") + s.text;
    m.date = s.date;
    files[std::to_string(i + 2) + ".msg"] = makeMessage(m);
  }
  return files;
}

// A JAM base numbered from 1.
inline JamFiles jamOf(const std::vector<Stored>& stored) {
  JamBase base{1, 7, {}};
  for (const Stored& s : stored) {
    JamMessage m{.from = s.from, .to = s.to, .subject = s.subject, .text = s.text,
                 .replyTo = s.parent, .dateWritten = s.written};
    if (!s.charset.empty()) m.extra.emplace_back(2000, chrs(s.charset));
    base.messages.push_back(m);
  }
  return makeJam(base);
}

// A Squish base whose UMSGIDs equal the numbers.
inline SquishFiles squishOf(const std::vector<Stored>& stored) {
  SquishBase base;
  for (const Stored& s : stored) {
    SquishMessage m;
    m.from = s.from;
    m.to = s.to;
    m.subject = s.subject;
    m.date = s.date;
    m.body = s.text;
    m.replyTo = s.parent;
    if (!s.charset.empty()) m.control.push_back(chrs(s.charset));
    base.messages.push_back(m);
  }
  return makeSquish(base);
}

}  // namespace testsupport
