// Running a built program as a user would, with a time limit.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exitCode = -1;  // -1 when it was killed or did not end in time
  std::string output;
};

// With `asUser` >= 0 and when run by root, the program runs as that user.
ProgramResult runProgram(const std::string& program,
                         const std::vector<std::string>& arguments,
                         int timeLimitSeconds = 20, int asUser = -1);

// The error line the programs write for `text`.
std::string errorLine(const std::string& text);

}  // namespace testsupport
