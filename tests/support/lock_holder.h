// Another process that holds a write record lock on byte 0 of a file, as a
// tosser holds a JAM base's .jhr while it writes: for the tests of the lock.
// POSIX only.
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

}  // namespace testsupport
