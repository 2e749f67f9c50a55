#include "summary_list.h"

#include <algorithm>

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
  // number in front.
  std::reverse(scanOrder.begin(), scanOrder.end());
  std::stable_sort(scanOrder.begin(), scanOrder.end(),
                   [](const MessageSummary* a, const MessageSummary* b) {
                     return a->number < b->number;
                   });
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
