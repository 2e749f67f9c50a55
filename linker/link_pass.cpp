#include "link_pass.h"

namespace linker {

void linkPass(const std::vector<MessageSummary*>& ordered) { (void)ordered; }

}  // namespace linker
