// One loop for tables of cases that run a built program on the real file
// system: each case gets a fresh temporary directory, which its `setUp`
// fills, and "AREA" at the start of an argument stands for that directory.
#pragma once

#include <cstddef>
#include <iostream>
#include <map>
#include <string>
#include <type_traits>

#include "messages.h"
#include "process.h"
#include "host_entries.h"

namespace testsupport {

// A case is a struct with at least `label`, `arguments` and `setUp(const
// TempDir&)`, which returns void, or bool: false when this host cannot make
// the case (it is then skipped, and said so). An `int asUser` or an `int
// timeLimitSeconds`, where present, is passed on; a `Needs needs` that this
// host cannot meet skips the case and says why. After each run,
// `check(c, result, dir, before)` judges it, `before` being the regular
// files of the directory before the run.
template <typename Case, std::size_t N, typename Check>
void runCases(const std::string& program, const Case (&cases)[N], Check check) {
  for (const Case& c : cases) {
    if constexpr (requires { c.asUser; }) {
      if (c.asUser >= 0 && missingOnThisHost(Needs::otherUser) != nullptr) {
        std::cout << "skipped: " << c.label << ": " << kNoOtherUser << '\n';
        continue;
      }
    }
    if constexpr (requires { c.needs; }) {
      if (const char* why = missingOnThisHost(c.needs)) {
        std::cout << "skipped: " << c.label << ": " << why << '\n';
        continue;
      }
    }
    TempDir dir;
    if constexpr (std::is_same_v<decltype(c.setUp(dir)), bool>) {
      if (!c.setUp(dir)) {
        std::cout << "skipped: " << c.label << ": " << whyNotMade() << '\n';
        continue;
      }
    } else {
      c.setUp(dir);
    }
    const std::map<std::string, Bytes> before = snapshot(dir.path());
    RunOptions options;
    if constexpr (requires { c.asUser; }) options.asUser = c.asUser;
    if constexpr (requires { c.timeLimitSeconds; })
      options.timeLimitSeconds = c.timeLimitSeconds;
    const ProgramResult result = runProgram(program, withArea(c.arguments, dir), options);
    check(c, result, dir, before);
  }
}

}  // namespace testsupport
