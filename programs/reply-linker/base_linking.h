// reply-linker on a message base of any format: the parents by the rules
// of *.MSG areas, which the base turns into its own link words.
#pragma once

#include "host.h"
#include "message_base.h"

namespace replylinker {

// Links the base, open with its lock held. Returns the exit code.
int linkBase(msgarea::Host& host, msgarea::MessageBase& base);

}  // namespace replylinker
