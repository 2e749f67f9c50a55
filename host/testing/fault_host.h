// A host wrapper for tests: passes every call on to another host, counts and
// logs the calls, fails any chosen one of them, and can keep the output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host.h"

namespace msgarea {

enum class Op { list, open, read, write, close, allocate, directory, lock, identify };

enum class Fault {
  fail,          // the call reports an error (null for an allocation)
  shortTransfer, // a read or write moves only part of the bytes asked for
  trickle        // a read returns 1 to 100 bytes, as network file systems may
};

class FaultHost final : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}

  // Fails the `nth` call (1-based) of `op`.
  void failCall(Op op, int nth, Fault fault = Fault::fail);
  // Fails the `nth` call (1-based) counted over all operations.
  void failNthCall(int nth, Fault fault = Fault::fail);
  // Fails every call of `op` from now on.
  void failAll(Op op, Fault fault = Fault::fail);

  void holdInterrupts() override { inner_.holdInterrupts(); }
  bool releaseInterrupts() override { return inner_.releaseInterrupts(); }

  int calls(Op op) const { return counts_[static_cast<int>(op)]; }
  int totalCalls() const { return total_; }
  // The names given to openFile, in call order.
  const std::vector<std::string>& openedNames() const { return opened_; }
  // The operation of every call, in call order.
  const std::vector<Op>& log() const { return log_; }

  // Every write that went through whole: the file name it was opened by,
  // the offset and the bytes.
  struct Write {
    std::string name;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Write>& writes() const { return writes_; }

  // Standard output (and standard error) go to `sink` (`diagnostics`)
  // rather than to the inner host.
  void captureOutput(std::string& sink) { sink_ = &sink; }
  void captureDiagnostics(std::string& diagnostics) { diagnosticsSink_ = &diagnostics; }

  // Called before each operation is passed on (or failed).
  std::function<void(Op, int handle)> beforeCall;

  int openDirectory(const std::string& directory) override;
  void closeDirectory(int directory) override { inner_.closeDirectory(directory); }
  bool listDirectory(int directory, std::vector<DirEntry>& entries) override;
  bool identify(int directory, const std::string& name, FileIdentity& identity) override;
  OpenResult openFile(int directory, const std::string& name, OpenMode mode) override;
  long readFile(int handle, void* buffer, std::size_t count) override;
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override;
  // Reads at an offset count and fail as reads.
  long readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) override;
  bool closeFile(int handle) override;
  LockResult lockRange(int handle, std::size_t offset, std::size_t length) override;
  void pause(unsigned milliseconds) override { inner_.pause(milliseconds); }
  int lastError() override;
  std::string_view errorText(int cause, std::span<char> room) override {
    return inner_.errorText(cause, room);
  }
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  bool environment(const std::string& name, std::string& value) override {
    return inner_.environment(name, value);
  }
  long readInput(void* buffer, std::size_t count) override {
    return inner_.readInput(buffer, count);
  }
  void writeOutput(std::string_view text) override;
  void writeDiagnostic(std::string_view text) override;
  bool finishOutput(bool& quietly) override { return inner_.finishOutput(quietly); }
  std::size_t outputColumns() override { return inner_.outputColumns(); }
  bool outputIsUtf8() override { return inner_.outputIsUtf8(); }
  bool convertToUtf8(const std::string& charset, std::string_view bytes,
                     std::string& text) override {
    return inner_.convertToUtf8(charset, bytes, text);
  }

 private:
  struct Rule {
    bool anyOp;
    Op op;
    int nth;  // 0: every call
    Fault fault;
  };
  // Counts the call and returns the fault to inject, if any.
  const Rule* enter(Op op, int handle);

  Host& inner_;
  std::vector<Rule> rules_;
  int counts_[9] = {};
  unsigned trickle_ = 0;  // how far the trickle's sizes have gone
  int total_ = 0;
  std::vector<std::string> opened_;
  std::vector<Op> log_;
  std::map<int, std::string> names_;  // of the open handles
  std::vector<Write> writes_;
  std::string* sink_ = nullptr;
  std::string* diagnosticsSink_ = nullptr;
};

}  // namespace msgarea
