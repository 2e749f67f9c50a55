#include "summary_order.h"

#include <algorithm>

namespace linker {

void orderSummaries(std::vector<MessageSummary*>& summaries) {
  // Sorted by number and then by scan position, latest first: each key is
  // distinct, so a plain sort gives the order without the spare buffer a
  // stable sort would try to allocate. The numbers are sorted beside their
  // summaries, which are then not read again for each comparison.
  struct Numbered {
    std::int32_t number;
    std::size_t scanned;
    MessageSummary* summary;
  };
  std::vector<Numbered> numbered;
  numbered.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i)
    numbered.push_back({summaries[i]->number, i, summaries[i]});
  std::sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) {
    return a.number != b.number ? a.number < b.number : a.scanned > b.scanned;
  });
  for (std::size_t i = 0; i < numbered.size(); ++i) summaries[i] = numbered[i].summary;
}

}  // namespace linker
