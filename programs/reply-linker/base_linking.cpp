#include "base_linking.h"

#include <new>
#include <vector>

#include "base_parents.h"
#include "kludges.h"
#include "program_start.h"

namespace replylinker {

namespace {

// Reads every message of the base into `messages`; 0, or the exit code of
// a base that could not be read or holds no message.
int readBase(msgarea::Host& host, msgarea::MessageBase& base, BaseMessages& messages) {
  messages.reserve(base.capacity());
  const bool read = base.readMessages([&](const msgarea::BaseMessage& m) {
    messages.add(m.number, m.sender, m.receiver, m.subject, charsetValue(m.charsetKludge),
                 m.msgid, m.replyId, m.text, m.head);
  }, msgarea::MessageBase::Heads::read);
  if (!read) {
    msgarea::reportError(host, msgarea::errors::kFileOpen);
    return msgarea::exits::kBaseNotOpened;
  }
  if (messages.size() == 0) {
    base.reportDamage();
    msgarea::reportError(host, msgarea::errors::kNoMessage);
    return msgarea::exits::kNoMessage;
  }
  return 0;
}

ReadTexts readerOf(msgarea::MessageBase& base) {
  return [&base](std::span<const TextPlace> places, const auto& visit, auto& failed) {
    base.readTexts(places, visit, failed);
  };
}

}  // namespace

int linkBase(msgarea::Host& host, msgarea::MessageBase& base) {
  BaseMessages messages(host.ioWorkers(base.capacity()));
  if (const int exitCode = readBase(host, base, messages)) return exitCode;

  std::vector<std::pair<std::uint32_t, int>> unread;
  const ReadTexts readTexts = readerOf(base);
  const unsigned workers = host.ioWorkers(messages.size());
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

  // Each message's parent: the REPLY's, else the subject rule's, else what
  // it answered before.
  std::vector<std::uint32_t> numbers(parents.size());
  for (std::size_t at = 0; at < numbers.size(); ++at) numbers[at] = messages.numberAt(at);
  bool written = true;
  if (msgarea::writeUninterrupted(host,
                                  [&] { written = base.storeParents(numbers, parents, true); }))
    return msgarea::exits::kInterrupted;
  return written ? msgarea::exits::kDone : msgarea::exits::kNotAllWritten;
}

int explainBase(msgarea::Host& host, msgarea::MessageBase& base, std::uint32_t number) {
  BaseMessages messages(host.ioWorkers(base.capacity()), true);
  if (const int exitCode = readBase(host, base, messages)) return exitCode;
  std::vector<std::pair<std::uint32_t, int>> unread;
  messages.parents(readerOf(base), 1, unread);
  const std::optional<std::string> lines = messages.explain(number, readerOf(base));
  if (!lines) {
    msgarea::reportError(host, "No such message");
    return msgarea::exits::kNoMessage;
  }
  host.writeOutput(*lines +
                   countsLine(messages.byReply(), messages.bySubject(), messages.size()));
  return 0;
}

}  // namespace replylinker
