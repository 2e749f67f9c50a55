/*
 * Reads the headers of an area into a map by message number, then prints the reply trees, a line
 * of counts and the links that do not hold. All headers are read before the first tree is printed,
 * because a reply may turn up before the message it answers. The trees follow replyTo alone;
 * nextReply is only checked against it. runMessageThreads wraps the run, turns a lack of memory
 * into an exit code and releases the work buffer.
 */
#include "threads.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "msgarea.h"

namespace threads {

namespace {

using msgarea::kHeaderSize;
namespace errors = msgarea::errors;

struct Message {
  std::int16_t number;
  std::string from, to, subject;
  std::int16_t replyTo, nextReply;
};

// A header field as text: up to its NUL or its width, with every byte that
// is not printable ASCII shown as '?', so that no name can steer the
// terminal.
std::string field(const std::uint8_t* at, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width && at[i] != 0; ++i)
    text.push_back(at[i] >= 0x20 && at[i] <= 0x7E ? static_cast<char>(at[i]) : '?');
  return text;
}

// Keeps references to the host and the map, so both must outlive it. `printed_` is never cleared,
// so trees() is meant for one call: a second would show the roots as "(again)".
class Printer {
 public:
  Printer(msgarea::Host& host, const std::map<std::int16_t, Message>& messages)
      : host_(host), messages_(messages) {
    // The map runs by ascending number, which puts each list of replies in that order too.
    for (const auto& [number, m] : messages)
      if (answersInArea(m)) children_[m.replyTo].push_back(number);
  }

  // Returns how many trees it printed. The roots must come first: otherwise a reply with a lower
  // number than its root would start a tree of its own.
  int trees() {
    int count = 0;
    // Roots first: messages that answer nothing in the area.
    for (const auto& [number, m] : messages_) {
      if (answersInArea(m)) continue;
      print(number, "", "");
      ++count;
    }
    // What is left answers in a circle; start each circle at its lowest.
    for (const auto& [number, m] : messages_) {
      // Printing one member of a circle reaches the others, so 2 and 3 answering each other make
      // one tree, not two.
      if (printed_.count(number) != 0) continue;
      print(number, "", "");
      ++count;
    }
    return count;
  }

 private:
  // Whether a message answers another message of the area.
  bool answersInArea(const Message& m) const {
    // A message that answers itself counts as a root; otherwise it would be listed as its own
    // reply.
    return m.replyTo != 0 && m.replyTo != m.number &&
           messages_.count(m.replyTo) != 0;
  }

  // `lead` is the indentation handed down from the levels above and `branch` this line's own mark,
  // empty for a message that starts a tree.
  void print(std::int16_t number, const std::string& lead,
             const std::string& branch) {
    const Message& m = messages_.at(number);
    std::string line = lead + branch + std::to_string(number) + "  " + m.from +
                       " -> " + m.to + ": " + m.subject + "\n";
    // Marked before its replies are visited, which is what ends the recursion in a circle.
    if (!printed_.insert(number).second) {
      host_.writeOutput(lead + branch + std::to_string(number) + "  (again)\n");
      return;
    }
    host_.writeOutput(line);
    const auto it = children_.find(number);
    if (it == children_.end()) return;
    // Replies to a starting message get no indentation. Below that, a bar goes on while siblings
    // follow, and blanks replace it after the last: with 3 and 8 answering 2, a reply to 3 is led
    // by "|   ", a reply to 8 by four blanks.
    const std::string inner =
        branch.empty() ? lead : lead + (branch == "`-- " ? "    " : "|   ");
    const auto& replies = it->second;
    for (std::size_t i = 0; i < replies.size(); ++i)
      print(replies[i], inner, i + 1 == replies.size() ? "`-- " : "|-- ");
  }

  msgarea::Host& host_;
  const std::map<std::int16_t, Message>& messages_;
  std::map<std::int16_t, std::vector<std::int16_t>> children_;
  std::set<std::int16_t> printed_;
};

}  // namespace

namespace {

// Returns the exit code. The work buffer in `start` must hold kHeaderSize bytes and is left for
// the caller to release.
int showThreads(msgarea::Host& host, msgarea::Arguments arguments,
                msgarea::RunStart& start) {
  if (const int exitCode = msgarea::startRun(host, arguments, 1, kHeaderSize, start))
    return exitCode;
  msgarea::Area& area = *start.area;
  std::uint8_t* const header = start.workBuffer;
  std::map<std::int16_t, Message> messages;
  // The callback returns true even after an error, so one bad file costs an error line and its
  // place in the trees but not the run.
  const bool any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    const std::int16_t number = msgarea::parseMessageNumber(name);
    if (!msgarea::namesItself(area, name, number)) return true;
    const msgarea::OpenResult opened = area.open(name, msgarea::OpenMode::read);
    if (!opened.ok()) {
      msgarea::reportError(host, errors::kFileOpen);
      return true;
    }
    const long got = host.readFile(opened.handle, header, kHeaderSize);
    // Closed before the length is looked at, so that a short read does not leave the handle open.
    host.closeFile(opened.handle);
    if (got != static_cast<long>(kHeaderSize)) {
      msgarea::reportError(host, errors::kTooSmall);
      return true;
    }
    // field() returns strings of its own, so the one header buffer can serve the next file.
    messages[number] = Message{number,
                               field(header + msgarea::kFromUserNameOffset, 36),
                               field(header + msgarea::kToUserNameOffset, 36),
                               field(header + msgarea::kSubjectOffset, 72),
                               msgarea::loadWord(header + msgarea::kReplyToOffset),
                               msgarea::loadWord(header + msgarea::kNextReplyOffset)};
    return true;
  });
  if (!any) {
    msgarea::reportError(host, errors::kNoMessage);
    return 2;
  }

  Printer printer(host, messages);
  const int threadCount = printer.trees();
  int links = 0;
  std::vector<std::string> broken;
  for (const auto& [number, m] : messages) {
    // Only replyTo words that name a message of the area count as links.
    if (m.replyTo != 0) {
      if (messages.count(m.replyTo) == 0)
        broken.push_back("broken link: " + std::to_string(number) + " answers " +
                         std::to_string(m.replyTo) + ", which is not in the area");
      else
        ++links;
    }
    // The first reply must exist and answer back: if 4 names 3 but 3 answers 9, the link of 4 is
    // broken. A missing first reply is not reported.
    if (m.nextReply != 0) {
      const auto reply = messages.find(m.nextReply);
      if (reply == messages.end())
        broken.push_back("broken link: " + std::to_string(number) +
                         " has first reply " + std::to_string(m.nextReply) +
                         ", which is not in the area");
      else if (reply->second.replyTo != number)
        broken.push_back("broken link: " + std::to_string(number) +
                         " has first reply " + std::to_string(m.nextReply) +
                         ", which does not answer it");
    }
  }
  host.writeOutput(std::to_string(messages.size()) + " messages, " +
                   std::to_string(threadCount) + " threads, " +
                   std::to_string(links) + " links\n");
  for (const std::string& line : broken) host.writeOutput(line + "\n");
  return 0;
}

}  // namespace

// `start` is declared outside the try block, so the buffer is also released after an early exit
// code or when memory runs out.
int runMessageThreads(msgarea::Host& host, msgarea::Arguments arguments) {
  msgarea::RunStart start;
  int exitCode;
  try {
    exitCode = showThreads(host, arguments, start);
  } catch (const std::bad_alloc&) {
    msgarea::reportError(host, errors::kNoMemory);
    exitCode = 5;
  }
  host.release(start.workBuffer);
  return exitCode;
}

}  // namespace threads
