#include "reply_linker.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "area_runs.h"
#include "base_linking.h"
#include "base_parents.h"
#include "let_go.h"
#include "link_pass.h"
#include "linker.h"
#include "message_files.h"
#include "run_memory.h"
#include "subject_rule.h"

namespace replylinker {

namespace {

using linker::MessageSummary;
using msgarea::Area;
using msgarea::Host;
namespace errors = msgarea::errors;

constexpr std::string_view kUsage =
    "usage: reply-linker AREA [/i]\n"
    "       reply-linker --areas [CONFIG] [--tags FILE]\n"
    "       reply-linker --explain NUMBER AREA\n"
    "Links each message of the area AREA (a directory of N.MSG files) to the\n"
    "message its REPLY kludge names by its MSGID (a REPLY naming no message of\n"
    "the area links nothing). A message without a REPLY kludge gets its parent\n"
    "by the subject rule: of the earlier messages with its subject (Re: marks,\n"
    "case and look-alike letters aside) by its addressee, else by anyone, the\n"
    "nearest 64; of several, the one whose text holds most of its quoted\n"
    "lines, else the nearest. Subjects, names and texts are read in the code\n"
    "page of the CHRS kludge; without one, as UTF-8 where the bytes are UTF-8,\n"
    "as Latin-1 where they are no CP866 text, else as CP866. A JAM base (AREA\n"
    "the path of its files without extension) gets whole reply chains; a\n"
    "Squish base, reply lists by UMSGID. A run prints nothing but errors.\n"
    "  /i         link only the messages above the one AREA/lastread names\n"
    "             (not for a base)\n"
    "  --areas [CONFIG]  link every area of a crashmail, fidoconfig or areas.bbs\n"
    "             configuration, several at once; without CONFIG the first there\n"
    "             of $FIDOCONFIG, /etc/fido/config, $CMCONFIGFILE, ./crashmail.prefs\n"
    "  --tags FILE     only the areas whose tags FILE lists (- for standard input)\n"
    "  --explain NUMBER AREA  change nothing (no lock); say which rule gives\n"
    "             message NUMBER its parent and from what, then how many links\n"
    "             each rule makes\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 2 a bad second argument or no message file (with\n"
    "--explain, a NUMBER that is none or no message's), 3 a wrong number of\n"
    "arguments, 4 or 5 out of memory, 6 a base that could not be opened and\n"
    "locked, 9 some link words not written; with --areas, 7 a configuration or\n"
    "tag list not read, 8 some area not linked; 130 interrupted while writing,\n"
    "after the last word.\n"
    "See " MSGLINKS_MANUAL("reply-linker") ".\n";

struct Run {
  explicit Run(Host& host) : memory(host) {}
  linker::RunMemory memory;
  IdsOf ids;
  std::vector<linker::RuleMessage> rules;  // beside memory.summaries, one for one
  linker::KeyNumbers keys;                 // of `rules`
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
  // The rule's keys and sketch of each message made on the worker that
  // read it, beside the read.
  constexpr std::size_t kWindow = 128;
  // On the stack: nothing is taken from the heap before the area's listing.
  std::array<linker::RuleKeys, kWindow> made;
  std::array<bool, kWindow> unmade{};  // the worker ran out of memory
  anyMessage = linker::readMessageFiles<kWindow>(
      area, memory.start.workBuffer, kKludgeReadSize, oneAtATime, threaded,
      [&](const std::string& name, std::span<std::uint8_t> buffer, std::size_t slot) {
        // The first 1024 bytes as quote-linker reads them, then on to the
        // end of the kludge bytes.
        const linker::FileRead read =
            linker::readMessageFile(area, name, buffer, linker::kMessageReadSize);
        unmade[slot] = false;
        if (read.bytes >= msgarea::kHeaderSize) try {
          const auto bytes = buffer.first(read.bytes);
          const auto field = [&](std::size_t at, std::size_t width) {
            return std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, width);
          };
          made[slot] = linker::ruleKeys(
              static_cast<std::uint16_t>(msgarea::parseMessageNumber(name)),
              field(msgarea::kSubjectOffset, 72), field(msgarea::kFromUserNameOffset, 36),
              field(msgarea::kToUserNameOffset, 36), charsetKludge(bytes), ruleHead(bytes));
        } catch (const std::bad_alloc&) {
          // Thrown again on this thread by the take, as any other.
          unmade[slot] = true;
        }
        return read;
      },
      [&](const std::string& name, const linker::FileRead& read,
          std::span<const std::uint8_t> bytes, std::size_t slot) {
        if (const msgarea::FileFailure failure = linker::failureOf(read, linker::kTextSearchStart)) {
          if (run.failuresToSkip > 0)
            --run.failuresToSkip;
          else
            msgarea::reportFailure(area, name, failure);
          ++run.failuresReported;
          return true;
        }
        if (unmade[slot]) throw std::bad_alloc();
        MessageSummary* summary = memory.add();
        if (summary == nullptr) {
          noMemory = true;
          return false;
        }
        summary->number = msgarea::parseMessageNumber(name);
        const auto quoteBytes = bytes.first(std::min(read.bytes, linker::kMessageReadSize));
        linker::summariseBytes(quoteBytes, lastReadMark, *summary);
        MessageIds ids = readIds(bytes, read.bytes < kKludgeReadSize);
        if (!ids.msgid.empty() || ids.hasReply) run.ids.emplace(summary, std::move(ids));
        // The head the subject rule scores, kept rather than read again:
        // an area is at most 65,535 messages.
        if (!made[slot].subject.empty() && !memory.keepBytes(ruleHead(bytes.first(read.bytes)))) {
          noMemory = true;
          return false;
        }
        run.rules.push_back(linker::ruleMessage(made[slot], run.keys));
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
        run.rules.clear();
        run.keys = {};
        run.failuresToSkip = run.failuresReported;
        run.failuresReported = 0;
      });
}

// The order of the summaries by number, and of the rule's messages beside
// them: by number, then by scan position, latest first, as quote-linker
// orders its summaries.
void orderMessages(std::vector<MessageSummary*>& summaries, std::vector<linker::RuleMessage>& rules) {
  std::vector<std::size_t> order(summaries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return summaries[a]->number != summaries[b]->number ? summaries[a]->number < summaries[b]->number
                                                        : a > b;
  });
  std::vector<MessageSummary*> orderedSummaries(order.size());
  std::vector<linker::RuleMessage> orderedRules(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    orderedSummaries[i] = summaries[order[i]];
    orderedRules[i] = rules[order[i]];
  }
  summaries.swap(orderedSummaries);
  rules.swap(orderedRules);
}

// The subject rule's heads of `ordered` at `indices`, as the scan kept them.
void keptHeads(const std::vector<MessageSummary*>& ordered, std::span<const std::uint32_t> indices,
               const linker::HeadVisit& visit) {
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const MessageSummary& summary = *ordered[indices[k]];
    visit(k, std::string_view(reinterpret_cast<const char*>(summary.text), summary.textLength));
  }
}

// The first value of the kludge `tag` ("REPLY:") in the text of `file`, as
// written; empty without one.
std::string kludgeText(std::span<const std::uint8_t> file, std::string_view tag) {
  if (file.size() <= msgarea::kHeaderSize) return {};
  const std::string_view text(reinterpret_cast<const char*>(file.data()) + msgarea::kHeaderSize,
                              file.size() - msgarea::kHeaderSize);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > tag.size() && line[0] == '\x01' && line.substr(1, tag.size()) == tag) {
      std::string_view value = line.substr(1 + tag.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    at = end + 1;
  }
  return {};
}

// --explain for a number no message of the area or base has.
int reportNoSuchMessage(Host& host) {
  reportError(host, "No such message");
  return msgarea::exits::kNoMessage;
}

// --explain on a *.MSG area: the links a run would make, worked out and
// not written; then what gives message `number` its parent, and the counts.
int explainArea(Host& host, Area& area, Run& run, std::uint32_t number) {
  linker::RunMemory& memory = run.memory;
  std::vector<linker::RuleMessage> rules = std::move(run.rules);
  orderMessages(memory.summaries, rules);
  const std::vector<MessageSummary*>& ordered = memory.summaries;
  const auto target = std::find_if(ordered.begin(), ordered.end(), [&](const MessageSummary* m) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(m->number)) == number;
  });
  if (target == ordered.end()) return reportNoSuchMessage(host);
  const auto at = static_cast<std::size_t>(target - ordered.begin());
  const auto hasReply = [&](std::size_t i) {
    const auto found = run.ids.find(ordered[i]);
    return found != run.ids.end() && found->second.hasReply;
  };
  const std::vector<std::uint32_t> bySubject = linker::subjectParents(
      rules, [&](std::size_t i) { return !hasReply(i); },
      [&](std::span<const std::uint32_t> indices, const linker::HeadVisit& visit) {
        keptHeads(ordered, indices, visit);
      });
  const LinkCounts counts = linkReplies(ordered, run.ids, bySubject, 0);

  const auto fileOf = [&](std::size_t i) {
    std::vector<std::uint8_t> bytes(kKludgeReadSize);
    const linker::FileRead read = linker::readMessageFile(
        area, msgarea::messageFileName(static_cast<std::int16_t>(ordered[i]->number)), bytes,
        linker::kMessageReadSize);
    bytes.resize(read.bytes);
    return bytes;
  };
  std::string out;
  if (hasReply(at)) {
    // The lowest-numbered other carrier of the MSGID its REPLY names.
    const std::string& key = run.ids.at(ordered[at]).reply;
    std::size_t parent = ordered.size();
    for (std::size_t i = 0; i < ordered.size() && parent == ordered.size(); ++i) {
      const auto found = run.ids.find(ordered[i]);
      if (i != at && ordered[i]->number != 0 && found != run.ids.end() &&
          !found->second.msgid.empty() && found->second.msgid == key)
        parent = i;
    }
    const std::string reply = kludgeText(fileOf(at), "REPLY:");
    out = parent == ordered.size()
              ? explainedByReply(number, reply, 0, "")
              : explainedByReply(number, reply, rules[parent].number,
                                 kludgeText(fileOf(parent), "MSGID:"));
  } else {
    out = linker::explanationText(linker::explainSubjectParent(
        rules, at,
        {[&](std::size_t i) {
           const std::vector<std::uint8_t> file = fileOf(i);
           const auto field = [&](std::size_t from, std::size_t width) {
             return file.size() < msgarea::kHeaderSize
                        ? std::string()
                        : std::string(reinterpret_cast<const char*>(file.data()) + from, width);
           };
           return linker::RuleFields{field(msgarea::kSubjectOffset, 72),
                                     field(msgarea::kFromUserNameOffset, 36),
                                     field(msgarea::kToUserNameOffset, 36),
                                     std::string(charsetKludge(file))};
         },
         [&](std::size_t i) { return std::string(ruleHead(fileOf(i))); }}));
  }
  host.writeOutput(out + countsLine(counts.byKludge, counts.bySubject, ordered.size()));
  return 0;
}

int runIn(Host& host, msgarea::Arguments arguments, Run& run,
          std::optional<std::uint32_t> explain) {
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
    // An explanation changes nothing: read only, and no lock taken.
    const std::unique_ptr<msgarea::MessageBase> base =
        msgarea::openBase(host, named, !explain, openExit);
    if (!base) return openExit;
    return explain ? explainBase(host, *base, *explain) : linkBase(host, *base);
  };
  if (!area.exists() && msgarea::runOnBase(host, arguments[0], link, exitCode)) return exitCode;
  exitCode = linker::readMark(host, arguments, kKludgeReadSize, memory, lastReadMark);
  if (exitCode != msgarea::exits::kDone) return exitCode;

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
  if (explain) return explainArea(host, area, run, *explain);
  std::vector<linker::RuleMessage> rules = std::move(run.rules);
  orderMessages(memory.summaries, rules);
  const std::vector<MessageSummary*>& ordered = memory.summaries;
  // The subject rule for each message without a REPLY kludge, above the
  // mark.
  const std::vector<std::uint32_t> bySubject = linker::subjectParents(
      rules,
      [&](std::size_t i) {
        if (lastReadMark != 0 && ordered[i]->number <= lastReadMark) return false;
        const auto found = run.ids.find(ordered[i]);
        return found == run.ids.end() || !found->second.hasReply;
      },
      [&](std::span<const std::uint32_t> indices, const linker::HeadVisit& visit) {
        keptHeads(ordered, indices, visit);
      },
      host.ioWorkers(ordered.size()));
  linker::letGo(rules);
  // A file whose words stay as the scan read them is not opened to write:
  // a read-only message that is already right is no failure.
  std::vector<linker::LinksAsRead> asRead;
  asRead.reserve(ordered.size());
  for (const MessageSummary* summary : ordered)
    asRead.push_back({static_cast<std::int16_t>(summary->replyTo),
                      static_cast<std::int16_t>(summary->nextReply)});
  linkReplies(ordered, run.ids, bySubject, lastReadMark);
  std::size_t failed = 0;
  if (msgarea::writeUninterrupted(host, [&] { failed = linker::writeBack(area, memory, &asRead); }))
    return msgarea::exits::kInterrupted;
  return failed == 0 ? msgarea::exits::kDone : msgarea::exits::kNotAllWritten;
}

}  // namespace

LinkCounts linkReplies(const std::vector<MessageSummary*>& ordered, const IdsOf& ids,
                       std::span<const std::uint32_t> bySubject, std::int16_t lastReadMark) {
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
      if (lastReadMark == 0 || summary->number > lastReadMark)
        kludgeReplies.emplace_back(at, &own);
    }
  }

  // The subject rule's links, lowest reply first, so that a parent's
  // nextReply that was 0 gets its lowest-numbered reply.
  LinkCounts counts;
  const auto link = [&](MessageSummary& reply, std::size_t parent) {
    MessageSummary& original = *ordered[parent];
    reply.replyTo = original.number;
    // 0 in nextReply is none: a reply numbered 0 never stands there.
    if (nextAsRead[parent] == 0 && reply.number != 0 &&
        (original.nextReply == 0 || reply.number < original.nextReply))
      original.nextReply = reply.number;
  };
  for (std::size_t at = 0; at < bySubject.size(); ++at) {
    if (bySubject[at] == linker::kNoParent) continue;
    link(*ordered[at], bySubject[at]);
    ++counts.bySubject;
  }

  for (const auto& [at, own] : kludgeReplies) {
    const auto found = carriers.find(own->reply);
    if (found == carriers.end()) continue;
    const auto [first, second] = found->second;
    const std::size_t parent = first != at ? first : second;
    if (parent == kNone) continue;  // only itself
    link(*ordered[at], parent);
    ++counts.byKludge;
  }
  return counts;
}

int runReplyLinker(Host& host, msgarea::Arguments arguments) {
  if (msgarea::answersHelpOrVersion(host, arguments, "reply-linker", kUsage)) return 0;
  if (arealist::asksForAreas(arguments)) return arealist::runAreas(host, arguments, runReplyLinker);
  std::optional<std::uint32_t> explain;
  if (!arguments.empty() && std::string_view(arguments[0]) == "--explain") {
    // --explain NUMBER AREA
    if (arguments.size() != 3) {
      reportError(host, errors::kNeedPath);
      return msgarea::exits::kArgumentCount;
    }
    const std::string_view text = arguments[1];
    std::uint64_t number = 0;
    bool digits = !text.empty() && text.size() <= 10;
    for (const char c : text) {
      digits = digits && c >= '0' && c <= '9';
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || number > 0xFFFFFFFFu) {
      reportError(host, errors::kBadSecond);
      return msgarea::exits::kBadSecond;
    }
    explain = static_cast<std::uint32_t>(number);
    arguments = arguments.subspan(2);
  }
  Run run(host);
  try {
    return runIn(host, arguments, run, explain);
  } catch (const std::bad_alloc&) {
    // Every allocation but the write-back's, which makes none: the area's
    // path (as for the work buffer), then the scan's and the link pass's.
    reportError(host, errors::kNoMemory);
    return run.memory.start.area ? msgarea::exits::kNoSummaryMemory
                                 : msgarea::exits::kNoMemory;
  }
}

}  // namespace replylinker
