#include "base_parents.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "kludges.h"
#include "msgarea.h"
#include "quote_search.h"

namespace replylinker {

std::size_t messageImage(std::string_view sender, std::string_view receiver,
                         std::string_view subject, std::span<const std::uint8_t> text,
                         std::span<std::uint8_t, 1024> image) {
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  const auto put = [&](std::string_view field, std::size_t at, std::size_t width) {
    std::copy_n(field.data(), std::min(field.size(), width - 1), image.data() + at);
  };
  put(sender, msgarea::kFromUserNameOffset, 36);
  put(receiver, msgarea::kToUserNameOffset, 36);
  put(subject, msgarea::kSubjectOffset, 72);
  const std::size_t length = std::min(text.size(), image.size() - msgarea::kHeaderSize);
  std::copy_n(text.data(), length, image.data() + msgarea::kHeaderSize);
  return msgarea::kHeaderSize + length;
}

namespace {
// How many texts the quote rule holds at once: about 3 MiB of them.
constexpr std::size_t kTextsABlock = 4096;
}  // namespace

void BaseMessages::reserve(std::size_t count) {
  messages_.reserve(count);
  summaries_.reserve(count);
}

void BaseMessages::add(std::uint32_t number, std::string_view sender, std::string_view receiver,
                       std::string_view subject, const std::string_view* msgid,
                       const std::string_view* replyId, TextPlace text,
                       std::span<const std::uint8_t> head) {
  Message message;
  message.number = number;
  message.text = text;
  message.hasMsgid = msgid != nullptr;
  message.hasReply = replyId != nullptr;
  if (msgid != nullptr) message.msgid = idKey(*msgid);
  if (replyId != nullptr) message.reply = idKey(*replyId);
  std::array<std::uint8_t, 1024> image;
  const std::size_t size = messageImage(sender, receiver, subject, head, image);
  linker::MessageSummary summary{};
  linker::summariseBytes(std::span<const std::uint8_t>(image.data(), size), 0, summary);
  summary.number = 0;  // its place in number order, given by parents()
  summary.text = nullptr;
  summary.textLength = 0;
  // A REPLY wins over the quote rule.
  if (message.hasReply) summary.flags = static_cast<std::uint16_t>(summary.flags & ~linker::QUOTES);
  summary.replyTo = 0;
  summary.nextReply = 0;
  messages_.push_back(std::move(message));
  summaries_.push_back(summary);
}

const std::vector<std::size_t>& BaseMessages::byNumber() {
  if (order_.size() != messages_.size()) {
    order_.resize(messages_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return messages_[a].number < messages_[b].number;
    });
  }
  return order_;
}

std::vector<std::uint32_t> BaseMessages::parents(
    const ReadTexts& read, unsigned workers, std::vector<std::pair<std::uint32_t, int>>& failed) {
  const std::vector<std::size_t>& order = byNumber();
  std::vector<linker::MessageSummary*> ordered;
  ordered.reserve(order.size());
  // The quote rule names messages by their place in number order, from 1:
  // a base's numbers run to 0xFFFFFFFF, past the summaries' range. (A
  // message numbered 0, quoted, gives parent 0: none, as in an area.)
  for (std::size_t at = 0; at < order.size(); ++at) {
    linker::MessageSummary& summary = summaries_[order[at]];
    summary.number = static_cast<std::int32_t>(at + 1);
    ordered.push_back(&summary);
  }

  // The quote rule: the texts it needs read again in blocks, from the
  // highest number down. A text that cannot be read now holds no key.
  {
    linker::QuoteSearch quotes(ordered);
    constexpr std::size_t kSkipped = linker::kTextSearchStart - msgarea::kHeaderSize;
    std::vector<TextPlace> places;
    std::vector<std::pair<std::size_t, int>> unread;
    for (;;) {
      const std::vector<int>& block = quotes.nextBlock(kTextsABlock);
      if (block.empty()) break;
      places.clear();
      for (const int position : block)
        places.push_back(messages_[order[static_cast<std::size_t>(position)]].text);
      unread.clear();
      read(
          places,
          [&](std::size_t i, std::span<const std::uint8_t> head) {
            quotes.keep(i, head.size() > kSkipped ? head.subspan(kSkipped)
                                                  : std::span<const std::uint8_t>());
          },
          unread);
      for (const auto& [i, cause] : unread)
        failed.emplace_back(messages_[order[static_cast<std::size_t>(block[i])]].number, cause);
      quotes.searchBlock(workers);
    }
    quotes.link();
  }

  // The two lowest-numbered carriers of each MSGID, by position; the second
  // for a reply that carries the MSGID itself.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> carriers;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Message& message = messages_[order[at]];
    if (!message.hasMsgid || message.number == 0) continue;
    const auto [slot, added] = carriers.try_emplace(message.msgid, at, kNone);
    if (!added && slot->second.second == kNone) slot->second.second = at;
  }
  std::vector<std::uint32_t> parents(order.size(), 0);
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Message& message = messages_[order[at]];
    if (message.hasReply) {
      const auto found = carriers.find(message.reply);
      if (found == carriers.end()) continue;
      const auto [first, second] = found->second;
      const std::size_t parent = first != at ? first : second;
      if (parent != kNone) parents[at] = messages_[order[parent]].number;
    } else if (ordered[at]->replyTo > 0) {
      parents[at] = messages_[order[static_cast<std::size_t>(ordered[at]->replyTo - 1)]].number;
    }
  }
  return parents;
}

}  // namespace replylinker
