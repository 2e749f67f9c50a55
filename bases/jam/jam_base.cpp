#include "jam_base.h"

#include <algorithm>
#include <charconv>


namespace jam {

OpenBase Base::open(const std::string& directory, const std::string& name, bool forWriting) {
  // Byte 0 of the .jhr, as the tossers lock it for each message they
  // write; held to the end of the run.
  const OpenBase opened = files_.open(directory, name, {"jhr", "jdt", "jdx"}, forWriting, {0, 1});
  if (opened != OpenBase::ok) return opened;
  std::uint8_t fixed[kFixedHeaderSize];
  const long got = msgarea::readFullyAt(host_, files_.handle(kJhr), 0, fixed, sizeof fixed);
  if (got < 0) {
    files_.cause = host_.lastError();
    return OpenBase::badFiles;
  }
  const auto header =
      readFixedHeader(std::span<const std::uint8_t>(fixed, static_cast<std::size_t>(got)));
  if (!header) return OpenBase::badHeader;
  fixed_ = *header;
  return OpenBase::ok;
}

bool Base::readMessages(
    const std::function<void(const Message&, std::span<const std::uint8_t>)>& visit,
    std::vector<Damaged>& damaged, bool heads) {
  const std::size_t records = static_cast<std::size_t>(files_.size(kJdx)) / kIndexRecordSize;
  std::vector<std::uint8_t> index(records * kIndexRecordSize);
  if (msgarea::readFullyAt(host_, files_.handle(kJdx), 0, index.data(), index.size()) !=
      static_cast<long>(index.size())) {
    files_.cause = host_.lastError();
    return false;
  }
  // The headers in the order they lie in the .jhr.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // offset, number
  order.reserve(records);
  const auto jhrSize = static_cast<unsigned long long>(files_.size(kJhr));
  numbersPast_ = 0;
  for (std::size_t i = 0; i < records; ++i) {
    const IndexRecord record = indexRecord(index, i);
    if (record.empty()) continue;
    // Numbers are 32-bit: a record past 0xFFFFFFFF would wrap to the
    // numbers of others, so it is none.
    if (fixed_.baseMsgNum + static_cast<unsigned long long>(i) > 0xFFFFFFFFu) {
      ++numbersPast_;
      continue;
    }
    const auto number = static_cast<std::uint32_t>(fixed_.baseMsgNum + i);
    if (record.headerOffset < kFixedHeaderSize || record.headerOffset >= jhrSize)
      damaged.push_back({number, Damage::indexOutside});
    else
      order.emplace_back(record.headerOffset, number);
  }
  std::sort(order.begin(), order.end());
  // The index is done with before the messages are: its room goes first.
  std::vector<std::uint8_t>().swap(index);

  msgarea::FileWindow headers(host_, files_.handle(kJhr), files_.size(kJhr));
  msgarea::FileWindow texts(host_, files_.handle(kJdt), files_.size(kJdt));
  const auto jdtSize = static_cast<unsigned long long>(files_.size(kJdt));
  Message message;
  // The first record of each header in index order; a later one that
  // names it too is damaged, or both would get the links of one message.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> first;  // offset, number
  for (const auto& [offset, number] : order) {
    if (first && first->first == offset) {
      damaged.push_back({number, Damage::sharedHeader, 0, first->second});
      continue;
    }
    first.emplace(offset, number);
    int cause = 0;
    std::span<const std::uint8_t> bytes;
    if (!headers.get(offset, kMessageHeaderSize, bytes, cause)) {
      damaged.push_back({number, Damage::readFailed, cause});
      continue;
    }
    // The whole header, or for a stored length past the file what its low
    // byte could span.
    std::size_t need = kMessageHeaderSize;
    if (bytes.size() == kMessageHeaderSize) {
      const std::uint32_t stored = load32(bytes.data() + at::kSubfieldLen);
      const auto room = static_cast<std::size_t>(jhrSize - offset - kMessageHeaderSize);
      need += stored <= room ? stored : std::min<std::size_t>(0xFF, room);
      if (!headers.get(offset, need, bytes, cause)) {
        damaged.push_back({number, Damage::readFailed, cause});
        continue;
      }
    }
    MessageHeader header;
    const HeaderRead read = readMessageHeader(bytes, header);
    if (read != HeaderRead::ok && read != HeaderRead::signExtended) {
      damaged.push_back({number, Damage::header});
      continue;
    }
    if (header.deleted()) continue;
    message.number = number;
    message.headerOffset = offset;
    message.replyTo = header.replyTo;
    message.reply1st = header.reply1st;
    message.replyNext = header.replyNext;
    // A text past the end of the .jdt is lost, not its message, whose
    // header is whole: it is linked by its kludges, and the quote rule
    // finds no text of it.
    message.textOutside =
        header.textLength > 0 &&
        static_cast<unsigned long long>(header.textOffset) + header.textLength > jdtSize;
    message.textOffset = message.textOutside ? 0 : header.textOffset;
    message.textLength = message.textOutside ? 0 : header.textLength;
    msgarea::keepFields(message, header);
    dateText(header.dateWritten, message.date);
    message.signExtended = read == HeaderRead::signExtended;
    message.textSignExtended = header.textSignExtended;
    std::span<const std::uint8_t> head;
    const std::size_t headSize = heads ? std::min<std::size_t>(message.textLength, kTextHeadSize) : 0;
    if (headSize > 0 && !texts.get(message.textOffset, headSize, head, cause)) {
      damaged.push_back({number, Damage::readFailed, cause});
      continue;
    }
    visit(message, head);
  }
  return true;
}

bool Base::writeLinks(const Message& message, std::uint32_t replyTo, std::uint32_t reply1st,
                      std::uint32_t replyNext, int& cause) {
  // ReplyTo, Reply1st and ReplyNext lie side by side.
  static_assert(at::kReply1st == at::kReplyTo + 4 && at::kReplyNext == at::kReply1st + 4);
  const std::uint32_t was[] = {message.replyTo, message.reply1st, message.replyNext};
  const std::uint32_t want[] = {replyTo, reply1st, replyNext};
  return msgarea::writeWords(host_, files_.handle(kJhr), message.headerOffset + at::kReplyTo, was,
                             want, cause);
}

bool Base::writeWord(std::size_t offset, std::uint32_t was, std::uint32_t want, int& cause) {
  std::uint8_t old[4], now[4];
  store32(old, was);
  store32(now, want);
  return msgarea::writeOrRestore(host_, files_.handle(kJhr), offset, old, now, cause);
}

bool Base::countModification(int& cause) {
  // Wraps to 0 after 0xFFFFFFFF.
  if (!writeWord(at::kModCounter, fixed_.modCounter, fixed_.modCounter + 1, cause)) return false;
  ++fixed_.modCounter;
  return true;
}

void reportDamage(msgarea::Host& host, const Base& base, std::vector<Damaged>& damaged,
                  ReadNotes notes) {
  char digits[24];
  const auto count = [&](std::size_t n) {
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  // Not a message: what a writer cut short or left behind.
  if (const std::size_t tail = base.indexTail(); tail > 0) {
    msgarea::reportError(host, errors::kIndexCut);
    msgarea::diagnose(host, base.indexFile(),
                      "its last " + count(tail) + (tail == 1 ? " byte is" : " bytes are") +
                          " no whole record; passed over");
  }
  if (const std::size_t past = base.numbersPast(); past > 0) {
    msgarea::reportError(host, errors::kNumbersPast);
    msgarea::diagnose(host, base.indexFile(),
                      count(past) + (past == 1 ? " record" : " records") +
                          " past message number 4294967295; passed over");
  }
  msgarea::reportDamaged(
      host, base.file(), damaged, [](Damage) { return errors::kDamaged; },
      [](const Damaged& d) -> std::string {
        switch (d.damage) {
          case Damage::indexOutside: return "its index record points outside the header file";
          case Damage::sharedHeader:
            return "its index record names the header of message " + std::to_string(d.other);
          case Damage::header: return "its header is cut short or its subfields overrun it";
          case Damage::readFailed: break;
        }
        return "";
      });
  std::sort(notes.textsOutside.begin(), notes.textsOutside.end());
  for (const std::uint32_t number : notes.textsOutside) {
    msgarea::reportError(host, errors::kTextOutside);
    msgarea::diagnose(host, base.file(),
                      "message " + count(number) +
                          ": its text runs past the end of the text file; linked by its kludges");
  }
  // Once a base: a writer that stores them so stores every such header so.
  const auto readByLowByte = [&](std::size_t headers, std::string_view line) {
    if (headers == 0) return;
    msgarea::reportError(host, line);
    msgarea::diagnose(host, base.file(),
                      count(headers) + (headers == 1 ? " header" : " headers") +
                          ", read by the low byte");
  };
  readByLowByte(notes.subfieldsSignExtended, errors::kSignExtended);
  readByLowByte(notes.textSignExtended, errors::kTextSignExtended);
}

}  // namespace jam
