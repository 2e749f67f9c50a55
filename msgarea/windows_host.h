// The host on Windows: wide-character calls throughout, UTF-8 names inside.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "host.h"
#include "host_output.h"

namespace msgarea {

class WindowsHost final : public Host {
 public:
  ~WindowsHost() override;
  WindowsHost() = default;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  // From now on every allocate() fails, as when memory has run out.
  void failAllocations() { allocationsFail_ = true; }

  unsigned ioWorkers(std::size_t files) override;
  std::string directoryOf(std::string_view areaPath) override;
  bool listDirectory(const std::string& directory,
                     std::vector<DirEntry>& entries) override;
  OpenResult openFile(const std::string& directory, const std::string& name,
                      OpenMode mode) override;
  long readFile(int handle, void* buffer, std::size_t count) override;
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override;
  bool closeFile(int handle) override;
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  void writeOutput(std::string_view text) override;
  std::size_t outputColumns() override;
  bool outputIsUtf8() override;
  bool convertToUtf8(const std::string& charset, std::string_view bytes,
                     std::string& text) override;

 private:
  static constexpr std::size_t kHandles = 32;  // the most workers and the caller
  static constexpr std::size_t kPathChars = 32768;

  // Writes the full path of `name` in `directory`, with the long-path
  // prefix, to `path` (kPathChars characters); false when it cannot be had.
  bool fullPath(const std::string& directory, std::string_view name, wchar_t* path);
  // The full path of `directory` with the long-path prefix, in prefix_,
  // and its length; 0 when it cannot be had. Kept for the last directory.
  std::size_t directoryPrefix(const std::string& directory);
  void flushOutput();

  // Opens, closes and listings may come from several threads: the
  // directory's prefix and the handle table are shared.
  std::mutex mutex_;
  void* handles_[kHandles] = {};
  std::string directory_;
  std::size_t prefixLength_ = 0;
  wchar_t prefix_[kPathChars];
  bool allocationsFail_ = false;
  OutputBuffer output_;
};

}  // namespace msgarea
