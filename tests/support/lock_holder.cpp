#include "lock_holder.h"

#include <fcntl.h>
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
    close(done[1]);
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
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
  close(ready[1]);
  close(done[0]);
  done_ = done[1];
  char ok = 0;
  held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
}

void LockHolder::release() {
  if (done_ >= 0) close(done_);
  done_ = -1;
  if (child_ > 0) waitpid(child_, nullptr, 0);
  child_ = -1;
}

LockHolder::~LockHolder() { release(); }

}  // namespace testsupport
