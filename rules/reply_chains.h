// Whole reply chains, for bases that keep every reply of a message rather
// than its first one: from what each message answers, the first reply of
// each parent and the next reply of each reply. Knows no base format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace linker {

struct ChainLinks {
  std::uint32_t replyTo = 0, reply1st = 0, replyNext = 0;
  bool operator==(const ChainLinks&) const = default;
};

// For the messages numbered `numbers` (ascending, each once), message i
// answering `replyTo[i]` (0: none): each keeps its replyTo; a parent's
// reply1st is its lowest-numbered reply and each reply's replyNext the next
// higher-numbered reply of the same parent, 0 for the last. A replyTo that
// names no message of `numbers`, or the message itself, joins no chain.
// Walking reply1st and replyNext from a parent then meets exactly the
// messages whose replyTo names it.
std::vector<ChainLinks> chainLinks(std::span<const std::uint32_t> numbers,
                                   std::span<const std::uint32_t> replyTo);

// For the messages numbered `numbers` (ascending, each once): `parents[i]`
// the parent the rules found for message i (0: none), `kept[i]` the number
// of the message it answered before, kept where the rules found none (0:
// none). The positions, ascending, of the kept links that would close a
// loop: a message that answers itself, or answers one that leads back to
// it through the rules' links and the other kept ones. Kept links are
// taken from the highest-numbered message down, each that closes a loop
// left out, so that a loop of them loses the link of its lowest-numbered
// message whose link was kept. A number not among `numbers` closes none.
std::vector<std::size_t> keptLinksInLoops(std::span<const std::uint32_t> numbers,
                                          std::span<const std::uint32_t> parents,
                                          std::span<const std::uint32_t> kept);

}  // namespace linker
