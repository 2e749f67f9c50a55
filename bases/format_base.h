// What a format's base behind the message-base interface shares with every
// other: the open and the lines about it, the texts read again, the
// messages set apart as damaged, and each message's links as read, found
// by number. A format names its own base class, the links it keeps of a
// message, and how it reads, stores and shows them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message_base.h"
#include "reply_chains.h"

namespace msgarea {

// A link kept from before that would make a message answer itself, or
// one that leads back to it.
inline constexpr std::string_view kLinkLoop = "Reply link closes a loop";

// A message of a base that could not be read, and why: `Damage` is the
// format's list of reasons, which holds `readFailed`.
template <typename Damage>
struct DamagedMessage {
  std::uint32_t number;
  Damage damage;
  int cause = 0;           // the host's, for a failed read
  std::uint32_t other = 0;  // the message whose header or frame its index record names too
};

// Prints a line for each damaged message, in number order: `line(damage)`
// (or "Message too small." for a read that failed), then on standard error
// `file`, the message number and `why(d)` (or the host's cause).
template <typename Damage, typename Line, typename Why>
void reportDamaged(Host& host, const std::string& file,
                   std::vector<DamagedMessage<Damage>>& damaged, Line line, Why why) {
  std::sort(damaged.begin(), damaged.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  char room[256];
  for (const DamagedMessage<Damage>& d : damaged) {
    const bool failed = d.damage == Damage::readFailed;
    reportError(host, failed ? errors::kTooSmall : line(d.damage));
    std::string what = "message " + std::to_string(d.number) + ": ";
    what += failed ? host.errorText(d.cause, room) : why(d);
    diagnose(host, file, what);
  }
}

// Keeps in `message` the names, subject and kludge ids that a format's
// reader found in `read` (views into the bytes read).
template <typename Message, typename Read>
void keepFields(Message& message, const Read& read) {
  message.sender.assign(read.sender);
  message.receiver.assign(read.receiver);
  message.subject.assign(read.subject);
  message.msgid.assign(read.msgid);
  message.replyId.assign(read.replyId);
  message.charsetKludge.assign(read.charsetKludge);
  message.hasMsgid = read.hasMsgid;
  message.hasReplyId = read.hasReplyId;
}

template <typename Base, typename Links, typename Damage>
class FormatBase : public MessageBase {
 public:
  explicit FormatBase(Host& host) : host_(host), base_(host) {}

  OpenBase open(const BasePath& path, bool forWriting) override {
    return base_.open(path.directory, path.name, forWriting);
  }
  int cause() const override { return base_.cause(); }
  const std::string& failedFile() const override { return base_.failedFile(); }
  std::string headerFault() const override { return base_.headerFault(); }
  const std::string& file() const override { return base_.file(); }
  std::size_t capacity() const override { return base_.capacity(); }
  void readTexts(std::span<const TextPlace> texts, const TextVisit& visit,
                 std::vector<std::pair<std::size_t, int>>& failed) override {
    base_.readTexts(texts, visit, failed);
  }
  bool readText(const TextPlace& place, std::size_t most, std::string& text) override {
    return base_.readText(place, most, text);
  }
  void textUnread(std::uint32_t number, int cause) override {
    damaged_.push_back({number, Damage::readFailed, cause});
  }

  // Each message the base reads goes on as plain values; its links, as
  // `Links::of` takes them (with what it keeps beside them in kept_), are
  // kept.
  bool readMessages(const std::function<void(const BaseMessage&)>& visit, Heads heads) override {
    links_.reserve(base_.capacity());
    const bool read = base_.readMessages(
        [&](const auto& m, std::span<const std::uint8_t> head) {
          links_.push_back(Links::of(m, kept_));
          const std::string_view msgid = m.msgid, replyId = m.replyId;
          visit(BaseMessage{m.number, m.sender, m.receiver, m.subject, m.date, m.charsetKludge,
                            m.hasMsgid ? &msgid : nullptr, m.hasReplyId ? &replyId : nullptr,
                            {m.textOffset, m.textLength}, head});
        },
        damaged_, heads == Heads::read);
    for (const DamagedMessage<Damage>& d : damaged_) damagedNumbers_.push_back(d.number);
    std::sort(damagedNumbers_.begin(), damagedNumbers_.end());
    return read;
  }
  std::vector<std::uint32_t> damagedNumbers() const override { return damagedNumbers_; }

 protected:
  // The links kept, in number order from the first call on.
  const std::vector<Links>& byNumber() {
    if (!sorted_)
      std::sort(links_.begin(), links_.end(),
                [](const Links& a, const Links& b) { return a.number < b.number; });
    sorted_ = true;
    return links_;
  }
  // The links of message `number`, null when it was not read; after byNumber().
  const Links* find(std::uint32_t number) const {
    const auto it = std::lower_bound(
        links_.begin(), links_.end(), number,
        [](const Links& l, std::uint32_t n) { return l.number < n; });
    return it != links_.end() && it->number == number ? &*it : nullptr;
  }
  std::size_t positionOf(const Links* links) const {
    return static_cast<std::size_t>(links - links_.data());
  }

  // Of the links kept from before, `kept` (each message's as the number of
  // the message it answered, 0 for none; where the rules' `parents` give
  // none), those that would close a loop: each gets a line, and its
  // position comes back, ascending, for the format to store no link there.
  std::vector<std::size_t> keptLoops(std::span<const std::uint32_t> numbers,
                                     std::span<const std::uint32_t> parents,
                                     std::span<const std::uint32_t> kept) {
    const std::vector<std::size_t> loops = linker::keptLinksInLoops(numbers, parents, kept);
    for (const std::size_t at : loops) {
      reportError(host_, kLinkLoop);
      const std::string number = std::to_string(numbers[at]);
      diagnose(host_, base_.file(),
               "message " + number + " answered " +
                   (kept[at] == numbers[at] ? std::string("itself")
                                            : std::to_string(kept[at]) + ", which leads back to it") +
                   "; link dropped");
    }
    return loops;
  }

  // "Disk Write." and the base's file with why.
  void reportWrite(int cause) {
    char room[256];
    reportError(host_, errors::kDiskWrite);
    diagnose(host_, base_.file(), host_.errorText(cause, room));
  }

  Host& host_;
  Base base_;
  std::vector<Links> links_;
  typename Links::Kept kept_;
  std::vector<DamagedMessage<Damage>> damaged_;

 private:
  bool sorted_ = false;
  std::vector<std::uint32_t> damagedNumbers_;  // set apart by readMessages
};

}  // namespace msgarea
