// A real host on a fresh temporary directory, for the tests of the POSIX
// and the Windows host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "messages.h"

template <typename RealHost>
class RealHostFixture : public ::testing::Test {
 protected:
  RealHostFixture() : dir(testsupport::pathText(temp.path()) + kSeparator) {}
  // The error of an open, the file closed again when it opened.
  msgarea::OpenResult open(const std::string& name, msgarea::OpenMode mode) {
    msgarea::OpenResult result = host.openFile(dir, name, mode);
    if (result.ok()) host.closeFile(result.handle);
    return result;
  }
#ifdef _WIN32
  static constexpr const char* kSeparator = "\\";
#else
  static constexpr const char* kSeparator = "/";
#endif
  testsupport::TempDir temp;
  std::string dir;  // the directory in the host's form
  RealHost host;
};
