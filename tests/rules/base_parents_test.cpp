// A base's parents by REPLY come from two hashes of each id's key, not its
// text: two ids whose first hashes collide are still told apart.
#include "base_parents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Ids = std::pair<std::optional<std::string>, std::optional<std::string>>;  // MSGID, REPLY

// Message i + 1 carries messages[i]; with `reversed` the base reads them
// from the highest number down, as a base whose headers lie out of order.
std::vector<std::uint32_t> parentsOf(const std::vector<Ids>& messages, linker::KeyHash hash,
                                     bool reversed = false) {
  replylinker::BaseMessages base(1, false, hash);
  for (std::size_t k = 0; k < messages.size(); ++k) {
    const std::size_t i = reversed ? messages.size() - 1 - k : k;
    const auto& [msgid, reply] = messages[i];
    const std::string_view m = msgid ? std::string_view(*msgid) : "";
    const std::string_view r = reply ? std::string_view(*reply) : "";
    // No subject: the subject rule gives no parent, only the REPLY does.
    base.add(static_cast<std::uint32_t>(i + 1), "Ann", "Bob", "", "", msgid ? &m : nullptr,
             reply ? &r : nullptr, {}, {});
  }
  std::vector<std::pair<std::uint32_t, int>> failed;
  return base.parents([](auto, const auto&, auto&) {}, 1, failed);
}

std::uint64_t allCollide(std::string_view) { return 42; }
std::uint64_t allZero(std::string_view) { return 0; }

TEST(BaseParentsTest, IdsWhoseFirstHashesCollideAreStillToldApart) {
  const std::optional<std::string> none;
  const struct {
    const char* label;
    std::vector<Ids> messages;
    std::vector<std::uint32_t> parents;  // by number, 0 for none
  } cases[] = {
      {"a chain", {{"2:250/1 1", none}, {"2:250/1 2", "2:250/1 1"}, {"2:250/1 3", "2:250/1 2"}},
       {0, 1, 2}},
      {"a REPLY to an id no message carries",
       {{"2:250/1 1", none}, {"2:250/1 2", "2:9/9 99"}}, {0, 0}},
      {"the same id written two ways is one key",
       {{"2:250/1 00ab", none}, {"2:250/1 2", "2:250/1 AB"}}, {0, 1}},
      {"two carriers of one MSGID: the lowest-numbered other one",
       {{"2:250/1 1", none}, {"2:250/1 1", "2:250/1 1"}, {"2:250/1 3", "2:250/1 1"}}, {0, 1, 1}},
      {"an empty REPLY names an empty MSGID", {{"", none}, {"2:250/1 2", ""}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parentsOf(c.messages, linker::keyHash), c.parents);
    EXPECT_EQ(parentsOf(c.messages, allCollide), c.parents);
    EXPECT_EQ(parentsOf(c.messages, allZero), c.parents);
    EXPECT_EQ(parentsOf(c.messages, allCollide, true), c.parents);
  }
}

}  // namespace
