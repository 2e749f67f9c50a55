/*
 * Links the messages of a JAM base in one pass over the headers and a second over those texts that
 * the quote rule asks for. Each message gives an Entry and a MessageSummary at the same index, and
 * `order` lists these indices by message number, so that from there on a position means a place in
 * `order`. A REPLY id decides the parent first and a quotation next; where neither gives one, the
 * old parent stays. The reply chains are then computed from the parents, and headers whose links
 * differ are written back.
 */
#include "jam_linker.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "kludges.h"
#include "quote_search.h"
#include "msgarea.h"
#include "reply_chains.h"
#include "summary.h"

namespace replylinker {

std::size_t messageImage(std::string_view sender, std::string_view receiver,
                         std::string_view subject, std::span<const std::uint8_t> text,
                         std::span<std::uint8_t, 1024> image) {
  // The zeros supply the NUL after each field and clear what the previous message left in the
  // reused buffer.
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  // Copies at most width - 1 bytes, so a 40-byte sender in a 36-byte field keeps 35 and the zero
  // fill ends it.
  const auto put = [&](std::string_view field, std::size_t at, std::size_t width) {
    std::copy_n(field.data(), std::min(field.size(), width - 1), image.data() + at);
  };
  put(sender, msgarea::kFromUserNameOffset, 36);
  put(receiver, msgarea::kToUserNameOffset, 36);
  put(subject, msgarea::kSubjectOffset, 72);
  // With the 190-byte header, at most 1024 - 190 = 834 bytes of text fit.
  const std::size_t length = std::min(text.size(), image.size() - msgarea::kHeaderSize);
  std::copy_n(text.data(), length, image.data() + msgarea::kHeaderSize);
  return msgarea::kHeaderSize + length;
}

namespace {

// What the linking keeps of each message: where its header and text are,
// its links as read, and its ids. Texts are not kept: the quote rule reads
// again those it needs.
struct Entry {
  struct {
    std::uint32_t number = 0, headerOffset = 0, replyTo = 0, reply1st = 0, replyNext = 0;
  } header;
  jam::Base::TextPlace text;
  std::string msgid, reply;
  // Kept apart from the strings, because an id can be present and still be empty.
  bool hasMsgid = false, hasReply = false;
};

// How many texts the quote rule holds at once: about 3 MiB of them.
constexpr std::size_t kTextsABlock = 4096;

void reportWrite(msgarea::Host& host, const jam::Base& base, int cause) {
  char room[256];
  msgarea::reportError(host, msgarea::errors::kDiskWrite);
  host.writeDiagnostic(base.headerFile());
  host.writeDiagnostic(": ");
  host.writeDiagnostic(host.errorText(cause, room));
  host.writeDiagnostic("\n");
}

}  // namespace

// Returns 6 when the messages cannot be read, 2 when none can be linked and 0 otherwise; a failed
// write is reported but leaves the code at 0.
int linkJamBase(msgarea::Host& host, jam::Base& base) {
  std::vector<Entry> entries;
  std::vector<linker::MessageSummary> summaries;
  entries.reserve(base.indexRecords());
  summaries.reserve(base.indexRecords());
  std::vector<jam::Damaged> damaged;
  std::size_t signExtended = 0;
  std::array<std::uint8_t, 1024> image;
  const bool read = base.readMessages(
      [&](const jam::Message& m, std::span<const std::uint8_t> head) {
        // Counted before the range check, so that messages left out of the linking still show in
        // the damage report.
        signExtended += m.signExtended;
        // Numbers past the summaries' range are never linked.
        if (m.number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
          return;
        Entry entry;
        entry.header.number = m.number;
        entry.header.headerOffset = m.headerOffset;
        entry.header.replyTo = m.replyTo;
        entry.header.reply1st = m.reply1st;
        entry.header.replyNext = m.replyNext;
        entry.text = {m.textOffset, m.textLength};
        entry.hasMsgid = m.hasMsgid;
        entry.hasReply = m.hasReplyId;
        if (m.hasMsgid) entry.msgid = idKey(m.msgid);
        if (m.hasReplyId) entry.reply = idKey(m.replyId);
        const std::size_t size = messageImage(m.sender, m.receiver, m.subject, head, image);
        linker::MessageSummary summary{};
        linker::summariseBytes(std::span<const std::uint8_t>(image.data(), size), 0, summary);
        summary.number = static_cast<std::int32_t>(m.number);
        // The image buffer is refilled for the next message, so the summary must keep no pointer
        // into it.
        summary.text = nullptr;
        summary.textLength = 0;
        // Both vectors grow together; one index must go on serving for the same message in each.
        entries.push_back(std::move(entry));
        summaries.push_back(summary);
      },
      damaged);
  if (!read) {
    msgarea::reportError(host, msgarea::errors::kFileOpen);
    return 6;
  }
  if (entries.empty()) {
    jam::reportDamage(host, base, damaged, signExtended);
    msgarea::reportError(host, msgarea::errors::kNoMessage);
    return 2;
  }

  // In number order, each summary with its kept text.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].header.number < entries[b].header.number;
  });
  std::vector<linker::MessageSummary*> ordered;
  ordered.reserve(order.size());
  // These are pointers into `summaries`, which must not grow or be reordered from here on.
  for (const std::size_t i : order) ordered.push_back(&summaries[i]);

  // The two lowest-numbered carriers of each MSGID, by position; the second
  // for a reply that carries the MSGID itself. A REPLY wins over the quote
  // rule.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The keys are views of the `msgid` strings in `entries`, so those must stay unchanged while the
  // map is in use.
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> carriers;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Entry& entry = entries[order[at]];
    // Number 0 cannot be a parent, because a link of 0 means no link.
    if (entry.hasMsgid && entry.header.number != 0) {
      const auto [slot, added] = carriers.try_emplace(entry.msgid, at, kNone);
      // An MSGID carried at positions 3, 7 and 9 ends as the pair (3, 7); the carrier at 9 is not
      // needed.
      if (!added && slot->second.second == kNone) slot->second.second = at;
    }
    linker::MessageSummary& summary = *ordered[at];
    // Done even when the REPLY names no message of this base: such a message keeps its old parent
    // instead of getting a quoted one.
    if (entry.hasReply) summary.flags = static_cast<std::uint16_t>(summary.flags & ~linker::QUOTES);
    // Cleared so that a nonzero value after the quote search can only be a parent found by this
    // run.
    summary.replyTo = 0;
    summary.nextReply = 0;
  }
  // The quote rule: the texts it needs read again in blocks, from the
  // highest number down, each block in the order its texts lie in the
  // .jdt. A text that cannot be read now holds no key.
  {
    linker::QuoteSearch quotes(ordered);
    const unsigned workers = host.ioWorkers(ordered.size());
    // The search start is counted from the start of the *.MSG image, while the texts read here
    // begin after its header, so the header size is taken off.
    constexpr std::size_t kSkipped = linker::kTextSearchStart - msgarea::kHeaderSize;
    std::vector<jam::Base::TextPlace> places;
    std::vector<std::pair<std::size_t, int>> failed;
    for (;;) {
      const std::vector<int>& block = quotes.nextBlock(kTextsABlock);
      if (block.empty()) break;
      places.clear();
      // Place i belongs to block[i]; the visit and the failures below both rely on this shared
      // index.
      for (const int position : block)
        places.push_back(entries[order[static_cast<std::size_t>(position)]].text);
      failed.clear();
      base.readTexts(
          places,
          [&](std::size_t i, std::span<const std::uint8_t> head) {
            // A text no longer than the skipped part is kept as an empty span, since subspan()
            // must not start past the end.
            quotes.keep(i, head.size() > kSkipped ? head.subspan(kSkipped)
                                                  : std::span<const std::uint8_t>());
          },
          failed);
      // The index leads from the block to a position, through `order` to the entry, and so to the
      // message number to report.
      for (const auto& [i, cause] : failed)
        damaged.push_back({entries[order[static_cast<std::size_t>(block[i])]].header.number,
                           jam::Damage::readFailed, cause});
      quotes.searchBlock(workers);
    }
    quotes.link();
  }
  // Reported only now, because the second reading of the texts can add damage of its own.
  jam::reportDamage(host, base, damaged, signExtended);

  // Each message's parent: the REPLY's, else the quotation's, else what it
  // answered before.
  std::vector<std::uint32_t> numbers(order.size()), replyTo(order.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Entry& entry = entries[order[at]];
    numbers[at] = entry.header.number;
    // The default for every path below that finds no parent, including the early `continue`.
    replyTo[at] = entry.header.replyTo;
    if (entry.hasReply) {
      const auto found = carriers.find(entry.reply);
      if (found == carriers.end()) continue;
      const auto [first, second] = found->second;
      // A message must not become its own parent. With carriers (5, 8), the reply at position 5
      // gets 8 and any other gets 5; with (5, kNone), the reply at 5 keeps its old parent.
      const std::size_t parent = first != at ? first : second;
      if (parent != kNone) replyTo[at] = entries[order[parent]].header.number;
    } else if (ordered[at]->replyTo != 0) {
      replyTo[at] = static_cast<std::uint32_t>(ordered[at]->replyTo);
    }
  }
  // Takes the parents as message numbers, in step with `numbers`, and gives back all three links
  // for each position.
  const std::vector<linker::ChainLinks> chains = linker::chainLinks(numbers, replyTo);

  bool changed = false;
  int cause = 0;
  jam::Message header;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const auto& kept = entries[order[at]].header;
    const linker::ChainLinks& want = chains[at];
    // A base whose links are already right gets no write at all.
    if (kept.replyTo == want.replyTo && kept.reply1st == want.reply1st &&
        kept.replyNext == want.replyNext)
      continue;
    // Set before the write is tried, so the modification is counted even if that write fails.
    changed = true;
    // `header` is reused and carries the links as read, while the wanted ones go as separate
    // arguments.
    header.number = kept.number;
    header.headerOffset = kept.headerOffset;
    header.replyTo = kept.replyTo;
    header.reply1st = kept.reply1st;
    header.replyNext = kept.replyNext;
    if (!base.writeLinks(header, want.replyTo, want.reply1st, want.replyNext, cause))
      reportWrite(host, base, cause);
  }
  // Counted once for the whole run, after the last header, however many were written.
  if (changed && !base.countModification(cause)) reportWrite(host, base, cause);
  return 0;
}

}  // namespace replylinker
