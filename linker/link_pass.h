#pragma once

#include <vector>

#include "summary.h"

namespace linker {

// Links every quoting summary to the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the
// quotation less its last character. `ordered` is the summary list in order.
// The matching is shared out over up to `workers` threads; the links are
// the same for any number.
void linkPass(const std::vector<MessageSummary*>& ordered, unsigned workers = 1);

}  // namespace linker
