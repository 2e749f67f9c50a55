// Running a built program as a user would, with a time limit.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exitCode = -1;  // -1 when it was killed or did not end in time
  int signal = 0;     // the signal that ended it, if one did
  std::string output;     // standard output, each CR LF read as LF
  std::string rawOutput;  // standard output as written
  std::string errors;  // standard error
  long peakKiB = 0;    // the most memory it held at once
};

struct RunOptions {
  int timeLimitSeconds = 20;
  // When >= 0 and run by root, the program runs as that user; POSIX only.
  int asUser = -1;
  // When > 0, the program's data segment limit (RLIMIT_DATA) in bytes;
  // POSIX only.
  long dataLimit = 0;
  // When > 0, the program's address-space limit (RLIMIT_AS) in bytes, as
  // `prlimit --as` sets it; POSIX only.
  long addressSpaceLimit = 0;
  // "NAME=value" settings added to its environment.
  std::vector<std::string> environment;
};

ProgramResult runProgram(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

}  // namespace testsupport
