#include "clearer.h"

#include <cstdint>
#include <new>
#include <optional>

#include "msgarea.h"

namespace clearer {

namespace {

constexpr std::size_t kWorkBufferSize = 256;
namespace errors = msgarea::errors;

int clearArea(msgarea::Host& host, msgarea::Arguments arguments,
              std::uint8_t*& work) {
  std::optional<msgarea::Area> area;
  if (!msgarea::setUpArea(host, arguments, 1, area)) return 3;
  work = static_cast<std::uint8_t*>(host.allocate(kWorkBufferSize));
  if (work == nullptr) {
    msgarea::reportError(host, errors::kNoMemory);
    return 5;
  }
  const std::span<std::uint8_t> workBuffer(work, kWorkBufferSize);
  // Every message file by the name it was found under, whatever its stem.
  const bool any = msgarea::forEachMessageFile(*area, [&](const std::string& name) {
    msgarea::rewriteLinks(*area, workBuffer, name, 0, 0);
    return true;
  });
  if (!any) {
    msgarea::reportError(host, errors::kNoMessage);
    return 2;
  }
  return 0;
}

}  // namespace

int runLinkClearer(msgarea::Host& host, msgarea::Arguments arguments) {
  std::uint8_t* work = nullptr;
  int exitCode;
  try {
    exitCode = clearArea(host, arguments, work);
  } catch (const std::bad_alloc&) {
    // The area path and the directory listing allocate, both before any
    // file is opened.
    msgarea::reportError(host, errors::kNoMemory);
    exitCode = 5;
  }
  host.release(work);
  return exitCode;
}

}  // namespace clearer
