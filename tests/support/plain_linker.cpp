/*
 * Links replies to the messages they quote in three passes: a scan that fills a list of summaries,
 * a backward search from each reply flagged as quoting, and a write-back of the links found. One
 * 1024-byte buffer serves all the passes, so nothing in it may be relied on after the next call
 * that is given it. The summaries stay allocated until the write-back deletes them one by one.
 */
#include "plain_linker.h"

#include <cstring>
#include <new>

#include "linker.h"
#include "msgarea.h"
#include "summary.h"
#include "summary_list.h"

namespace testsupport {

namespace {

using linker::MessageSummary;

int isQuotedOriginal(msgarea::Area& area, std::span<std::uint8_t> work,
                     const MessageSummary& candidate,
                     const MessageSummary& reply) {
  // Comparing the initials first spares opening the file of a candidate that cannot match.
  if (candidate.fromInitials[0] != reply.toInitials[0] ||
      candidate.fromInitials[1] != reply.toInitials[1])
    return 0;
  msgarea::Host& host = area.host();
  const auto opened = area.open(msgarea::messageFileName(candidate.number),
                                msgarea::OpenMode::read);
  if (!opened.ok()) {
    msgarea::reportError(host, "File Open");
    return 0;
  }
  const long n = host.readFile(opened.handle, work.data(), 1024);
  if (n == 0) {
    msgarea::reportError(host, "Message read.");
    host.closeFile(opened.handle);
    return 0;
  }
  host.closeFile(opened.handle);
  const long length = static_cast<long>(std::strlen(reply.quote));
  const long k = length - 1;
  if (n <= 60 || k < 0) return 0;
  // The last character of the quote is left out of the comparison. A 20-character quote gives k =
  // 19, and in a full read of 1024 bytes the last start is 1005, whose window ends at byte 1023.
  for (long at = 210; at <= n - k; ++at)
    if (std::memcmp(work.data() + at, reply.quote, static_cast<std::size_t>(k)) == 0)
      return 1;
  return 0;
}

}  // namespace

int runPlainLinker(msgarea::Host& host,
                   std::span<const std::string_view> arguments) {
  msgarea::Area area(host, msgarea::normalizeAreaPath(arguments[0]));
  std::vector<std::uint8_t> buffer(1024);
  const std::span<std::uint8_t> work(buffer);
  std::int16_t mark = 0;
  if (arguments.size() == 2) mark = linker::readLastRead(area, work);

  linker::SummaryList list;
  const bool any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    auto* summary = new MessageSummary{};
    std::size_t bytesRead = 0;
    if (linker::readSummary(area, work.first(512), name, mark, *summary,
                            bytesRead) == 0) {
      delete summary;
      return false;
    }
    linker::insertSummary(list, summary);
    return true;
  });
  if (!any) {
    msgarea::reportError(host, "No message in that path");
    return 2;
  }

  for (MessageSummary* reply = list.head; reply != nullptr; reply = reply->next) {
    if ((reply->flags & linker::QUOTES) == 0) continue;
    for (MessageSummary* c = reply->prev; c != nullptr; c = c->prev) {
      if (isQuotedOriginal(area, work, *c, *reply) == 0) continue;
      // The walk goes backwards, so the nearest earlier match becomes the parent. nextReply keeps
      // the first reply found: if 7 and then 9 quote 5, both get replyTo 5, and 5 keeps nextReply
      // 7.
      if (c->nextReply == 0) c->nextReply = reply->number;
      reply->replyTo = c->number;
      break;
    }
  }

  while (list.head != nullptr) {
    MessageSummary* s = list.head;
    // The next pointer must be taken before the summary is deleted below.
    list.head = s->next;
    if (s->replyTo != 0 || s->nextReply != 0)
      msgarea::rewriteLinks(area, work, msgarea::messageFileName(s->number),
                            s->replyTo, s->nextReply);
    delete s;
  }
  return 0;
}

}  // namespace testsupport
