// The programs, failing exactly the k-th host call for every k of a run:
// each run must end with a documented exit code and only listed lines,
// and leave every file as it was but for link words that are either the
// old or the new value.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>

#include "clearer.h"
#include "fault_host.h"
#include "jam_format.h"
#include "jam_writer.h"
#include "squish_format.h"
#include "squish_writer.h"
#include "linker.h"
#include "memory_host.h"
#include "reply_linker.h"
#include "messages.h"
#include "sweep_area.h"
#include "threads.h"

namespace {

using testsupport::Bytes;
using msgarea::Fault;
using msgarea::MemoryHost;
using msgarea::Op;
using testsupport::body;
using testsupport::makeMessage;

const std::string kDir = "/a/";

void fillArea(MemoryHost& host) { testsupport::fillSweepArea(host, kDir); }

using Program = std::function<int(msgarea::Host&)>;

struct Sweep {
  std::string name;
  Program program;
  std::set<int> exitCodes;
  std::set<std::string> lines;
  // For a run over several areas: the lines naming them, and a failed run
  // may have linked the others.
  std::vector<std::string> areaLines = {};
  // The code of the run without a fault: reply-linker's 9 where a read-only
  // message was to be linked.
  int cleanExit = 0;
};

// Every file as before but for its link words, each of which holds its old
// value or one that this run wrote to it whole.
void checkFiles(const std::map<std::string, Bytes>& before,
                const std::vector<msgarea::FaultHost::Write>& writes,
                const std::map<std::string, Bytes>& after,
                const std::string& where) {
  ASSERT_EQ(after.size(), before.size()) << where;
  for (const auto& [name, old] : before) {
    ASSERT_EQ(after.count(name), 1u) << where << ' ' << name;
    const Bytes& now = after.at(name);
    ASSERT_TRUE(testsupport::onlyLinksDiffer(old, now)) << where << ' ' << name;
    if (old.size() < 190) continue;
    for (const std::size_t offset : {184u, 188u}) {
      const auto word = msgarea::loadWord(now.data() + offset);
      bool allowed = word == msgarea::loadWord(old.data() + offset);
      for (const auto& write : writes)
        if (write.name == name && write.offset == offset && write.bytes.size() == 2)
          allowed = allowed || word == msgarea::loadWord(write.bytes.data());
      ASSERT_TRUE(allowed) << where << ' ' << name << " word at " << offset
                           << " is " << word;
    }
  }
}

// Runs `sweep` once on a host that `fill` makes, then again failing each
// of that run's calls in turn (and cutting each read and write short):
// each run must end with a listed code and only listed lines, write
// nothing when it fails, leave every handle and allocation given back, and
// pass `check` (the writes that went through whole, the host after, where).
// The lines of a program that prints more than error lines are not judged.
void sweepEachCall(
    const Sweep& sweep, const std::function<void(MemoryHost&)>& fill,
    const std::string& directory,
    const std::function<void(const std::vector<msgarea::FaultHost::Write>&, MemoryHost&,
                             const std::string&)>& check,
    const std::string& what) {
  MemoryHost pristine;
  fill(pristine);
  const auto before = pristine.files(directory);
  MemoryHost clean;
  fill(clean);
  msgarea::FaultHost counting(clean);
  ASSERT_EQ(sweep.program(counting), sweep.cleanExit) << sweep.name;
  if (sweep.name != "msg-threads") {
    ASSERT_NE(clean.files(directory), before) << sweep.name << " must have links to set";
  }
  const std::vector<Op> calls = counting.log();
  int points = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    const bool transfers = calls[k - 1] == Op::read || calls[k - 1] == Op::write;
    for (const Fault fault : {Fault::fail, Fault::shortTransfer}) {
      if (fault == Fault::shortTransfer && !transfers) continue;
      ++points;
      const std::string where = sweep.name + " call " + std::to_string(k) +
                                (fault == Fault::fail ? " failing" : " short");
      MemoryHost memory;
      fill(memory);
      msgarea::FaultHost host(memory);
      host.failNthCall(static_cast<int>(k), fault);
      const int exitCode = sweep.program(host);
      EXPECT_EQ(sweep.exitCodes.count(exitCode), 1u) << where << ": " << exitCode;
      std::string output = memory.output();
      for (const std::string& area : sweep.areaLines)
        output = testsupport::replaceAll(output, area, "");
      for (const std::string& text : testsupport::errorTexts(output)) {
        if (sweep.name != "msg-threads" || text.front() != '<') {
          EXPECT_EQ(sweep.lines.count(text), 1u) << where << ": " << text;
        }
      }
      // 9: some files were written, the others said so.
      if (exitCode != 0 && exitCode != 9 && sweep.areaLines.empty()) {
        EXPECT_EQ(memory.files(directory), before) << where;
      }
      check(host.writes(), memory, where);
      EXPECT_EQ(memory.openHandles(), 0) << where;
      EXPECT_EQ(memory.liveAllocations(), 0) << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << sweep.name << what << ": " << calls.size() << " host calls, " << points
            << " fault points tried\n";
}

TEST(FaultSweepTest, EveryFailingCallEndsCleanly) {
  const std::vector<const char*> linkerArgs{"/a", "/i"};
  const std::vector<const char*> clearerArgs{"/a"};
  const Sweep sweeps[] = {
      {"quote-linker",
       [&](msgarea::Host& h) { return linker::runQuoteLinker(h, linkerArgs); },
       {0, 2, 3, 4, 5},
       {"Insufficient Memory", "No message in that path", "File Open",
        "Lastread too small.", "Message too small.", "Disk Write."}},
      // Message 8 is read-only and has a link to get: the run ends with 9.
      {"reply-linker",
       [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, linkerArgs); },
       {0, 2, 3, 4, 5, 9},
       {"Insufficient Memory", "No message in that path", "File Open",
        "Lastread too small.", "Message too small.", "Disk Write."},
       {},
       9},
      {"link-clearer",
       [&](msgarea::Host& h) { return clearer::runLinkClearer(h, clearerArgs); },
       {0, 2, 3, 5},
       {"Insufficient Memory", "No message in that path", "File Open",
        "Message too small.", "Disk Write."}},
  };
  MemoryHost pristine;
  fillArea(pristine);
  const auto before = pristine.files(kDir);
  for (const Sweep& sweep : sweeps) {
    sweepEachCall(
        sweep, fillArea, kDir,
        [&](const std::vector<msgarea::FaultHost::Write>& writes, MemoryHost& memory,
            const std::string& where) { checkFiles(before, writes, memory.files(kDir), where); },
        "");
    if (HasFailure()) return;
  }
}

}  // namespace

// The same sweep over the programs that take a JAM base, on a base with
// links to set: every run ends with a documented code and only listed
// lines; the .jdx and .jdt never change, and of the .jhr only ModCounter
// and link fields, each old or a value written to it whole.
namespace {

const std::string kBaseDir = "/b/";

testsupport::JamFiles sweepBase() {
  using testsupport::JamMessage;
  testsupport::JamBase base{.baseMsgNum = 5, .modCounter = 9};
  const std::string a = "2:250/2 1";
  base.messages = {
      JamMessage{.from = "Joe Sysop", .msgid = a, .text = "Hello all, and hi!\r\rWelcome here\r",
                 .reply1st = 7},
      JamMessage{.from = "Ann", .to = "Joe Sysop", .msgid = "2:250/3 2", .replyId = a,
                 .replyTo = 5},
      JamMessage{.from = "Bob", .to = "Joe Sysop", .replyId = a, .replyTo = 5},
      std::nullopt,
      JamMessage{.from = "Old", .deleted = true},
      JamMessage{.from = "Cy", .to = "Joe Sysop",
                 .text = "Hello there Joe,\r\r JS> Welcome here\r"},
  };
  return makeJam(base);
}

// Of the file `name`, which was `before` and is `now`: each of the words
// at `words` old or a value written to it whole, every other byte as it
// was.
void checkWords(const Bytes& before, const Bytes& now, const std::string& name,
                const std::vector<std::size_t>& words,
                const std::vector<msgarea::FaultHost::Write>& writes, const std::string& where) {
  Bytes rest = now, restBefore = before;
  for (const std::size_t at : words) {
    const std::uint32_t word = msgarea::load32(now.data() + at);
    bool allowed = word == msgarea::load32(before.data() + at);
    // A write that went through whole may bring several words side by side.
    for (const auto& write : writes)
      if (write.name == name && write.offset <= at && at + 4 <= write.offset + write.bytes.size() &&
          (at - write.offset) % 4 == 0)
        allowed = allowed || word == msgarea::load32(write.bytes.data() + (at - write.offset));
    ASSERT_TRUE(allowed) << where << ": the word at " << at << " is " << word;
    std::fill_n(rest.begin() + static_cast<long>(at), 4, 0);
    std::fill_n(restBefore.begin() + static_cast<long>(at), 4, 0);
  }
  ASSERT_EQ(rest, restBefore) << where << ": a byte outside the link words changed";
}

void checkBase(const testsupport::JamFiles& before, const std::vector<msgarea::FaultHost::Write>& writes,
               MemoryHost& memory, const std::string& where) {
  ASSERT_EQ(*memory.file(kBaseDir, "echo.jdt"), before.jdt) << where;
  ASSERT_EQ(*memory.file(kBaseDir, "echo.jdx"), before.jdx) << where;
  const Bytes& jhr = *memory.file(kBaseDir, "echo.jhr");
  ASSERT_EQ(jhr.size(), before.jhr.size()) << where;
  std::vector<std::size_t> words = {jam::at::kModCounter};
  for (std::size_t i = 0; i + 8 <= before.jdx.size(); i += 8) {
    const auto record = jam::indexRecord(before.jdx, i / 8);
    if (record.empty()) continue;
    for (const std::size_t at : {jam::at::kReplyTo, jam::at::kReply1st, jam::at::kReplyNext})
      words.push_back(record.headerOffset + at);
  }
  checkWords(before.jhr, jhr, "echo.jhr", words, writes, where);
}

// The three programs that take a base, on `base`.
std::vector<Sweep> baseSweeps(const std::vector<const char*>& base,
                              const std::set<std::string>& lines) {
  return {
      {"reply-linker", [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, base); },
       {0, 2, 4, 5, 6, 9}, lines},
      {"link-clearer", [&](msgarea::Host& h) { return clearer::runLinkClearer(h, base); },
       {0, 2, 5, 6}, lines},
      {"msg-threads", [&](msgarea::Host& h) { return threads::runMessageThreads(h, base); },
       {0, 1, 2, 5, 6}, lines},
  };
}

TEST(FaultSweepTest, EveryFailingCallOnAJamBaseEndsCleanly) {
  const std::vector<const char*> base{"/b/echo"};
  const std::set<std::string> lines = {"Insufficient Memory", "No message in that path",
                                       "File Open", "Message too small.", "Disk Write.",
                                       "Damaged message", "Bad message base"};
  const std::vector<Sweep> sweeps = baseSweeps(base, lines);
  const testsupport::JamFiles before = sweepBase();
  const auto fill = [&](MemoryHost& host) { testsupport::putJam(host, kBaseDir, "echo", before); };
  for (const Sweep& sweep : sweeps) {
    sweepEachCall(
        sweep, fill, kBaseDir,
        [&](const std::vector<msgarea::FaultHost::Write>& writes, MemoryHost& memory,
            const std::string& where) { checkBase(before, writes, memory, where); },
        " on a JAM base");
    if (HasFailure()) return;
  }
}

}  // namespace

// The same over a Squish base: the .sqi never changes, and of the .sqd only
// the link words, each old or a value written to it whole.
namespace {

testsupport::SquishFiles squishSweepBase() {
  testsupport::SquishBase base;
  base.umsgidSkew = 20;
  base.freeEvery = 2;
  const std::string a = "2:250/2 1";
  testsupport::SquishMessage root, reply, again, quoting, updating;
  root.from = "Joe Sysop";
  root.msgid = a;
  root.body = "Hello all, and hi!\r\rWelcome here\r";
  root.replies = {23, 0, 0, 0, 0, 0, 0, 0, 0};
  reply.from = "Ann";
  reply.to = "Joe Sysop";
  reply.msgid = "2:250/3 2";
  reply.replyId = a;
  reply.replyTo = 21;
  again.from = "Bob";
  again.to = "Joe Sysop";
  again.replyId = a;
  quoting.from = "Cy";
  quoting.to = "Joe Sysop";
  quoting.body = "Hello there Joe,\r\r JS> Welcome here\r";
  updating.frameType = 3;
  base.messages = {root, reply, again, quoting, updating};
  return makeSquish(base);
}

void checkSquishBase(const testsupport::SquishFiles& before,
                     const std::vector<msgarea::FaultHost::Write>& writes, MemoryHost& memory,
                     const std::string& where) {
  ASSERT_EQ(*memory.file(kBaseDir, "echo.sqi"), before.sqi) << where;
  const Bytes& sqd = *memory.file(kBaseDir, "echo.sqd");
  ASSERT_EQ(sqd.size(), before.sqd.size()) << where;
  std::vector<std::size_t> words;
  for (std::size_t i = 0; i + 12 <= before.sqi.size(); i += 12) {
    const std::size_t header = squish::indexRecord(before.sqi, i / 12).offset + 28;
    words.push_back(header + squish::at::kReplyTo);
    for (std::size_t r = 0; r < 9; ++r) words.push_back(header + squish::at::kReplyList + 4 * r);
  }
  checkWords(before.sqd, sqd, "echo.sqd", words, writes, where);
}

TEST(FaultSweepTest, EveryFailingCallOnASquishBaseEndsCleanly) {
  const std::vector<const char*> base{"/b/echo"};
  const std::set<std::string> lines = {"Insufficient Memory", "No message in that path",
                                       "File Open", "Message too small.", "Disk Write.",
                                       "Damaged message", "Bad message base",
                                       "Message being updated"};
  const std::vector<Sweep> sweeps = baseSweeps(base, lines);
  const testsupport::SquishFiles before = squishSweepBase();
  const auto fill = [&](MemoryHost& host) {
    testsupport::putSquish(host, kBaseDir, "echo", before);
  };
  for (const Sweep& sweep : sweeps) {
    sweepEachCall(
        sweep, fill, kBaseDir,
        [&](const std::vector<msgarea::FaultHost::Write>& writes, MemoryHost& memory,
            const std::string& where) { checkSquishBase(before, writes, memory, where); },
        " on a Squish base");
    if (HasFailure()) return;
  }
}

}  // namespace

// And over a run over an area list naming a *.MSG area and a JAM base:
// each area's files as above, the run ending with 0, 7 (the list not read)
// or 8 (an area not linked), with only listed lines.
namespace {

TEST(FaultSweepTest, EveryFailingCallOverAnAreaListEndsCleanly) {
  const testsupport::JamFiles base = sweepBase();
  const std::string list = "EchoArea ONE /a\nEchoArea TWO /b/echo -b Jam\n";
  const auto fill = [&](MemoryHost& host) {
    fillArea(host);
    testsupport::putJam(host, kBaseDir, "echo", base);
    host.addDirectory("/etc/");
    host.addFile("/etc/", "list", Bytes(list.begin(), list.end()));
  };
  MemoryHost pristine;
  fill(pristine);
  const auto before = pristine.files(kDir);
  const std::set<std::string> lines = {
      "Insufficient Memory", "No message in that path", "File Open", "Message too small.",
      "Disk Write.",         "Damaged message",         "Bad message base",
      "Lastread too small.", "Area list not readable"};
  const std::vector<const char*> arguments{"--areas", "/etc/list"};
  const std::vector<std::string> areaLines{"ONE (/a)\n", "TWO (/b/echo)\n"};
  for (const Sweep& sweep : std::vector<Sweep>{
           // Area ONE's read-only message 8 is not linked: the list ends with 8.
           {"reply-linker --areas",
            [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, arguments); },
            {0, 7, 8}, lines, areaLines, 8},
           {"link-clearer --areas",
            [&](msgarea::Host& h) { return clearer::runLinkClearer(h, arguments); },
            {0, 7, 8}, lines, areaLines}}) {
    sweepEachCall(
        sweep, fill, kDir,
        [&](const std::vector<msgarea::FaultHost::Write>& writes, MemoryHost& memory,
            const std::string& where) {
          checkFiles(before, writes, memory.files(kDir), where);
          checkBase(base, writes, memory, where);
        },
        " over an area list");
    if (HasFailure()) return;
  }
}

}  // namespace
