/*
 * Serves messages from a map in memory through the MessageBase interface, so that tests can set up
 * a base and inspect it as plain structures. A file with the extension mbx must still open on the
 * host, as open() goes through BaseFiles before it looks up the messages. MemoryBase then works on
 * the map's own vector, so parents it stores are visible through memoryBases(). open() must
 * succeed before any method that uses the messages, since their pointer is null until then.
 */
#include "memory_format.h"

#include <algorithm>
#include <memory>

namespace testsupport {

namespace {

using msgarea::BaseMessage;

class MemoryBase final : public msgarea::MessageBase {
 public:
  explicit MemoryBase(msgarea::Host& host) : files_(host) {}

  msgarea::OpenBase open(const msgarea::BasePath& path, bool forWriting) override {
    const msgarea::OpenBase opened =
        files_.open(path.directory, path.name, {"mbx"}, forWriting, {0, 1});
    if (opened != msgarea::OpenBase::ok) return opened;
    // The key is directory and name joined with nothing between them, so a test must register its
    // base under exactly that string.
    const auto found = memoryBases().find(path.directory + path.name);
    if (found == memoryBases().end()) return msgarea::OpenBase::badHeader;
    // Map entries do not move when others are added, so the pointer holds until this entry is
    // erased.
    messages_ = &found->second;
    return msgarea::OpenBase::ok;
  }
  int cause() const override { return files_.cause; }
  const std::string& failedFile() const override { return files_.failedFile; }
  std::string headerFault() const override { return "no messages kept for it"; }
  const std::string& file() const override { return files_.file(); }
  std::size_t capacity() const override { return messages_->size(); }

  bool readMessages(const std::function<void(const BaseMessage&)>& visit, Heads heads) override {
    for (std::size_t i = 0; i < messages_->size(); ++i) {
      const MemoryMessage& m = (*messages_)[i];
      if (m.damaged) {
        // A damaged message is not visited; its number is kept for reportDamage and
        // damagedNumbers.
        damaged_.push_back(m.number);
        continue;
      }
      // These views live for one round only, so a visitor must not keep their addresses. A null
      // pointer in the message means no ID, which differs from an empty one.
      const std::string_view msgid = m.msgid ? std::string_view(*m.msgid) : "",
                             reply = m.reply ? std::string_view(*m.reply) : "";
      const auto* text = reinterpret_cast<const std::uint8_t*>(m.text.data());
      // The offset in the text place is the index in the vector, not a byte position, and
      // readTexts and readText use it as such. Unless heads are asked for, the text span has
      // length 0.
      visit(BaseMessage{m.number, m.from, m.to, m.subject, m.date, m.charsetKludge,
                        m.msgid ? &msgid : nullptr,
                        m.reply ? &reply : nullptr,
                        {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(m.text.size())},
                        {text, heads == Heads::read ? std::min(m.text.size(), msgarea::kTextHeadSize)
                                                    : 0}});
    }
    return true;
  }
  void readTexts(std::span<const msgarea::TextPlace> texts, const msgarea::TextVisit& visit,
                 std::vector<std::pair<std::size_t, int>>&) override {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = (*messages_)[texts[i].offset].text;
      // The visitor gets the position within the requested list, not the message's index.
      visit(i, {reinterpret_cast<const std::uint8_t*>(text.data()),
                std::min(text.size(), msgarea::kTextHeadSize)});
    }
  }
  bool readText(const msgarea::TextPlace& place, std::size_t most, std::string& text) override {
    // The cut is made on a view, so only the wanted part is copied; a limit beyond the end gives
    // the whole text.
    text = std::string_view((*messages_)[place.offset].text).substr(0, most);
    return true;
  }
  void textUnread(std::uint32_t, int) override {}
  void reportDamage() override {
    // Sorting makes the reports ascend by number whatever the order in the vector.
    std::sort(damaged_.begin(), damaged_.end());
    for (const std::uint32_t number : damaged_) {
      msgarea::reportError(files_.host(), msgarea::kDamaged);
      msgarea::diagnose(files_.host(), files_.file(),
                        "message " + std::to_string(number) + ": marked damaged");
    }
  }
  std::vector<std::uint32_t> damagedNumbers() const override {
    std::vector<std::uint32_t> numbers = damaged_;
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  bool storeParents(std::span<const std::uint32_t> numbers, std::span<const std::uint32_t> parents,
                    bool keepUnlinked) override {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      // The result is dereferenced unchecked, so each number must belong to this base.
      MemoryMessage& m = *byNumber(numbers[i]);
      // With keepUnlinked, a parent of 0 leaves the old value: a stored 4 stays 4. Without it, the
      // 4 becomes 0.
      if (parents[i] != 0 || !keepUnlinked) m.parent = parents[i];
    }
    return true;
  }
  void storedLinks(std::vector<std::int64_t>& replyTo, std::vector<std::string>&) override {
    std::vector<const MemoryMessage*> sorted;
    for (const MemoryMessage& m : *messages_)
      if (!m.damaged) sorted.push_back(&m);
    // Links are appended by ascending number: messages stored as 3, 1 and a damaged 2 give the
    // parent of 1, then that of 3.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->number < b->number; });
    for (const MemoryMessage* m : sorted) replyTo.push_back(m->parent);
  }

 private:
  MemoryMessage* byNumber(std::uint32_t number) {
    for (MemoryMessage& m : *messages_)
      if (m.number == number) return &m;
    return nullptr;
  }

  msgarea::BaseFiles files_;
  std::vector<MemoryMessage>* messages_ = nullptr;
  std::vector<std::uint32_t> damaged_;
};

std::unique_ptr<msgarea::MessageBase> makeBase(msgarea::Host& host) {
  return std::make_unique<MemoryBase>(host);
}

constexpr std::string_view kFiles[] = {"mbx"};

}  // namespace

std::map<std::string, std::vector<MemoryMessage>>& memoryBases() {
  // Created on first use and shared by the whole process, so entries stay from one test to the
  // next until removed.
  static std::map<std::string, std::vector<MemoryMessage>> bases;
  return bases;
}

const msgarea::BaseFormat kMemoryFormat{"Memory", "mbx", makeBase, kFiles};

}  // namespace testsupport
