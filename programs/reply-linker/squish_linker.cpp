// Squish links name messages by UMSGID: a reply's replyto is its parent's
// UMSGID, and the parent lists the UMSGIDs of its replies, the first nine
// by number.
#include "squish_linker.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <vector>

#include "base_parents.h"
#include "msgarea.h"

namespace replylinker {

namespace {

using Replies = std::array<std::uint32_t, squish::kReplies>;

// What the linking keeps of each message's header: where its frame is,
// its UMSGID and its links as read.
struct Header {
  std::uint32_t number = 0, frameOffset = 0, umsgid = 0, replyTo = 0;
  Replies replies{};
};

void reportWrite(msgarea::Host& host, const squish::Base& base, int cause) {
  char room[256];
  msgarea::reportError(host, msgarea::errors::kDiskWrite);
  msgarea::diagnose(host, base.dataFile(), host.errorText(cause, room));
}

}  // namespace

int linkSquishBase(msgarea::Host& host, squish::Base& base) {
  std::vector<Header> headers;
  BaseMessages messages;
  headers.reserve(base.messages());
  messages.reserve(base.messages());
  std::vector<squish::Damaged> damaged;
  const bool read = base.readMessages(
      [&](const squish::Message& m, std::span<const std::uint8_t> head) {
        if (m.number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
          return;
        headers.push_back({m.number, m.frameOffset, m.umsgid, m.replyTo, m.replies});
        const std::string_view msgid = m.msgid, replyId = m.replyId;
        messages.add(m.number, m.sender, m.receiver, m.subject, m.hasMsgid ? &msgid : nullptr,
                     m.hasReplyId ? &replyId : nullptr, {m.bodyOffset, m.bodyLength}, head);
      },
      damaged);
  if (!read) {
    msgarea::reportError(host, msgarea::errors::kFileOpen);
    return 6;
  }
  if (headers.empty()) {
    squish::reportDamage(host, base, damaged);
    msgarea::reportError(host, msgarea::errors::kNoMessage);
    return 2;
  }

  std::vector<std::pair<std::uint32_t, int>> unread;
  const std::vector<std::uint32_t> parents = messages.parents(
      [&](std::span<const TextPlace> places, const auto& visit, auto& failed) {
        base.readTexts(places, visit, failed);
      },
      host.ioWorkers(headers.size()), unread);
  for (const auto& [number, cause] : unread)
    damaged.push_back({number, squish::Damage::readFailed, cause});
  squish::reportDamage(host, base, damaged);

  // In number order: each message's UMSGID, and the position of the
  // lowest-numbered message of each UMSGID.
  const std::vector<std::size_t>& order = messages.byNumber();
  std::vector<std::pair<std::uint32_t, std::size_t>> byUmsgid;  // UMSGID, position
  byUmsgid.reserve(order.size());
  for (std::size_t at = 0; at < order.size(); ++at)
    byUmsgid.emplace_back(headers[order[at]].umsgid, at);
  std::sort(byUmsgid.begin(), byUmsgid.end());
  const auto positionOf = [&](std::uint32_t umsgid) -> std::ptrdiff_t {
    const auto found = std::lower_bound(byUmsgid.begin(), byUmsgid.end(),
                                        std::make_pair(umsgid, std::size_t{0}));
    return found != byUmsgid.end() && found->first == umsgid
               ? static_cast<std::ptrdiff_t>(found->second)
               : -1;
  };
  std::vector<std::uint32_t> numbers;
  for (const std::size_t i : order) numbers.push_back(headers[i].number);

  // Each message's replyto: its parent's UMSGID, else what it held.
  std::vector<std::uint32_t> replyTo(order.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Header& header = headers[order[at]];
    replyTo[at] = header.replyTo;
    if (parents[at] == 0) continue;
    const auto parent = std::lower_bound(numbers.begin(), numbers.end(), parents[at]);
    replyTo[at] = headers[order[static_cast<std::size_t>(parent - numbers.begin())]].umsgid;
  }
  // Each parent's replies: the messages whose replyto names it, by number,
  // the first nine; a message that names itself is listed by none.
  std::vector<Replies> replies(order.size(), Replies{});
  std::vector<std::uint8_t> listed(order.size(), 0);
  for (std::size_t at = 0; at < order.size(); ++at) {
    if (replyTo[at] == 0) continue;
    const std::ptrdiff_t parent = positionOf(replyTo[at]);
    if (parent < 0 || static_cast<std::size_t>(parent) == at) continue;
    std::uint8_t& count = listed[static_cast<std::size_t>(parent)];
    if (count < squish::kReplies) replies[static_cast<std::size_t>(parent)][count++] =
        headers[order[at]].umsgid;
  }

  int cause = 0;
  squish::Message message;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Header& header = headers[order[at]];
    if (header.replyTo == replyTo[at] && header.replies == replies[at]) continue;
    message.number = header.number;
    message.frameOffset = header.frameOffset;
    message.replyTo = header.replyTo;
    message.replies = header.replies;
    if (!base.writeLinks(message, replyTo[at], replies[at], cause)) reportWrite(host, base, cause);
  }
  return 0;
}

}  // namespace replylinker
