/*
 * Runs a program in a forked child whose standard output goes into a pipe, and collects that
 * output until the pipe ends or the time limit passes. The parent then closes the pipe, kills a
 * child that ran out of time, and reaps it. Standard error is not captured and goes where the
 * caller's goes.
 */
#include "process.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

ProgramResult runProgram(const std::string& program,
                         const std::vector<std::string>& arguments,
                         int timeLimitSeconds, int asUser) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // The groups must be dropped before the user, since setuid takes away the right to change
    // them. Exit code 126 marks a failure here, 127 a failed execv.
    if (asUser >= 0 && geteuid() == 0) {
      const auto id = static_cast<uid_t>(asUser);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
        _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, read would not report the end of the output.
  close(pipeFds[1]);

  ProgramResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd pfd{pipeFds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // afresh.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::string errorLine(const std::string& text) {
  return "\n ERROR * " + text + "\n";
}

}  // namespace testsupport
