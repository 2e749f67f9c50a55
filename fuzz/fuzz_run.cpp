// Fuzzes whole quote-linker and link-clearer runs on an in-memory area
// decoded from the input:
//   byte 0: bit 0 "/i", bit 1 a lastread file, bits 2-3 its length
//   bytes 1-2: the lastread word
//   then entries: a kind byte, a 16-bit number, a 16-bit length, the bytes.
// Each run must end with a documented code and only listed lines, change
// nothing but link words and leak nothing; when every file is named by its
// own number, the links must equal those of the literal walk.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "clearer.h"
#include "linker.h"
#include "memory_host.h"
#include "msgarea.h"
#include "reply_linker.h"
#include "literal_linker.h"
#include "messages.h"

namespace {

const std::string kDir = "/a/";

void require(bool condition) {
  if (!condition) std::abort();
}

struct Decoded {
  bool incremental = false;
  bool ownNamesOnly = true;
  msgarea::MemoryHost host;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  msgarea::Bytes take(std::size_t count) {
    count = std::min(count, size_ - at_);
    msgarea::Bytes bytes(data_ + at_, data_ + at_ + count);
    at_ += count;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void decode(const std::uint8_t* data, std::size_t size, Decoded& area) {
  Reader in(data, size);
  const std::uint8_t options = in.byte();
  const std::uint16_t mark = in.word();
  area.incremental = (options & 1) != 0;
  area.host.addDirectory(kDir);
  if ((options & 2) != 0) {
    msgarea::Bytes lastread{static_cast<std::uint8_t>(mark), static_cast<std::uint8_t>(mark >> 8), 0};
    lastread.resize((options >> 2) & 3);
    area.host.addFile(kDir, "lastread", lastread);
  }
  std::set<std::string> names;
  for (int entries = 0; in.more() && entries < 40; ++entries) {
    const std::uint8_t kind = in.byte();
    const auto number = static_cast<std::int16_t>(in.word());
    const std::size_t length = in.word() % 1500;
    msgarea::Bytes bytes = in.take(length);
    std::string name = msgarea::messageFileName(number);
    switch (kind & 7) {
      case 1: name = std::to_string(number) + ".MSG"; break;
      case 2: name = "0" + name; break;
      case 3: name = "NOTES.MSG"; break;
      case 4: name = "1.msg"; break;
      default: break;
    }
    if (!names.insert(name).second) continue;
    if ((kind & 7) != 0 && (kind & 7) <= 4) area.ownNamesOnly = false;
    if ((kind & 0x40) != 0) {
      area.host.addEntry(kDir, name, (kind & 0x80) ? msgarea::EntryType::directory
                                                   : msgarea::EntryType::symlink);
      area.ownNamesOnly = false;
      continue;
    }
    const bool writable = (kind & 0x20) == 0;
    if (!writable) area.ownNamesOnly = false;
    area.host.addFile(kDir, name, std::move(bytes), writable);
  }
}

void checkRun(const Decoded& area, int exitCode, const std::set<int>& codes,
              const std::set<std::string>& lines,
              const std::map<std::string, msgarea::Bytes>& before) {
  require(codes.count(exitCode) == 1);
  for (const std::string& text : testsupport::errorTexts(area.host.output()))
    require(lines.count(text) == 1);
  const auto after = area.host.files(kDir);
  require(after.size() == before.size());
  for (const auto& [name, old] : before) {
    const msgarea::Bytes& now = after.at(name);
    require(testsupport::onlyLinksDiffer(old, now));
    if (name == "1.msg" || name == "lastread") require(now == old);
  }
  require(area.host.openHandles() == 0);
  require(area.host.liveAllocations() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Decoded linked, plain, cleared, replies;
  decode(data, size, linked);
  decode(data, size, plain);
  decode(data, size, cleared);
  decode(data, size, replies);
  const auto before = linked.host.files(kDir);

  std::vector<const char*> arguments{"/a"};
  if (linked.incremental) arguments.push_back("/i");
  const int exitCode = linker::runQuoteLinker(linked.host, arguments);
  checkRun(linked, exitCode, {0, 2}, {"No message in that path", "File Open",
           "Lastread too small.", "Message too small.", "Disk Write."}, before);

  if (linked.ownNamesOnly && exitCode == 0) {
    testsupport::runLiteralLinker(plain.host, arguments);
    require(plain.host.files(kDir) == linked.host.files(kDir));
    require(plain.host.output() == linked.host.output());
  }

  // The reply linker on the same area: the same lines, and a second run
  // on what the first wrote changes nothing (its parents come from the
  // kludges, subjects and texts, never from the link words it wrote).
  // 9: a read-only message that was to be linked.
  const int repliesCode = replylinker::runReplyLinker(replies.host, arguments);
  checkRun(replies, repliesCode, {0, 2, 9}, {"No message in that path", "File Open",
           "Lastread too small.", "Message too small.", "Disk Write."}, before);
  if (repliesCode == 0) {
    const auto once = replies.host.files(kDir);
    require(replylinker::runReplyLinker(replies.host, arguments) == 0);
    require(replies.host.files(kDir) == once);
  }

  const std::vector<const char*> one{"/a"};
  const int cleared_code = clearer::runLinkClearer(cleared.host, one);
  checkRun(cleared, cleared_code, {0, 2}, {"No message in that path", "File Open",
           "Message too small.", "Disk Write."}, before);
  return 0;
}
