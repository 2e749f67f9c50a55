#include "summary_list.h"

#include <algorithm>
#include <utility>

namespace linker {

void insertSummary(SummaryList& list, MessageSummary* summary) {
  if (list.head == nullptr) {
    list.head = summary;
    return;
  }
  MessageSummary* current = list.head;
  while (current->number < summary->number) {
    if (current->next == nullptr) {
      current->next = summary;
      summary->prev = current;
      return;
    }
    current = current->next;
  }
  summary->next = current;
  summary->prev = current->prev;
  if (current == list.head) {
    list.head = summary;
  } else {
    current->prev->next = summary;
  }
  current->prev = summary;
}

std::vector<MessageSummary*> orderSummaries(
    SummaryList& list, std::vector<MessageSummary*> scanOrder) {
  // Reversed first, so that a stable sort puts later insertions of an equal
  // number in front. The numbers are sorted beside their summaries, which
  // are then not read again for each comparison.
  std::reverse(scanOrder.begin(), scanOrder.end());
  std::vector<std::pair<std::int16_t, MessageSummary*>> numbered;
  numbered.reserve(scanOrder.size());
  for (MessageSummary* summary : scanOrder) numbered.emplace_back(summary->number, summary);
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < numbered.size(); ++i) scanOrder[i] = numbered[i].second;
  MessageSummary* previous = nullptr;
  for (MessageSummary* summary : scanOrder) {
    summary->prev = previous;
    summary->next = nullptr;
    if (previous != nullptr) previous->next = summary;
    previous = summary;
  }
  list.head = scanOrder.empty() ? nullptr : scanOrder.front();
  return scanOrder;
}

}  // namespace linker
