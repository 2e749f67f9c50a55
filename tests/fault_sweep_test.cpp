// The programs, failing exactly the k-th host call for every k of a run:
// each run must end with a documented exit code and only listed lines,
// and leave every file as it was but for link words that are either the
// old or the new value.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "clearer.h"
#include "fault_host.h"
#include "linker.h"
#include "memory_host.h"
#include "reply_linker.h"
#include "messages.h"
#include "sweep_area.h"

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

TEST(FaultSweepTest, EveryFailingCallEndsCleanly) {
  const std::vector<const char*> linkerArgs{"/a", "/i"};
  const std::vector<const char*> clearerArgs{"/a"};
  const Sweep sweeps[] = {
      {"quote-linker",
       [&](msgarea::Host& h) { return linker::runQuoteLinker(h, linkerArgs); },
       {0, 2, 3, 4, 5},
       {"Insufficient Memory", "No message in that path", "File Open",
        "Lastread too small.", "Message too small.", "Disk Write."}},
      {"reply-linker",
       [&](msgarea::Host& h) { return replylinker::runReplyLinker(h, linkerArgs); },
       {0, 2, 3, 4, 5},
       {"Insufficient Memory", "No message in that path", "File Open",
        "Lastread too small.", "Message too small.", "Disk Write."}},
      {"link-clearer",
       [&](msgarea::Host& h) { return clearer::runLinkClearer(h, clearerArgs); },
       {0, 2, 3, 5},
       {"Insufficient Memory", "No message in that path", "File Open",
        "Message too small.", "Disk Write."}},
  };
  for (const Sweep& sweep : sweeps) {
    MemoryHost pristine;
    fillArea(pristine);
    const auto before = pristine.files(kDir);

    MemoryHost cleanHost;
    fillArea(cleanHost);
    msgarea::FaultHost counting(cleanHost);
    ASSERT_EQ(sweep.program(counting), 0) << sweep.name;
    ASSERT_NE(cleanHost.files(kDir), before) << sweep.name << " must have links to set";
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
        fillArea(memory);
        msgarea::FaultHost host(memory);
        host.failNthCall(static_cast<int>(k), fault);
        const int exitCode = sweep.program(host);
        EXPECT_EQ(sweep.exitCodes.count(exitCode), 1u) << where << ": " << exitCode;
        for (const std::string& text : testsupport::errorTexts(memory.output()))
          EXPECT_EQ(sweep.lines.count(text), 1u) << where << ": " << text;
        if (exitCode != 0) {
          EXPECT_EQ(memory.files(kDir), before) << where;
        }
        checkFiles(before, host.writes(), memory.files(kDir), where);
        EXPECT_EQ(memory.openHandles(), 0) << where;
        EXPECT_EQ(memory.liveAllocations(), 0) << where;
        if (HasFailure()) return;
      }
    }
    std::cout << sweep.name << ": " << calls.size() << " host calls, "
              << points << " fault points tried\n";
  }
}

}  // namespace
