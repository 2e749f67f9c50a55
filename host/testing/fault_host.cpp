/*
 * Wraps another host and makes chosen calls fail or move fewer bytes. Each operation named in Op
 * first goes through enter(), which counts and logs it, runs the test's hook and looks for a
 * matching rule; the method then turns that rule into an error or a short transfer, or passes the
 * call on. The thread's planted flag lets lastError() tell an injected failure from one of the
 * inner host.
 */
#include "fault_host.h"

#include <algorithm>

namespace msgarea {

void FaultHost::failCall(Op op, int nth, Fault fault) {
  rules_.push_back(Rule{false, op, nth, fault});
}

void FaultHost::failNthCall(int nth, Fault fault) {
  rules_.push_back(Rule{true, Op::list, nth, fault});
}

void FaultHost::failAll(Op op, Fault fault) {
  // Counts start at 1, so 0 can never be a real call number and is free to mean every call.
  rules_.push_back(Rule{false, op, 0, fault});
}

// The first matching rule in the order of adding wins. With failCall(Op::read, 2) the first read
// has count 1 and passes, the second has count 2 and gets the rule. The pointer leads into rules_,
// so it must be used before another rule is added.
const FaultHost::Rule* FaultHost::enter(Op op, int handle) {
  const int count = ++counts_[static_cast<int>(op)];
  ++total_;
  log_.push_back(op);
  // Runs before the rules are searched, so a rule that the hook adds can already hit this very
  // call.
  if (beforeCall) beforeCall(op, handle);
  for (const Rule& rule : rules_) {
    if (rule.anyOp) {
      if (rule.nth == total_) return &rule;
    } else if (rule.op == op && (rule.nth == 0 || rule.nth == count)) {
      return &rule;
    }
  }
  return nullptr;
}

namespace {
// Per thread, so that a failure injected on one thread does not change what lastError() says on
// another.
thread_local bool planted = false;  // the last failure was ours
}  // namespace

int FaultHost::openDirectory(const std::string& directory) {
  // Cleared first, or an earlier injected failure would hide the inner host's own error.
  planted = false;
  if (enter(Op::directory, -1) != nullptr) {
    planted = true;
    return -1;
  }
  return inner_.openDirectory(directory);
}

bool FaultHost::listDirectory(int directory, std::vector<DirEntry>& entries) {
  planted = false;
  if (enter(Op::list, -1) != nullptr) {
    planted = true;
    return false;
  }
  return inner_.listDirectory(directory, entries);
}

bool FaultHost::identify(int directory, const std::string& name, FileIdentity& identity) {
  planted = false;
  if (enter(Op::identify, -1) != nullptr) {
    planted = true;
    return false;
  }
  return inner_.identify(directory, name, identity);
}

int FaultHost::lastError() { return planted ? causes::kInjected : inner_.lastError(); }

OpenResult FaultHost::openFile(int directory, const std::string& name, OpenMode mode) {
  // Noted before any fault is applied, so names whose open fails are listed too.
  opened_.push_back(name);
  planted = false;
  if (enter(Op::open, -1) != nullptr) return {-1, OpenError::failed, causes::kInjected};
  const OpenResult result = inner_.openFile(directory, name, mode);
  if (result.ok()) names_[result.handle] = name;
  return result;
}

long FaultHost::readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) {
  const Rule* rule = enter(Op::read, handle);
  planted = rule != nullptr && rule->fault == Fault::fail;
  if (planted) return -1;
  if (rule != nullptr && rule->fault == Fault::trickle) {
    // The size is 1 plus a remainder below 100. From the starting state 0 the first step gives
    // 12345, whose upper bits are 0, so at most 1 byte is read; the second step allows 37.
    trickle_ = trickle_ * 1103515245u + 12345u;
    count = std::min<std::size_t>(count, 1 + (trickle_ >> 16) % 100);
  } else if (rule != nullptr) {
    // Half, rounded down: a request for 1 byte becomes one for 0, which a caller may take for the
    // end of the file.
    count /= 2;
  }
  return inner_.readFileAt(handle, offset, buffer, count);
}

LockResult FaultHost::lockRange(int handle, std::size_t offset, std::size_t length) {
  planted = enter(Op::lock, handle) != nullptr;
  if (planted) return LockResult::failed;
  return inner_.lockRange(handle, offset, length);
}

long FaultHost::readFile(int handle, void* buffer, std::size_t count) {
  const Rule* rule = enter(Op::read, handle);
  planted = rule != nullptr && rule->fault == Fault::fail;
  if (planted) return -1;
  if (rule != nullptr && rule->fault == Fault::trickle) {
    // 1 to 100 bytes, in a spread that is the same on every run.
    trickle_ = trickle_ * 1103515245u + 12345u;
    return inner_.readFile(handle, buffer, std::min<std::size_t>(count, 1 + (trickle_ >> 16) % 100));
  }
  return inner_.readFile(handle, buffer, rule == nullptr ? count : count / 2);
}

long FaultHost::writeFile(int handle, std::size_t offset, const void* buffer,
                          std::size_t count) {
  const Rule* rule = enter(Op::write, handle);
  planted = rule != nullptr && rule->fault == Fault::fail;
  if (planted) return -1;
  const std::size_t put = rule == nullptr ? count : count / 2;
  const long written = inner_.writeFile(handle, offset, buffer, put);
  // Only a write that moved the full count is recorded: 10 bytes cut to 5 leave no record.
  if (written == static_cast<long>(count)) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    writes_.push_back({names_[handle], offset,
                       std::vector<std::uint8_t>(bytes, bytes + count)});
  }
  return written;
}

bool FaultHost::closeFile(int handle) {
  // A failed close still lets the handle go, as close(2) does.
  const bool failed = enter(Op::close, handle) != nullptr;
  // Forgotten before the inner close, after which the inner host may give the same number to
  // another file.
  names_.erase(handle);
  const bool closed = inner_.closeFile(handle);
  return closed && !failed;
}

void* FaultHost::allocate(std::size_t size) {
  if (enter(Op::allocate, -1) != nullptr) return nullptr;
  return inner_.allocate(size);
}

void FaultHost::release(void* block) { inner_.release(block); }

void FaultHost::writeDiagnostic(std::string_view text) {
  if (diagnosticsSink_ != nullptr)
    diagnosticsSink_->append(text);
  else
    inner_.writeDiagnostic(text);
}

void FaultHost::writeOutput(std::string_view text) {
  if (sink_ != nullptr)
    sink_->append(text);
  else
    inner_.writeOutput(text);
}

}  // namespace msgarea
