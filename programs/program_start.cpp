#include "program_start.h"

namespace msgarea {

int startRun(Host& host, Arguments arguments, std::size_t most,
             std::size_t workBufferSize, RunStart& start) {
  if (arguments.empty() || arguments.size() > most) {
    reportError(host, errors::kNeedPath);
    return exits::kArgumentCount;
  }
  // The buffer before the area, whose path is the first allocation that
  // can throw: a run that has no memory at all ends here, without one.
  start.workBuffer = static_cast<std::uint8_t*>(host.allocate(workBufferSize));
  if (start.workBuffer == nullptr) {
    reportError(host, errors::kNoMemory);
    return exits::kNoMemory;
  }
  start.area.emplace(host, normalizeAreaPath(arguments[0]));
  return 0;
}

bool answersHelpOrVersion(Host& host, Arguments arguments, std::string_view program,
                          std::string_view usage) {
  if (arguments.size() != 1) return false;
  const std::string_view only(arguments[0]);
  if (only == "--help") {
    host.writeOutput(usage);
    return true;
  }
  if (only == "--version") {
    host.writeOutput(program);
    host.writeOutput(" (msglinks) " MSGLINKS_VERSION "\n");
    return true;
  }
  return false;
}

}  // namespace msgarea
