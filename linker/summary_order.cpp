#include "summary_order.h"

#include <algorithm>
#include <utility>

namespace linker {

void orderSummaries(std::vector<MessageSummary*>& summaries) {
  // The numbers are sorted beside their summaries, which are then not read
  // again for each comparison; reversed first, so that a stable sort puts
  // later summaries of an equal number in front.
  std::vector<std::pair<std::int16_t, MessageSummary*>> numbered;
  numbered.reserve(summaries.size());
  for (auto it = summaries.rbegin(); it != summaries.rend(); ++it)
    numbered.emplace_back((*it)->number, *it);
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < numbered.size(); ++i) summaries[i] = numbered[i].second;
}

}  // namespace linker
