// Fuzzes the read of a Squish base: the input is split into the .sqi and
// the frames of the .sqd (the first two bytes give the size of the .sqi),
// behind a valid .sqd header that counts the .sqi's records, put on the
// in-memory host and read whole, then the link words of every message read
// are written back changed. Nothing may be read or written outside the
// files, and only the link words of the messages read may change.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "memory_host.h"
#include "squish_base.h"
#include "squish_format.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(data + 2, size - 2);
  const std::size_t sqiSize = std::min<std::size_t>(data[0] | data[1] << 8, input.size());
  const std::vector<std::uint8_t> sqi(input.begin(), input.begin() + static_cast<long>(sqiSize));
  std::vector<std::uint8_t> sqd(squish::kBaseHeaderSize, 0);
  sqd[0] = 0;
  sqd[1] = 1;  // 256
  squish::store32(sqd.data() + 4, static_cast<std::uint32_t>(sqiSize / squish::kIndexRecordSize));
  sqd[squish::at::kFrameHeaderLength] = squish::kFrameHeaderSize;
  sqd.insert(sqd.end(), input.begin() + static_cast<long>(sqiSize), input.end());

  msgarea::MemoryHost host;
  host.addDirectory("/b/");
  host.addFile("/b/", "echo.sqd", sqd);
  host.addFile("/b/", "echo.sqi", sqi);
  std::vector<squish::Message> messages;
  {
    squish::Base base(host);
    require(base.open("/b/", "echo", true) == msgarea::OpenBase::ok);
    std::vector<squish::Damaged> damaged;
    require(base.readMessages(
        [&](const squish::Message& message, std::span<const std::uint8_t> head) {
          require(head.size() <= squish::kTextHeadSize);
          require(message.frameOffset >= squish::kBaseHeaderSize &&
                  message.textOffset + static_cast<std::size_t>(message.textLength) <= sqd.size());
          messages.push_back(message);
        },
        damaged));
    int cause = 0;
    for (const squish::Message& m : messages) {
      std::array<std::uint32_t, squish::kReplies> replies = m.replies;
      replies[0] ^= 1u;
      require(base.writeLinks(m, m.replyTo + 1, replies, cause));
    }
  }
  std::vector<std::uint8_t> after = *host.file("/b/", "echo.sqd");
  require(after.size() == sqd.size());
  require(*host.file("/b/", "echo.sqi") == sqi);
  // Outside the link words of the messages read, every byte as it was.
  std::vector<std::uint8_t> was = sqd;
  for (const squish::Message& m : messages) {
    const std::size_t from = m.frameOffset + squish::kFrameHeaderSize + squish::at::kReplyTo;
    for (std::size_t i = from; i < from + 40; ++i) after[i] = was[i] = 0;
  }
  require(after == was);
  require(host.openHandles() == 0);
  return 0;
}
