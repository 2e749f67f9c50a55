// A format the programs have never heard of, put in the list of formats:
// reply-linker links it, link-clearer clears it and msg-threads shows it,
// each through the one message-base interface.
#include <gtest/gtest.h>

#include "clearer.h"
#include "memory_format.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"
#include "threads.h"

namespace {

using testsupport::MemoryMessage;

// Parents come in the order the messages are stored, not by number: with 3, 1, 2, 4 stored, {2, 0,
// 1, 7} says that 3 answers 2 and 2 answers 1. A base name not in the map makes at() throw.
std::vector<std::uint32_t> parentsOf(const std::string& base) {
  std::vector<std::uint32_t> parents;
  for (const MemoryMessage& m : testsupport::memoryBases().at(base)) parents.push_back(m.parent);
  return parents;
}

TEST(BaseFormatTest, AFormatOfTheListIsLinkedClearedAndShownByThePrograms) {
  testsupport::MemoryFormatListed listed;
  msgarea::MemoryHost host;
  host.addFile("/b/", "echo.mbx", {});
  // Stored out of number order, with stale parents 9 and 7 in messages 2 and 4. The run must
  // replace the 9 by 1 and leave the 7, as message 4 has neither a REPLY nor a quotation.
  testsupport::memoryBases()["/b/echo"] = {
      {.number = 3, .from = "Cy Quoter", .to = "Ann Reader", .subject = "Re: Welcome",
       .text = "Hello Ann, and hello all.\r\r AR> I read every word of it\r"},
      {.number = 1, .from = "Joe Sysop", .to = "All", .subject = "Welcome",
       .msgid = "2:250/1 00000001", .text = "Welcome to the new echo.\r"},
      {.number = 2, .from = "Ann Reader", .to = "Joe Sysop", .subject = "Re: Welcome",
       .reply = "2:250/1 00000001", .text = "Thanks Joe, for the welcome.\r\rI read every word of it.\r",
       .parent = 9},
      {.number = 4, .from = "Dee Elsewhere", .to = "All", .subject = "Other", .parent = 7},
  };
  const std::vector<const char*> base{"/b/echo"};

  EXPECT_EQ(replylinker::runReplyLinker(host, base), 0);
  EXPECT_EQ(host.output(), "");
  // By REPLY, by quotation, and a message no rule links keeps its word.
  EXPECT_EQ(parentsOf("/b/echo"), (std::vector<std::uint32_t>{2, 0, 1, 7}));

  // A new host starts with no output, yet shows the links just written, since the messages live in
  // memoryBases() and not in the host.
  msgarea::MemoryHost shown;
  shown.addFile("/b/", "echo.mbx", {});
  EXPECT_EQ(threads::runMessageThreads(shown, base), 0);
  EXPECT_EQ(shown.output(),
            "1  Joe Sysop -> All: Welcome\n"
            "`-- 2  Ann Reader -> Joe Sysop: Re: Welcome\n"
            "    `-- 3  Cy Quoter -> Ann Reader: Re: Welcome\n"
            "4  Dee Elsewhere -> All: Other\n"
            "4 messages, 2 threads, 2 links\n"
            "broken link: 4 answers 7, which is not in the base\n");

  // The lock covers the first byte of the file that names the base. The clearer must give up with
  // 6 before it changes a parent.
  host.holdLock("/b/", "echo.mbx", 0, 1);
  EXPECT_EQ(clearer::runLinkClearer(host, base), 6);
  EXPECT_EQ(host.output(), testsupport::errorLine("File Open"));
  host.releaseLocks("/b/", "echo.mbx");
  EXPECT_EQ(parentsOf("/b/echo"), (std::vector<std::uint32_t>{2, 0, 1, 7}));

  msgarea::MemoryHost clearing;
  clearing.addFile("/b/", "echo.mbx", {});
  EXPECT_EQ(clearer::runLinkClearer(clearing, base), 0);
  // Clearing also zeroes the 7, which named no message of the base.
  EXPECT_EQ(parentsOf("/b/echo"), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(clearing.openHandles(), 0);
}

}  // namespace
