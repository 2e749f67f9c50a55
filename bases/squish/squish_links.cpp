// A Squish base behind the message-base interface. Its links name messages
// by UMSGID: a reply's replyto is its parent's UMSGID, and the parent lists
// the UMSGIDs of its replies, the first nine by number.
#include "squish_links.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "let_go.h"
#include "reply_lists.h"
#include "squish_base.h"

namespace squish {

namespace {

using msgarea::BaseMessage;
using msgarea::Host;
using Replies = std::array<std::uint32_t, kReplies>;
constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

// What the linking keeps of each message's header: where its frame is,
// its UMSGID and its links as read. Its replies list lies in one list for
// the base, up to its last entry that is not 0: most lists are short.
struct Header {
  std::uint32_t number = 0, frameOffset = 0, umsgid = 0, replyTo = 0;
  std::uint32_t repliesAt = 0;  // in Kept::replies
  std::uint8_t replyCount = 0;
  struct Kept {
    std::vector<std::uint32_t> replies;
  };
  static Header of(const Message& m, Kept& kept) {
    Header header{m.number, m.frameOffset, m.umsgid, m.replyTo};
    std::size_t count = kReplies;
    while (count > 0 && m.replies[count - 1] == 0) --count;
    header.repliesAt = static_cast<std::uint32_t>(kept.replies.size());
    header.replyCount = static_cast<std::uint8_t>(count);
    kept.replies.insert(kept.replies.end(), m.replies.begin(),
                        m.replies.begin() + static_cast<std::ptrdiff_t>(count));
    return header;
  }
};

class SquishBase final : public msgarea::FormatBase<Base, Header, Damage> {
 public:
  using FormatBase::FormatBase;

  void reportDamage() override { squish::reportDamage(host_, base_, damaged_); }

  // A header's replies list as read.
  Replies repliesOf(const Header& header) const {
    Replies replies{};
    std::copy_n(kept_.replies.begin() + header.repliesAt, header.replyCount, replies.begin());
    return replies;
  }

  bool storeParents(std::span<const std::uint32_t> numbers, std::span<const std::uint32_t> parents,
                    bool keepUnlinked) override {
    byNumber();
    std::vector<const Header*> kept(numbers.size());
    for (std::size_t at = 0; at < numbers.size(); ++at) kept[at] = find(numbers[at]);
    // The position of the lowest-numbered message of each UMSGID.
    std::vector<std::pair<std::uint32_t, std::size_t>> byUmsgid;  // UMSGID, position
    byUmsgid.reserve(numbers.size());
    for (std::size_t at = 0; at < numbers.size(); ++at) byUmsgid.emplace_back(kept[at]->umsgid, at);
    std::sort(byUmsgid.begin(), byUmsgid.end());
    const auto positionOf = [&](std::uint32_t umsgid) -> std::ptrdiff_t {
      const auto found = std::lower_bound(byUmsgid.begin(), byUmsgid.end(),
                                          std::make_pair(umsgid, std::size_t{0}));
      return found != byUmsgid.end() && found->first == umsgid
                 ? static_cast<std::ptrdiff_t>(found->second)
                 : -1;
    };

    // Each message's replyto: its parent's UMSGID, else what it held.
    std::vector<std::uint32_t> replyTo(numbers.size());
    std::vector<std::uint32_t> keptParent(numbers.size(), 0);  // by number, for the loops
    for (std::size_t at = 0; at < numbers.size(); ++at) {
      replyTo[at] = keepUnlinked ? kept[at]->replyTo : 0;
      if (parents[at] == 0) {
        const std::ptrdiff_t parent = replyTo[at] != 0 ? positionOf(replyTo[at]) : -1;
        if (parent >= 0) keptParent[at] = numbers[static_cast<std::size_t>(parent)];
        continue;
      }
      const auto parent = std::lower_bound(numbers.begin(), numbers.end(), parents[at]);
      replyTo[at] = kept[static_cast<std::size_t>(parent - numbers.begin())]->umsgid;
    }
    for (const std::size_t at : keptLoops(numbers, parents, keptParent)) replyTo[at] = 0;
    // Each parent's replies: the messages whose replyto names it, by
    // number, the first nine; a message that names itself is listed by
    // none.
    std::vector<Replies> replies(numbers.size(), Replies{});
    std::vector<std::uint8_t> listed(numbers.size(), 0);
    for (std::size_t at = 0; at < numbers.size(); ++at) {
      if (replyTo[at] == 0) continue;
      const std::ptrdiff_t parent = positionOf(replyTo[at]);
      if (parent < 0 || static_cast<std::size_t>(parent) == at) continue;
      std::uint8_t& count = listed[static_cast<std::size_t>(parent)];
      if (count < kReplies) replies[static_cast<std::size_t>(parent)][count++] = kept[at]->umsgid;
    }

    int cause = 0;
    bool written = true;
    Message message;
    for (std::size_t at = 0; at < numbers.size(); ++at) {
      const Header& header = *kept[at];
      const Replies was = repliesOf(header);
      if (header.replyTo == replyTo[at] && was == replies[at]) continue;
      message.number = header.number;
      message.frameOffset = header.frameOffset;
      message.replyTo = header.replyTo;
      message.replies = was;
      if (!base_.writeLinks(message, replyTo[at], replies[at], cause)) {
        reportWrite(cause);
        written = false;
      }
    }
    return written;
  }

  // The replyto words as the numbers of the messages they name, and where
  // the replies the messages list disagree: a listed reply that is not in
  // the base or answers another, a reply its parent does not list, and a
  // parent with more replies than its list holds.
  void storedLinks(std::vector<std::int64_t>& replyTo, std::vector<std::string>& lines) override {
    const std::vector<Header>& links = byNumber();
    replyTo.assign(links.size(), 0);
    // The number of the message of each UMSGID: the lowest of equal ones.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byUmsgid;
    byUmsgid.reserve(links.size());
    for (const Header& l : links) byUmsgid.emplace_back(l.umsgid, l.number);
    std::sort(byUmsgid.begin(), byUmsgid.end());
    const auto numberOf = [&](std::uint32_t umsgid) -> std::uint32_t {
      const auto it =
          std::lower_bound(byUmsgid.begin(), byUmsgid.end(), std::make_pair(umsgid, 0u));
      return it != byUmsgid.end() && it->first == umsgid ? it->second : 0;
    };
    // The number of a damaged message of that UMSGID, 0 for none.
    const auto& damaged = base_.damagedUmsgids();
    const auto damagedOf = [&](std::uint32_t umsgid) -> std::uint32_t {
      const auto it =
          std::lower_bound(damaged.begin(), damaged.end(), std::make_pair(umsgid, 0u));
      return it != damaged.end() && it->first == umsgid ? it->second : 0;
    };
    const auto n = [](std::uint32_t number) { return std::to_string(number); };
    // The messages answering each, by position: those of message p are
    // answering[firstAnswer[p]] up to answering[firstAnswer[p + 1]].
    std::vector<std::uint32_t> parentAt(links.size(), kNoParent);
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (links[i].replyTo == 0) continue;
      const std::uint32_t parent = numberOf(links[i].replyTo);
      if (parent == 0 && damagedOf(links[i].replyTo) != 0) {
        // There, but not read: the view says so by its number.
        replyTo[i] = damagedOf(links[i].replyTo);
        continue;
      }
      if (parent == 0) {
        lines.push_back("broken link: " + n(links[i].number) + " answers UMSGID " +
                        n(links[i].replyTo) + ", which is not in the base");
        continue;
      }
      replyTo[i] = parent;
      if (parent == links[i].number) continue;
      parentAt[i] = static_cast<std::uint32_t>(positionOf(find(parent)));
    }
    std::vector<std::uint32_t> firstAnswer, answering;
    linker::replyLists(
        links.size(),
        [&](std::size_t i) {
          return parentAt[i] == kNoParent ? std::nullopt : std::optional<std::size_t>(parentAt[i]);
        },
        firstAnswer, answering);
    linker::letGo(parentAt);
    for (std::size_t p = 0; p < links.size(); ++p) {
      const std::string parent = n(links[p].number);
      std::vector<std::uint32_t> listed;
      for (const std::uint32_t umsgid : repliesOf(links[p])) {
        if (umsgid == 0) continue;
        const std::uint32_t reply = numberOf(umsgid);
        if (reply == 0) {
          lines.push_back("broken link: " + parent + " lists the reply of UMSGID " + n(umsgid) +
                          (damagedOf(umsgid) != 0 ? ", which is damaged"
                                                  : ", which is not in the base"));
          continue;
        }
        listed.push_back(reply);
        const Header& r = *find(reply);
        if (r.replyTo != links[p].umsgid)
          lines.push_back("broken link: " + n(reply) + " is in the replies of " + parent +
                          " but answers " +
                          (r.replyTo == 0                ? std::string("nothing")
                           : numberOf(r.replyTo) != 0 ? n(numberOf(r.replyTo))
                                                      : "UMSGID " + n(r.replyTo)));
      }
      const std::span<const std::uint32_t> replies(answering.data() + firstAnswer[p],
                                                   firstAnswer[p + 1] - firstAnswer[p]);
      if (replies.size() > kReplies)
        lines.push_back("more replies than fit: " + parent + " has " +
                        n(static_cast<std::uint32_t>(replies.size())) + ", its list holds " +
                        n(static_cast<std::uint32_t>(kReplies)));
      // Of the replies that fit, each its parent does not list.
      for (std::size_t r = 0; r < replies.size() && r < kReplies; ++r) {
        const std::uint32_t reply = links[replies[r]].number;
        if (std::find(listed.begin(), listed.end(), reply) == listed.end())
          lines.push_back("broken link: " + n(reply) + " answers " + parent + ", but " + parent +
                          "'s replies leave it out");
      }
    }
  }

};

std::unique_ptr<msgarea::MessageBase> makeBase(Host& host) {
  return std::make_unique<SquishBase>(host);
}

constexpr std::string_view kFiles[] = {"sqd", "sqi", "sql"};

}  // namespace

const msgarea::BaseFormat kFormat{"Squish", "sqd", makeBase, kFiles};

}  // namespace squish
