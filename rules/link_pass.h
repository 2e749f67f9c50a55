#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "summary.h"

namespace linker {

// The group of a pair of initials: an author's messages are the candidates
// for the replies addressed to the same initials.
inline std::uint16_t groupOf(const std::uint8_t (&initials)[3]) {
  return static_cast<std::uint16_t>(initials[0] << 8 | initials[1]);
}

// What a reply's candidate must hold: its quotation less the last character.
inline std::string_view keyOf(const MessageSummary& reply) {
  std::size_t length = 0;
  while (length < kQuoteLength && reply.quote[length] != '\0') ++length;
  return {reply.quote, length == 0 ? 0 : length - 1};
}

// The members of each pair of initials that has both: its candidates (the
// summaries by those initials, but message 0) and its replies (the quoting
// summaries addressed to them), as positions, ascending within a group.
struct GroupMembers {
  std::vector<int> candidates, replies;  // the groups' one after the other
  struct Group {
    std::size_t candidatesFrom, candidatesTo, repliesFrom, repliesTo;
  };
  std::vector<Group> groups;
};
GroupMembers groupMembers(const std::vector<MessageSummary*>& ordered);

// Sets the links of each reply at position p that quotes the one at
// quoted[p] (-1 for none), in ascending order: the reply's replyTo, and the
// original's nextReply where it is still 0.
void setQuoteLinks(const std::vector<MessageSummary*>& ordered, const std::vector<int>& quoted);

// Links every quoting summary to the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the
// quotation less its last character. `ordered` is the summary list in order.
// The matching is shared out over up to `workers` threads; the links are
// the same for any number.
void linkPass(const std::vector<MessageSummary*>& ordered, unsigned workers = 1);

}  // namespace linker
