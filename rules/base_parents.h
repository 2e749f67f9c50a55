// The parent rules of reply-linker on a message base, whatever its format:
// a REPLY id names the lowest-numbered other carrier of that MSGID, and a
// message without one gets its parent by the subject rule. The base reads
// its messages into a BaseMessages, then reads again the heads of the
// texts the subject rule asks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_files.h"
#include "subject_rule.h"

namespace replylinker {

using msgarea::TextPlace;

// Reads the heads of the texts at `places` (up to 834 bytes each), in any
// order, calling `visit(i, head)`; a text that cannot be read goes to
// `failed` with the host's cause.
using ReadTexts = std::function<void(
    std::span<const TextPlace> places,
    const std::function<void(std::size_t, std::span<const std::uint8_t>)>& visit,
    std::vector<std::pair<std::size_t, int>>& failed)>;

class BaseMessages {
 public:
  // The keys and sketches are made on up to `workers` threads. With
  // `explaining`, the fields and ids are kept as read too, for explain().
  // `hash` stands in for the first hash of each id's digest (tests plant
  // collisions with it).
  explicit BaseMessages(unsigned workers, bool explaining = false,
                        linker::KeyHash hash = linker::keyHash)
      : intake_(workers), explaining_(explaining), hash_(hash) {}
  void reserve(std::size_t count);
  // Adds a message as its base read it: its names and subject, the value
  // of its charset kludge, its ids (the kludge values, when it has them),
  // where its text is and the head of it.
  void add(std::uint32_t number, std::string_view sender, std::string_view receiver,
           std::string_view subject, std::string_view charset, const std::string_view* msgid,
           const std::string_view* replyId, TextPlace text, std::span<const std::uint8_t> head);
  std::size_t size() const { return messages_.size(); }

  // For each message in number order, the number of the parent its REPLY
  // or the subject rule names, or 0 where neither names one (it keeps what
  // it answered). The heads are read again through `read`, the rule run on
  // up to `workers` threads; the numbers of heads that could not be read go
  // to `failed` with the cause. Out of memory, it may be called again.
  std::vector<std::uint32_t> parents(const ReadTexts& read, unsigned workers,
                                     std::vector<std::pair<std::uint32_t, int>>& failed);
  // After parents(): the numbers of the messages, ascending, as parents()
  // gives its results.
  std::uint32_t numberAt(std::size_t at) const { return messages_[at].number; }
  // How many parents()'s REPLY ids and subject rule gave.
  int byReply() const { return byReply_; }
  int bySubject() const { return bySubject_; }

  // After parents(), with `explaining`: what gives message `number` its
  // parent, as lines; none when no message has that number.
  std::optional<std::string> explain(std::uint32_t number, const ReadTexts& read);

 private:
  // Of each id only its key's two hashes, not its text: two ids are one
  // when both hashes agree, which for different ids happens about once in
  // 2^128 pairs. The REPLYs' lie beside the messages, the MSGIDs' in
  // carriers_ with the message's place, until the REPLYs are resolved.
  struct Message {
    std::uint32_t number = 0;
    bool hasReply = false;
    TextPlace text;
  };
  struct Shown {
    std::string sender, receiver, subject, charset, msgid, reply;  // as read
  };
  // A message with a MSGID: by its digest, then by position once sorted.
  // The digest as 32-bit words, so that a carrier takes 20 bytes, not 24.
  struct Carrier {
    using Digest = std::array<std::uint32_t, 4>;
    static Digest of(const linker::KeyDigest& d) {
      return {static_cast<std::uint32_t>(d.first >> 32), static_cast<std::uint32_t>(d.first),
              static_cast<std::uint32_t>(d.second >> 32), static_cast<std::uint32_t>(d.second)};
    }
    Digest msgid;
    std::uint32_t at;
    auto operator<=>(const Carrier&) const = default;
  };
  static_assert(sizeof(Carrier) == 20);
  // Everything kept of a message put in number order, once.
  void putInOrder();
  // The parents by REPLY, once.
  void resolveReplies();
  // The lowest-numbered other carrier of the MSGID message `at` (a
  // position) names in its REPLY; npos for none. While carriers_ is kept.
  std::size_t replyParent(std::size_t at) const;
  std::string headAt(std::size_t at, const ReadTexts& read);

  linker::RuleIntake intake_;
  bool explaining_;
  linker::KeyHash hash_;
  bool ordered_ = false, resolved_ = false;
  // In the order added until parents(), then by number.
  std::vector<Message> messages_;
  std::vector<linker::KeyDigest> replies_;  // until the REPLYs are resolved, or with `explaining`
  std::vector<Shown> shown_;
  std::vector<linker::RuleMessage> rules_;  // until the subject rule is done, or with `explaining`
  std::vector<Carrier> carriers_;  // as added, then sorted; until resolved, or with `explaining`
  std::vector<std::uint32_t> parents_;      // by REPLY, then by the subject rule too
  int byReply_ = 0, bySubject_ = 0;
};

// The lines of --explain for a message with a REPLY kludge: the parent
// `parent` (0: none in the area or base) that carries the MSGID.
std::string explainedByReply(std::uint32_t number, std::string_view reply, std::uint32_t parent,
                             std::string_view parentMsgid);
// The last line of --explain: how many links each rule makes.
std::string countsLine(int byReply, int bySubject, std::size_t messages);

}  // namespace replylinker
