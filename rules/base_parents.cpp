/*
 * Finds the parent of each message of a base, by matching its REPLY with the MSGIDs or, for a
 * message without a REPLY, by the subject rule. Messages are first gathered with add() into
 * parallel vectors; parents() then sorts these by number, resolves the REPLYs and runs the subject
 * rule, reading text heads again through the caller's function. Ids are matched by digest, and
 * their wording is kept only while `explaining_` is set. explain() relies on that wording and on
 * the order and sorted carriers that parents() leaves behind.
 */
#include "base_parents.h"

#include <algorithm>

#include "kludges.h"
#include "let_go.h"

namespace replylinker {

namespace {
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Only leading spaces go; a missing id gives an empty string. Used for display, not for matching.
std::string trimmed(const std::string_view* id) {
  if (id == nullptr) return {};
  std::string_view text = *id;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

// The view shares the bytes of `head` and is valid only as long as they are.
std::string_view textOf(std::span<const std::uint8_t> head) {
  return {reinterpret_cast<const char*>(head.data()), head.size()};
}

// Puts `items` (one for each of `order`) in the order `order` gives: item
// order[at] goes to `at`, cycle by cycle, with no copy of the whole.
template <typename T>
void permute(std::vector<T>& items, const std::vector<std::uint32_t>& order,
             std::vector<bool>& placed) {
  // `order` must hold each index exactly once, or a cycle would never come back to its start. With
  // order {2, 0, 1}, items {a, b, c} become {c, a, b}: a is set aside, c moves to 0, b to 2, and a
  // closes the cycle at 1.
  placed.assign(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    T first = std::move(items[start]);
    std::size_t at = start;
    for (; order[at] != start; at = order[at]) {
      items[at] = std::move(items[order[at]]);
      placed[at] = true;
    }
    // The last place of the cycle wants the item that stood at `start`, which was overwritten and
    // survives only in `first`. For an item already in place this just puts it back.
    items[at] = std::move(first);
    placed[at] = true;
  }
}

}  // namespace

void BaseMessages::reserve(std::size_t count) {
  messages_.reserve(count);
  replies_.reserve(count);
  carriers_.reserve(count);
  intake_.reserve(count);
}

// A null `msgid` or `replyId` means the message has no such kludge, which differs from an empty
// one. The texts are viewed only during the call; what must last is digested or copied.
void BaseMessages::add(std::uint32_t number, std::string_view sender, std::string_view receiver,
                       std::string_view subject, std::string_view charset,
                       const std::string_view* msgid, const std::string_view* replyId,
                       TextPlace text, std::span<const std::uint8_t> head) {
  Message message;
  message.number = number;
  message.text = text;
  message.hasReply = replyId != nullptr;
  // An empty key is a key like any other here: an empty REPLY names an
  // empty MSGID.
  const auto digest = [&](std::string_view id) {
    const std::string key = idKey(id);
    const std::uint64_t first = hash_(key);
    // A hash of 0 is stored as 1, so the first half of a present id's digest is never 0.
    return linker::KeyDigest{first == 0 ? 1 : first, linker::checkHash(key)};
  };
  // Taken before the push, so it is the index this message is about to get. It is a place as added
  // until putInOrder() translates it.
  const auto at = static_cast<std::uint32_t>(messages_.size());
  const linker::KeyDigest msgidDigest = msgid != nullptr ? digest(*msgid) : linker::KeyDigest{};
  const linker::KeyDigest replyDigest = replyId != nullptr ? digest(*replyId) : linker::KeyDigest{};
  intake_.add(number, subject, sender, receiver, charset, textOf(head));
  messages_.push_back(message);
  replies_.push_back(replyDigest);
  // A message numbered 0 is no candidate, because 0 in the result of parents() means no parent.
  if (msgid != nullptr && number != 0) carriers_.push_back({Carrier::of(msgidDigest), at});
  if (explaining_)
    shown_.push_back({std::string(sender), std::string(receiver), std::string(subject),
                      std::string(charset), trimmed(msgid), trimmed(replyId)});
}

void BaseMessages::putInOrder() {
  // The carriers' places may be translated only once; a second pass would scramble them.
  if (ordered_) return;
  if (rules_.size() != messages_.size()) rules_ = intake_.take();
  std::vector<std::uint32_t> order(messages_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // std::sort is not stable, so equal numbers are told apart by the order in which they were
  // added.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return messages_[a].number != messages_[b].number ? messages_[a].number < messages_[b].number
                                                      : a < b;
  });
  std::vector<bool> placed;
  placed.reserve(order.size());
  // Each carrier's place as added becomes its place by number.
  std::vector<std::uint32_t> placeOf(order.size());
  // The inverse of `order`: with order {2, 0, 1}, the message added third stands first, so
  // placeOf[2] is 0 and a carrier at 2 moves to 0.
  for (std::size_t at = 0; at < order.size(); ++at) placeOf[order[at]] = static_cast<std::uint32_t>(at);
  for (Carrier& carrier : carriers_) carrier.at = placeOf[carrier.at];
  linker::letGo(placeOf);
  if (explaining_) permute(shown_, order, placed);
  // Every vector with one item per message must go through the same `order`, or positions would no
  // longer agree between them.
  permute(messages_, order, placed);
  permute(replies_, order, placed);
  permute(rules_, order, placed);
  ordered_ = true;
}

// Needs `carriers_` sorted and `at` as a place by number. If an MSGID is carried at 4 and 9, the
// reply at 4 gets 9, the reply at 9 gets 4 and any other gets 4.
std::size_t BaseMessages::replyParent(std::size_t at) const {
  const Carrier::Digest reply = Carrier::of(replies_[at]);
  auto it = std::lower_bound(carriers_.begin(), carriers_.end(), reply,
                             [](const Carrier& c, const Carrier::Digest& d) { return c.msgid < d; });
  const auto carries = [&](auto i) { return i != carriers_.end() && i->msgid == reply; };
  if (!carries(it)) return kNone;
  // The step to the next carrier happens inside the condition: when it still has the same digest,
  // `it` already points at the second carrier, which the return below uses.
  if (it->at == at && !carries(++it)) return kNone;
  return it->at;
}

// Must follow putInOrder(), since the sort takes the carriers' places to stand for number order.
void BaseMessages::resolveReplies() {
  if (resolved_) return;
  // The carriers of each MSGID sorted by the id's digest and then by
  // number: a REPLY's parent is the first of its run, or the second for a
  // reply that carries the MSGID itself.
  parents_.assign(messages_.size(), 0);
  std::sort(carriers_.begin(), carriers_.end());
  byReply_ = 0;
  for (std::size_t at = 0; at < messages_.size(); ++at) {
    // Without this test, a message with no REPLY would be looked up by its default digest.
    if (!messages_[at].hasReply) continue;
    const std::size_t parent = replyParent(at);
    if (parent == kNone) continue;
    // The result holds message numbers, not positions, and stays 0 where no other message carries
    // the id.
    parents_[at] = messages_[parent].number;
    ++byReply_;
  }
  // Kept for explain(); otherwise done with.
  if (!explaining_) {
    // replyParent() cannot work once these are gone, so `resolved_` has to keep this method from
    // running again.
    linker::letGo(carriers_);
    linker::letGo(replies_);
  }
  resolved_ = true;
}

std::vector<std::uint32_t> BaseMessages::parents(
    const ReadTexts& read, unsigned workers, std::vector<std::pair<std::uint32_t, int>>& failed) {
  putInOrder();
  resolveReplies();
  // The subject rule for every message without a REPLY; the heads it asks
  // for read again in the base's order. A head that cannot be read now
  // holds no quoted line.
  std::vector<TextPlace> places;
  // Holds indices into one request's places, whereas `failed` gets message numbers for the caller.
  std::vector<std::pair<std::size_t, int>> unread;
  // A REPLY that found no parent still keeps its message out of the subject rule.
  const std::vector<std::uint32_t> bySubject = linker::subjectParents(
      rules_, [&](std::size_t at) { return !messages_[at].hasReply; },
      [&](std::span<const std::uint32_t> indices, const linker::HeadVisit& visit) {
        // Place k must answer indices[k], because both `visit` and the failures below refer to a
        // head by k. The vectors are refilled for each request.
        places.clear();
        for (const std::uint32_t at : indices) places.push_back(messages_[at].text);
        unread.clear();
        read(places, [&](std::size_t k, std::span<const std::uint8_t> head) { visit(k, textOf(head)); },
             unread);
        for (const auto& [k, cause] : unread) failed.emplace_back(messages_[indices[k]].number, cause);
      },
      workers);
  // Kept for explain(); otherwise done with.
  if (!explaining_) linker::letGo(rules_);
  // Works on a copy, so `parents_` keeps the REPLY parents alone.
  std::vector<std::uint32_t> parents = parents_;
  bySubject_ = 0;
  for (std::size_t at = 0; at < messages_.size(); ++at)
    if (!messages_[at].hasReply && bySubject[at] != linker::kNoParent) {
      // The subject rule gives positions by number, which are turned into message numbers here.
      parents[at] = messages_[bySubject[at]].number;
      ++bySubject_;
    }
  return parents;
}

// Copies the head, since the bytes are only lent during the visit. A failed read is not reported
// and gives an empty head.
std::string BaseMessages::headAt(std::size_t at, const ReadTexts& read) {
  std::string head;
  std::vector<std::pair<std::size_t, int>> unread;
  const TextPlace place = messages_[at].text;
  read(std::span<const TextPlace>(&place, 1),
       [&](std::size_t, std::span<const std::uint8_t> bytes) { head = textOf(bytes); }, unread);
  return head;
}

// Needs the sorted messages for its binary search and the texts that add() copies only while
// `explaining_` is set. An unknown number gives nullopt; of several messages with one number, the
// first added is explained.
std::optional<std::string> BaseMessages::explain(std::uint32_t number, const ReadTexts& read) {
  const auto found = std::lower_bound(
      messages_.begin(), messages_.end(), number,
      [](const Message& m, std::uint32_t n) { return m.number < n; });
  if (found == messages_.end() || found->number != number) return std::nullopt;
  const auto at = static_cast<std::size_t>(found - messages_.begin());
  const Shown& shown = shown_[at];
  if (messages_[at].hasReply) {
    // Looked up again by the same search that resolveReplies() used, so the explanation agrees
    // with the link.
    const std::size_t parent = replyParent(at);
    return parent == kNone ? explainedByReply(number, shown.reply, 0, "")
                           : explainedByReply(number, shown.reply, messages_[parent].number,
                                              shown_[parent].msgid);
  }
  return linker::explanationText(linker::explainSubjectParent(
      rules_, at,
      {[&](std::size_t i) {
         // Only views of the kept texts are handed over, so `shown_` must not change during the
         // explanation.
         const Shown& s = shown_[i];
         return linker::RuleFields{s.subject, s.sender, s.receiver, s.charset};
       },
       [&](std::size_t i) { return headAt(i, read); }}));
}

// A `parent` of 0 selects the text for no parent, and `parentMsgid` is then ignored.
std::string explainedByReply(std::uint32_t number, std::string_view reply, std::uint32_t parent,
                             std::string_view parentMsgid) {
  const std::string head = "Message " + std::to_string(number) + ": ";
  if (parent == 0)
    return head + "no parent: its REPLY names no other message here, so its parent is " +
           "elsewhere and no rule links it.\n  REPLY: " + std::string(reply) + "\n";
  return head + "parent " + std::to_string(parent) + " by its REPLY kludge.\n  REPLY: " +
         std::string(reply) + "\n  matches the MSGID of message " + std::to_string(parent) + ": " +
         std::string(parentMsgid) + "\n";
}

std::string countsLine(int byReply, int bySubject, std::size_t messages) {
  return "Of " + std::to_string(messages) + " messages, a run links " + std::to_string(byReply) +
         " by REPLY and " + std::to_string(bySubject) + " by the subject rule.\n";
}

}  // namespace replylinker
