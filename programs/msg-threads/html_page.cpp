#include "html_page.h"

#include <algorithm>
#include <utility>

#include "display.h"
#include "reply_lists.h"

namespace threads {

namespace {

// Output gathered into chunks of about this size before it is passed on.
constexpr std::size_t kChunk = 16 * 1024;

// The page as it is written. Markup is the page's own; everything else,
// whatever it came from, goes through text(), the one escaping there is.
class Writer {
 public:
  explicit Writer(const PageOutput& output) : output_(output) { buffer_.reserve(kChunk); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& markup(std::string_view own) {
    buffer_.append(own);
    if (buffer_.size() >= kChunk) flush();
    return *this;
  }

  // Text for element content and attribute values alike.
  Writer& text(std::string_view untrusted) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < untrusted.size(); ++i) {
      const char* entity = nullptr;
      switch (untrusted[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: continue;
      }
      buffer_.append(untrusted.substr(from, i - from)).append(entity);
      from = i + 1;
    }
    buffer_.append(untrusted.substr(from));
    if (buffer_.size() >= kChunk) flush();
    return *this;
  }

  Writer& number(std::int64_t n) { return markup(std::to_string(n)); }

  void flush() {
    if (!buffer_.empty()) output_(buffer_);
    buffer_.clear();
  }

 private:
  const PageOutput& output_;
  std::string buffer_;
};

constexpr std::string_view kStyle =
    "body{font:15px/1.4 sans-serif;margin:1em 2em;color:#222;background:#fff}\n"
    "h1{font-size:1.3em;overflow-wrap:anywhere}\n"
    "p.summary{font-weight:bold}\n"
    "ul.broken{color:#8a1c1c}\n"
    "details.message{margin:.4em 0;padding-left:.6em;border-left:2px solid #c8cde0}\n"
    "details.message details.message{margin-left:1.4em}\n"
    // A browser lays out only the messages in view: a page of thousands of
    // open threads then shows three times sooner.
    "details.message{content-visibility:auto;contain-intrinsic-size:auto 8em}\n"
    "summary{cursor:pointer}\n"
    ".from,.to,.subject,.date{unicode-bidi:isolate}\n"
    ".from,.to{font-weight:bold}\n"
    ".date,.depth{color:#667;font-size:.9em}\n"
    "pre{font:13px/1.35 monospace;white-space:pre-wrap;overflow-wrap:anywhere;"
    "unicode-bidi:plaintext;margin:.3em 0 .3em 1em}\n"
    ".quote{color:#2d6b3a}\n"
    "details.hidden{margin-left:1em;color:#667;font-size:.9em}\n"
    ".note{margin:.2em 0 .2em 1em;color:#8a1c1c;font-style:italic}\n";

// A line the reader rarely wants: a kludge (0x01 first) or a SEEN-BY line.
bool hiddenLine(std::string_view line) {
  return (!line.empty() && line[0] == '\x01') || line.starts_with("SEEN-BY:");
}

// A quoted line: a '>' among its first bytes, after spaces and a quoted
// writer's initials ("> ", " JD> ", "JD>> ").
bool quotedLine(std::string_view line) {
  constexpr std::size_t kWithin = 8;
  std::size_t i = 0;
  while (i < line.size() && i < kWithin && line[i] == ' ') ++i;
  while (i < line.size() && i < kWithin && line[i] != ' ' && line[i] != '<' && line[i] != '>')
    ++i;
  return i < line.size() && i < kWithin && line[i] == '>';
}

// Calls `each` with every line of a text: a line ends at CR, LF or CR LF,
// and nothing after the last end is a line unless it holds bytes.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    each(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

class PageWriter {
 public:
  PageWriter(std::string_view title, std::string_view summary, const PageSource& source,
             msgarea::Host& host, const TextSource& texts, const PageOutput& output)
      : title_(title), summary_(summary), source_(source), host_(host), texts_(texts),
        out_(output), written_(source.size(), false) {
    linker::replyLists(source.size(), [&](std::size_t i) { return parentOf(i); }, firstReply_, replies_);
  }

  void write() {
    out_.markup("<!DOCTYPE html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"")
        .markup(kPagePolicy)
        .markup("\">\n<title>")
        .text(title_)
        .markup("</title>\n<style>\n")
        .markup(kStyle)
        .markup("</style>\n</head>\n<body>\n<h1>")
        .text(title_)
        .markup("</h1>\n<p class=\"summary\">")
        .text(summary_)
        .markup("</p>\n");
    bool anyBroken = false;
    source_.forEachBroken([&](const BrokenLink& line) {
      if (!anyBroken) out_.markup("<ul class=\"broken\">\n");
      anyBroken = true;
      brokenLine(line);
    });
    if (anyBroken) out_.markup("</ul>\n");
    // Roots first; what is left answers in a circle, started at its first.
    for (std::size_t i = 0; i < source_.size(); ++i)
      if (!parentOf(i)) tree(i);
    for (std::size_t i = 0; i < source_.size(); ++i)
      if (!written_[i]) tree(i);
    out_.markup("</body>\n</html>\n");
    out_.flush();
  }

 private:
  std::optional<std::size_t> parentOf(std::size_t i) const {
    const auto parent = source_.parent(i);
    if (!parent || *parent >= source_.size() || *parent == i) return std::nullopt;
    return parent;
  }

  void link(std::int64_t number) {
    out_.markup("<a href=\"#m").number(number).markup("\">").number(number).markup("</a>");
  }

  // The line's text with each number it names, where it stands as a word
  // of digits, a link when it is a message of the page.
  void brokenLine(const BrokenLink& line) {
    out_.markup("<li>");
    const std::string_view text = line.text;
    std::size_t next = 0, from = 0;
    for (std::size_t i = 0; i < text.size() && next < line.numbers.size();) {
      if (text[i] < '0' || text[i] > '9') {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const std::int64_t number = line.numbers[next];
      if (text.substr(i, end - i) == std::to_string(number)) {
        ++next;
        if (source_.has(number)) {
          out_.text(text.substr(from, i - from));
          link(number);
          from = end;
        }
      }
      i = end;
    }
    out_.text(text.substr(from)).markup("</li>\n");
  }

  struct Level {
    std::uint32_t message;
    std::uint32_t nextReply;  // into replies_
    std::size_t depth;
  };

  // The tree under `root`, walked without recursion so that a thread of any
  // depth is written; replies below kNestedLevels close at once and stand
  // one after another in the last nested one.
  void tree(std::size_t root) {
    std::vector<Level> path;
    entry(root, 0);
    path.push_back({static_cast<std::uint32_t>(root), firstReply_[root], 0});
    while (!path.empty()) {
      Level& level = path.back();
      if (level.nextReply == firstReply_[level.message + 1]) {
        if (level.depth < kNestedLevels) out_.markup("</details>\n");
        path.pop_back();
        continue;
      }
      const std::uint32_t reply = replies_[level.nextReply++];
      const std::size_t depth = level.depth + 1;
      if (written_[reply]) {
        out_.markup("<p class=\"note\">");
        link(source_.number(reply));
        out_.markup(" again: the replies go round in a circle</p>\n");
        continue;
      }
      entry(reply, depth);
      path.push_back({reply, firstReply_[reply], depth});
    }
  }

  // A message's <details>, left open for its replies when they nest in it.
  void entry(std::size_t i, std::size_t depth) {
    written_[i] = true;
    const std::int64_t number = source_.number(i);
    const PageEntry m = source_.entry(i);
    out_.markup("<details class=\"message\" id=\"m").number(number).markup("\" open><summary>");
    if (depth > kNestedLevels)
      out_.markup("<span class=\"depth\">[").number(static_cast<std::int64_t>(depth))
          .markup("]</span> ");
    out_.number(number)
        .markup(" <span class=\"from\">").text(m.from)
        .markup("</span> \xe2\x86\x92 <span class=\"to\">").text(m.to)
        .markup("</span> <span class=\"subject\">").text(m.subject)
        .markup("</span> <span class=\"date\">").text(m.date)
        .markup("</span></summary>\n");
    body(i, std::string(m.charset));
    if (depth >= kNestedLevels) out_.markup("</details>\n");
  }

  // A line of the text, decoded; kludges show their 0x01 as "^A".
  void line(std::string_view bytes, const std::string& charset) {
    if (!bytes.empty() && bytes[0] == '\x01') {
      out_.markup("^A");
      bytes.remove_prefix(1);
    }
    out_.text(pageField(host_, charset, bytes)).markup("\n");
  }

  // The text under its entry: its lines with quotes set apart, then the
  // kludge and SEEN-BY lines folded away.
  void body(std::size_t i, const std::string& charset) {
    text_.clear();
    if (!texts_(i, text_)) {
      out_.markup("<p class=\"note\">The text could not be read.</p>\n");
      return;
    }
    const bool cut = text_.size() > kTextShown;
    const std::string_view text = std::string_view(text_).substr(0, kTextShown);
    std::size_t shown = 0, hidden = 0;
    bool inQuote = false;
    forEachLine(text, [&](std::string_view bytes) {
      if (hiddenLine(bytes)) {
        ++hidden;
        return;
      }
      if (shown++ == 0) out_.markup("<pre>\n");
      const bool quoted = quotedLine(bytes);
      if (quoted != inQuote) out_.markup(quoted ? "<span class=\"quote\">" : "</span>");
      inQuote = quoted;
      line(bytes, charset);
    });
    if (inQuote) out_.markup("</span>");
    if (shown > 0) out_.markup("</pre>\n");
    if (cut)
      out_.markup("<p class=\"note\">The text goes on past ")
          .number(static_cast<std::int64_t>(kTextShown))
          .markup(" bytes; the rest is not shown.</p>\n");
    if (hidden == 0) return;
    out_.markup("<details class=\"hidden\"><summary>")
        .number(static_cast<std::int64_t>(hidden))
        .markup(hidden == 1 ? " kludge or SEEN-BY line" : " kludge and SEEN-BY lines")
        .markup("</summary><pre>\n");
    forEachLine(text, [&](std::string_view bytes) {
      if (hiddenLine(bytes)) line(bytes, charset);
    });
    out_.markup("</pre></details>\n");
  }

  std::string_view title_, summary_;
  const PageSource& source_;
  msgarea::Host& host_;
  const TextSource& texts_;
  Writer out_;
  std::vector<bool> written_;
  std::vector<std::uint32_t> firstReply_;  // of message i: replies_[firstReply_[i], firstReply_[i + 1])
  std::vector<std::uint32_t> replies_;
  std::string text_;  // of the message being written
};

// A Page's own messages and lines as a source.
class ListedPage final : public PageSource {
 public:
  explicit ListedPage(const Page& page) : page_(page) {
    numbers_.reserve(page.messages.size());
    for (const PageMessage& m : page.messages) numbers_.push_back(m.number);
    std::sort(numbers_.begin(), numbers_.end());
  }
  std::size_t size() const override { return page_.messages.size(); }
  std::int64_t number(std::size_t index) const override { return page_.messages[index].number; }
  std::optional<std::size_t> parent(std::size_t index) const override {
    return page_.messages[index].parent;
  }
  PageEntry entry(std::size_t index) const override {
    const PageMessage& m = page_.messages[index];
    return {m.from, m.to, m.subject, m.date, m.charset};
  }
  bool has(std::int64_t number) const override {
    return std::binary_search(numbers_.begin(), numbers_.end(), number);
  }
  void forEachBroken(const std::function<void(const BrokenLink&)>& each) const override {
    for (const BrokenLink& line : page_.broken) each(line);
  }

 private:
  const Page& page_;
  std::vector<std::int64_t> numbers_;  // of the page's messages, ascending
};

}  // namespace

std::string pageField(msgarea::Host& host, const std::string& charset, std::string_view bytes) {
  std::string shown;
  // A field ends at its NUL; in a line a NUL is one more control.
  for (std::size_t start = 0;;) {
    const std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
    shown += utf8Field(host, charset,
                       reinterpret_cast<const std::uint8_t*>(bytes.data() + start), nul - start);
    if (nul == bytes.size()) return shown;
    shown += '?';
    start = nul + 1;
  }
}

void writePage(const Page& page, msgarea::Host& host, const TextSource& texts,
               const PageOutput& output) {
  writePage(page.title, page.summary, ListedPage(page), host, texts, output);
}

void writePage(std::string_view title, std::string_view summary, const PageSource& source,
               msgarea::Host& host, const TextSource& texts, const PageOutput& output) {
  PageWriter(title, summary, source, host, texts, output).write();
}

}  // namespace threads
