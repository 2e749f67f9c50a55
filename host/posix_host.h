/*
 * Declares the Host implementation that SystemHost names where _WIN32 is not defined. Callers hold
 * directories and files as plain int handles: openDirectory() gives the one that listing,
 * identifying and opening take, and the result of openFile() carries the one for reading, writing,
 * locking and closing. Standard output and diagnostics each have a buffer of their own, and the
 * first output error is kept as state beside them.
 */
#pragma once

#include <thread>

#include "host.h"
#include "host_output.h"

namespace msgarea {

class PosixHost final : public Host {
 public:
  ~PosixHost() override;

  // From now on every allocate() fails, as when memory has run out.
  void failAllocations() { allocationsFail_ = true; }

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
  unsigned ioWorkers(std::size_t files) override;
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
  void flushOutput();

  // One-way: failAllocations() sets it and the class offers no call to clear it, so allocation
  // works again only with a new host.
  bool allocationsFail_ = false;
  OutputBuffer output_;
  // The thread that made the host, which alone writes standard output.
  std::thread::id outputThread_ = std::this_thread::get_id();
  int outputError_ = 0;  // the first error writing standard output
  // Kept apart from output_, so that text for one stream does not end up in the buffer of the
  // other.
  OutputBuffer diagnostics_;
};

}  // namespace msgarea
