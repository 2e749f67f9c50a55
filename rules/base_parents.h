// The parent rules of reply-linker on a message base, whatever its format:
// a REPLY id names the lowest-numbered other carrier of that MSGID, and a
// message without one is matched by the quote rule over its *.MSG-form
// image. The base reads its messages into a BaseMessages, then reads again
// the texts the quote rule asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_files.h"
#include "summary.h"

namespace replylinker {

using msgarea::TextPlace;

// The first bytes of a message in *.MSG form, as the quote rule reads it:
// a 190-byte header holding the sender, the receiver and the subject (each
// cut to its field less a NUL), then the start of the text.
std::size_t messageImage(std::string_view sender, std::string_view receiver,
                         std::string_view subject, std::span<const std::uint8_t> text,
                         std::span<std::uint8_t, 1024> image);


// Reads the heads of the texts at `places` (up to 834 bytes each), in any
// order, calling `visit(i, head)`; a text that cannot be read goes to
// `failed` with the host's cause.
using ReadTexts = std::function<void(
    std::span<const TextPlace> places,
    const std::function<void(std::size_t, std::span<const std::uint8_t>)>& visit,
    std::vector<std::pair<std::size_t, int>>& failed)>;

class BaseMessages {
 public:
  void reserve(std::size_t count);
  // Adds a message as its base read it: its names, its ids (the kludge
  // values, when it has them), where its text is and the head of it.
  void add(std::uint32_t number, std::string_view sender, std::string_view receiver,
           std::string_view subject, const std::string_view* msgid,
           const std::string_view* replyId, TextPlace text, std::span<const std::uint8_t> head);
  std::size_t size() const { return messages_.size(); }

  // The messages' indexes, in the order they were added, by ascending
  // number, as parents() gives its results.
  const std::vector<std::size_t>& byNumber();

  // For each message in number order, the number of the parent its REPLY
  // or its quotation names, or 0 where neither names one (it keeps what
  // it answered). The texts are read in blocks through `read`; the
  // numbers of those that could not be read go to `failed` with the cause.
  std::vector<std::uint32_t> parents(const ReadTexts& read, unsigned workers,
                                     std::vector<std::pair<std::uint32_t, int>>& failed);

 private:
  struct Message {
    std::uint32_t number = 0;
    std::string msgid, reply;  // id keys
    bool hasMsgid = false, hasReply = false;
    TextPlace text;
  };
  std::vector<Message> messages_;
  std::vector<linker::MessageSummary> summaries_;
  std::vector<std::size_t> order_;
};

}  // namespace replylinker
