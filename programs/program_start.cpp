/*
 * Begins a run and handles the command lines that end one early. startRun fills the caller's
 * RunStart step by step, buffer first and area second, so whatever was taken before a failure
 * stays where runFromStart can release it. answersHelpOrVersion has to be asked before startRun,
 * which would take "--help" for a path. explainNoArea comes after a run has found no messages: it
 * only adds a diagnostic, and the exit code stays the caller's.
 */
#include "program_start.h"

#include <string>

#include "message_base.h"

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


namespace {

// The extension of the last part of `path`, without its dot; "" for none.
std::string_view extensionOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a directory: in "a.b/c" the dot is at 1 and the
  // slash at 3, so the result is empty, while "a/c.msg" gives "msg".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// Whether `path` is a regular file, opened as the programs open files.
bool isFile(Host& host, std::string_view path) {
  const std::string full = host.directoryOf(path);
  const std::size_t slash = full.find_last_of("/\\");
  // The separator stays with the directory: "/tmp/x" splits into "/tmp/" and "x", and "/x" still
  // opens "/".
  const std::string directory = slash == std::string::npos ? "./" : full.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  // A path that ends in a separator leaves no name to open.
  if (name.empty()) return false;
  const int handle = host.openDirectory(directory);
  if (handle < 0) return false;
  const OpenResult opened = host.openFile(handle, name, OpenMode::read);
  if (opened.ok()) host.closeFile(opened.handle);
  host.closeDirectory(handle);
  return opened.ok();
}

}  // namespace

void explainNoArea(Host& host, std::string_view program, std::string_view argument,
                   bool takesBases) {
  const std::string named(argument);
  // Tested first, so a mistyped option is answered without looking at the disk.
  if (argument.starts_with("--")) {
    diagnose(host, named, "no option of " + std::string(program) + "; see " +
                              std::string(program) + " --help");
    return;
  }
  const NamedBase base = namedBase(host, argument);
  if (base && !takesBases) {
    diagnose(host, named,
             "a " + std::string(base.format->name) + " message base; " + std::string(program) +
                 " links *.MSG areas only: name it to reply-linker");
    return;
  }
  // What cannot be opened as a file gets no further line.
  if (!isFile(host, argument)) return;
  const std::string_view extension = extensionOf(argument);
  for (const BaseFormat* format : baseFormats())
    for (const std::string_view file : format->files)
      if (!extension.empty() && equalsIgnoringCase(extension, file)) {
        std::string what = "a file of a " + std::string(format->name) + " message base";
        what += takesBases ? "; name the base by its path without extension, or its ." +
                                 std::string(format->extension) + " file"
                           : "; " + std::string(program) +
                                 " links *.MSG areas only: name the base to reply-linker";
        diagnose(host, named, what);
        return;
      }
  diagnose(host, named, "a file; name the directory that holds the message files");
}

}  // namespace msgarea
