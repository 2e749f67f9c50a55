#include "threads.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display.h"
#include "field_store.h"
#include "html_page.h"
#include "message_base.h"
#include "msgarea.h"
#include "program_start.h"
#include "reply_lists.h"

namespace threads {

namespace {

using msgarea::kHeaderSize;
namespace errors = msgarea::errors;

constexpr std::string_view kUsage =
    "usage: msg-threads AREA\n"
    "       msg-threads --html AREA\n"
    "Shows the reply trees that the replyTo and nextReply words of the area\n"
    "AREA (a directory of N.MSG files) describe, or the ReplyTo fields of a\n"
    "JAM base (AREA the path of its files without extension), with each place\n"
    "where its reply chains disagree, or the replyto words of a Squish base,\n"
    "with each place where its reply lists disagree. Reads only.\n"
    "  --html     write the same as one HTML page instead, each message with\n"
    "             its date and its text (up to 64 KiB) beneath its entry\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 1 the output could not be written, 2 no message file,\n"
    "3 a wrong number of arguments, 5 out of memory, 6 a base that could not\n"
    "be opened.\n"
    "See " MSGLINKS_MANUAL("msg-threads") ".\n";

// Bytes read of each message: the header and the start of the text, where
// the kludge naming its character set stands.
constexpr std::size_t kReadSize = kHeaderSize + 1024;
// Levels of indentation drawn; deeper lines show their depth as a number.
constexpr std::size_t kDrawnLevels = 8;

// A message as the views keep it: 16 bytes in a base, 12 in a *.MSG area,
// whose numbers are signed 16-bit (a base's are 32-bit). What it shows is
// in a FieldStore (see Messages::keep).
template <typename Number>
struct Message {
  Number number = 0, replyTo = 0;
  std::uint32_t fieldsLow = 0;  // where its fields start, in 48 bits
  std::uint16_t fieldsHigh = 0;
  std::int16_t nextReply = 0;  // a *.MSG area's word; a base checks its own replies

  std::uint64_t fields() const { return fieldsLow | std::uint64_t{fieldsHigh} << 32; }
  void setFields(std::uint64_t at) {
    if (at >> 48 != 0) throw std::bad_alloc();  // 256 TiB of names: more than memory holds
    fieldsLow = static_cast<std::uint32_t>(at);
    fieldsHigh = static_cast<std::uint16_t>(at >> 32);
  }
};
static_assert(sizeof(Message<std::uint32_t>) == 16 && sizeof(Message<std::int16_t>) == 12);

// The messages of a view and what they show.
template <typename Number>
struct Messages {
  std::vector<Message<Number>> list;  // in ascending number order, once sorted
  FieldStore store;

  // Once all are read: in number order (each file or index record taken
  // has its own number), and no more records to share.
  void sort() {
    std::sort(list.begin(), list.end(),
              [](const Message<Number>& a, const Message<Number>& b) { return a.number < b.number; });
    store.forget();
  }

  std::optional<std::size_t> find(std::int64_t number) const {
    const auto it = std::lower_bound(
        list.begin(), list.end(), number,
        [](const Message<Number>& m, std::int64_t n) { return m.number < n; });
    if (it == list.end() || it->number != number) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
  }

  // The message that message i answers, when it answers another one of the
  // area.
  std::optional<std::size_t> parentOf(std::size_t i) const {
    const Message<Number>& m = list[i];
    if (m.replyTo == 0 || m.replyTo == m.number) return std::nullopt;
    return find(m.replyTo);
  }

  // Keeps what `m` shows on the terminal: a record of its names and
  // subject, shared by the messages with the same.
  void keep(Message<Number>& m, std::string_view from, std::string_view to,
            std::string_view subject) {
    m.setFields(store.share({from, to, subject}));
  }
  // Keeps what `m` shows on the page: a record of its date, where its text
  // is (a *.MSG file's name, or a base's TextPlace as its bytes) and where
  // the record of its names, subject and text's character set is, which
  // the messages with the same share.
  void keep(Message<Number>& m, std::string_view from, std::string_view to,
            std::string_view subject, std::string_view date, std::string_view charset,
            std::string_view where) {
    const std::uint64_t shown = store.share({from, to, subject, charset});
    char at[sizeof shown];
    std::memcpy(at, &shown, sizeof at);
    m.setFields(store.add({date, where, {at, sizeof at}}));
  }

  std::array<std::string_view, 3> shown(std::size_t i) const {
    return store.template fields<3>(list[i].fields());
  }
  // What message i shows on the page, and where its text is.
  std::pair<PageEntry, std::string_view> onPage(std::size_t i) const {
    const auto [date, where, at] = store.template fields<3>(list[i].fields());
    std::uint64_t shown;
    std::memcpy(&shown, at.data(), sizeof shown);
    const auto [from, to, subject, charset] = store.template fields<4>(shown);
    return {{from, to, subject, date, charset}, where};
  }
};

// What a run shows: the trees on the terminal, or the page.
struct View {
  msgarea::Host& host;
  bool page = false;
  std::string title;  // of the page: the area or base as named

  // A name, subject or date of a message, up to its NUL: as the terminal
  // shows it, or as the page does.
  std::string field(const std::string& charset, std::string_view bytes) const {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (page) return pageField(host, charset, bytes);
    return showField(host, charset, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     bytes.size());
  }
};

// Puts the text of a message into `text` (see TextSource), given where it
// is as its fields keep it; false when it cannot be read.
using TextReader = std::function<bool(std::string_view where, std::string& text)>;

template <typename Number>
class Printer {
 public:
  // `messages` in ascending number order. A quiet printer walks the trees
  // and writes nothing.
  Printer(msgarea::Host& host, const Messages<Number>& messages, bool quiet = false)
      : host_(host), messages_(messages), printed_(messages.list.size(), false),
        columns_(host.outputColumns()), quiet_(quiet) {
    linker::replyLists(messages.list.size(), [&](std::size_t i) { return messages.parentOf(i); },
               firstReply_, replies_);
  }

  int trees() {
    int count = 0;
    // Roots first: messages that answer nothing in the area.
    for (std::size_t i = 0; i < messages_.list.size(); ++i) {
      if (messages_.parentOf(i)) continue;
      print(i);
      ++count;
    }
    // What is left answers in a circle; start each circle at its lowest.
    for (std::size_t i = 0; i < messages_.list.size(); ++i) {
      if (printed_[i]) continue;
      print(i);
      ++count;
    }
    return count;
  }

 private:
  // One message on the path from the root being printed.
  struct Level {
    std::uint32_t message;
    std::uint32_t nextReply;  // into replies_
    bool last;                // the last reply of its parent
  };

  // Prints the tree under message `root` without recursion, so that a
  // thread as deep as the area fits; the lines' leads are drawn from the
  // path, which is all the state kept.
  void print(std::size_t root) {
    std::vector<Level> path;
    if (!line(root, path, true)) return;
    path.push_back({static_cast<std::uint32_t>(root), firstReply_[root], true});
    while (!path.empty()) {
      Level& level = path.back();
      if (level.nextReply == firstReply_[level.message + 1]) {
        path.pop_back();
        continue;
      }
      const std::uint32_t reply = replies_[level.nextReply++];
      const bool last = level.nextReply == firstReply_[level.message + 1];
      if (line(reply, path, last)) path.push_back({reply, firstReply_[reply], last});
    }
  }

  // The line of message i under `path`; false when it was printed before
  // (a circle), which is said instead.
  bool line(std::size_t i, const std::vector<Level>& path, bool last) {
    if (quiet_) {
      const bool first = !printed_[i];
      printed_[i] = true;
      return first;
    }
    std::string text;
    // The root's line has no lead; a reply's draws, for each ancestor below
    // the root, whether that one has replies still to come.
    if (!path.empty()) {
      const std::size_t depth = path.size();
      const std::size_t drawn = std::min(depth - 1, kDrawnLevels);
      for (std::size_t level = 1; level <= drawn; ++level)
        text += path[level].last ? "    " : "|   ";
      if (depth - 1 > kDrawnLevels) text += "[" + std::to_string(depth) + "] ";
      text += last ? "`-- " : "|-- ";
    }
    text += std::to_string(messages_.list[i].number);
    if (printed_[i]) {
      host_.writeOutput(text + "  (again)\n");
      return false;
    }
    printed_[i] = true;
    text += "  ";
    auto [from, to, subject] = messages_.shown(i);
    if (columns_ > 0) fit(columnsOf(text), from, to, subject);
    text.append(from).append(" -> ").append(to).append(": ").append(subject).append("\n");
    host_.writeOutput(text);
    return true;
  }

  // Cuts the subject, then the longer name, until the line fits the
  // terminal; the numbers in front are never cut.
  void fit(std::size_t lead, std::string_view& from, std::string_view& to,
           std::string_view& subject) const {
    std::size_t fromColumns = columnsOf(from), toColumns = columnsOf(to);
    const std::size_t fixed = lead + 6;  // " -> " and ": "
    const std::size_t names = fromColumns + toColumns;
    const std::size_t room = columns_ > fixed + names ? columns_ - fixed - names : 0;
    subject = firstColumns(subject, room);
    while (fixed + fromColumns + toColumns > columns_ && (fromColumns > 1 || toColumns > 1)) {
      if (fromColumns >= toColumns)
        --fromColumns;
      else
        --toColumns;
    }
    from = firstColumns(from, fromColumns, true);
    to = firstColumns(to, toColumns, true);
  }

  msgarea::Host& host_;
  const Messages<Number>& messages_;
  std::vector<bool> printed_;
  std::size_t columns_;
  bool quiet_;
  std::vector<std::uint32_t> firstReply_;  // of message i: replies_[firstReply_[i], firstReply_[i + 1])
  std::vector<std::uint32_t> replies_;
};

// "1 message", "2 messages".
std::string counted(std::size_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

// The message numbers a line about links names, in the order they stand:
// its words of digits, but for those that count replies or give a UMSGID
// ("has 12", "holds 9", "UMSGID 77").
std::vector<std::int64_t> namedNumbers(std::string_view line) {
  constexpr std::string_view kNoMessage[] = {"UMSGID ", "has ", "holds "};
  std::vector<std::int64_t> numbers;
  const auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  for (std::size_t i = 0; i < line.size();) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && digit(end)) ++end;
    const std::string_view before = line.substr(0, i);
    std::int64_t number = 0;
    if (std::none_of(std::begin(kNoMessage), std::end(kNoMessage),
                     [&](std::string_view word) { return before.ends_with(word); }) &&
        std::from_chars(line.data() + i, line.data() + end, number).ec == std::errc())
      numbers.push_back(number);
    i = end;
  }
  return numbers;
}

// The lines about broken links, each given to `each`: the replyTo and
// nextReply words that name nothing there or disagree, then `more`, the
// lines of a base's own links; `where` names the area or base, whose
// messages `damaged` (ascending) are there but could not be read.
template <typename Number, typename Each>
void brokenLines(const Messages<Number>& messages, const std::string& where,
                 const std::vector<std::string>& more, const std::vector<std::uint32_t>& damaged,
                 Each each) {
  for (const Message<Number>& m : messages.list) {
    const std::string number = std::to_string(m.number);
    if (m.replyTo != 0 && !messages.find(m.replyTo))
      each("broken link: " + number + " answers " + std::to_string(m.replyTo) +
           (std::binary_search(damaged.begin(), damaged.end(),
                               static_cast<std::int64_t>(m.replyTo))
                ? ", which is damaged"
                : ", which is not in the " + where));
    if (m.nextReply != 0) {
      const auto reply = messages.find(m.nextReply);
      const std::string first = "broken link: " + number + " has first reply " +
                                std::to_string(m.nextReply);
      if (!reply)
        each(first + ", which is not in the area");
      else if (messages.list[*reply].replyTo != m.number)
        each(first + ", which does not answer it");
    }
  }
  for (const std::string& line : more) each(std::string(line));
}

// The page's messages as the run keeps them (see Messages::keep).
template <typename Number>
class StoredPage final : public PageSource {
 public:
  StoredPage(const Messages<Number>& messages, const std::string& where,
             const std::vector<std::string>& more, const std::vector<std::uint32_t>& damaged)
      : messages_(messages), where_(where), more_(more), damaged_(damaged) {}

  std::size_t size() const override { return messages_.list.size(); }
  std::int64_t number(std::size_t index) const override { return messages_.list[index].number; }
  std::optional<std::size_t> parent(std::size_t index) const override {
    return messages_.parentOf(index);
  }
  PageEntry entry(std::size_t index) const override { return messages_.onPage(index).first; }
  bool has(std::int64_t number) const override { return messages_.find(number).has_value(); }
  void forEachBroken(const std::function<void(const BrokenLink&)>& each) const override {
    BrokenLink link;
    brokenLines(messages_, where_, more_, damaged_, [&](std::string line) {
      link.numbers = namedNumbers(line);
      link.text = std::move(line);
      each(link);
    });
  }

 private:
  const Messages<Number>& messages_;
  const std::string& where_;
  const std::vector<std::string>& more_;
  const std::vector<std::uint32_t>& damaged_;
};

// The trees of `messages` (sorted), the count line, then the broken links
// (see brokenLines). On the page, each message's text is fetched by `read`
// as it is written.
template <typename Number>
int writeThreads(const View& view, const Messages<Number>& messages, const std::string& where,
                 const TextReader& read, const std::vector<std::string>& more = {},
                 const std::vector<std::uint32_t>& damaged = {}) {
  msgarea::Host& host = view.host;
  // The printer's lists go before the page makes its own.
  const int threadCount = Printer<Number>(host, messages, view.page).trees();
  std::size_t links = 0;
  for (const Message<Number>& m : messages.list)
    if (m.replyTo != 0 && messages.find(m.replyTo)) ++links;
  const std::string summary = counted(messages.list.size(), "message") + ", " +
                              counted(static_cast<std::size_t>(threadCount), "thread") + ", " +
                              counted(links, "link");
  if (!view.page) {
    host.writeOutput(summary + "\n");
    brokenLines(messages, where, more, damaged,
                [&](std::string line) { host.writeOutput(line.append("\n")); });
    return 0;
  }
  writePage(
      view.title, summary, StoredPage<Number>(messages, where, more, damaged), host,
      [&](std::size_t i, std::string& text) {
        return read(messages.onPage(i).second, text);
      },
      [&](std::string_view piece) { host.writeOutput(piece); });
  return 0;
}

// The character set a base's charset kludge names, read as the kludge
// would stand in a *.MSG text; empty without one.
std::string baseCharset(const std::string& kludge) {
  if (kludge.empty()) return {};
  const std::string line = "\x01" + kludge + "\r";
  return kludgeCharset({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

// The trees of a base as its links give them, read without a lock (it
// writes nothing), and where its own links disagree.
int showBase(const View& view, const msgarea::NamedBase& named) {
  msgarea::Host& host = view.host;
  int exitCode = 0;
  const std::unique_ptr<msgarea::MessageBase> base = msgarea::openBase(host, named, false, exitCode);
  if (!base) return exitCode;
  Messages<std::uint32_t> messages;
  messages.list.reserve(base->capacity());
  if (!base->readMessages([&](const msgarea::BaseMessage& m) {
        const std::string charset = baseCharset(std::string(m.charsetKludge));
        Message<std::uint32_t> message;
        message.number = m.number;
        const std::string from = view.field(charset, m.sender);
        const std::string to = view.field(charset, m.receiver);
        const std::string subject = view.field(charset, m.subject);
        if (!view.page) {
          messages.keep(message, from, to, subject);
        } else {
          char text[sizeof m.text];
          std::memcpy(text, &m.text, sizeof text);
          messages.keep(message, from, to, subject, view.field(charset, m.date), charset,
                        {text, sizeof text});
        }
        messages.list.push_back(message);
      }, msgarea::MessageBase::Heads::skip)) {
    msgarea::reportError(host, errors::kFileOpen);
    return msgarea::exits::kBaseNotOpened;
  }
  base->reportDamage();
  if (messages.list.empty()) {
    msgarea::reportError(host, errors::kNoMessage);
    return msgarea::exits::kNoMessage;
  }
  messages.sort();
  std::vector<std::string> lines;
  {
    std::vector<std::int64_t> replyTo;
    base->storedLinks(replyTo, lines);
    // A base's numbers, and so the messages its links name, are 32-bit.
    for (std::size_t i = 0; i < messages.list.size(); ++i)
      messages.list[i].replyTo = static_cast<std::uint32_t>(replyTo[i]);
  }
  // A text as stored, but for the NULs a format pads it with.
  const TextReader read = [&](std::string_view where, std::string& text) {
    msgarea::TextPlace place;
    std::memcpy(&place, where.data(), sizeof place);
    if (!base->readText(place, kTextShown + 1, text)) return false;
    text.erase(text.find_last_not_of('\0') + 1);
    return true;
  };
  return writeThreads(view, messages, "base", read, lines, base->damagedNumbers());
}

int showThreads(msgarea::Host& host, msgarea::Arguments arguments,
                msgarea::RunStart& start) {
  View view{host, false, {}};
  if (!arguments.empty() && std::string_view(arguments[0]) == "--html") {
    view.page = true;
    arguments = arguments.subspan(1);
  }
  if (const int exitCode = msgarea::startRun(host, arguments, 1, kReadSize, start))
    return exitCode;
  msgarea::Area& area = *start.area;
  // A path that names no directory may name a message base.
  if (view.page) view.title = view.field("UTF-8", arguments[0]);
  int exitCode = 0;
  if (!area.exists() &&
      msgarea::runOnBase(
          host, arguments[0],
          [&](const msgarea::NamedBase& named) { return showBase(view, named); }, exitCode))
    return exitCode;
  std::uint8_t* const bytes = start.workBuffer;
  Messages<std::int16_t> messages;
  const bool any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    const std::int16_t number = msgarea::parseMessageNumber(name);
    if (!msgarea::namesItself(area, name, number)) return true;
    const msgarea::OpenResult opened = area.open(name, msgarea::OpenMode::read);
    if (!opened.ok()) {
      msgarea::reportFailure(area, name, msgarea::openFailure(opened));
      return true;
    }
    const long got =
        msgarea::readFully(host, opened.handle, bytes, msgarea::readLimit(opened, kReadSize));
    const msgarea::FileFailure failure = msgarea::readFailure(host, got, kHeaderSize);
    host.closeFile(opened.handle);
    if (got < static_cast<long>(kHeaderSize)) {
      msgarea::reportFailure(area, name, failure);
      return true;
    }
    const std::string charset =
        kludgeCharset({bytes + kHeaderSize, static_cast<std::size_t>(got) - kHeaderSize});
    const auto field = [&](std::size_t offset, std::size_t width) {
      return view.field(charset, {reinterpret_cast<const char*>(bytes) + offset, width});
    };
    Message<std::int16_t> message;
    message.number = number;
    message.replyTo = msgarea::loadWord(bytes + msgarea::kReplyToOffset);
    message.nextReply = msgarea::loadWord(bytes + msgarea::kNextReplyOffset);
    const std::string from = field(msgarea::kFromUserNameOffset, 36);
    const std::string to = field(msgarea::kToUserNameOffset, 36);
    const std::string subject = field(msgarea::kSubjectOffset, 72);
    if (!view.page)
      messages.keep(message, from, to, subject);
    else
      messages.keep(message, from, to, subject, field(msgarea::kDateTimeOffset, 20), charset,
                    name);
    messages.list.push_back(message);
    return true;
  });
  if (!any) {
    msgarea::reportError(host, errors::kNoMessage);
    if (!area.exists()) msgarea::explainNoArea(host, "msg-threads", arguments[0], true);
    return msgarea::exits::kNoMessage;
  }
  messages.sort();
  // A text is the file after its header, up to the NUL that ends it.
  const TextReader read = [&](std::string_view file, std::string& text) {
    const msgarea::OpenResult opened = area.open(std::string(file), msgarea::OpenMode::read);
    if (!opened.ok()) return false;
    text.resize(msgarea::readLimit(opened, kHeaderSize + kTextShown + 1));
    const long got = msgarea::readFully(host, opened.handle, text.data(), text.size());
    host.closeFile(opened.handle);
    if (got < static_cast<long>(kHeaderSize)) return false;
    text.resize(static_cast<std::size_t>(got));
    text.erase(0, kHeaderSize);
    text.resize(std::min(text.size(), text.find('\0')));
    return true;
  };
  return writeThreads(view, messages, "area", read);
}

}  // namespace

int runMessageThreads(msgarea::Host& host, msgarea::Arguments arguments) {
  if (msgarea::answersHelpOrVersion(host, arguments, "msg-threads", kUsage)) return 0;
  int exitCode = msgarea::runFromStart(
      host, [&](msgarea::RunStart& start) { return showThreads(host, arguments, start); });
  // What is shown is the result: output that could not be written is a
  // failed run. A reader that went away (a broken pipe) wanted no more.
  bool quietly = false;
  if (!host.finishOutput(quietly)) {
    if (!quietly) host.writeDiagnostic("msg-threads: the output could not be written\n");
    if (exitCode == msgarea::exits::kDone) exitCode = msgarea::exits::kOutputLost;
  }
  return exitCode;
}

}  // namespace threads
