/*
 * Gives the messages of a JAM base their parents and rewrites the reply links that follow from
 * them. One pass over the base fills `headers` and `messages` side by side; the parents found from
 * `messages` are merged with the old links and turned into chains. Only then are headers written,
 * and only those whose links differ from what was read. Damage met on the way is collected and
 * reported together, before the first write.
 */
#include "jam_linker.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base_parents.h"
#include "msgarea.h"
#include "reply_chains.h"
#include "summary.h"

namespace replylinker {

namespace {

// What the linking keeps of each message's header: where it is and its
// links as read.
struct Header {
  std::uint32_t number = 0, headerOffset = 0, replyTo = 0, reply1st = 0, replyNext = 0;
};

void reportWrite(msgarea::Host& host, const jam::Base& base, int cause) {
  char room[256];
  msgarea::reportError(host, msgarea::errors::kDiskWrite);
  host.writeDiagnostic(base.headerFile());
  host.writeDiagnostic(": ");
  host.writeDiagnostic(host.errorText(cause, room));
  host.writeDiagnostic("\n");
}

}  // namespace

int linkJamBase(msgarea::Host& host, jam::Base& base) {
  std::vector<Header> headers;
  BaseMessages messages;
  headers.reserve(base.indexRecords());
  messages.reserve(base.indexRecords());
  std::vector<jam::Damaged> damaged;
  std::size_t signExtended = 0;
  const bool read = base.readMessages(
      [&](const jam::Message& m, std::span<const std::uint8_t> head) {
        // Counted before the range check, so a message left out of the linking still shows in the
        // damage report.
        signExtended += m.signExtended;
        // Numbers past the summaries' range are never linked.
        if (m.number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
          return;
        // Each message kept goes into both lists, so one position means the same message in each;
        // the lookups through `order` rely on it.
        headers.push_back({m.number, m.headerOffset, m.replyTo, m.reply1st, m.replyNext});
        // Named locals give add an address to take; a null pointer says the kludge is absent,
        // which differs from an empty value.
        const std::string_view msgid = m.msgid, replyId = m.replyId;
        messages.add(m.number, m.sender, m.receiver, m.subject, m.hasMsgid ? &msgid : nullptr,
                     m.hasReplyId ? &replyId : nullptr, {m.textOffset, m.textLength}, head);
      },
      damaged);
  if (!read) {
    msgarea::reportError(host, msgarea::errors::kFileOpen);
    return 6;
  }
  // Also true when every message was past the number range. The damage is reported here because
  // this return skips the later report.
  if (headers.empty()) {
    jam::reportDamage(host, base, damaged, signExtended);
    msgarea::reportError(host, msgarea::errors::kNoMessage);
    return 2;
  }

  std::vector<std::pair<std::uint32_t, int>> unread;
  const std::vector<std::uint32_t> parents = messages.parents(
      [&](std::span<const TextPlace> places, const auto& visit, auto& failed) {
        base.readTexts(places, visit, failed);
      },
      host.ioWorkers(headers.size()), unread);
  // Texts that could not be read join the damage found by the first pass, so the report has to
  // wait until the parents are known.
  for (const auto& [number, cause] : unread)
    damaged.push_back({number, jam::Damage::readFailed, cause});
  jam::reportDamage(host, base, damaged, signExtended);

  // Each message's parent: the REPLY's, else the quotation's, else what it
  // answered before.
  const std::vector<std::size_t>& order = messages.byNumber();
  std::vector<std::uint32_t> numbers(order.size()), replyTo(order.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Header& header = headers[order[at]];
    numbers[at] = header.number;
    // With 12 found and 7 in the header the result is 12; with 0 found, the 7 stays.
    replyTo[at] = parents[at] != 0 ? parents[at] : header.replyTo;
  }
  const std::vector<linker::ChainLinks> chains = linker::chainLinks(numbers, replyTo);

  bool changed = false;
  int cause = 0;
  // One scratch message serves every write: only its number, offset and old links are filled in,
  // the rest keeps its defaults.
  jam::Message header;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Header& kept = headers[order[at]];
    const linker::ChainLinks& want = chains[at];
    if (kept.replyTo == want.replyTo && kept.reply1st == want.reply1st &&
        kept.replyNext == want.replyNext)
      continue;
    changed = true;
    header.number = kept.number;
    header.headerOffset = kept.headerOffset;
    header.replyTo = kept.replyTo;
    header.reply1st = kept.reply1st;
    header.replyNext = kept.replyNext;
    // A header that cannot be written is reported, and the loop goes on to the next.
    if (!base.writeLinks(header, want.replyTo, want.reply1st, want.replyNext, cause))
      reportWrite(host, base, cause);
  }
  // The modification is counted once for the run, after the headers, and not at all when every
  // link was already right.
  if (changed && !base.countModification(cause)) reportWrite(host, base, cause);
  return 0;
}

}  // namespace replylinker
