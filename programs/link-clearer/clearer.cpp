#include "clearer.h"

#include <algorithm>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "area_runs.h"
#include "message_base.h"
#include "msgarea.h"
#include "program_start.h"

namespace clearer {

namespace {

// The buffer every run starts with; the walk writes each header through
// room of its own, but a run without memory for this still ends with 5.
constexpr std::size_t kWorkBufferSize = 256;
namespace errors = msgarea::errors;

constexpr std::string_view kUsage =
    "usage: link-clearer AREA\n"
    "       link-clearer --areas [CONFIG] [--tags FILE]\n"
    "Sets the replyTo and nextReply words of every message of the area AREA\n"
    "(a directory of N.MSG files) to zero; of a JAM base (AREA the path of its\n"
    "files without extension), ReplyTo, Reply1st and ReplyNext; of a Squish\n"
    "base, replyto and the replies.\n"
    "  --areas [CONFIG]  clear every area of a tosser's configuration; without\n"
    "             CONFIG the first there of $FIDOCONFIG, /etc/fido/config,\n"
    "             $CMCONFIGFILE, ./crashmail.prefs\n"
    "  --tags FILE     only the areas whose tags FILE lists (- for standard input)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 2 no message file, 3 a wrong number of arguments,\n"
    "5 out of memory, 6 a base that could not be opened and locked; with --areas,\n"
    "7 a configuration or tag list not read, 8 some area not cleared.\n"
    "See " MSGLINKS_MANUAL("link-clearer") ".\n";

// Zeroes the links of every message of a base, under the base's lock.
int clearBase(msgarea::Host& host, const msgarea::NamedBase& named) {
  int exitCode = 0;
  const std::unique_ptr<msgarea::MessageBase> base = msgarea::openBase(host, named, true, exitCode);
  if (!base) return exitCode;
  std::vector<std::uint32_t> numbers;
  if (!base->readMessages([&](const msgarea::BaseMessage& m) { numbers.push_back(m.number); },
                          msgarea::MessageBase::Heads::skip)) {
    msgarea::reportError(host, errors::kFileOpen);
    return msgarea::exits::kBaseNotOpened;
  }
  base->reportDamage();
  std::sort(numbers.begin(), numbers.end());
  const std::vector<std::uint32_t> none(numbers.size(), 0);
  if (msgarea::writeUninterrupted(host, [&] { base->storeParents(numbers, none, false); }))
    return msgarea::exits::kInterrupted;
  return 0;
}

int clearArea(msgarea::Host& host, msgarea::Arguments arguments,
              msgarea::RunStart& start) {
  if (const int exitCode = msgarea::startRun(host, arguments, 1, kWorkBufferSize, start))
    return exitCode;
  msgarea::Area& area = *start.area;
  // A path that names no directory may name a message base.
  int exitCode = 0;
  if (!area.exists() &&
      msgarea::runOnBase(
          host, arguments[0], [&](const msgarea::NamedBase& named) { return clearBase(host, named); },
          exitCode))
    return exitCode;
  // Every message file by the name it was found under, whatever its stem.
  std::vector<std::string> names;
  const bool any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  if (!any) {
    msgarea::reportError(host, errors::kNoMessage);
    if (!area.exists()) msgarea::explainNoArea(host, "link-clearer", arguments[0], true);
    return msgarea::exits::kNoMessage;
  }
  const bool interrupted = msgarea::writeUninterrupted(host, [&] {
    msgarea::rewriteAll(
        area, names.size(),
        [&](std::size_t i, std::string&, std::int16_t& replyTo,
            std::int16_t& nextReply) -> const std::string* {
          replyTo = nextReply = 0;
          return &names[i];
        },
        [](std::size_t) {});
  });
  return interrupted ? msgarea::exits::kInterrupted : msgarea::exits::kDone;
}

}  // namespace

int runLinkClearer(msgarea::Host& host, msgarea::Arguments arguments) {
  if (msgarea::answersHelpOrVersion(host, arguments, "link-clearer", kUsage)) return 0;
  if (arealist::asksForAreas(arguments)) return arealist::runAreas(host, arguments, runLinkClearer);
  // The area path and the directory listing allocate, both before any file
  // is opened (on an area that does not change while it runs).
  return msgarea::runFromStart(
      host, [&](msgarea::RunStart& start) { return clearArea(host, arguments, start); });
}

}  // namespace clearer
