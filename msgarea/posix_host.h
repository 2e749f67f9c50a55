#pragma once

#include <mutex>

#include "host.h"
#include "host_output.h"

namespace msgarea {

class PosixHost final : public Host {
 public:
  ~PosixHost() override;

  // From now on every allocate() fails, as when memory has run out.
  void failAllocations() { allocationsFail_ = true; }

  bool listDirectory(const std::string& directory,
                     std::vector<DirEntry>& entries) override;
  OpenResult openFile(const std::string& directory, const std::string& name,
                      OpenMode mode) override;
  long readFile(int handle, void* buffer, std::size_t count) override;
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override;
  bool closeFile(int handle) override;
  unsigned ioWorkers(std::size_t files) override;
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  void writeOutput(std::string_view text) override;
  std::size_t outputColumns() override;
  bool outputIsUtf8() override;
  bool convertToUtf8(const std::string& charset, std::string_view bytes,
                     std::string& text) override;

 private:
  // A handle on the last directory opened from, so that each open looks up
  // one name rather than the whole path again.
  int directoryHandle(const std::string& directory);
  void flushOutput();

  std::mutex directoryMutex_;  // opens may come from several threads
  std::string directory_;
  int directoryFd_ = -1;
  bool allocationsFail_ = false;
  OutputBuffer output_;
};

}  // namespace msgarea
