// The reply-linker run: links each reply to the message its REPLY kludge
// names, and by the subject rule where a message has no REPLY kludge.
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
  int byKludge = 0;   // replies linked to the message their REPLY names
  int bySubject = 0;  // replies without a REPLY linked by the subject rule
};

using IdsOf = std::unordered_map<const linker::MessageSummary*, MessageIds>;

// Sets the links of `ordered` (the summaries in number order): first the
// parents the subject rule gave (`bySubject`, a position of `ordered` or
// linker::kNoParent for each; empty for none), then each REPLY whose MSGID
// is in the area (the lowest-numbered other message carrying it). A
// parent's nextReply, when it was 0, gets its lowest-numbered reply.
// Messages up to `lastReadMark` (when not 0) are never replies by REPLY.
LinkCounts linkReplies(const std::vector<linker::MessageSummary*>& ordered, const IdsOf& ids,
                       std::span<const std::uint32_t> bySubject, std::int16_t lastReadMark);

// `arguments` leaves out the program name. Returns the exit code.
int runReplyLinker(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace replylinker
