#include "clearer.h"

#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "area_runs.h"
#include "jam_base.h"
#include "squish_base.h"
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
    "       link-clearer --areas CONFIG [--tags FILE]\n"
    "Sets the replyTo and nextReply words of every message of the area AREA\n"
    "(a directory of N.MSG files) to zero; of a JAM base (AREA the path of its\n"
    "files without extension), ReplyTo, Reply1st and ReplyNext; of a Squish\n"
    "base, replyto and the replies.\n"
    "  --areas CONFIG  clear every area of a tosser's configuration\n"
    "  --tags FILE     only the areas whose tags FILE lists (- for standard input)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 2 no message file, 3 a wrong number of arguments,\n"
    "5 out of memory, 6 a base that could not be opened and locked; with --areas,\n"
    "7 a configuration or tag list not read, 8 some area not cleared.\n"
    "See " MSGLINKS_MANUAL("link-clearer") ".\n";

// Zeroes the three link fields of every message of a JAM base, under the
// base's lock; ModCounter goes up once when anything was written.
int clearJamBase(msgarea::Host& host, const jam::BasePath& path) {
  jam::Base base(host);
  const jam::OpenBase opened = base.open(path.directory, path.name, true);
  if (opened != jam::OpenBase::ok) return jam::reportOpenFailure(host, base, opened);
  std::vector<jam::Message> linked;
  std::vector<jam::Damaged> damaged;
  std::size_t signExtended = 0;
  if (!base.readMessages(
          [&](const jam::Message& m, std::span<const std::uint8_t>) {
            signExtended += m.signExtended;
            if (m.replyTo != 0 || m.reply1st != 0 || m.replyNext != 0) linked.push_back(m);
          },
          damaged)) {
    msgarea::reportError(host, errors::kFileOpen);
    return 6;
  }
  jam::reportDamage(host, base, damaged, signExtended);
  int cause = 0;
  const auto diskWrite = [&] {
    char room[256];
    msgarea::reportError(host, errors::kDiskWrite);
    host.writeDiagnostic(base.headerFile());
    host.writeDiagnostic(": ");
    host.writeDiagnostic(host.errorText(cause, room));
    host.writeDiagnostic("\n");
  };
  // A failed write may follow one that went through: either counts.
  for (const jam::Message& m : linked)
    if (!base.writeLinks(m, 0, 0, 0, cause)) diskWrite();
  if (!linked.empty() && !base.countModification(cause)) diskWrite();
  return 0;
}

// Zeroes replyto and the replies of every message of a Squish base, under
// the base's lock.
int clearSquishBase(msgarea::Host& host, const msgarea::BasePath& path) {
  squish::Base base(host);
  const msgarea::OpenBase opened = base.open(path.directory, path.name, true);
  if (opened != msgarea::OpenBase::ok) return squish::reportOpenFailure(host, base, opened);
  std::vector<squish::Message> linked;
  std::vector<squish::Damaged> damaged;
  constexpr std::array<std::uint32_t, squish::kReplies> kNoReplies{};
  if (!base.readMessages(
          [&](const squish::Message& m, std::span<const std::uint8_t>) {
            if (m.replyTo != 0 || m.replies != kNoReplies) linked.push_back(m);
          },
          damaged)) {
    msgarea::reportError(host, errors::kFileOpen);
    return 6;
  }
  squish::reportDamage(host, base, damaged);
  int cause = 0;
  char room[256];
  for (const squish::Message& m : linked) {
    if (base.writeLinks(m, 0, kNoReplies, cause)) continue;
    msgarea::reportError(host, errors::kDiskWrite);
    msgarea::diagnose(host, base.dataFile(), host.errorText(cause, room));
  }
  return 0;
}

int clearArea(msgarea::Host& host, msgarea::Arguments arguments,
              msgarea::RunStart& start) {
  if (const int exitCode = msgarea::startRun(host, arguments, 1, kWorkBufferSize, start))
    return exitCode;
  msgarea::Area& area = *start.area;
  // A path that names no directory may name a JAM or a Squish base.
  if (!area.exists()) {
    const msgarea::NamedBases bases = msgarea::namedBases(host, arguments[0]);
    if (bases.jam && bases.squish) return msgarea::reportTwoBases(host, bases);
    if (bases.jam) return clearJamBase(host, *bases.jam);
    if (bases.squish) return clearSquishBase(host, *bases.squish);
  }
  // Every message file by the name it was found under, whatever its stem.
  std::vector<std::string> names;
  const bool any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  if (!any) {
    msgarea::reportError(host, errors::kNoMessage);
    return 2;
  }
  msgarea::rewriteAll(
      area, names.size(),
      [&](std::size_t i, std::string&, std::int16_t& replyTo,
          std::int16_t& nextReply) -> const std::string* {
        replyTo = nextReply = 0;
        return &names[i];
      },
      [](std::size_t) {});
  return 0;
}

}  // namespace

int runLinkClearer(msgarea::Host& host, msgarea::Arguments arguments) {
  if (msgarea::answersHelpOrVersion(host, arguments, "link-clearer", kUsage)) return 0;
  if (arealist::asksForAreas(arguments)) return arealist::runAreas(host, arguments, runLinkClearer);
  msgarea::RunStart start;
  int exitCode;
  try {
    exitCode = clearArea(host, arguments, start);
  } catch (const std::bad_alloc&) {
    // The area path and the directory listing allocate, both before any
    // file is opened (on an area that does not change while it runs).
    msgarea::reportError(host, errors::kNoMemory);
    exitCode = 5;
  }
  host.release(start.workBuffer);
  return exitCode;
}

}  // namespace clearer
