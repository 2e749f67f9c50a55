#include "base_linking.h"

#include <new>
#include <vector>

#include "base_parents.h"
#include "program_start.h"

namespace replylinker {

int linkBase(msgarea::Host& host, msgarea::MessageBase& base) {
  BaseMessages messages;
  messages.reserve(base.capacity());
  std::vector<std::uint32_t> taken;  // the numbers of `messages`, as added
  taken.reserve(base.capacity());
  const bool read = base.readMessages([&](const msgarea::BaseMessage& m) {
    taken.push_back(m.number);
    messages.add(m.number, m.sender, m.receiver, m.subject, m.msgid, m.replyId, m.text, m.head);
  });
  if (!read) {
    msgarea::reportError(host, msgarea::errors::kFileOpen);
    return msgarea::exits::kBaseNotOpened;
  }
  if (taken.empty()) {
    base.reportDamage();
    msgarea::reportError(host, msgarea::errors::kNoMessage);
    return msgarea::exits::kNoMessage;
  }

  std::vector<std::pair<std::uint32_t, int>> unread;
  const ReadTexts readTexts = [&](std::span<const TextPlace> places, const auto& visit,
                                 auto& failed) {
    base.readTexts(places, visit, failed);
  };
  const unsigned workers = host.ioWorkers(taken.size());
  std::vector<std::uint32_t> parents;
  try {
    parents = messages.parents(readTexts, workers, unread);
  } catch (const std::bad_alloc&) {
    // What the threads take must never end a run that one thread can
    // finish: the search again, on one.
    if (workers == 1) throw;
    unread.clear();
    parents = messages.parents(readTexts, 1, unread);
  }
  for (const auto& [number, cause] : unread) base.textUnread(number, cause);
  base.reportDamage();

  // Each message's parent: the REPLY's, else the quotation's, else what it
  // answered before.
  const std::vector<std::size_t>& order = messages.byNumber();
  std::vector<std::uint32_t> numbers(order.size());
  for (std::size_t at = 0; at < order.size(); ++at) numbers[at] = taken[order[at]];
  bool written = true;
  if (msgarea::writeUninterrupted(host,
                                  [&] { written = base.storeParents(numbers, parents, true); }))
    return msgarea::exits::kInterrupted;
  return written ? msgarea::exits::kDone : msgarea::exits::kNotAllWritten;
}

}  // namespace replylinker
