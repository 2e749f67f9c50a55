// What a linking run owns from its start to its end, and its write-back;
// shared by the programs that link.
#pragma once

#include <algorithm>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "msgarea.h"
#include "program_start.h"
#include "summary.h"

namespace linker {

// Every summary of the run, and the work buffer and area, owned until the
// end.
class RunMemory {
 public:
  explicit RunMemory(msgarea::Host& host) : host_(host) {}
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;
  ~RunMemory() {
    dropAll();
    host_.release(start.workBuffer);
  }

  void release(MessageSummary* summary) {
    host_.release(summary->text);
    summary->~MessageSummary();
    host_.release(summary);
  }

  // A new summary at the end of the list, owned from its allocation on;
  // null when there is no memory for it.
  MessageSummary* add() {
    summaries.push_back(nullptr);  // the slot first: it may throw
    void* block = host_.allocate(sizeof(MessageSummary));
    if (block == nullptr) {
      summaries.pop_back();
      return nullptr;
    }
    summaries.back() = new (block) MessageSummary{};
    return summaries.back();
  }
  // Gives up every summary, for a scan made again.
  void dropAll() {
    for (MessageSummary* summary : summaries)
      if (summary != nullptr) release(summary);
    summaries.clear();
  }
  // Gives up the last summary of the list.
  void dropLast() {
    release(summaries.back());
    summaries.pop_back();
  }
  // Keeps a copy of the bytes of a message from offset 210 to the end of
  // `read` in the last summary; false when there is no memory for it.
  bool keepText(std::span<const std::uint8_t> read) {
    if (read.size() <= kTextSearchStart) return true;
    return keepBytes({reinterpret_cast<const char*>(read.data()) + kTextSearchStart,
                      read.size() - kTextSearchStart});
  }
  // Keeps a copy of `bytes` in the last summary; false when there is no
  // memory for it.
  bool keepBytes(std::string_view bytes) {
    if (bytes.empty()) return true;
    auto* text = static_cast<std::uint8_t*>(host_.allocate(bytes.size()));
    if (text == nullptr) return false;
    std::copy_n(bytes.data(), bytes.size(), text);
    summaries.back()->text = text;
    summaries.back()->textLength = bytes.size();
    return true;
  }

  msgarea::RunStart start;
  std::vector<MessageSummary*> summaries;

 private:
  msgarea::Host& host_;
};

// The start both linkers share: the area and a work buffer of `workSize`
// bytes, then the second argument, which must begin with "/i", and the
// last-read mark it asks for. Returns 0 when the run may go on, else its
// exit code.
int startLinking(msgarea::Host& host, msgarea::Arguments arguments, std::size_t workSize,
                 RunMemory& memory, std::int16_t& lastReadMark);
// Its second half, after msgarea::startRun: the second argument and the
// mark.
int readMark(msgarea::Host& host, msgarea::Arguments arguments, std::size_t workSize,
             RunMemory& memory, std::int16_t& lastReadMark);

// The link words of a message as the scan read them.
struct LinksAsRead {
  std::int16_t replyTo = 0, nextReply = 0;
};

// Writes the links of every summary that has one, in the order of the list,
// freeing each summary once it is handled; with `asRead` (the words of each
// summary as the scan read them), only those whose words change are opened
// for writing. Nothing here allocates, so no failure can stop it halfway.
// Returns how many files could not be written.
inline std::size_t writeBack(msgarea::Area& area, RunMemory& memory,
                             const std::vector<LinksAsRead>* asRead = nullptr) {
  auto& summaries = memory.summaries;
  return msgarea::rewriteAll(
      area, summaries.size(),
      [&](std::size_t i, std::string& scratch, std::int16_t& replyTo,
          std::int16_t& nextReply) -> const std::string* {
        const MessageSummary& summary = *summaries[i];
        if (summary.replyTo == 0 && summary.nextReply == 0) return nullptr;
        if (asRead != nullptr && (*asRead)[i].replyTo == summary.replyTo &&
            (*asRead)[i].nextReply == summary.nextReply)
          return nullptr;
        // An area's numbers and links are all 16-bit.
        scratch = msgarea::messageFileName(static_cast<std::int16_t>(summary.number));
        replyTo = static_cast<std::int16_t>(summary.replyTo);
        nextReply = static_cast<std::int16_t>(summary.nextReply);
        return &scratch;
      },
      [&](std::size_t i) {
        memory.release(summaries[i]);
        summaries[i] = nullptr;
      });
}

}  // namespace linker
