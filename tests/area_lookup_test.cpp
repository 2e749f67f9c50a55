// The area as the programs see it on a host that plays tricks: a directory
// renamed and replaced in the middle of a run, reads that return a few bytes
// at a time, and the line on standard error that names each failing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "clearer.h"
#include "fault_host.h"
#include "linker.h"
#include "memory_host.h"
#include "messages.h"
#include "host_entries.h"
#include "reply_linker.h"
#include "sweep_area.h"
#include "system_host.h"
#include "threads.h"

namespace {

using msgarea::Fault;
using msgarea::MemoryHost;
using msgarea::Op;
using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::body;
using testsupport::makeMessage;

const std::string kDir = "/a/";
const std::string kParentId = "\x01MSGID: 2:250/2 2\r";
const std::string kReplyId = "\x01REPLY: 2:250/2 2\r";

using Program = std::function<int(msgarea::Host&, const char* area)>;

struct Named {
  std::string name;
  Program program;
};

int run(int (*program)(msgarea::Host&, msgarea::Arguments), msgarea::Host& host,
        std::vector<const char*> arguments) {
  return program(host, arguments);
}

// Each program on an area; the linkers with /i, so that lastread is read too.
const Named kPrograms[] = {
    {"quote-linker",
     [](msgarea::Host& h, const char* a) { return run(linker::runQuoteLinker, h, {a, "/i"}); }},
    {"reply-linker",
     [](msgarea::Host& h, const char* a) {
       return run(replylinker::runReplyLinker, h, {a, "/i"});
     }},
    {"link-clearer",
     [](msgarea::Host& h, const char* a) { return run(clearer::runLinkClearer, h, {a}); }},
    {"msg-threads",
     [](msgarea::Host& h, const char* a) { return run(threads::runMessageThreads, h, {a}); }},
};

struct Outcome {
  int exitCode;
  std::string output, diagnostics;
  std::map<std::string, Bytes> files;
};

Outcome normalRun(const Named& p) {
  MemoryHost host;
  testsupport::fillSweepArea(host, kDir);
  const int exitCode = p.program(host, "/a");
  return {exitCode, host.output(), host.diagnostics(), host.files(kDir)};
}

// Calls `swap` once, before the first open of a file after the area was
// listed: the moment a run that looked the area up again by its path would
// meet whatever now stands there.
void swapAfterTheListing(msgarea::FaultHost& host, std::function<void()> swap) {
  auto listed = std::make_shared<bool>(false);
  auto swapped = std::make_shared<bool>(false);
  host.beforeCall = [=](Op op, int) {
    if (op == Op::list) *listed = true;
    if (op == Op::open && *listed && !*swapped) {
      *swapped = true;
      swap();
    }
  };
}

TEST(AreaLookupTest, AnAreaRenamedAndReplacedDuringTheRunIsTheOneThatWasNamed) {
  for (const Named& p : kPrograms) {
    const Outcome normal = normalRun(p);
    MemoryHost memory;
    testsupport::fillSweepArea(memory, kDir);
    const auto pristine = memory.files(kDir);
    msgarea::FaultHost host(memory);
    bool swapped = false;
    swapAfterTheListing(host, [&] {
      memory.renameDirectory(kDir, "/moved/");
      // Another area in its place, with the same names.
      testsupport::fillSweepArea(memory, kDir);
      swapped = true;
    });
    EXPECT_EQ(p.program(host, "/a"), normal.exitCode) << p.name;
    ASSERT_TRUE(swapped) << p.name;
    EXPECT_EQ(memory.output(), normal.output) << p.name;
    EXPECT_EQ(memory.files("/moved/"), normal.files) << p.name;
    EXPECT_EQ(memory.files(kDir), pristine) << p.name;
    EXPECT_EQ(memory.openHandles(), 0) << p.name;
  }
}

// The same race on the real file system: the area is renamed and a symlink
// to another area put in its place. A Windows host holds the directory so
// that it cannot be renamed at all, which is as good.
TEST(AreaLookupTest, OnTheRealFileSystemTheRaceMissesToo) {
  const Bytes parent = makeMessage(
      {.from = "Joe Sysop", .text = body("Welcome to the sample echo, all") + kParentId});
  const Bytes reply = makeMessage({.from = "Ann Reader",
                                   .to = "Joe Sysop",
                                   .text = body(" JS> Welcome to the sample") + kReplyId});
  const Bytes linked = makeMessage({.replyTo = 7, .nextReply = 8, .text = body("Old links")});
  for (const Named& p : kPrograms) {
    testsupport::TempDir root;
    const auto area = root / "area";
    const auto moved = root / "moved";
    const auto other = root / "other";
    for (const auto& dir : {area, other}) {
      std::filesystem::create_directory(dir);
      testsupport::writeFile(dir / "2.msg", parent);
      testsupport::writeFile(dir / "3.msg", reply);
      testsupport::writeFile(dir / "4.msg", linked);
      testsupport::writeFile(dir / "lastread", {1, 0});
    }
    const auto before = testsupport::snapshot(area);

    msgarea::SystemHost real;
    msgarea::FaultHost host(real);
    std::string output, errors;
    host.captureOutput(output);
    host.captureDiagnostics(errors);
    std::error_code renamed;
    swapAfterTheListing(host, [&] {
      std::filesystem::rename(area, moved, renamed);
      if (!renamed && !testsupport::makeDirectorySymlink(other, area))
        std::filesystem::create_directory(area);
    });
    const std::string path = testsupport::pathText(area);
    EXPECT_EQ(p.program(host, path.c_str()), 0) << p.name;
    EXPECT_EQ(errors, "") << p.name;
    const auto ran = renamed ? area : moved;
    if (!renamed) {
      EXPECT_EQ(testsupport::snapshot(other), before) << p.name;
    }
    const auto after = testsupport::snapshot(ran);
    const auto links = [&](const char* name) {
      return testsupport::Links{testsupport::replyToOf(after.at(name)),
                                testsupport::nextReplyOf(after.at(name))};
    };
    if (p.name == "msg-threads") {
      EXPECT_EQ(after, before) << p.name;
      EXPECT_NE(output.find("Joe Sysop"), std::string::npos) << p.name;
    } else if (p.name == "link-clearer") {
      EXPECT_EQ(links("4.msg"), (testsupport::Links{0, 0})) << p.name;
    } else {
      EXPECT_EQ(links("2.msg"), (testsupport::Links{0, 3})) << p.name;
      EXPECT_EQ(links("3.msg"), (testsupport::Links{2, 0})) << p.name;
    }
  }
}

// Reads that stop after 1 to 100 bytes, as network and FUSE file systems
// may return them, change nothing: every program gives what it gives on
// whole reads.
TEST(ShortReadTest, ReadsOfAFewBytesAtATimeGiveTheWholeReadResult) {
  for (const Named& p : kPrograms) {
    const Outcome normal = normalRun(p);
    MemoryHost memory;
    testsupport::fillSweepArea(memory, kDir);
    msgarea::FaultHost host(memory);
    host.failAll(Op::read, Fault::trickle);
    EXPECT_EQ(p.program(host, "/a"), normal.exitCode) << p.name;
    EXPECT_EQ(memory.output(), normal.output) << p.name;
    EXPECT_EQ(memory.diagnostics(), normal.diagnostics) << p.name;
    EXPECT_EQ(memory.files(kDir), normal.files) << p.name;
    EXPECT_GT(host.calls(Op::read), 40) << p.name;
  }
}

// A read stops at the size the open saw: a whole file takes one read, with
// no second one to meet its end.
TEST(ShortReadTest, EachFileOpenedTakesOneRead) {
  for (const Named& p : kPrograms) {
    MemoryHost memory;
    testsupport::fillSweepArea(memory, kDir);
    msgarea::FaultHost host(memory);
    p.program(host, "/a");
    EXPECT_GT(host.calls(Op::read), 10) << p.name;
    EXPECT_LE(host.calls(Op::read), host.calls(Op::open)) << p.name;
  }
}

// After each per-file error line, standard error names the file and why.
TEST(FailingFileLineTest, StandardErrorNamesTheFileAndTheCause) {
  const Bytes plain = makeMessage({.text = std::string(300, 'p')});
  struct Case {
    std::string label;
    Program program;
    std::function<void(MemoryHost&, msgarea::FaultHost&)> setUp;
    std::string output, diagnostics;
  };
  const Program quote = kPrograms[0].program, reply = kPrograms[1].program,
                clear = kPrograms[2].program;
  const auto withMessages = [&](MemoryHost& memory, bool writable) {
    memory.addFile(kDir, "6.msg", plain);
    memory.addFile(kDir, "5.msg", makeMessage({.replyTo = 9, .text = std::string(100, 'x')}), writable);
    memory.addFile(kDir, "lastread", {0, 0});
  };
  const Case cases[] = {
      {"read-only, by quote-linker's write-back",
       quote,
       [&](MemoryHost& m, msgarea::FaultHost&) {
         withMessages(m, true);
         m.addFile(kDir, "2.msg",
                   makeMessage({.from = "Joe Sysop", .text = body("Welcome to the sample")}));
         m.addFile(kDir, "3.msg",
                   makeMessage({.from = "Ann Reader",
                                .to = "Joe Sysop",
                                .text = body(" JS> Welcome to the sample")}),
                   false);
       },
       errorLine("File Open"), "/a/3.msg: read-only\n"},
      {"read-only, by link-clearer", clear,
       [&](MemoryHost& m, msgarea::FaultHost&) { withMessages(m, false); },
       errorLine("File Open"), "/a/5.msg: read-only\n"},
      {"too small", reply,
       [&](MemoryHost& m, msgarea::FaultHost&) {
         withMessages(m, true);
         m.addFile(kDir, "7.msg", Bytes(150, 'x'));
       },
       errorLine("Message too small."), "/a/7.msg: 150 bytes, fewer than 210\n"},
      {"a read that fails", clear,
       [&](MemoryHost& m, msgarea::FaultHost& f) {
         withMessages(m, true);
         f.failCall(Op::read, 1);
       },
       errorLine("Message too small."), "/a/6.msg: planted failure\n"},
      {"an open that fails", reply,
       [&](MemoryHost& m, msgarea::FaultHost& f) {
         withMessages(m, true);
         f.failCall(Op::open, 2);
       },
       errorLine("File Open"), "/a/6.msg: planted failure\n"},
      {"lastread missing", quote,
       [&](MemoryHost& m, msgarea::FaultHost&) {
         withMessages(m, true);
         m.removeEntry(kDir, "lastread");
       },
       errorLine("File Open"), "/a/lastread: error 2\n"},
      {"a short write", clear,
       [&](MemoryHost& m, msgarea::FaultHost& f) {
         withMessages(m, true);
         f.failAll(Op::write, Fault::shortTransfer);
       },
       errorLine("Disk Write."), "/a/5.msg: written only in part\n"},
  };
  for (const Case& c : cases) {
    MemoryHost memory;
    memory.addDirectory(kDir);
    msgarea::FaultHost host(memory);
    c.setUp(memory, host);
    EXPECT_EQ(c.program(host, "/a"), 0) << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    EXPECT_EQ(memory.diagnostics(), c.diagnostics) << c.label;
  }
}

}  // namespace
