#include <windows.h>
#include <shellapi.h>

#include <new>
#include <string>
#include <vector>

#include "memory_reserve.h"
#include "program_main.h"
#include "windows_host.h"

namespace msgarea {

int runOnHost(int, char**, Program program) {
  // No dialog for a drive that is not ready: the run reports it instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  MemoryReserve reserve;
  WindowsHost host;
  if (!reserve.held()) host.failAllocations();
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    reportError(host, errors::kNoMemory);
    return exits::kNoMemory;
  }
  try {
    std::vector<std::string> arguments;
    std::vector<const char*> pointers;
    for (int i = 1; i < count; ++i) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
      if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), size, nullptr, nullptr);
      arguments.push_back(std::move(utf8));
    }
    LocalFree(wide);
    wide = nullptr;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return program(host, Arguments(pointers.data(), pointers.size()));
  } catch (const std::bad_alloc&) {
    // Only the copies of the arguments get here: each program catches its own.
    if (wide != nullptr) LocalFree(wide);
    reportError(host, errors::kNoMemory);
    return exits::kNoMemory;
  }
}

}  // namespace msgarea
