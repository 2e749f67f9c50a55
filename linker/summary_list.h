// The summaries of an area in ascending number order, doubly linked and held
// by the head. Among equal numbers the one inserted last stands first.
#pragma once

#include <vector>

#include "summary.h"

namespace linker {

struct SummaryList {
  MessageSummary* head = nullptr;
};

// Links `summary` (with null `next` and `prev`) into the list at its place,
// walking from the head.
void insertSummary(SummaryList& list, MessageSummary* summary);

// Puts summaries given in scan order into the order repeated insertSummary
// would give, links them, and returns them in that order. Sorting once keeps
// the scan of a large area from walking the list for every message.
std::vector<MessageSummary*> orderSummaries(
    SummaryList& list, std::vector<MessageSummary*> scanOrder);

}  // namespace linker
