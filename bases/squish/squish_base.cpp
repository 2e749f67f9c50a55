/*
 * Opens a Squish base, checks its header against its index, reads the indexed messages in the
 * order of their frames and writes changed link words back. `open` has to succeed first, since
 * `readMessages` takes the number of index records from the header it keeps. Sound messages go to
 * the visitor; the others gather in the caller's `damaged` list, which `reportDamage` prints,
 * while the base keeps their UMSGIDs for link checks. `writeLinks` works from the frame offset and
 * links that reading gave.
 */
#include "squish_base.h"

#include <algorithm>
#include <charconv>

namespace squish {

using msgarea::OpenBase;

// `header_` is set last, when the checks have passed, so a failed open on a fresh base leaves a
// count of 0. `headerFault_` explains a badHeader, `files_.cause` a failed read.
OpenBase Base::open(const std::string& directory, const std::string& name, bool forWriting) {
  // The whole header of the .sqd: whatever part of it another program
  // locks, the two meet.
  const OpenBase opened =
      files_.open(directory, name, {"sqd", "sqi"}, forWriting, {0, kBaseHeaderSize});
  if (opened != OpenBase::ok) return opened;
  std::uint8_t bytes[kBaseHeaderSize];
  // Only a negative count is a host failure here. A short one goes on to `readBaseHeader`, so 100
  // bytes end as badHeader, not badFiles.
  const long got = msgarea::readFullyAt(host_, files_.handle(kSqd), 0, bytes, sizeof bytes);
  if (got < 0) {
    files_.cause = host_.lastError();
    return OpenBase::badFiles;
  }
  const auto header = readBaseHeader(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(got)));
  if (!header) {
    headerFault_ = "no Squish header";
    return OpenBase::badHeader;
  }
  if (header->frameHeaderLength != kFrameHeaderSize) {
    headerFault_ = "frame headers of " + std::to_string(header->frameHeaderLength) +
                   " bytes, not of Squish version 1";
    return OpenBase::badHeader;
  }
  // The division drops a record cut short: 30 bytes are 2 records, too few for a count of 3.
  // `indexPastCount` subtracts on the strength of this check, and `readMessages` sizes its buffer
  // by the count.
  if (static_cast<unsigned long long>(files_.size(kSqi)) / kIndexRecordSize < header->numMsgs) {
    files_.failedFile = files_.path(kSqi);
    headerFault_ = "the index holds " + std::to_string(files_.size(kSqi) / kIndexRecordSize) + " of " +
                   std::to_string(header->numMsgs) + " messages";
    return OpenBase::badHeader;
  }
  header_ = *header;
  return OpenBase::ok;
}

bool Base::readMessages(
    const std::function<void(const Message&, std::span<const std::uint8_t>)>& visit,
    std::vector<Damaged>& damaged, bool heads) {
  const std::size_t records = header_.numMsgs;
  // The caller's list may already hold entries; only those added from here on belong to this
  // index.
  const std::size_t damagedBefore = damaged.size();
  std::vector<std::uint8_t> index(records * kIndexRecordSize);
  if (msgarea::readFullyAt(host_, files_.handle(kSqi), 0, index.data(), index.size()) !=
      static_cast<long>(index.size())) {
    files_.cause = host_.lastError();
    return false;
  }
  // The frames in the order they lie in the .sqd.
  struct Place {
    std::uint32_t offset, number, umsgid;
    // Equal offsets fall back to the number, so the lowest-numbered record of a shared frame comes
    // first and keeps it.
    bool operator<(const Place& other) const {
      return offset != other.offset ? offset < other.offset : number < other.number;
    }
  };
  std::vector<Place> order;
  order.reserve(records);
  const auto sqdSize = static_cast<unsigned long long>(files_.size(kSqd));
  for (std::size_t i = 0; i < records; ++i) {
    const IndexRecord record = indexRecord(index, i);
    if (record.empty()) continue;
    const auto number = static_cast<std::uint32_t>(i + 1);
    if (record.offset < kBaseHeaderSize || record.offset >= sqdSize)
      damaged.push_back({number, Damage::indexOutside});
    else
      order.push_back({record.offset, number, record.umsgid});
  }
  // Sorting lets the .sqd be read forwards and puts records of one frame side by side, which the
  // comparison with `first` below relies on.
  std::sort(order.begin(), order.end());
  // The index is done with before the messages are: its room goes first.
  for (std::size_t d = damagedBefore; d < damaged.size(); ++d)
    damagedUmsgids_.emplace_back(indexRecord(index, damaged[d].number - 1).umsgid,
                                 damaged[d].number);
  // Damage past this mark is found in the frames. Its records are all in `order`, which still has
  // their UMSGIDs once the index is gone.
  const std::size_t damagedInOrder = damaged.size();
  // `clear()` would keep the allocation; the swap gives it up.
  std::vector<std::uint8_t>().swap(index);

  msgarea::FileWindow window(host_, files_.handle(kSqd), files_.size(kSqd));
  // One message serves the whole loop, so a visitor must copy what it wants to keep.
  Message message;
  Frame frame;
  // The first record of each frame in index order; a later one that names
  // it too is damaged, or both would get the links of one message.
  const Place* first = nullptr;
  for (const Place& place : order) {
    // With records 3 and 7 both at offset 256, 3 is read and 7 is damaged with `other` 3. That
    // holds even if the frame then proves bad, as `first` is set before its checks.
    if (first != nullptr && first->offset == place.offset) {
      damaged.push_back({place.number, Damage::sharedFrame, 0, first->number});
      continue;
    }
    first = &place;
    int cause = 0;
    std::span<const std::uint8_t> bytes;
    if (!window.get(place.offset, kFrameHeaderSize, bytes, cause)) {
      damaged.push_back({place.number, Damage::readFailed, cause});
      continue;
    }
    const FrameRead read = readFrameHeader(bytes, frame);
    if (read == FrameRead::badId) {
      damaged.push_back({place.number, Damage::notAFrame});
      continue;
    }
    // The cast keeps a huge `frameLength` from wrapping the sum. A frame at 256 of length 500 ends
    // at 256 + 28 + 500 = 784, so a .sqd of 783 bytes fails.
    if (read != FrameRead::ok ||
        place.offset + kFrameHeaderSize + static_cast<unsigned long long>(frame.frameLength) >
            sqdSize) {
      damaged.push_back({place.number, Damage::lengths});
      continue;
    }
    if (frame.type == static_cast<std::uint16_t>(FrameType::update)) {
      damaged.push_back({place.number, Damage::inUpdate});
      continue;
    }
    // Past this point the frame is normal, and for those `readFrameHeader` has checked the control
    // length; otherwise `bodyLength()` could wrap below zero.
    if (frame.type != static_cast<std::uint16_t>(FrameType::normal)) {
      damaged.push_back({place.number, Damage::notAFrame});
      continue;
    }
    // The head's size is known only now that the frame header is read, hence a second, longer get
    // from the same offset.
    if (!window.get(place.offset, headSize(frame), bytes, cause) ||
        bytes.size() != headSize(frame)) {
      damaged.push_back({place.number, Damage::readFailed, cause});
      continue;
    }
    readMessageHeader(bytes, frame);
    message.number = place.number;
    message.frameOffset = place.offset;
    message.umsgid = place.umsgid;
    message.replyTo = frame.replyTo;
    message.replies = frame.replies;
    // For a frame at 256 with 50 bytes of control information the body starts at 256 + 28 + 238 +
    // 50 = 572.
    message.textOffset = static_cast<std::uint32_t>(place.offset + frame.bodyOffset());
    message.textLength = static_cast<std::uint32_t>(frame.bodyLength());
    msgarea::keepFields(message, frame);
    // The frame's texts are views into the window's bytes, so the date is copied before the get
    // for the body's head, which may replace them.
    message.date.assign(frame.date);
    std::span<const std::uint8_t> head;
    // An empty body, or `heads` false, skips the read, and the visitor gets an empty span.
    const std::size_t headLength = heads ? std::min<std::size_t>(message.textLength, kTextHeadSize) : 0;
    if (headLength > 0 && !window.get(message.textOffset, headLength, head, cause)) {
      damaged.push_back({place.number, Damage::readFailed, cause});
      continue;
    }
    visit(message, head);
  }
  // The UMSGIDs of those found damaged in their frames, from their places.
  std::vector<std::uint32_t> numbers;
  for (std::size_t d = damagedInOrder; d < damaged.size(); ++d) numbers.push_back(damaged[d].number);
  std::sort(numbers.begin(), numbers.end());
  for (const Place& place : order)
    if (std::binary_search(numbers.begin(), numbers.end(), place.number))
      damagedUmsgids_.emplace_back(place.umsgid, place.number);
  // Sorted by UMSGID, then number, for the binary search in `storedLinks`, which so finds the
  // lowest number of equal UMSGIDs.
  std::sort(damagedUmsgids_.begin(), damagedUmsgids_.end());
  return true;
}

// The old words come from `message`, not from the disk, so it must hold the links as they were
// read.
bool Base::writeLinks(const Message& message, std::uint32_t replyTo,
                      const std::array<std::uint32_t, kReplies>& replies, int& cause) {
  // For a frame at 256 the header is at 284, replyto at 284 + 174 = 458 and the nine replies from
  // 462 up to 498, where the UMSGID field begins.
  const std::size_t header = message.frameOffset + kFrameHeaderSize;
  // replyto and the replies lie side by side.
  static_assert(at::kReplyList == at::kReplyTo + 4);
  std::uint32_t was[1 + kReplies], want[1 + kReplies];
  was[0] = message.replyTo;
  want[0] = replyTo;
  std::copy(message.replies.begin(), message.replies.end(), was + 1);
  std::copy(replies.begin(), replies.end(), want + 1);
  return msgarea::writeWords(host_, files_.handle(kSqd), header + at::kReplyTo, was, want, cause);
}

void reportDamage(msgarea::Host& host, const Base& base, std::vector<Damaged>& damaged) {
  // Records a writer left behind, or one it cut short: no message.
  if (const std::size_t past = base.indexPastCount(); past > 0) {
    const auto n = [](std::size_t count, std::string_view one, std::string_view many) {
      return std::to_string(count) + " " + std::string(count == 1 ? one : many);
    };
    // With 30 bytes past the count this becomes "2 records and 6 bytes".
    std::string what;
    if (past >= kIndexRecordSize) what = n(past / kIndexRecordSize, "record", "records");
    if (past >= kIndexRecordSize && past % kIndexRecordSize != 0) what += " and ";
    if (past % kIndexRecordSize != 0) what += n(past % kIndexRecordSize, "byte", "bytes");
    msgarea::reportError(host, errors::kIndexPastCount);
    msgarea::diagnose(host, base.indexFile(),
                      what + " past the " + n(base.capacity(), "message", "messages") +
                          " the header counts; passed over");
  }
  msgarea::reportDamaged(
      host, base.file(), damaged,
      [](Damage damage) {
        return damage == Damage::inUpdate ? errors::kInUpdate : errors::kDamaged;
      },
      [](const Damaged& d) -> std::string {
        switch (d.damage) {
          case Damage::indexOutside: return "its index record points outside the data file";
          case Damage::sharedFrame:
            return "its index record names the frame of message " + std::to_string(d.other);
          case Damage::notAFrame: return "its index record points at no message frame";
          case Damage::lengths: return "its frame's lengths run past each other or the file";
          case Damage::inUpdate: return "another program is writing it";
          case Damage::readFailed: break;
        }
        return "";
      });
}

}  // namespace squish
