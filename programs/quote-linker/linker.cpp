/*
 * Links the messages of an area to the earlier ones they quote, working in memory until the last
 * step. A run checks its arguments, reads the files into summaries, sorts them, works out the
 * links and then writes them back. RunMemory carries the area, the work buffer and the summaries
 * through these steps, and its destructor frees what is left on whichever way the run ends. A step
 * that fails returns a nonzero exit code, which is passed straight up.
 */
#include "linker.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "link_pass.h"
#include "message_files.h"
#include "run_memory.h"
#include "summary.h"
#include "summary_order.h"

namespace linker {

namespace {

using msgarea::Area;
using msgarea::Host;
using msgarea::reportError;
namespace errors = msgarea::errors;

constexpr std::string_view kUsage =
    "usage: quote-linker AREA [/i]\n"
    "Links each message of the area AREA (a directory of N.MSG files) that\n"
    "quotes an earlier one to the message it quotes, through the replyTo and\n"
    "nextReply words of their headers.\n"
    "  /i         link only the messages above the one AREA/lastread names\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 2 a bad second argument or no message file,\n"
    "3 a wrong number of arguments, 4 or 5 out of memory.\n"
    "See " MSGLINKS_MANUAL("quote-linker") ".\n";

// Summarises the message files named by their own number, in directory
// order: the scan stops at the first that cannot be summarised. The opens
// and reads run on the host's I/O workers, a bounded number of files ahead,
// when it has more than one; the summaries are made here, in order.
ScanEnd scanOnce(Area& area, RunMemory& memory, std::int16_t lastReadMark, bool oneAtATime,
                 bool& threaded, bool& anyMessage) {
  // The take callback returns false both for a file that fails and for lack of memory; this flag
  // tells the two apart afterwards.
  bool noMemory = false;
  anyMessage = readMessageFiles<256>(
      area, memory.start.workBuffer, kMessageReadSize, oneAtATime, threaded,
      [&](const std::string& name, std::span<std::uint8_t> buffer) {
        return readMessageFile(area, name, buffer, buffer.size());
      },
      [&](const std::string& name, const FileRead& read, std::span<const std::uint8_t> bytes) {
        // The summary joins the list before the read is judged, so each failing path below must
        // drop it again, or linkPass would see a half-filled entry.
        MessageSummary* summary = memory.add();
        if (summary == nullptr) {
          noMemory = true;
          return false;
        }
        if (const msgarea::FileFailure failure = failureOf(read, kTextSearchStart)) {
          memory.dropLast();
          msgarea::reportFailure(area, name, failure);
          return false;
        }
        summary->number = msgarea::parseMessageNumber(name);
        summariseBytes(bytes, lastReadMark, *summary);
        if (!memory.keepText(bytes)) {
          memory.dropLast();
          noMemory = true;
          return false;
        }
        return true;
      });
  // A file that could not be summarised also ends here as complete: the messages taken before it
  // are still linked.
  return noMemory ? ScanEnd::noMemory : ScanEnd::complete;
}

// Its error line, if any, ended the first scan, so none is repeated.
ScanEnd scanArea(Area& area, RunMemory& memory, std::int16_t lastReadMark, bool& anyMessage) {
  // scanOnce appends to memory.summaries, so the retry must start from an emptied list, or
  // messages taken twice would be listed twice.
  return scanWithOneThreadRetry(
      [&](bool oneAtATime, bool& threaded) {
        return scanOnce(area, memory, lastReadMark, oneAtATime, threaded, anyMessage);
      },
      [&] { memory.dropAll(); });
}

int run(Host& host, msgarea::Arguments arguments, RunMemory& memory) {
  std::int16_t lastReadMark = 0;
  if (const int exitCode = startLinking(host, arguments, kMessageReadSize, memory, lastReadMark))
    return exitCode;
  // Dereferenced only after startLinking has returned 0, since the area is set up there.
  Area& area = *memory.start.area;

  bool anyMessage = false;
  if (scanArea(area, memory, lastReadMark, anyMessage) == ScanEnd::noMemory) {
    reportError(host, errors::kNoMemory);
    return msgarea::exits::kNoSummaryMemory;
  }
  // An empty directory and a missing one give the same exit code; only the missing one gets the
  // further explanation.
  if (!anyMessage) {
    reportError(host, errors::kNoMessage);
    if (!area.exists()) msgarea::explainNoArea(host, "quote-linker", arguments[0], false);
    return msgarea::exits::kNoMessage;
  }

  // Directory order need not follow the message numbers, so the sort comes before the pass;
  // writeBack then keeps the sorted order.
  orderSummaries(memory.summaries);
  linkPass(memory.summaries, host.ioWorkers(memory.summaries.size()));

  // writeBack frees each summary and nulls its slot, so no summary may be used after this call.
  if (msgarea::writeUninterrupted(host, [&] { writeBack(area, memory); }))
    return msgarea::exits::kInterrupted;
  return 0;
}

}  // namespace

int startLinking(Host& host, msgarea::Arguments arguments, std::size_t workSize,
                 RunMemory& memory, std::int16_t& lastReadMark) {
  // This comes first because readMark needs the area and the work buffer that startRun leaves in
  // memory.start.
  if (const int exitCode = msgarea::startRun(host, arguments, 2, workSize, memory.start))
    return exitCode;
  return readMark(host, arguments, workSize, memory, lastReadMark);
}

int readMark(Host& host, msgarea::Arguments arguments, std::size_t workSize, RunMemory& memory,
             std::int16_t& lastReadMark) {
  // A mark of 0 stands for no mark, the same value readLastRead gives when the file cannot be
  // used.
  lastReadMark = 0;
  if (arguments.size() == 2) {
    // Only the first two characters count: "/i" and "/index" both pass, while "/I" and "/" are
    // refused.
    if (std::string_view(arguments[1]).substr(0, 2) != "/i") {
      reportError(host, errors::kBadSecond);
      return msgarea::exits::kBadSecond;
    }
    lastReadMark = readLastRead(*memory.start.area,
                                std::span<std::uint8_t>(memory.start.workBuffer, workSize));
  }
  return 0;
}

// `workBuffer` must hold at least 2 bytes. A failure is reported but does not end the run, which
// goes on without a mark.
std::int16_t readLastRead(Area& area, std::span<std::uint8_t> workBuffer) {
  Host& host = area.host();
  const msgarea::OpenResult opened =
      area.open("lastread", msgarea::OpenMode::read);
  const std::string name = "lastread";
  if (!opened.ok()) {
    msgarea::reportFailure(area, name, msgarea::openFailure(opened));
    return 0;
  }
  const long got = msgarea::readFully(host, opened.handle, workBuffer.data(), 2);
  msgarea::FileFailure failure = msgarea::readFailure(host, got, 2);
  // Closed before the result is judged, so that the short read and the full one both give up the
  // handle.
  host.closeFile(opened.handle);
  if (got < 2) {
    // An empty file, a single byte and a failed read all get this line; the rest of `failure`
    // stays as readFailure made it.
    failure.line = errors::kLastReadSmall;
    msgarea::reportFailure(area, name, failure);
    return 0;
  }
  return msgarea::loadWord(workBuffer.data());
}

int runQuoteLinker(Host& host, msgarea::Arguments arguments) {
  if (msgarea::answersHelpOrVersion(host, arguments, "quote-linker", kUsage)) return 0;
  // Declared outside the try block, so that the handler can still look at memory.start.area to
  // choose the exit code.
  RunMemory memory(host);
  try {
    return run(host, arguments, memory);
  } catch (const std::bad_alloc&) {
    // Any other allocation that fails, all of them before the write-back,
    // ends the run like a summary that cannot be allocated; one for the
    // area, like the work buffer.
    reportError(host, errors::kNoMemory);
    return memory.start.area ? msgarea::exits::kNoSummaryMemory : msgarea::exits::kNoMemory;
  }
}

}  // namespace linker
