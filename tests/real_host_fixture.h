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
  // A read at an offset gives the bytes there, none at or past the end,
  // and leaves the position where it was.
  void readsAtAnOffsetLeavingThePosition() {
    testsupport::Bytes bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    testsupport::writeFile(temp / "base.jhr", bytes);
    const auto opened = host.openFile(at(), "base.jhr", msgarea::OpenMode::read);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.size, 300);
    std::uint8_t buffer[64];
    EXPECT_EQ(host.readFileAt(opened.handle, 250, buffer, sizeof buffer), 50);
    EXPECT_EQ(buffer[0], 250);
    EXPECT_EQ(host.readFileAt(opened.handle, 300, buffer, sizeof buffer), 0);
    EXPECT_EQ(host.readFileAt(opened.handle, 5000, buffer, sizeof buffer), 0);
    EXPECT_EQ(host.readFile(opened.handle, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(host.closeFile(opened.handle));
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
