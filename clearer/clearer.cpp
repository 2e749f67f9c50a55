#include "clearer.h"

#include <cstdint>
#include <new>

#include "msgarea.h"

namespace clearer {

namespace {
constexpr std::size_t kWorkBufferSize = 256;
}

int runLinkClearer(msgarea::Host& host,
                   std::span<const std::string_view> arguments) {
  if (arguments.size() != 1) {
    msgarea::reportError(host, "Need path arguement");
    return 3;
  }
  msgarea::Area area(host, msgarea::normalizeAreaPath(arguments[0]));
  auto* work = static_cast<std::uint8_t*>(host.allocate(kWorkBufferSize));
  if (work == nullptr) {
    msgarea::reportError(host, "Insufficient Memory");
    return 5;
  }
  const std::span<std::uint8_t> workBuffer(work, kWorkBufferSize);
  bool any = false;
  try {
    // Every message file by the name it was found under, whatever its stem.
    any = msgarea::forEachMessageFile(area, [&](const std::string& name) {
      msgarea::rewriteLinks(area, workBuffer, name, 0, 0);
      return true;
    });
  } catch (const std::bad_alloc&) {
    // Only the directory listing allocates, before any file is touched.
    host.release(work);
    msgarea::reportError(host, "Insufficient Memory");
    return 5;
  }
  host.release(work);
  if (!any) {
    msgarea::reportError(host, "No message in that path");
    return 2;
  }
  return 0;
}

}  // namespace clearer
