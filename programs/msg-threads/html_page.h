// The reply trees of an area as one self-contained HTML page: no script, no
// request of its own, nothing that leads off the page. What messages hold
// is written by strangers, so every byte of it is decoded as the terminal
// view decodes it and then escaped, by one function, before it is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace threads {

// One message of the page. The names, subject and date are UTF-8 as
// pageField gives them; the text itself is fetched when it is written.
struct PageMessage {
  std::int64_t number = 0;  // unique in the page: its id is "m<number>"
  std::string from, to, subject, date;
  std::string charset;  // of the text, as its kludge names it ("" for none)
  // The message it answers, an index into Page::messages; none for a root.
  std::optional<std::size_t> parent;
};

// A line about a link that is broken, and the message numbers it names in
// the order they stand in it. Each of them that is a message of the page
// becomes a link to that message.
struct BrokenLink {
  std::string text;
  std::vector<std::int64_t> numbers;
};

struct Page {
  std::string title;    // the area or base, as the caller shows it
  std::string summary;  // "12 messages, 5 threads, 7 links"
  std::vector<BrokenLink> broken;
  // Roots in this order, and the replies of each message in this order.
  std::vector<PageMessage> messages;
};

// A message of the page as a source gives it: views that last until the
// source is asked for another.
struct PageEntry {
  std::string_view from, to, subject, date, charset;  // as PageMessage's
};

// The messages of a page where a caller keeps them, in its own form, and
// the lines about broken links, made as they are written: a page of many
// messages then holds no second copy of them.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::size_t size() const = 0;
  virtual std::int64_t number(std::size_t index) const = 0;
  // The message it answers, an index; none for a root.
  virtual std::optional<std::size_t> parent(std::size_t index) const = 0;
  virtual PageEntry entry(std::size_t index) const = 0;
  // Whether a message of the page has that number.
  virtual bool has(std::int64_t number) const = 0;
  // Calls `each` with every line about a broken link, in order.
  virtual void forEachBroken(const std::function<void(const BrokenLink&)>& each) const = 0;
};

// Puts the text of messages[index] as stored into `text`: the bytes after
// the header, kludge lines and all, up to the NUL that ends a *.MSG text.
// Only the first kTextShown bytes are shown, so a source may stop reading
// one byte past them. False when the text could not be read; the page
// says so under the message.
using TextSource = std::function<bool(std::size_t index, std::string& text)>;
using PageOutput = std::function<void(std::string_view)>;

// The bytes of a message's text shown; the page says where one is cut.
inline constexpr std::size_t kTextShown = 64 * 1024;
// The levels of replies nested in one another. Deeper replies stand under
// the reply at the last nested level, in thread order, each with its depth.
inline constexpr std::size_t kNestedLevels = 16;

// Writes the page to `output` a few kilobytes at a time, fetching each
// message's text when it is written; it holds one text at a time. `host`
// decodes the texts, as pageField. Each message is written once: a reply
// met again in a circle of replies is a link to where it stands.
void writePage(const Page& page, msgarea::Host& host, const TextSource& texts,
               const PageOutput& output);
// The same, the messages and broken links those of `source`.
void writePage(std::string_view title, std::string_view summary, const PageSource& source,
               msgarea::Host& host, const TextSource& texts, const PageOutput& output);

// A name, subject or line of a message in `charset` as the terminal view
// shows it on a UTF-8 terminal (showField), whatever the locale: the page
// declares UTF-8. Control characters, a NUL among them, and bidirectional
// controls become '?'; a header field is given without its NUL and what
// follows it.
std::string pageField(msgarea::Host& host, const std::string& charset, std::string_view bytes);

// All the page is made of: its elements, their attributes and the classes
// it gives them. Ids are "m" and a message number, links "#m" and one.
inline constexpr auto kPageElements = std::to_array<std::string_view>(
    {"html", "head", "meta", "title", "style", "body", "h1", "p", "ul", "li", "a", "details",
     "summary", "pre", "span"});
inline constexpr auto kPageAttributes = std::to_array<std::string_view>(
    {"lang", "charset", "http-equiv", "content", "id", "class", "href", "open"});
inline constexpr auto kPageClasses = std::to_array<std::string_view>(
    {"summary", "broken", "message", "from", "to", "subject", "date", "depth", "quote", "hidden",
     "note"});

// The policy the page carries: it may load nothing and run nothing; only
// its own <style> element applies.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; script-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace threads
