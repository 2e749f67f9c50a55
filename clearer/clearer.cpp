#include "clearer.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "msgarea.h"

namespace clearer {

namespace {

// The buffer every run starts with; the walk writes each header through
// room of its own, but a run without memory for this still ends with 5.
constexpr std::size_t kWorkBufferSize = 256;
namespace errors = msgarea::errors;

constexpr std::string_view kUsage =
    "usage: link-clearer AREA\n"
    "Sets the replyTo and nextReply words of every message of the area AREA\n"
    "(a directory of N.MSG files) to zero.\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit codes: 0 done, 2 no message file, 3 a wrong number of arguments,\n"
    "5 out of memory.\n"
    "See " MSGLINKS_MANUAL("link-clearer") ".\n";

int clearArea(msgarea::Host& host, msgarea::Arguments arguments,
              msgarea::RunStart& start) {
  if (const int exitCode = msgarea::startRun(host, arguments, 1, kWorkBufferSize, start))
    return exitCode;
  msgarea::Area& area = *start.area;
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
