/*
 * Builds Squish bases in memory as the bytes of a .sqd and a .sqi, puts them on disk or on the
 * in-memory host, and reads the link words back. makeSquish appends one frame at a time and
 * patches the chain fields of frames already there, so it fills in the base header only after the
 * last frame, when the chain ends and the file size are known. Frame offsets are kept by message
 * index, which puts the .sqi in number order whatever the order of the frames. squishLinks goes
 * the other way, from index record to offset to message header.
 */
#include "squish_writer.h"

#include <algorithm>
#include <fstream>
#include <ostream>

#include "squish_format.h"

namespace testsupport {

namespace {

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  squish::store32(bytes.data() + at, value);
}
// Low byte first. The vector must already reach past `at + 1`, since nothing here grows it.
void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
// A text of the whole width has no NUL, as Squish allows.
void putText(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text,
             std::size_t width) {
  // The target bytes start out zero, so a shorter text has its NUL without one being written; a
  // longer one is cut at the width.
  for (std::size_t i = 0; i < text.size() && i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(text[i]);
}

// A frame: its header, then for a message its header, control information
// (each line after a 0x01, the last followed by a NUL) and body.
std::vector<std::uint8_t> frameOf(const SquishMessage& m, std::uint32_t umsgid) {
  // With msgid "2:250/1 1" and the default PID line this comes to 17 + 16 bytes and the closing
  // NUL, 34 in all.
  std::string control;
  if (m.msgid) control += "\x01MSGID: " + *m.msgid;
  if (m.replyId) control += "\x01REPLY: " + *m.replyId;
  for (const std::string& line : m.control) control += "\x01" + line;
  // The NUL counts in the control length. Without any control line there is no NUL either, and the
  // body follows the message header directly.
  if (!control.empty()) control += '\0';
  const std::size_t messageLength = squish::kMessageHeaderSize + control.size() + m.body.size();
  // Slack lengthens the frame but not the message: the default message has 17 bytes of control and
  // 6 of body, so with slack 10 the frame length is 33 above the message header size and the
  // message length 23 above it.
  std::vector<std::uint8_t> frame(squish::kFrameHeaderSize + messageLength + m.slack, 0);
  put32(frame, 0, squish::kFrameId);
  put32(frame, squish::at::kFrameLength, static_cast<std::uint32_t>(messageLength + m.slack));
  put32(frame, squish::at::kMessageLength, static_cast<std::uint32_t>(messageLength));
  put32(frame, squish::at::kControlLength, static_cast<std::uint32_t>(control.size()));
  put16(frame, squish::at::kFrameType, m.frameType);
  const std::size_t h = squish::kFrameHeaderSize;
  put32(frame, h + squish::at::kAttr, squish::kUmsgidValid | 0x100);
  putText(frame, h + squish::at::kFrom, m.from, 36);
  putText(frame, h + squish::at::kTo, m.to, 36);
  putText(frame, h + squish::at::kSubject, m.subject, 72);
  put16(frame, h + 148, 2);  // orig: 2:250/2
  put16(frame, h + 150, 250);
  put16(frame, h + 152, 2);
  put32(frame, h + 164, 0x5A2B3C4Du);  // written
  put32(frame, h + squish::at::kReplyTo, m.replyTo);
  for (std::size_t r = 0; r < 9; ++r) put32(frame, h + squish::at::kReplyList + 4 * r, m.replies[r]);
  put32(frame, h + squish::at::kUmsgid, umsgid);
  putText(frame, h + squish::at::kDate, m.date, 20);
  // Control information and body lie back to back; the control length in the frame header is what
  // tells where the body starts.
  std::copy(control.begin(), control.end(), frame.begin() + static_cast<long>(h + squish::kMessageHeaderSize));
  std::copy(m.body.begin(), m.body.end(),
            frame.begin() + static_cast<long>(h + squish::kMessageHeaderSize + control.size()));
  return frame;
}

// `length` leaves out the frame header, as in a message frame. The message and control lengths
// stay 0.
std::vector<std::uint8_t> freeFrame(std::uint32_t length) {
  std::vector<std::uint8_t> frame(squish::kFrameHeaderSize + length, 0);
  put32(frame, 0, squish::kFrameId);
  put32(frame, squish::at::kFrameLength, length);
  put16(frame, squish::at::kFrameType, static_cast<std::uint16_t>(squish::FrameType::free));
  return frame;
}

// Binary mode keeps line ends as they are, and truncating drops the tail of a longer file left
// from before.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// A frameOrder that is not empty must name each message index exactly once: an index left out
// would keep offset 0 in the .sqi, and a repeated one would get two frames in the chain.
SquishFiles makeSquish(const SquishBase& base) {
  SquishFiles files;
  // Reserving the header first means that no frame can start at offset 0, which leaves 0 free to
  // mean "no frame" in the chains.
  files.sqd.assign(squish::kBaseHeaderSize, 0);
  std::vector<std::size_t> order = base.frameOrder;
  if (order.empty())
    for (std::size_t i = 0; i < base.messages.size(); ++i) order.push_back(i);
  // Message 3 of a base with umsgidSkew 100 gets UMSGID 103, unless it sets one of its own.
  std::vector<std::uint32_t> offsets(base.messages.size(), 0), umsgids(base.messages.size());
  for (std::size_t i = 0; i < base.messages.size(); ++i)
    umsgids[i] = base.messages[i].umsgid != 0
                     ? base.messages[i].umsgid
                     : static_cast<std::uint32_t>(i + 1) + base.umsgidSkew;
  // Frames one after another; message frames chained in their order, free
  // frames in a chain of their own.
  std::uint32_t previous = 0, previousFree = 0, first = 0, firstFree = 0;
  // Appends the frame at `at` to a chain, whose last and first offsets the caller holds. After a
  // frame at 1000, linking one at 1500 writes 1000 at 1508 and 1500 at 1004. The last frame's
  // forward word stays 0 and so ends the chain. Offsets are used rather than pointers because the
  // vector may move as it grows.
  const auto link = [&](std::uint32_t at, std::uint32_t& last, std::uint32_t& head) {
    put32(files.sqd, at + 8, last);
    if (last != 0) put32(files.sqd, last + 4, at);
    if (head == 0) head = at;
    last = at;
  };
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::size_t i = order[n];
    const auto at = static_cast<std::uint32_t>(files.sqd.size());
    const std::vector<std::uint8_t> frame = frameOf(base.messages[i], umsgids[i]);
    files.sqd.insert(files.sqd.end(), frame.begin(), frame.end());
    // Filed under the message index, not the place in the file, so that the index below can run in
    // number order.
    offsets[i] = at;
    link(at, previous, first);
    // Counts frames as they lie in the file, not message numbers: with freeEvery 2 and five
    // messages, a free frame follows the second and the fourth frame.
    if (base.freeEvery != 0 && (n + 1) % base.freeEvery == 0) {
      const auto freeAt = static_cast<std::uint32_t>(files.sqd.size());
      const std::vector<std::uint8_t> unused = freeFrame(64);
      files.sqd.insert(files.sqd.end(), unused.begin(), unused.end());
      link(freeAt, previousFree, firstFree);
    }
  }
  const auto count = static_cast<std::uint32_t>(base.messages.size());
  put16(files.sqd, 0, 256);
  put32(files.sqd, 4, count);
  put32(files.sqd, 8, count);
  // One more than the last message's UMSGID by number, so UMSGIDs set by hand should ascend. An
  // empty base needs its own case, as back() must have an element to read.
  put32(files.sqd, 20, count == 0 ? 1 + base.umsgidSkew : umsgids.back() + 1);
  put32(files.sqd, 104, first);
  put32(files.sqd, 108, previous);
  put32(files.sqd, 112, firstFree);
  put32(files.sqd, 116, previousFree);
  // Taken once all frames are in; anything appended to the .sqd later would make it wrong.
  put32(files.sqd, 120, static_cast<std::uint32_t>(files.sqd.size()));
  put16(files.sqd, squish::at::kFrameHeaderLength, squish::kFrameHeaderSize);
  files.sqi.assign(base.messages.size() * squish::kIndexRecordSize, 0);
  for (std::size_t i = 0; i < base.messages.size(); ++i) {
    put32(files.sqi, i * 12, offsets[i]);
    put32(files.sqi, i * 12 + 4, umsgids[i]);
    put32(files.sqi, i * 12 + 8, squish::nameHash(base.messages[i].to));
  }
  return files;
}

void writeSquish(const std::filesystem::path& name, const SquishFiles& files,
                 const std::string& sqd, const std::string& sqi) {
  writeBytes(name.string() + "." + sqd, files.sqd);
  writeBytes(name.string() + "." + sqi, files.sqi);
}

void putSquish(msgarea::MemoryHost& host, const std::string& directory, const std::string& name,
               const SquishFiles& files, const std::string& sqd, const std::string& sqi) {
  host.addDirectory(directory);
  host.addFile(directory, name + "." + sqd, files.sqd);
  host.addFile(directory, name + "." + sqi, files.sqi);
}

// Prints in the form "{replyTo 2, replies 3 0 0 0 0 0 0 0 0}", with all nine slots shown, unused
// ones too.
std::ostream& operator<<(std::ostream& out, const SquishLinks& links) {
  out << "{replyTo " << links.replyTo << ", replies";
  for (const std::uint32_t r : links.replies) out << ' ' << r;
  return out << '}';
}

// Expects a whole base: the .sqd must hold its header, and each counted index record must give the
// offset of a complete message frame.
std::map<std::uint32_t, SquishLinks> squishLinks(const SquishFiles& files) {
  std::map<std::uint32_t, SquishLinks> links;
  // The records of the messages the header counts.
  const std::size_t records = squish::load32(files.sqd.data() + 4);
  // The shorter of the .sqi and the header's count decides: with a count of 2 and 36 bytes of
  // index, the records at 0 and 12 are read and the third is left alone.
  for (std::size_t i = 0; i + squish::kIndexRecordSize <= std::min(files.sqi.size(), 12 * records);
       i += 12) {
    const std::uint32_t offset = squish::load32(files.sqi.data() + i);
    const std::uint8_t* header = files.sqd.data() + offset + squish::kFrameHeaderSize;
    SquishLinks l{squish::load32(header + squish::at::kReplyTo), {}};
    for (std::size_t r = 0; r < 9; ++r)
      l.replies[r] = squish::load32(header + squish::at::kReplyList + 4 * r);
    // The number comes from the record's place in the index, so the record at byte 12 is message
    // 2, whatever its UMSGID.
    links[static_cast<std::uint32_t>(i / 12 + 1)] = l;
  }
  return links;
}

}  // namespace testsupport
