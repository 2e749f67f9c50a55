// Messages for the HTML page's tests and for the sample page a browser
// loads: each hostile one with what the page must show of it.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "html_page.h"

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

}  // namespace testsupport
