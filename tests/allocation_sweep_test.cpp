// Every allocation a whole run makes through `new`, failed in turn: the run
// must end with its normal result or with "Insufficient Memory" and the
// documented exit code, write nothing then, and leak nothing (the sanitizer
// build checks for leaks at exit). The host's own allocations are the fault
// sweep's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <set>

#include "clearer.h"
#include "jam_writer.h"
#include "squish_writer.h"
#include "linker.h"
#include "memory_host.h"
#include "reply_linker.h"
#include "messages.h"
#include "sweep_area.h"
#include "threads.h"

namespace {

// While armed, counts the allocations and fails the one numbered `failAt`.
struct Countdown {
  bool armed = false;
  long counted = 0;
  long failAt = 0;
  bool fails() { return armed && ++counted == failAt; }
};
Countdown countdown;

void* allocate(std::size_t size) noexcept {
  if (countdown.fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The replacements hand out malloc's blocks and give them back to free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using testsupport::errorLine;

const std::string kDir = "/a/";

struct Outcome {
  int exitCode;
  std::string output;
  std::map<std::string, testsupport::Bytes> files;
  int liveAllocations, openHandles;
};

using Fill = std::function<void(msgarea::MemoryHost&)>;
const Fill kSweepArea = [](msgarea::MemoryHost& host) { testsupport::fillSweepArea(host, kDir); };

// One run on a fresh host that `fill` makes, failing the `failAt`-th
// allocation (0: none); `allocations` gets how many the run made. The
// files are those of `directory`.
Outcome runOnce(const std::function<int(msgarea::Host&)>& program, long failAt,
                long& allocations, const Fill& fill = kSweepArea,
                const std::string& directory = kDir) {
  msgarea::MemoryHost host;
  fill(host);
  host.reserveOutput(4096);
  countdown = {true, 0, failAt};
  const int exitCode = program(host);
  countdown.armed = false;
  allocations = countdown.counted;
  return {exitCode, host.output(), host.files(directory), host.liveAllocations(),
          host.openHandles()};
}

struct SweptProgram {
  std::string name;
  std::function<int(msgarea::Host&)> program;
  std::set<int> noMemoryCodes;
  bool onlyErrorLines;
  // The code of the run without a failure: reply-linker's 9 where a
  // read-only message was to be linked.
  int cleanExit = 0;
};

// Fails each allocation of a whole run of `p` in turn: the run ends as
// without the failure, or with "Insufficient Memory" and a listed code,
// having written nothing.
void sweepAllocations(const SweptProgram& p, const std::set<std::string>& listed,
                      const Fill& fill = kSweepArea, const std::string& directory = kDir,
                      const std::string& what = "") {
  msgarea::MemoryHost pristine;
  fill(pristine);
  const auto before = pristine.files(directory);
  long total = 0;
  const Outcome normal = runOnce(p.program, 0, total, fill, directory);
  ASSERT_EQ(normal.exitCode, p.cleanExit) << p.name;
  ASSERT_GT(total, 0) << p.name;
  for (long k = 1; k <= total; ++k) {
    long made = 0;
    const Outcome o = runOnce(p.program, k, made, fill, directory);
    const std::string where = p.name + what + ", allocation " + std::to_string(k);
    EXPECT_EQ(o.liveAllocations, 0) << where;
    EXPECT_EQ(o.openHandles, 0) << where;
    if (o.exitCode == p.cleanExit) {
      // A failure that was survived, such as a sort's spare buffer.
      EXPECT_EQ(o.output, normal.output) << where;
      EXPECT_EQ(o.files, normal.files) << where;
    } else {
      EXPECT_EQ(p.noMemoryCodes.count(o.exitCode), 1u) << where << ": " << o.exitCode;
      EXPECT_TRUE(o.output.ends_with(errorLine("Insufficient Memory"))) << where;
      if (p.onlyErrorLines) {
        for (const std::string& text : testsupport::errorTexts(o.output))
          EXPECT_EQ(listed.count(text), 1u) << where << ": " << text;
      }
      EXPECT_EQ(o.files, before) << where;
    }
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << p.name << what << ": " << total << " allocations, each failed in turn\n";
}

TEST(AllocationSweepTest, EveryFailingAllocationEndsCleanly) {
  const std::vector<const char*> linkerArgs{"/a", "/i"}, oneArg{"/a"};
  const SweptProgram programs[] = {
      {"quote-linker", [&](msgarea::Host& h) { return linker::runQuoteLinker(h, linkerArgs); },
       {4, 5}, true},
      // Message 8 is read-only and has a link to get: the run ends with 9.
      {"reply-linker",
       [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, linkerArgs); }, {4, 5},
       true, 9},
      {"link-clearer", [&](msgarea::Host& h) { return clearer::runLinkClearer(h, oneArg); },
       {5}, true},
      {"msg-threads", [&](msgarea::Host& h) { return threads::runMessageThreads(h, oneArg); },
       {5}, false},
  };
  const std::set<std::string> listed = {"File Open", "Lastread too small.", "Message too small.",
                                        "Disk Write.", "Insufficient Memory"};
  for (const SweptProgram& p : programs) {
    sweepAllocations(p, listed);
    if (HasFailure()) return;
  }
}

// An area path too long for the string's own room is the first allocation
// that can fail: with no memory for it the run ends as with none for the
// work buffer.
TEST(AllocationSweepTest, NoMemoryForALongAreaPathIsExitCode5) {
  const std::string directory = "/an/area/path/longer/than/any/short/string/";
  const std::vector<const char*> arguments{"/an/area/path/longer/than/any/short/string", "/i"};
  const struct {
    std::string name;
    std::function<int(msgarea::Host&)> program;
  } programs[] = {
      {"quote-linker", [&](msgarea::Host& h) { return linker::runQuoteLinker(h, arguments); }},
      {"reply-linker",
       [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, arguments); }},
  };
  for (const auto& p : programs) {
    msgarea::MemoryHost host;
    testsupport::fillSweepArea(host, directory);
    const auto before = host.files(directory);
    host.reserveOutput(4096);
    countdown = {true, 0, 1};
    const int exitCode = p.program(host);
    countdown.armed = false;
    EXPECT_EQ(exitCode, 5) << p.name;
    EXPECT_EQ(host.output(), errorLine("Insufficient Memory")) << p.name;
    EXPECT_EQ(host.files(directory), before) << p.name;
    EXPECT_EQ(host.liveAllocations(), 0) << p.name;
  }
}

// A wrong command line is reported without a single allocation, so that it
// works however little memory there is.
TEST(AllocationSweepTest, BadCommandLinesAllocateNothing) {
  const std::vector<const char*> none, three{"/a", "/i", "x"}, two{"/a", "/i"};
  const struct {
    std::string label;
    std::function<int(msgarea::Host&)> program;
  } cases[] = {
      {"quote-linker, none", [&](msgarea::Host& h) { return linker::runQuoteLinker(h, none); }},
      {"quote-linker, three", [&](msgarea::Host& h) { return linker::runQuoteLinker(h, three); }},
      {"reply-linker, none",
       [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, none); }},
      {"reply-linker, three",
       [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, three); }},
      {"link-clearer, none", [&](msgarea::Host& h) { return clearer::runLinkClearer(h, none); }},
      {"link-clearer, two", [&](msgarea::Host& h) { return clearer::runLinkClearer(h, two); }},
      {"msg-threads, none", [&](msgarea::Host& h) { return threads::runMessageThreads(h, none); }},
      {"msg-threads, two", [&](msgarea::Host& h) { return threads::runMessageThreads(h, two); }},
  };
  for (const auto& c : cases) {
    long made = -1;
    const Outcome o = runOnce(c.program, 0, made);
    EXPECT_EQ(o.exitCode, 3) << c.label;
    EXPECT_EQ(o.output, errorLine("Need path arguement")) << c.label;
    EXPECT_EQ(made, 0) << c.label;
  }
}

}  // namespace

// The same over the programs that take a JAM base.
namespace {

// Each program that takes a base, on the base "/b/echo" that `fill` puts.
void sweepBase(const Fill& fill, const std::string& what) {
  const std::vector<const char*> base{"/b/echo"};
  const SweptProgram programs[] = {
      {"reply-linker", [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, base); },
       {4, 5}, true},
      {"link-clearer", [&](msgarea::Host& h) { return clearer::runLinkClearer(h, base); }, {5},
       true},
      {"msg-threads", [&](msgarea::Host& h) { return threads::runMessageThreads(h, base); }, {5},
       false},
  };
  const std::set<std::string> listed = {"File Open", "Message too small.", "Disk Write.",
                                        "Damaged message", "Insufficient Memory",
                                        "Message being updated"};
  for (const SweptProgram& p : programs) {
    sweepAllocations(p, listed, fill, "/b/", what);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(AllocationSweepTest, EveryFailingAllocationOnAJamBaseEndsCleanly) {
  using testsupport::JamMessage;
  testsupport::JamBase jam{.baseMsgNum = 3};
  jam.messages = {
      JamMessage{.from = "Joe Sysop",
                 .msgid = "2:250/2 1",
                 .text = "Hello all, and hi!\r\rWelcome\r"},
      JamMessage{.from = "Ann", .to = "Joe Sysop", .replyId = "2:250/2 1"},
      std::nullopt,
      JamMessage{.from = "Cy", .to = "Joe Sysop", .text = "Hello there Joe,\r\r JS> Welcome\r",
                 .replyTo = 3, .reply1st = 4},
  };
  const testsupport::JamFiles files = makeJam(jam);
  const Fill fill = [&](msgarea::MemoryHost& host) {
    testsupport::putJam(host, "/b/", "echo", files);
  };
  sweepBase(fill, " on a JAM base");
}

}  // namespace

// And over the programs that take a Squish base.
namespace {

TEST(AllocationSweepTest, EveryFailingAllocationOnASquishBaseEndsCleanly) {
  testsupport::SquishBase squish;
  squish.umsgidSkew = 7;
  testsupport::SquishMessage root, reply, quoting;
  root.from = "Joe Sysop";
  root.msgid = "2:250/2 1";
  root.body = "Hello all, and hi!\r\rWelcome\r";
  reply.from = "Ann";
  reply.to = "Joe Sysop";
  reply.replyId = "2:250/2 1";
  quoting.from = "Cy";
  quoting.to = "Joe Sysop";
  quoting.body = "Hello there Joe,\r\r JS> Welcome\r";
  quoting.replyTo = 8;
  quoting.replies = {9, 0, 0, 0, 0, 0, 0, 0, 0};
  squish.messages = {root, reply, quoting};
  const testsupport::SquishFiles files = makeSquish(squish);
  const Fill fill = [&](msgarea::MemoryHost& host) {
    testsupport::putSquish(host, "/b/", "echo", files);
  };
  sweepBase(fill, " on a Squish base");
}

}  // namespace

// And over a run of both programs over an area list: each area ends as its
// own run would (linked, or left as it was), the run with 0, or with
// "Insufficient Memory" among its lines and exit code 5 or 8.
namespace {

TEST(AllocationSweepTest, EveryFailingAllocationOverAnAreaListEndsCleanly) {
  testsupport::JamBase jam;
  jam.messages = {testsupport::JamMessage{.from = "Joe Sysop", .msgid = "2:250/2 1"},
                  testsupport::JamMessage{.from = "Ann", .replyId = "2:250/2 1"}};
  const testsupport::JamFiles files = makeJam(jam);
  const std::string list = "EchoArea ONE /a\nEchoArea TWO /b/echo -b Jam\nEchoArea NONE /c\n";
  const Fill fill = [&](msgarea::MemoryHost& host) {
    testsupport::fillSweepArea(host, kDir);
    testsupport::putJam(host, "/b/", "echo", files);
    host.addDirectory("/etc/");
    host.addFile("/etc/", "list", testsupport::Bytes(list.begin(), list.end()));
  };
  const std::vector<const char*> arguments{"--areas", "/etc/list"};
  for (const auto& [name, program] :
       std::vector<std::pair<std::string, std::function<int(msgarea::Host&)>>>{
           {"reply-linker --areas",
            [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, arguments); }},
           {"link-clearer --areas",
            [&](msgarea::Host& h) { return clearer::runLinkClearer(h, arguments); }}}) {
    const auto filesOf = [](msgarea::MemoryHost& host) {
      return std::make_pair(host.files(kDir), host.files("/b/"));
    };
    msgarea::MemoryHost pristine, linked;
    fill(pristine);
    fill(linked);
    const auto before = filesOf(pristine);
    const int normalCode = program(linked);
    const auto after = filesOf(linked);
    long total = 0;
    const Outcome normal = runOnce(program, 0, total, fill);
    ASSERT_EQ(normalCode, normal.exitCode) << name;
    for (long k = 1; k <= total; ++k) {
      msgarea::MemoryHost host;
      fill(host);
      host.reserveOutput(4096);
      countdown = {true, 0, k};
      const int exitCode = program(host);
      countdown.armed = false;
      const std::string where = name + ", allocation " + std::to_string(k);
      const auto result = filesOf(host);
      EXPECT_TRUE(result.first == before.first || result.first == after.first) << where;
      EXPECT_TRUE(result.second == before.second || result.second == after.second) << where;
      EXPECT_EQ(host.liveAllocations(), 0) << where;
      EXPECT_EQ(host.openHandles(), 0) << where;
      if (exitCode == normal.exitCode && result == after) continue;
      EXPECT_TRUE(exitCode == 5 || exitCode == 8) << where << ": " << exitCode;
      EXPECT_NE(host.output().find(errorLine("Insufficient Memory")), std::string::npos)
          << where << ": " << host.output();
      if (HasFailure()) return;
    }
    std::cout << name << ": " << total << " allocations, each failed in turn\n";
  }
}

}  // namespace
