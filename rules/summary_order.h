// The summaries of an area in ascending number order.
#pragma once

#include <vector>

#include "summary.h"

namespace linker {

// Puts summaries given in scan order into ascending number order, in
// place. Among equal numbers the one scanned last stands first, as if each
// had been inserted in front of its equals.
void orderSummaries(std::vector<MessageSummary*>& summaries);

}  // namespace linker
