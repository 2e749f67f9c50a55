// Another process that holds a write record lock on byte 0 of a file, as a
// tosser holds a JAM base's .jhr while it writes, or waits for it: for the
// tests of the lock. POSIX only.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

class LockHolder {
 public:
  // Returns once the other process holds the lock (or could not take it:
  // see held()). With `holdMilliseconds` above 0 it lets go by itself after
  // that long; else when release() is called or this ends.
  explicit LockHolder(const std::string& path, int holdMilliseconds = 0);
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder();

  bool held() const { return held_; }
  // Lets go of the lock and waits for the other process to end.
  void release();

 private:
  pid_t child_ = -1;
  int done_ = -1;  // closing it tells the child to end
  bool held_ = false;
};

// Another process that waits for the same lock (F_SETLKW, as a tosser that
// waits), from when start() is called, and holds it once it has it until
// this ends: for the tests that a run holds its lock throughout.
class LockWaiter {
 public:
  // Returns once the other process has the file open.
  explicit LockWaiter(const std::string& path);
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;
  ~LockWaiter();

  bool opened() const { return opened_; }
  // From now on the other process waits for the lock.
  void start();
  // Whether the other process holds the lock by now, waiting for it up to
  // `milliseconds`.
  bool got(int milliseconds = 0);

 private:
  pid_t child_ = -1;
  int go_ = -1;   // a byte starts the wait; closing it ends the child
  int got_ = -1;  // a byte when the lock is the child's
  bool opened_ = false, started_ = false, held_ = false;
};

}  // namespace testsupport
