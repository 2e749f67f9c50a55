// The reply-linker run: links each reply to the message its REPLY kludge
// names, and by the quote rule of quote-linker where a message has no
// REPLY kludge.
#pragma once

#include <span>
#include <unordered_map>
#include <vector>

#include "kludges.h"
#include "msgarea.h"
#include "program_start.h"
#include "summary.h"

namespace replylinker {

struct LinkCounts {
  int byKludge = 0;  // replies linked to the message their REPLY names
  int byQuote = 0;   // replies without a REPLY linked by their quotation
};

using IdsOf = std::unordered_map<const linker::MessageSummary*, MessageIds>;

// Sets the links of `ordered` (the summaries in number order): first the
// quote rule over every message without a REPLY kludge, then each REPLY
// whose MSGID is in the area (the lowest-numbered other message carrying
// it). A parent's nextReply, when it was 0, gets its lowest-numbered reply.
// Messages up to `lastReadMark` (when not 0) are never replies. The quote
// rule's matching runs on up to `workers` threads.
LinkCounts linkReplies(const std::vector<linker::MessageSummary*>& ordered, const IdsOf& ids,
                       std::int16_t lastReadMark, unsigned workers = 1);

// `arguments` leaves out the program name. Returns the exit code.
int runReplyLinker(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace replylinker
