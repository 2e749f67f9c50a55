/*
 * Finds the message each quoting reply answers and writes the links, by the plainest route. The
 * scan turns each file into a heap-allocated summary in an ordered list, the matching pass follows
 * the list forwards for replies and backwards for candidates, and the last pass rewrites the
 * headers and frees the items. One 1024-byte buffer serves every read, so its contents last only
 * until the next step, and whatever must survive is kept in the summaries.
 */
#include "literal_linker.h"

#include <cstring>
#include <vector>

#include "linker.h"
#include "summary.h"

namespace testsupport {

namespace {

using linker::MessageSummary;

int isQuotedOriginal(msgarea::Area& area, std::span<std::uint8_t> work,
                     const MessageSummary& candidate,
                     const MessageSummary& reply) {
  // Comparing initials first avoids reading the files of candidates who cannot be the person
  // addressed.
  if (candidate.fromInitials[0] != reply.toInitials[0] ||
      candidate.fromInitials[1] != reply.toInitials[1])
    return 0;
  msgarea::Host& host = area.host();
  const auto opened = area.open(msgarea::messageFileName(candidate.number),
                                msgarea::OpenMode::read);
  if (!opened.ok()) {
    msgarea::reportError(host, msgarea::errors::kFileOpen);
    return 0;
  }
  const long n = host.readFile(opened.handle, work.data(), 1024);
  host.closeFile(opened.handle);
  if (n == 0) {
    msgarea::reportError(host, "Message read.");
    return 0;
  }
  // The last character of the quote is left out: "Hello world" is searched as "Hello worl". An
  // empty quote gives -1 and never matches; a single character gives 0, which matches any file of
  // at least 210 bytes.
  const long k = static_cast<long>(std::strlen(reply.quote)) - 1;
  if (n <= 60 || k < 0) return 0;
  // The last start is n - k, so the comparison stays within the bytes read.
  for (long at = 210; at <= n - k; ++at)
    if (std::memcmp(work.data() + at, reply.quote, static_cast<std::size_t>(k)) == 0)
      return 1;
  return 0;
}

}  // namespace

void insertSummary(SummaryList& list, ListedSummary* item) {
  const auto number = item->summary.number;
  if (list.head == nullptr) {
    list.head = item;
    return;
  }
  ListedSummary* current = list.head;
  // The strict comparison stops at the first equal number, which puts the new item before its
  // equals. Past the loop, current is never null.
  while (current->summary.number < number) {
    if (current->next == nullptr) {
      current->next = item;
      item->prev = current;
      return;
    }
    current = current->next;
  }
  item->next = current;
  item->prev = current->prev;
  if (current == list.head)
    list.head = item;
  else
    current->prev->next = item;
  // Must come last, as the lines above still need the old neighbour in current->prev.
  current->prev = item;
}

int runLiteralLinker(msgarea::Host& host, msgarea::Arguments arguments) {
  msgarea::Area area(host, msgarea::normalizeAreaPath(arguments[0]));
  std::vector<std::uint8_t> buffer(1024);
  const std::span<std::uint8_t> work(buffer);
  std::int16_t mark = 0;
  if (arguments.size() == 2) mark = linker::readLastRead(area, work);

  SummaryList list;
  const bool any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    const auto opened = area.open(name, msgarea::OpenMode::read);
    if (!opened.ok()) {
      msgarea::reportError(host, msgarea::errors::kFileOpen);
      return false;
    }
    const long got = host.readFile(opened.handle, work.data(), 512);
    host.closeFile(opened.handle);
    if (got < 210) {
      msgarea::reportError(host, msgarea::errors::kTooSmall);
      return false;
    }
    auto* item = new ListedSummary;
    item->summary.number = msgarea::parseMessageNumber(name);
    linker::summariseBytes(work.first(static_cast<std::size_t>(got)), mark, item->summary);
    insertSummary(list, item);
    return true;
  });
  if (!any) {
    msgarea::reportError(host, msgarea::errors::kNoMessage);
    return 2;
  }

  // Candidates are tried from the nearest item backwards, and the first match ends the search.
  for (ListedSummary* reply = list.head; reply != nullptr; reply = reply->next) {
    if ((reply->summary.flags & linker::QUOTES) == 0) continue;
    for (ListedSummary* c = reply->prev; c != nullptr; c = c->prev) {
      if (c->summary.number == 0) continue;  // 0 is no link: never a parent
      if (isQuotedOriginal(area, work, c->summary, reply->summary) == 0) continue;
      // A link already stored in the file or set by an earlier reply is kept, while the reply's
      // own replyTo is overwritten.
      if (c->summary.nextReply == 0) c->summary.nextReply = reply->summary.number;
      reply->summary.replyTo = c->summary.number;
      break;
    }
  }

  while (list.head != nullptr) {
    ListedSummary* item = list.head;
    list.head = item->next;
    const MessageSummary& s = item->summary;
    // Messages without any link are not rewritten. The item is deleted only afterwards, because s
    // refers into it.
    if (s.replyTo != 0 || s.nextReply != 0)
      msgarea::rewriteLinks(area, work, msgarea::messageFileName(s.number),
                            s.replyTo, s.nextReply);
    delete item;
  }
  return 0;
}

}  // namespace testsupport
