#pragma once

#include <vector>

#include "summary.h"

namespace linker {

// Links every quoting summary to the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the
// quotation less its last character. `ordered` is the summary list in order.
void linkPass(const std::vector<MessageSummary*>& ordered);

}  // namespace linker
