// The JAM format's entry in the list of message-base formats.
#pragma once

#include "message_base.h"

namespace jam {

extern const msgarea::BaseFormat kFormat;

}  // namespace jam
