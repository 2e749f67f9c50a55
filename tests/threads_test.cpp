// msg-threads: the reply trees as the link words describe them.
#include <gtest/gtest.h>

#include "fault_host.h"
#include "memory_host.h"
#include "messages.h"
#include "process.h"
#include "threads.h"

namespace {

using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::makeMessage;

// One message file. A link word of 0 means no link, so a row that leaves both out stands alone.
struct Msg {
  std::string name;
  std::string from, to, subject;
  std::int16_t replyTo = 0, nextReply = 0;
};

// `output` is everything the run prints, compared as a whole: trees, the line of counts and then
// the broken links.
struct ThreadsCase {
  std::string label;
  std::vector<Msg> area;
  std::string output;
};

// Each area is made of read-only files, and a run must leave it byte for byte as it was.
TEST(MessageThreadsTest, PrintsTreesCountsAndBrokenLinks) {
  // The linked area adds 4 before 3, yet the output goes by number. Its three links are 3 to 2, 4
  // to 3 and 8 to 2. In the circle 2 and 3 answer each other, so neither is a root: the tree
  // starts at 2, the lower one, and ends where 2 comes round again. In the last area only 2.msg
  // counts as a message.
  const ThreadsCase cases[] = {
      {"a linked area",
       {{"2.msg", "Joe Sysop", "All", "Welcome", 0, 3},
        {"4.msg", "Joe Sysop", "Ann Reader", "Re: Welcome", 3, 0},
        {"3.msg", "Ann Reader", "Joe Sysop", "Re: Welcome", 2, 4},
        {"8.msg", "Bob Writer", "Joe Sysop", "Re: Welcome", 2, 0},
        {"5.msg", "Bob Writer", "All", "Modem", 0, 0}},
       "2  Joe Sysop -> All: Welcome\n"
       "|-- 3  Ann Reader -> Joe Sysop: Re: Welcome\n"
       "|   `-- 4  Joe Sysop -> Ann Reader: Re: Welcome\n"
       "`-- 8  Bob Writer -> Joe Sysop: Re: Welcome\n"
       "5  Bob Writer -> All: Modem\n"
       "5 messages, 2 threads, 3 links\n"},
      {"broken links",
       {{"2.msg", "A", "B", "S", 0, 5},
        {"3.msg", "C", "D", "T", 9, 0},
        {"4.msg", "E", "F", "U", 0, 3}},
       "2  A -> B: S\n3  C -> D: T\n4  E -> F: U\n"
       "3 messages, 3 threads, 0 links\n"
       "broken link: 2 has first reply 5, which is not in the area\n"
       "broken link: 3 answers 9, which is not in the area\n"
       "broken link: 4 has first reply 3, which does not answer it\n"},
      {"replies in a circle",
       {{"2.msg", "A", "B", "S", 3, 0}, {"3.msg", "C", "D", "T", 2, 0}},
       "2  A -> B: S\n`-- 3  C -> D: T\n    `-- 2  (again)\n"
       "2 messages, 1 threads, 2 links\n"},
      {"names that steer a terminal are shown tamed, odd files passed over",
       {{"2.msg", "Joe\x1b[2J", "All\x07", "Sub\r\nject", 0, 0},
        {"0012.MSG", "X", "Y", "Z", 0, 0},
        {"1.msg", "T", "H", "W", 0, 0}},
       "2  Joe?[2J -> All?: Sub??ject\n1 messages, 1 threads, 0 links\n"},
  };
  for (const ThreadsCase& c : cases) {
    // A new host for each case, as output piles up on a host from run to run.
    msgarea::MemoryHost memory;
    memory.addDirectory("/a/");
    for (const Msg& m : c.area)
      memory.addFile("/a/", m.name,
                     makeMessage({.from = m.from, .to = m.to, .subject = m.subject,
                                  .replyTo = m.replyTo, .nextReply = m.nextReply}),
                     /*writable=*/false);
    const auto before = memory.files("/a/");
    // Serves here to count write calls; no fault is set on it. Printed text is not among them, as
    // the count must be 0 though each case prints something.
    msgarea::FaultHost host(memory);
    const std::vector<const char*> arguments{"/a"};
    // Broken links are something to report, not a failure, so the exit code is 0 for them too.
    EXPECT_EQ(threads::runMessageThreads(host, arguments), 0) << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    EXPECT_EQ(host.calls(msgarea::Op::write), 0) << c.label;
    EXPECT_EQ(memory.files("/a/"), before) << c.label;
  }
}

// The three runs share one host, so the last check sees their output joined, in the order of the
// calls.
TEST(MessageThreadsTest, ErrorsAndExitCodes) {
  msgarea::MemoryHost memory;
  memory.addDirectory("/a/");
  memory.addDirectory("/empty/");
  memory.addFile("/a/", "2.msg", makeMessage({}));
  // Shorter than a message header: the file gets an error line and is left out, while 2.msg is
  // still shown and the exit code stays 0. The error comes before the tree because all files are
  // read before any tree is printed.
  memory.addFile("/a/", "3.msg", Bytes(100, 'x'));
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{}), 3);
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/empty"}), 2);
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/a"}), 0);
  EXPECT_EQ(memory.output(), errorLine("Need path arguement") +
                                 errorLine("No message in that path") +
                                 errorLine("Message too small.") +
                                 "2  Joe User -> All: Test\n1 messages, 1 threads, 0 links\n");
}

}  // namespace
