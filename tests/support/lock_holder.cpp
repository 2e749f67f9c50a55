/*
 * Holds or awaits a record lock in a forked child, because such locks belong to a process and
 * never conflict within one. Pipes join the two sides: single bytes report progress, and closing
 * the parent's end tells the child to finish. The parent then reaps the child with waitpid.
 */
#include "lock_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

LockHolder::LockHolder(const std::string& path, int holdMilliseconds) {
  int ready[2], done[2];
  if (pipe(ready) != 0) return;
  if (pipe(done) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(ready[0]);
    // If the child kept this write end, its own read on done would never see the end of the pipe.
    close(done[1]);
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    // F_SETLK does not wait, so a lock held elsewhere is reported as 'n'.
    const char ok = (fd >= 0 && fcntl(fd, F_SETLK, &range) == 0) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    if (holdMilliseconds > 0) {
      usleep(static_cast<useconds_t>(holdMilliseconds) * 1000);
    } else {
      char any;
      while (read(done[0], &any, 1) > 0) {
      }
    }
    _exit(0);
  }
  // With this copy closed, a child that dies early makes the read below return 0 instead of
  // blocking.
  close(ready[1]);
  close(done[0]);
  done_ = done[1];
  char ok = 0;
  held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
}

void LockHolder::release() {
  // Closing comes before waiting, or the child would never end. The resets make a second call
  // harmless.
  if (done_ >= 0) close(done_);
  done_ = -1;
  if (child_ > 0) waitpid(child_, nullptr, 0);
  child_ = -1;
}

LockHolder::~LockHolder() { release(); }

LockWaiter::LockWaiter(const std::string& path) {
  int go[2], got[2];
  if (pipe(go) != 0) return;
  if (pipe(got) != 0) {
    close(go[0]);
    close(go[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(go[1]);
    close(got[0]);
    const int fd = ::open(path.c_str(), O_RDWR);
    const char opened = fd >= 0 ? 'y' : 'n';
    if (write(got[1], &opened, 1) != 1 || fd < 0) _exit(1);
    char any;
    if (read(go[0], &any, 1) != 1) _exit(0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    int locked;
    do {
      locked = fcntl(fd, F_SETLKW, &range);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) _exit(1);
    const char held = 'y';
    if (write(got[1], &held, 1) != 1) _exit(1);
    while (read(go[0], &any, 1) > 0) {
    }
    _exit(0);
  }
  close(go[0]);
  close(got[1]);
  go_ = go[1];
  got_ = got[0];
  char opened = 0;
  opened_ = child_ > 0 && read(got_, &opened, 1) == 1 && opened == 'y';
}

void LockWaiter::start() {
  const char go = 'g';
  if (!started_ && go_ >= 0 && write(go_, &go, 1) == 1) started_ = true;
}

bool LockWaiter::got(int milliseconds) {
  if (held_ || !started_) return held_;
  pollfd ready{got_, POLLIN, 0};
  char held = 0;
  // If the child has exited, poll reports the closed pipe but read returns 0, so held_ stays
  // false.
  if (poll(&ready, 1, milliseconds) == 1 && read(got_, &held, 1) == 1) held_ = held == 'y';
  return held_;
}

LockWaiter::~LockWaiter() {
  if (go_ >= 0) close(go_);
  if (got_ >= 0) close(got_);
  // A child still blocked in F_SETLKW does not notice the closed pipe, so the lock must be
  // released elsewhere before this wait can end.
  if (child_ > 0) waitpid(child_, nullptr, 0);
}

}  // namespace testsupport
