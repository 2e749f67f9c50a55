// reply-linker on a Squish base: the parents by the rules of *.MSG areas,
// then every message's replies listed as its replyto words say.
#pragma once

#include "host.h"
#include "squish_base.h"

namespace replylinker {

// Links the base, open with its lock held. Returns the exit code.
int linkSquishBase(msgarea::Host& host, squish::Base& base);

}  // namespace replylinker
