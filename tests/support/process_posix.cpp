/*
 * Forks and runs a program with standard output and standard error on separate pipes, applying the
 * requested user, limits and environment in the child just before execv. The parent polls both
 * pipes until each has ended or the deadline passes, then kills a late child and reaps it with its
 * resource usage. Failures in the child before the program starts show only as exit codes 126 and
 * 127.
 */
#include "process.h"

#include <grp.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

ProgramResult runProgram(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const RunOptions& options) {
  int outFds[2];
  int errFds[2];
  if (pipe(outFds) != 0) throw std::runtime_error("pipe failed");
  if (pipe(errFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  // The array only points into the caller's strings, which outlive the fork and the execv; execv
  // needs the null pointer at its end.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(outFds[1], STDOUT_FILENO);
    dup2(errFds[1], STDERR_FILENO);
    for (const int fd : {outFds[0], outFds[1], errFds[0], errFds[1]}) close(fd);
    if (options.asUser >= 0 && geteuid() == 0) {
      const auto id = static_cast<uid_t>(options.asUser);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
        _exit(126);
    }
    if (options.dataLimit > 0) {
      // Soft and hard limit are set alike, so an unprivileged program cannot raise its limit
      // again.
      const rlimit limit{static_cast<rlim_t>(options.dataLimit),
                         static_cast<rlim_t>(options.dataLimit)};
      if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(126);
    }
    if (options.addressSpaceLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                         static_cast<rlim_t>(options.addressSpaceLimit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // putenv stores the pointer and not a copy; the strings live on in the child until execv
    // passes the environment to the program.
    for (const std::string& setting : options.environment)
      putenv(const_cast<char*>(setting.c_str()));
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outFds[1]);
  close(errFds[1]);

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.timeLimitSeconds);
  bool timedOut = false;
  // Both pipes are watched together: if one were read to its end first, a child filling the other
  // would block and the run would hang until the deadline.
  pollfd fds[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll passes over it from now on
        --open;
      }
    }
  }
  // After a timeout one or both read ends can still be open; those that ended were closed in the
  // loop and hold -1.
  for (const pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and gives the usage of that child alone, where getrusage would mix in
  // earlier children.
  wait4(child, &status, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  result.rawOutput = result.output;
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // A child killed at the deadline has exitCode -1 and signal SIGKILL; one that exits with 3 in
  // time has exitCode 3 and signal 0.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace testsupport
