// The Squish format's entry in the list of message-base formats.
#pragma once

#include "message_base.h"

namespace squish {

extern const msgarea::BaseFormat kFormat;

}  // namespace squish
