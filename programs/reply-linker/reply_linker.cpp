#include "reply_linker.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "area_runs.h"
#include "base_linking.h"
#include "link_pass.h"
#include "linker.h"
#include "message_files.h"
#include "run_memory.h"
#include "summary_order.h"

namespace replylinker {

namespace {

using linker::MessageSummary;
using msgarea::Area;
using msgarea::Host;
namespace errors = msgarea::errors;

constexpr std::string_view kUsage =
    "usage: reply-linker AREA [/i]\n"
    "       reply-linker --areas [CONFIG] [--tags FILE]\n"
    "Links each message of the area AREA (a directory of N.MSG files) to the\n"
    "message its REPLY kludge names by its MSGID; a message without a REPLY\n"
    "kludge is linked to the message it quotes, as quote-linker does. A JAM\n"
    "base (AREA the path of its files without extension) gets whole reply\n"
    "chains; a Squish base, reply lists by UMSGID.\n"
    "  /i         link only the messages above the one AREA/lastread names\n"
    "             (not for a base)\n"
    "  --areas [CONFIG]  link every area of a crashmail, fidoconfig or areas.bbs\n"
    "             configuration, several at once; without CONFIG the first there\n"
    "             of $FIDOCONFIG, /etc/fido/config, $CMCONFIGFILE, ./crashmail.prefs\n"
    "  --tags FILE     only the areas whose tags FILE lists (- for standard input)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 2 a bad second argument or no message file,\n"
    "3 a wrong number of arguments, 4 or 5 out of memory, 6 a base that could\n"
    "not be opened and locked, 9 some link words not written; with --areas,\n"
    "7 a configuration or tag list not read, 8 some area not linked; 130\n"
    "interrupted while writing, after the last word.\n"
    "See " MSGLINKS_MANUAL("reply-linker") ".\n";

struct Run {
  explicit Run(Host& host) : memory(host) {}
  linker::RunMemory memory;
  IdsOf ids;
  std::size_t failuresReported = 0;  // by the scan
  std::size_t failuresToSkip = 0;    // reported by a scan made before
};

using linker::ScanEnd;

// Summarises every message file named by its own number, the reads on the
// host's I/O workers when it has more than one, the summaries made here in
// directory order. A file that cannot be read is reported and passed over.
ScanEnd scanOnce(Area& area, Run& run, std::int16_t lastReadMark, bool oneAtATime,
                 bool& threaded, bool& anyMessage) {
  linker::RunMemory& memory = run.memory;
  bool noMemory = false;
  anyMessage = linker::readMessageFiles<128>(
      area, memory.start.workBuffer, kKludgeReadSize, oneAtATime, threaded,
      [&](const std::string& name, std::span<std::uint8_t> buffer) {
        // The first 1024 bytes as quote-linker reads them, then on to the
        // end of the kludge bytes.
        return linker::readMessageFile(area, name, buffer, linker::kMessageReadSize);
      },
      [&](const std::string& name, const linker::FileRead& read,
          std::span<const std::uint8_t> bytes) {
        if (const msgarea::FileFailure failure = linker::failureOf(read, linker::kTextSearchStart)) {
          if (run.failuresToSkip > 0)
            --run.failuresToSkip;
          else
            msgarea::reportFailure(area, name, failure);
          ++run.failuresReported;
          return true;
        }
        MessageSummary* summary = memory.add();
        if (summary == nullptr) {
          noMemory = true;
          return false;
        }
        summary->number = msgarea::parseMessageNumber(name);
        const auto quoteBytes = bytes.first(std::min(read.bytes, linker::kMessageReadSize));
        linker::summariseBytes(quoteBytes, lastReadMark, *summary);
        if (!memory.keepText(quoteBytes)) {
          noMemory = true;
          return false;
        }
        MessageIds ids = readIds(bytes, read.bytes < kKludgeReadSize);
        if (!ids.msgid.empty() || ids.hasReply) run.ids.emplace(summary, std::move(ids));
        return true;
      });
  return noMemory ? ScanEnd::noMemory : ScanEnd::complete;
}

// The files are taken in the same order on the second scan, so the lines
// the first one reported are not reported again.
ScanEnd scanArea(Area& area, Run& run, std::int16_t lastReadMark, bool& anyMessage) {
  return linker::scanWithOneThreadRetry(
      [&](bool oneAtATime, bool& threaded) {
        return scanOnce(area, run, lastReadMark, oneAtATime, threaded, anyMessage);
      },
      [&] {
        run.memory.dropAll();
        run.ids.clear();
        run.failuresToSkip = run.failuresReported;
        run.failuresReported = 0;
      });
}

int runIn(Host& host, msgarea::Arguments arguments, Run& run) {
  linker::RunMemory& memory = run.memory;
  std::int16_t lastReadMark = 0;
  if (const int exitCode = msgarea::startRun(host, arguments, 2, kKludgeReadSize, memory.start))
    return exitCode;
  Area& area = *memory.start.area;
  // A path that names no directory may name a message base.
  int exitCode = 0;
  const auto link = [&](const msgarea::NamedBase& named) {
    // A base is read in one pass: it has no incremental mode.
    if (arguments.size() == 2) {
      reportError(host, errors::kBadSecond);
      return msgarea::exits::kBadSecond;
    }
    int openExit = 0;
    const std::unique_ptr<msgarea::MessageBase> base =
        msgarea::openBase(host, named, true, openExit);
    return base ? linkBase(host, *base) : openExit;
  };
  if (!area.exists() && msgarea::runOnBase(host, arguments[0], link, exitCode)) return exitCode;
  exitCode = linker::readMark(host, arguments, kKludgeReadSize, memory, lastReadMark);
  if (exitCode != msgarea::exits::kDone) return exitCode;
  const std::span<std::uint8_t> work(memory.start.workBuffer, kKludgeReadSize);

  bool anyMessage = false;
  if (scanArea(area, run, lastReadMark, anyMessage) == ScanEnd::noMemory) {
    reportError(host, errors::kNoMemory);
    return msgarea::exits::kNoSummaryMemory;
  }
  if (!anyMessage) {
    reportError(host, errors::kNoMessage);
    if (!area.exists()) msgarea::explainNoArea(host, "reply-linker", arguments[0], true);
    return msgarea::exits::kNoMessage;
  }
  linker::orderSummaries(memory.summaries);
  // A file whose words stay as the scan read them is not opened to write:
  // a read-only message that is already right is no failure.
  std::vector<linker::LinksAsRead> asRead;
  asRead.reserve(memory.summaries.size());
  for (const MessageSummary* summary : memory.summaries)
    asRead.push_back({static_cast<std::int16_t>(summary->replyTo),
                      static_cast<std::int16_t>(summary->nextReply)});
  linkReplies(memory.summaries, run.ids, lastReadMark, host.ioWorkers(memory.summaries.size()));
  std::size_t failed = 0;
  if (msgarea::writeUninterrupted(host, [&] { failed = linker::writeBack(area, memory, &asRead); }))
    return msgarea::exits::kInterrupted;
  return failed == 0 ? msgarea::exits::kDone : msgarea::exits::kNotAllWritten;
}

}  // namespace

LinkCounts linkReplies(const std::vector<MessageSummary*>& ordered, const IdsOf& ids,
                       std::int16_t lastReadMark, unsigned workers) {
  // The two lowest-numbered carriers of each MSGID (by position in
  // `ordered`; the second for a reply that carries the MSGID itself), and
  // what each nextReply was.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> carriers;
  carriers.reserve(ids.size());
  std::vector<std::int32_t> nextAsRead;
  nextAsRead.reserve(ordered.size());
  std::vector<std::pair<std::size_t, const MessageIds*>> kludgeReplies;
  for (std::size_t at = 0; at < ordered.size(); ++at) {
    MessageSummary* summary = ordered[at];
    nextAsRead.push_back(summary->nextReply);
    const auto found = ids.find(summary);
    if (found == ids.end()) continue;
    const MessageIds& own = found->second;
    // Message 0 is never a parent: a replyTo of 0 is no link.
    if (!own.msgid.empty() && summary->number != 0) {
      const auto [slot, added] = carriers.try_emplace(own.msgid, at, kNone);
      if (!added && slot->second.second == kNone) slot->second.second = at;
    }
    if (own.hasReply) {
      // The REPLY wins: no quote rule for this one.
      summary->flags = static_cast<std::uint16_t>(summary->flags & ~linker::QUOTES);
      if (lastReadMark == 0 || summary->number > lastReadMark)
        kludgeReplies.emplace_back(at, &own);
    }
  }

  // The quote rule. To count its links, each reply's replyTo holds a number
  // no message has until the pass: what is still there matched nothing and
  // gets its own word back.
  LinkCounts counts;
  std::vector<bool> used(1u << 16);
  for (const MessageSummary* summary : ordered)
    used[static_cast<std::uint16_t>(summary->number)] = true;
  const auto free = std::find(used.begin(), used.end(), false);
  const auto unmatched = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(free == used.end() ? 0 : free - used.begin()));
  std::vector<std::int32_t> replyToBefore;
  replyToBefore.reserve(ordered.size());
  for (MessageSummary* summary : ordered) {
    replyToBefore.push_back(summary->replyTo);
    if ((summary->flags & linker::QUOTES) != 0) summary->replyTo = unmatched;
  }
  linker::linkPass(ordered, workers);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if ((ordered[i]->flags & linker::QUOTES) == 0) continue;
    if (ordered[i]->replyTo == unmatched)
      ordered[i]->replyTo = replyToBefore[i];
    else
      ++counts.byQuote;
  }

  for (const auto& [at, own] : kludgeReplies) {
    const auto found = carriers.find(own->reply);
    if (found == carriers.end()) continue;
    const auto [first, second] = found->second;
    const std::size_t parent = first != at ? first : second;
    if (parent == kNone) continue;  // only itself
    MessageSummary& reply = *ordered[at];
    MessageSummary& original = *ordered[parent];
    reply.replyTo = original.number;
    ++counts.byKludge;
    // 0 in nextReply is none: a reply numbered 0 never stands there.
    if (nextAsRead[parent] == 0 && reply.number != 0 &&
        (original.nextReply == 0 || reply.number < original.nextReply))
      original.nextReply = reply.number;
  }
  return counts;
}

int runReplyLinker(Host& host, msgarea::Arguments arguments) {
  if (msgarea::answersHelpOrVersion(host, arguments, "reply-linker", kUsage)) return 0;
  if (arealist::asksForAreas(arguments)) return arealist::runAreas(host, arguments, runReplyLinker);
  Run run(host);
  try {
    return runIn(host, arguments, run);
  } catch (const std::bad_alloc&) {
    // Every allocation but the write-back's, which makes none: the area's
    // path (as for the work buffer), then the scan's and the link pass's.
    reportError(host, errors::kNoMemory);
    return run.memory.start.area ? msgarea::exits::kNoSummaryMemory
                                 : msgarea::exits::kNoMemory;
  }
}

}  // namespace replylinker
