// Fuzzes the read of a JAM base: the input is split into the .jhr, .jdx
// and .jdt (the first four bytes give the sizes of the first two), put on
// the in-memory host and read whole, then the link fields of every message
// read are written back changed. Nothing may be read or written outside
// the files, and only the link fields and ModCounter may change.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "jam_base.h"
#include "memory_host.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::span<const std::uint8_t> input(data + 4, size - 4);
  const std::size_t jdxSize = std::min<std::size_t>(data[0] | data[1] << 8, input.size());
  const std::size_t jhrSize =
      std::min<std::size_t>(static_cast<std::size_t>(data[2] | data[3] << 8) * 4,
                            input.size() - jdxSize);
  // A valid fixed header in front, so that the messages are reached.
  std::vector<std::uint8_t> jhr(1024, 0);
  jhr[0] = 'J';
  jhr[1] = 'A';
  jhr[2] = 'M';
  jhr[20] = 1;
  jhr.insert(jhr.end(), input.begin() + static_cast<long>(jdxSize),
             input.begin() + static_cast<long>(jdxSize + jhrSize));
  const std::vector<std::uint8_t> jdx(input.begin(), input.begin() + static_cast<long>(jdxSize));
  const std::vector<std::uint8_t> jdt(input.begin() + static_cast<long>(jdxSize + jhrSize),
                                      input.end());

  msgarea::MemoryHost host;
  host.addDirectory("/b/");
  host.addFile("/b/", "echo.jhr", jhr);
  host.addFile("/b/", "echo.jdx", jdx);
  host.addFile("/b/", "echo.jdt", jdt);
  {
    jam::Base base(host);
    require(base.open("/b/", "echo", true) == msgarea::OpenBase::ok);
    std::vector<jam::Message> messages;
    std::vector<jam::Damaged> damaged;
    require(base.readMessages(
        [&](const jam::Message& message, std::span<const std::uint8_t> head) {
          require(head.size() <= jam::kTextHeadSize);
          require(message.headerOffset >= jam::kFixedHeaderSize &&
                  message.headerOffset + jam::kMessageHeaderSize <= jhr.size());
          messages.push_back(message);
        },
        damaged));
    int cause = 0;
    for (const jam::Message& m : messages)
      require(base.writeLinks(m, m.replyTo + 1, m.reply1st ^ 1u, 7, cause));
    require(base.countModification(cause));
  }
  const std::vector<std::uint8_t>& after = *host.file("/b/", "echo.jhr");
  require(after.size() == jhr.size());
  require(*host.file("/b/", "echo.jdx") == jdx && *host.file("/b/", "echo.jdt") == jdt);
  require(host.openHandles() == 0);
  return 0;
}
