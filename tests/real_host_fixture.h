// A real host on a fresh temporary directory, for the tests of the POSIX
// and the Windows host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "messages.h"

template <typename RealHost>
class RealHostFixture : public ::testing::Test {
 protected:
  RealHostFixture() : dir(testsupport::pathText(temp.path()) + kSeparator) {}
  ~RealHostFixture() override {
    if (directory_ >= 0) host.closeDirectory(directory_);
  }
  // The temporary directory, opened on first use.
  int at() {
    if (directory_ < 0) directory_ = host.openDirectory(dir);
    return directory_;
  }
  // The error of an open, the file closed again when it opened.
  msgarea::OpenResult open(const std::string& name, msgarea::OpenMode mode) {
    msgarea::OpenResult result = host.openFile(at(), name, mode);
    if (result.ok()) host.closeFile(result.handle);
    return result;
  }
  // Lists another directory, false when it cannot be opened or read.
  bool listOther(const std::string& other, std::vector<msgarea::DirEntry>& entries) {
    const int handle = host.openDirectory(other);
    if (handle < 0) return false;
    const bool listed = host.listDirectory(handle, entries);
    host.closeDirectory(handle);
    return listed;
  }
#ifdef _WIN32
  static constexpr const char* kSeparator = "\\";
#else
  static constexpr const char* kSeparator = "/";
#endif
  testsupport::TempDir temp;
  std::string dir;  // the directory in the host's form
  RealHost host;

 private:
  int directory_ = -1;
};
