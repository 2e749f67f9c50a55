/*
 * Starts a program through CreateProcessW with its output and error streams on two pipes, each
 * emptied by a thread of its own while the caller waits for the process. Arguments and settings
 * are taken as UTF-8 and widened, and the arguments are quoted into one command line. After the
 * process has ended and the threads are joined, the exit code, the peak memory and a copy of the
 * output with LF line ends are filled in.
 */
#include "process.h"

#include <windows.h>
#include <psapi.h>

#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

std::wstring widen(const std::string& text) {
  // MultiByteToWideChar fails for a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument must be quoted, or it would vanish from the command line. Backslashes alone
  // need no quoting.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  // The loop has no condition, so that backslashes at the very end are still counted and written
  // before it breaks.
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      // Before a quote, n backslashes become 2n + 1: one backslash and a quote are written as
      // three backslashes and the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(argument[i]);
  }
  out.push_back(L'"');
  return out;
}

void drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD got = 0;
  // ReadFile fails once the last write end is closed and the pipe is empty, which ends the loop.
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    sink.append(buffer, got);
}

// The environment of this process with `settings` added, as a block.
std::wstring environmentWith(const std::vector<std::string>& settings) {
  std::wstring block;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* at = current; *at != L'\0'; at += wcslen(at) + 1) {
    block += at;
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(current);
  for (const std::string& setting : settings) {
    block += widen(setting);
    block.push_back(L'\0');
  }
  // Each entry ends in a NUL, and one more NUL closes the block.
  block.push_back(L'\0');
  return block;
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  // The child is to inherit the write ends only, so the read ends are taken out of inheritance.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine = quoted(widen(program));
  for (const std::string& argument : arguments) commandLine += L" " + quoted(widen(argument));
  std::wstring environment = environmentWith(options.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION child{};
  const std::wstring path = widen(program);
  // CreateProcessW may write into the command line, hence the modifiable buffer; the flag says
  // that the environment block is in wide characters.
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                      &child))
    throw std::runtime_error("CreateProcessW failed for " + program);
  // The parent's write ends must go, or the drain threads would not see the end of the pipes and
  // the joins would hang.
  CloseHandle(outWrite);
  CloseHandle(errWrite);

  ProgramResult result;
  std::thread errors([&] { drain(errRead, result.errors); });
  std::thread output([&] { drain(outRead, result.rawOutput); });
  const DWORD waited =
      WaitForSingleObject(child.hProcess, static_cast<DWORD>(options.timeLimitSeconds) * 1000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
  // TerminateProcess only starts the ending, so this waits until the process is really gone.
  WaitForSingleObject(child.hProcess, INFINITE);
  output.join();
  errors.join();
  CloseHandle(outRead);
  CloseHandle(errRead);

  DWORD code = 0;
  // A process that was terminated keeps exitCode -1 rather than the 1 given to TerminateProcess.
  if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(child.hProcess, &code))
    result.exitCode = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS memory{};
  // The open handle keeps the figures of the ended process available, so it is closed only
  // afterwards.
  if (GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory))
    result.peakKiB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  for (std::size_t i = 0; i < result.rawOutput.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\r\nb\r" becomes "a\r\nb\r".
    if (result.rawOutput[i] == '\r' && i + 1 < result.rawOutput.size() &&
        result.rawOutput[i + 1] == '\n')
      continue;
    result.output.push_back(result.rawOutput[i]);
  }
  return result;
}

}  // namespace testsupport
