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

enum class Op { list, open, read, write, close, allocate };

enum class Fault {
  fail,         // the call reports an error (null for an allocation)
  shortTransfer // a read or write moves only part of the bytes asked for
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

  // Standard output goes to `sink` rather than to the inner host.
  void captureOutput(std::string& sink) { sink_ = &sink; }

  // Called before each operation is passed on (or failed).
  std::function<void(Op, int handle)> beforeCall;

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
  int counts_[6] = {};
  int total_ = 0;
  std::vector<std::string> opened_;
  std::vector<Op> log_;
  std::map<int, std::string> names_;  // of the open handles
  std::vector<Write> writes_;
  std::string* sink_ = nullptr;
};

}  // namespace msgarea
