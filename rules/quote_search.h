// The quote rule for a list whose texts are not all kept at once: the
// summaries give the replies and their keys, and the texts the rule needs
// come in blocks, from the highest position down, each block searched as
// the link pass searches through its key index. Memory then grows with the
// replies and one block, not with the texts. The links are those linkPass
// makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "summary.h"

namespace linker {

class QuoteSearch {
 public:
  // `ordered`: the summary list in order; the summaries' texts are not
  // looked at. The list must outlive the search.
  explicit QuoteSearch(const std::vector<MessageSummary*>& ordered);
  ~QuoteSearch();
  QuoteSearch(const QuoteSearch&) = delete;
  QuoteSearch& operator=(const QuoteSearch&) = delete;

  // The positions, ascending, whose texts are needed next: at most `most`,
  // each below those of the blocks before. Empty once no reply waits for
  // a text.
  const std::vector<int>& nextBlock(std::size_t most);
  // The text of the block's position i, in any order: its bytes from
  // offset 210 of its *.MSG form on, as a summary would keep them. A text
  // never given is searched as empty.
  void keep(std::size_t i, std::span<const std::uint8_t> text);
  // Searches the block's texts, from the highest position down, the
  // groups shared out over up to `workers` threads; the links are the same
  // for any number.
  void searchBlock(unsigned workers = 1);

  // Links each reply to the nearest earlier candidate whose text held its
  // key, as linkPass does: the reply's replyTo, and the original's
  // nextReply where it is 0.
  void link();

 private:
  struct Group;
  const std::vector<MessageSummary*>& ordered_;
  std::vector<Group> groups_;
  // Candidates whose texts may be needed, ascending, with their groups;
  // those below `unread_` are still to come.
  std::vector<int> wanted_;
  std::vector<std::uint32_t> groupOfWanted_;
  std::size_t unread_ = 0;
  std::vector<int> block_;
  std::vector<std::uint32_t> blockGroups_;
  std::vector<std::uint8_t> blockBytes_;
  std::vector<std::pair<std::size_t, std::size_t>> blockTexts_;  // into blockBytes_
  std::vector<int> quoted_;  // of each position, or -1
};

}  // namespace linker
