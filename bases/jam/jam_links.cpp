// A JAM base behind the message-base interface: parents become whole reply
// chains (ReplyTo, Reply1st, ReplyNext), ModCounter goes up once after
// anything was written, and the view of the threads says where the chains
// disagree with what the messages answer.
#include "jam_links.h"

#include <algorithm>
#include <optional>

#include "jam_base.h"
#include "reply_chains.h"

namespace jam {

namespace {

using msgarea::BaseMessage;
using msgarea::Host;

// What the linking keeps of each message's header: where it is and its
// links as read.
struct Header {
  std::uint32_t number = 0, headerOffset = 0, replyTo = 0, reply1st = 0, replyNext = 0;
  bool signExtended = false;      // SubfieldLen stored sign-extended
  bool textSignExtended = false;  // Offset or TxtLen stored sign-extended
  bool textOutside = false;       // its text runs past the .jdt
  struct Kept {};  // nothing beside
  static Header of(const Message& m, Kept&) {
    return {m.number,       m.headerOffset,     m.replyTo,    m.reply1st,
            m.replyNext,    m.signExtended,     m.textSignExtended, m.textOutside};
  }
};

class JamBase final : public msgarea::FormatBase<Base, Header, Damage> {
 public:
  using FormatBase::FormatBase;

  void reportDamage() override {
    ReadNotes notes;
    for (const Header& h : links_) {
      notes.subfieldsSignExtended += h.signExtended;
      notes.textSignExtended += h.textSignExtended;
      if (h.textOutside) notes.textsOutside.push_back(h.number);
    }
    jam::reportDamage(host_, base_, damaged_, std::move(notes));
  }

  bool storeParents(std::span<const std::uint32_t> numbers, std::span<const std::uint32_t> parents,
                    bool keepUnlinked) override {
    byNumber();
    std::vector<const Header*> kept(numbers.size());
    std::vector<std::uint32_t> replyTo(numbers.size());
    for (std::size_t at = 0; at < numbers.size(); ++at) {
      kept[at] = find(numbers[at]);
      replyTo[at] = parents[at] != 0 ? parents[at] : keepUnlinked ? kept[at]->replyTo : 0;
    }
    // A kept ReplyTo is a number, as the parents are.
    for (const std::size_t at : keptLoops(numbers, parents, replyTo)) replyTo[at] = 0;
    const std::vector<linker::ChainLinks> chains = linker::chainLinks(numbers, replyTo);
    bool changed = false, written = true;
    int cause = 0;
    Message header;
    for (std::size_t at = 0; at < numbers.size(); ++at) {
      const Header& was = *kept[at];
      const linker::ChainLinks& want = chains[at];
      if (was.replyTo == want.replyTo && was.reply1st == want.reply1st &&
          was.replyNext == want.replyNext)
        continue;
      changed = true;
      header.number = was.number;
      header.headerOffset = was.headerOffset;
      header.replyTo = was.replyTo;
      header.reply1st = was.reply1st;
      header.replyNext = was.replyNext;
      if (!base_.writeLinks(header, want.replyTo, want.reply1st, want.replyNext, cause)) {
        reportWrite(cause);
        written = false;
      }
    }
    // A failed write may follow one that went through: either counts.
    if (changed && !base_.countModification(cause)) {
      reportWrite(cause);
      written = false;
    }
    return written;
  }

  // Each reply missing from its parent's chain, each chain member that
  // answers another message, and each chain that leaves the base, comes
  // back on itself or runs into another's. Each message is walked once.
  void storedLinks(std::vector<std::int64_t>& replyTo, std::vector<std::string>& lines) override {
    const std::vector<Header>& headers = byNumber();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t count = headers.size();
    replyTo.resize(count);
    for (std::size_t i = 0; i < count; ++i) replyTo[i] = headers[i].replyTo;
    const auto at = [&](std::uint32_t number) -> std::optional<std::size_t> {
      const Header* found = find(number);
      if (found == nullptr) return std::nullopt;
      return positionOf(found);
    };
    const auto number = [&](std::size_t i) { return std::to_string(headers[i].number); };
    const std::vector<std::uint32_t> damaged = damagedNumbers();
    const auto notRead = [&](std::uint32_t n) {
      return std::binary_search(damaged.begin(), damaged.end(), n) ? ", which is damaged"
                                                                   : ", which is not in the base";
    };
    std::vector<std::size_t> chainOf(count, kNone);  // whose chain met it
    for (std::size_t parent = 0; parent < count; ++parent) {
      std::uint32_t next = headers[parent].reply1st;
      bool first = true;
      while (next != 0) {
        const auto reply = at(next);
        if (!reply) {
          lines.push_back("broken link: " + number(parent) +
                          (first ? " has first reply " : "'s reply chain goes on to ") +
                          std::to_string(next) + notRead(next));
          break;
        }
        if (chainOf[*reply] == parent) {
          lines.push_back("broken link: the reply chain of " + number(parent) +
                          " comes back to " + number(*reply));
          break;
        }
        if (chainOf[*reply] != kNone) {
          lines.push_back("broken link: " + number(*reply) + " is in the reply chains of " +
                          number(chainOf[*reply]) + " and of " + number(parent));
          break;
        }
        chainOf[*reply] = parent;
        if (headers[*reply].replyTo != headers[parent].number)
          lines.push_back("broken link: " + number(*reply) + " is in the reply chain of " +
                          number(parent) + " but answers " +
                          std::to_string(headers[*reply].replyTo));
        next = headers[*reply].replyNext;
        first = false;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Header& h = headers[i];
      if (h.replyTo == 0 || h.replyTo == h.number) continue;
      const auto parent = at(h.replyTo);
      if (parent && chainOf[i] != *parent)
        lines.push_back("broken link: " + number(i) + " answers " + number(*parent) + ", but " +
                        number(*parent) + "'s reply chain leaves it out");
    }
  }

};

std::unique_ptr<msgarea::MessageBase> makeBase(Host& host) {
  return std::make_unique<JamBase>(host);
}

constexpr std::string_view kFiles[] = {"jhr", "jdt", "jdx", "jlr"};

}  // namespace

const msgarea::BaseFormat kFormat{"JAM", "jhr", makeBase, kFiles};

}  // namespace jam
