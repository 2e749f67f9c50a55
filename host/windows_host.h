// The host on Windows: wide-character calls throughout, UTF-8 names inside.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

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
  int openDirectory(const std::string& directory) override;
  void closeDirectory(int directory) override;
  bool listDirectory(int directory, std::vector<DirEntry>& entries) override;
  bool identify(int directory, const std::string& name, FileIdentity& identity) override;
  OpenResult openFile(int directory, const std::string& name, OpenMode mode) override;
  long readFile(int handle, void* buffer, std::size_t count) override;
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override;
  long readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) override;
  bool closeFile(int handle) override;
  LockResult lockRange(int handle, std::size_t offset, std::size_t length) override;
  void pause(unsigned milliseconds) override;
  int lastError() override;
  std::string_view errorText(int cause, std::span<char> room) override;
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  bool environment(const std::string& name, std::string& value) override;
  long readInput(void* buffer, std::size_t count) override;
  void writeOutput(std::string_view text) override;
  bool finishOutput(bool& quietly) override;
  void holdInterrupts() override;
  bool releaseInterrupts() override;
  void writeDiagnostic(std::string_view text) override;
  std::size_t outputColumns() override;
  bool outputIsUtf8() override;
  bool convertToUtf8(const std::string& charset, std::string_view bytes,
                     std::string& text) override;

 private:
  // The most workers and the caller, each with a base's files open, for
  // each of the areas linked at once.
  static constexpr std::size_t kHandles = 512;
  static constexpr std::size_t kPathChars = 32768;

  // Writes the full path of `name` in the open directory `directory`, with
  // the long-path prefix, to `path` (kPathChars characters); of the
  // directory itself when `name` is empty. False when it cannot be had.
  bool fullPath(int directory, std::string_view name, wchar_t* path);
  void flushOutput();

  // An open directory: held without delete sharing, so that it cannot be
  // renamed or removed while the run goes on; its files are opened by the
  // full path it had when opened.
  struct OpenDirectory {
    void* handle = nullptr;
    std::wstring prefix;  // the long-path form, ending in a backslash
  };
  // Opens, closes and listings may come from several threads: the tables
  // are shared.
  std::mutex mutex_;
  void* handles_[kHandles] = {};
  std::vector<OpenDirectory> directories_;
  bool allocationsFail_ = false;
  OutputBuffer output_;
  bool outputFailed_ = false;
  bool outputPipeClosed_ = false;
};

}  // namespace msgarea
