// reply-linker on a message base of any format: the parents by the rules
// of *.MSG areas, which the base turns into its own link words.
#pragma once

#include <cstdint>

#include "host.h"
#include "message_base.h"

namespace replylinker {

// Links the base, open with its lock held. Returns the exit code.
int linkBase(msgarea::Host& host, msgarea::MessageBase& base);

// --explain NUMBER on the base, open for reading only: what gives message
// `number` its parent, and how many links a run makes; changes nothing.
int explainBase(msgarea::Host& host, msgarea::MessageBase& base, std::uint32_t number);

}  // namespace replylinker
