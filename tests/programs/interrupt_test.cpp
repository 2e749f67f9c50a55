// An interrupt during the write-back: the write-back ends whole, then the
// run ends with 130; before it, the run would have ended at once, with
// nothing written.
#include <gtest/gtest.h>

#include <functional>

#include "clearer.h"
#include "fault_host.h"
#include "jam_writer.h"
#include "linker.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"

namespace {

using msgarea::Op;
using testsupport::makeMessage;

using Run = std::function<int(msgarea::Host&, const std::vector<const char*>&)>;

struct Case {
  std::string label;
  Run run;
  const char* argument;
  std::function<void(msgarea::MemoryHost&)> put;
};

const std::string kA = "2:250/2 0000000a";

void putArea(msgarea::MemoryHost& host) {
  host.addDirectory("/a/");
  const std::string quoted = testsupport::body("Hello there, Joe User");
  host.addFile("/a/", "2.msg", makeMessage({.from = "Joe User", .text = quoted}));
  for (int n = 3; n <= 6; ++n)
    host.addFile("/a/", std::to_string(n) + ".msg",
                 makeMessage({.to = "Joe User", .text = testsupport::body(" JU> Hello there, Joe")}));
}

void putLinkedArea(msgarea::MemoryHost& host) {
  host.addDirectory("/a/");
  for (int n = 2; n <= 6; ++n)
    host.addFile("/a/", std::to_string(n) + ".msg",
                 makeMessage({.replyTo = static_cast<std::int16_t>(n - 1), .nextReply = 9}));
}

void putJam(msgarea::MemoryHost& host) {
  testsupport::JamBase base{1, 7, {}};
  base.messages.push_back(testsupport::JamMessage{.msgid = kA});
  for (int n = 2; n <= 5; ++n)
    base.messages.push_back(testsupport::JamMessage{.msgid = "x " + std::to_string(n),
                                                    .replyId = kA, .replyTo = 0});
  testsupport::putJam(host, "/b/", "echo", testsupport::makeJam(base));
}

const Run kQuoteLinker = [](msgarea::Host& h, const std::vector<const char*>& a) {
  return linker::runQuoteLinker(h, a);
};
const Run kReplyLinker = [](msgarea::Host& h, const std::vector<const char*>& a) {
  return replylinker::runReplyLinker(h, a);
};
const Run kLinkClearer = [](msgarea::Host& h, const std::vector<const char*>& a) {
  return clearer::runLinkClearer(h, a);
};

const Case kCases[] = {
    {"quote-linker on an area", kQuoteLinker, "/a", putArea},
    {"reply-linker on an area", kReplyLinker, "/a", putArea},
    {"reply-linker on a JAM base", kReplyLinker, "/b/echo", putJam},
    {"link-clearer on an area", kLinkClearer, "/a", putLinkedArea},
    {"link-clearer on a JAM base", kLinkClearer, "/b/echo",
     [](msgarea::MemoryHost& host) {
       putJam(host);
       replylinker::runReplyLinker(host, std::vector<const char*>{"/b/echo"});
     }},
};

TEST(InterruptTest, TheWriteBackEndsWholeThenTheRunEndsWith130) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost plain;
    c.put(plain);
    ASSERT_EQ(c.run(plain, std::vector<const char*>{c.argument}), 0);

    msgarea::MemoryHost memory;
    c.put(memory);
    msgarea::FaultHost host(memory);
    int writes = 0;
    host.beforeCall = [&](Op op, int) {
      if (op == Op::write && ++writes == 1) memory.interrupt();
    };
    EXPECT_EQ(c.run(host, std::vector<const char*>{c.argument}), 130);
    EXPECT_GT(writes, 1);
    EXPECT_FALSE(memory.interruptedUnheld());
    EXPECT_EQ(memory.interruptHolds(), 0);
    EXPECT_EQ(memory.files("/a/"), plain.files("/a/"));
    EXPECT_EQ(memory.files("/b/"), plain.files("/b/"));
    EXPECT_EQ(memory.openHandles(), 0);
  }
}

TEST(InterruptTest, BeforeTheWriteBackAnInterruptIsNotHeld) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost memory;
    c.put(memory);
    msgarea::FaultHost host(memory);
    bool interrupted = false;
    host.beforeCall = [&](Op op, int) {
      if (op == Op::directory && !interrupted) {
        interrupted = true;
        memory.interrupt();
      }
    };
    EXPECT_EQ(c.run(host, std::vector<const char*>{c.argument}), 0);
    // A real host would have ended the run there, before any write.
    EXPECT_TRUE(memory.interruptedUnheld());
  }
}

}  // namespace
