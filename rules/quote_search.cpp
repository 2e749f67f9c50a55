#include "quote_search.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "index_search.h"
#include "link_pass.h"
#include "ordered_work.h"

namespace linker {

namespace {
constexpr int kNone = -1;
}  // namespace

struct QuoteSearch::Group {
  std::vector<int> replies;  // with keys that are not empty, ascending
  std::unique_ptr<IndexSearch> search;
  Hits hits;
};

QuoteSearch::QuoteSearch(const std::vector<MessageSummary*>& ordered)
    : ordered_(ordered), quoted_(ordered.size(), kNone) {
  const GroupMembers members = groupMembers(ordered);
  std::vector<std::pair<int, std::uint32_t>> wanted;  // position, group
  for (const GroupMembers::Group& g : members.groups) {
    const std::span<const int> candidates =
        std::span<const int>(members.candidates)
            .subspan(g.candidatesFrom, g.candidatesTo - g.candidatesFrom);
    Group group;
    for (std::size_t r = g.repliesFrom; r < g.repliesTo; ++r) {
      const int position = members.replies[r];
      if (position <= candidates.front()) continue;  // no candidate below it
      if (keyOf(*ordered[static_cast<std::size_t>(position)]).empty()) {
        // An empty key is in every text: the nearest candidate holds it.
        const auto below = std::lower_bound(candidates.begin(), candidates.end(), position);
        quoted_[static_cast<std::size_t>(position)] = *(below - 1);
      } else {
        group.replies.push_back(position);
      }
    }
    if (group.replies.empty()) continue;
    // The keys are quotations of such texts: their bytes stand in for the
    // texts' in choosing each key's rarest byte.
    Texts sample;
    for (const int position : group.replies) {
      const std::string_view key = keyOf(*ordered[static_cast<std::size_t>(position)]);
      sample.emplace_back(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    }
    group.search = std::make_unique<IndexSearch>(ordered, group.replies, countBytes(sample));
    const auto at = static_cast<std::uint32_t>(groups_.size());
    for (const int candidate : candidates) {
      if (candidate >= group.replies.back()) break;
      wanted.emplace_back(candidate, at);
    }
    groups_.push_back(std::move(group));
  }
  std::sort(wanted.begin(), wanted.end());
  wanted_.reserve(wanted.size());
  groupOfWanted_.reserve(wanted.size());
  for (const auto& [position, group] : wanted) {
    wanted_.push_back(position);
    groupOfWanted_.push_back(group);
  }
  unread_ = wanted_.size();
}

QuoteSearch::~QuoteSearch() = default;

const std::vector<int>& QuoteSearch::nextBlock(std::size_t most) {
  block_.clear();
  blockGroups_.clear();
  // The highest candidates still to come whose groups have replies
  // waiting, collected downwards.
  for (; unread_ > 0 && block_.size() < most; --unread_) {
    const std::uint32_t g = groupOfWanted_[unread_ - 1];
    if (groups_[g].search->done()) continue;
    block_.push_back(wanted_[unread_ - 1]);
    blockGroups_.push_back(g);
  }
  std::reverse(block_.begin(), block_.end());
  std::reverse(blockGroups_.begin(), blockGroups_.end());
  blockBytes_.clear();
  blockTexts_.assign(block_.size(), {0, 0});
  return block_;
}

void QuoteSearch::keep(std::size_t i, std::span<const std::uint8_t> text) {
  blockTexts_[i] = {blockBytes_.size(), text.size()};
  blockBytes_.insert(blockBytes_.end(), text.begin(), text.end());
}

void QuoteSearch::searchBlock(unsigned workers) {
  // Each group's texts of the block, highest first; the groups are
  // searched side by side, each on its own.
  std::vector<std::pair<std::uint32_t, std::size_t>> byGroup;  // group, index into the block
  byGroup.reserve(block_.size());
  for (std::size_t i = 0; i < block_.size(); ++i) byGroup.emplace_back(blockGroups_[i], i);
  std::sort(byGroup.begin(), byGroup.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < byGroup.size(); ++k)
    if (k == 0 || byGroup[k].first != byGroup[k - 1].first) starts.push_back(k);
  starts.push_back(byGroup.size());
  msgarea::runEach(starts.size() - 1, workers, [&](std::size_t piece) {
    Group& group = groups_[byGroup[starts[piece]].first];
    for (std::size_t k = starts[piece]; k < starts[piece + 1] && !group.search->done(); ++k) {
      const std::size_t i = byGroup[k].second;
      const auto [at, length] = blockTexts_[i];
      group.search->search(block_[i], blockBytes_.data() + at, length, group.hits);
    }
  });
}

void QuoteSearch::link() {
  for (const Group& group : groups_)
    for (const auto& [reply, candidate] : group.hits)
      quoted_[static_cast<std::size_t>(reply)] = candidate;
  setQuoteLinks(ordered_, quoted_);
}

}  // namespace linker
