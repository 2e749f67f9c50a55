// reply-linker on a JAM base: the parents by the rules of *.MSG areas,
// then every reply chain of the base made consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host.h"
#include "jam_base.h"

namespace replylinker {

// Links the base, open with its lock held. Returns the exit code.
int linkJamBase(msgarea::Host& host, jam::Base& base);

}  // namespace replylinker
