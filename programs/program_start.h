// What every program starts with: its command line, --help and --version,
// the work buffer and the area its first argument names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "host.h"
#include "msgarea.h"

namespace msgarea {

// The command-line arguments after the program name, read where they lie.
using Arguments = std::span<const char* const>;

// What a run starts with: its work buffer, to be given back to the host
// by the caller, and its area.
struct RunStart {
  std::uint8_t* workBuffer = nullptr;
  std::optional<Area> area;
};

// The start every program shares, in this order: no argument or more than
// `most` is "Need path arguement" (exit code 3); no memory for a work
// buffer of `workBufferSize` bytes is "Insufficient Memory" (5); then the
// area that the first argument names, which may throw std::bad_alloc.
// Returns 0 when the run may go on, else its exit code.
int startRun(Host& host, Arguments arguments, std::size_t most,
             std::size_t workBufferSize, RunStart& start);

// Runs `run(start)` from the start every program shares: a run that runs
// out of memory ends with "Insufficient Memory" and exit code 5; the work
// buffer goes back to the host either way.
template <typename Run>
int runFromStart(Host& host, Run run) {
  RunStart start;
  int exitCode;
  try {
    exitCode = run(start);
  } catch (const std::bad_alloc&) {
    reportError(host, errors::kNoMemory);
    exitCode = exits::kNoMemory;
  }
  host.release(start.workBuffer);
  return exitCode;
}

// What an area argument that names no directory names instead, said on
// standard error after the line that no message is there: an option that
// is none, a file rather than a directory, another file of a base than the
// one that names it, or a base given to a program that links no bases.
void explainNoArea(Host& host, std::string_view program, std::string_view argument,
                   bool takesBases);

// Runs `write`, a run's write-back, with interrupts held (see
// Host::holdInterrupts), so that it is never cut short. True when one came
// meanwhile and the host gave it back: the run then ends with
// exits::kInterrupted.
template <typename Write>
bool writeUninterrupted(Host& host, Write write) {
  struct Hold {
    Host& host;
    bool held = true;
    ~Hold() {
      if (held) host.releaseInterrupts();
    }
  } hold{host};
  host.holdInterrupts();
  write();
  hold.held = false;
  return host.releaseInterrupts();
}

// Where a usage text sends the reader for more: the manual page, or on
// Windows the text manual beside the program.
#ifdef _WIN32
#define MSGLINKS_MANUAL(program) program ".txt beside " program ".exe"
#else
#define MSGLINKS_MANUAL(program) program "(1)"
#endif

// "--help" or "--version" as the only argument: writes `usage` or the
// program's version line to the output and returns true. Any other command
// line, one naming an area called "--help" beside a second argument among
// them, returns false and is the program's to read.
bool answersHelpOrVersion(Host& host, Arguments arguments, std::string_view program,
                          std::string_view usage);

}  // namespace msgarea
