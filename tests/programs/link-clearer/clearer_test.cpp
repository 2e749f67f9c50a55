// link-clearer end to end: the built program on temporary areas, and
// in-process runs where the test host fails a write or an allocation.
#include <gtest/gtest.h>

#ifndef _WIN32
#include "lock_holder.h"
#endif

#include <array>
#include <chrono>
#include <functional>

#include "clearer.h"
#include "fault_host.h"
#include "memory_host.h"
#include "messages.h"
#include "program_cases.h"
#include "host_entries.h"
#include "jam_format.h"
#include "jam_writer.h"
#include "squish_writer.h"

namespace {

using testsupport::Bytes;
using msgarea::Op;
using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::TempDir;

const Bytes kLinked = makeMessage(
    {.replyTo = 12, .nextReply = -3, .text = std::string(500, 'p')});
const Bytes kCleared = makeMessage({.text = std::string(500, 'p')});

using testsupport::put;

struct ClearCase {
  std::string label;
  std::vector<std::string> arguments;  // "AREA" stands for the area path
  std::function<void(TempDir&)> setUp;
  std::string output;
  int exitCode;
  std::vector<std::string> cleared;  // files whose links become 0
};

TEST(LinkClearerProgramTest, ClearsEveryMessageButOne) {
  const auto mixed = [](TempDir& a) {
    put(a, "2.msg", kLinked);
    put(a, "NOTES.MSG", kLinked);
    put(a, "0012.Msg", kLinked);
    put(a, "1.msg", kLinked);
    put(a, ".7.msg", kLinked);
    put(a, "lastread", kLinked);
    put(a, "8.txt", kLinked);
    put(a, "outside", kLinked);
    // Where the system has them (see host_entries.h).
    testsupport::makeSymlink(a / "outside", a / "9.msg");
    std::filesystem::create_directory(a / "10.msg");
    testsupport::makeFifo(a / "11.msg");
  };
  const ClearCase cases[] = {
      {"no argument", {}, mixed, errorLine("Need path arguement"), 3, {}},
      {"two arguments", {"AREA", "AREA"}, mixed,
       errorLine("Need path arguement"), 3, {}},
      {"mixed area", {"AREA"}, mixed, "", 0, {"2.msg", "NOTES.MSG", "0012.Msg"}},
      {"final backslash", {"AREA\\"}, mixed, "", 0,
       {"2.msg", "NOTES.MSG", "0012.Msg"}},
      {"final slash", {"AREA/"}, mixed, "", 0,
       {"2.msg", "NOTES.MSG", "0012.Msg"}},
      {"only 1.msg", {"AREA"},
       [](TempDir& a) { put(a, "1.MSG", kLinked, 0444); }, "", 0, {}},
      {"read-only file", {"AREA"},
       [](TempDir& a) {
         put(a, "2.msg", kLinked);
         put(a, "3.msg", kCleared, 0444);
         put(a, "4.msg", kLinked);
       },
       errorLine("File Open"), 0, {"2.msg", "4.msg"}},
      {"189-byte file", {"AREA"},
       [](TempDir& a) {
         put(a, "2.msg", kLinked);
         put(a, "3.msg", Bytes(kLinked.begin(), kLinked.begin() + 189));
         put(a, "4.msg", kLinked);
       },
       errorLine("Message too small."), 0, {"2.msg", "4.msg"}},
      {"190-byte file", {"AREA"},
       [](TempDir& a) {
         put(a, "3.msg", Bytes(kLinked.begin(), kLinked.begin() + 190));
       },
       "", 0, {"3.msg"}},
      {"no message file", {"AREA"},
       [](TempDir& a) { put(a, "lastread", kLinked); },
       errorLine("No message in that path"), 2, {}},
      {"no such directory", {"AREA/missing"}, [](TempDir&) {},
       errorLine("No message in that path"), 2, {}},
  };
  testsupport::runCases(LINK_CLEARER_PATH, cases,
                        [](const ClearCase& c, const testsupport::ProgramResult& result,
                           const TempDir& area, const auto& before) {
    EXPECT_EQ(result.output, c.output) << c.label;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.label;
    const auto after = testsupport::snapshot(area.path());
    ASSERT_EQ(after.size(), before.size()) << c.label;
    for (const auto& [name, bytes] : before) {
      const Bytes& now = after.at(name);
      const bool cleared =
          std::find(c.cleared.begin(), c.cleared.end(), name) != c.cleared.end();
      if (cleared) {
        EXPECT_EQ(testsupport::replyToOf(now), 0) << c.label << ' ' << name;
        EXPECT_EQ(testsupport::nextReplyOf(now), 0) << c.label << ' ' << name;
        EXPECT_TRUE(testsupport::onlyLinksDiffer(bytes, now)) << c.label << ' ' << name;
      } else {
        EXPECT_EQ(now, bytes) << c.label << ' ' << name;
      }
    }
    EXPECT_EQ(testsupport::readFile(area / "outside").empty(),
              !std::filesystem::exists(area / "outside"));
  });
}

// Read-only is a file without any write bit, for root as for anyone else;
// any other file the user may open for writing is cleared.
TEST(LinkClearerProgramTest, ReadOnlyMeansNoWriteBitAtAll) {
  constexpr int kNobody = 65534;
  const bool root = testsupport::runnerIsRoot();
  struct ModeCase {
    std::string label;
    std::vector<std::string> arguments;
    std::function<bool(const TempDir&)> setUp;
    int asUser;
    bool cleared;
  };
  // One message of `mode`, owned by `owner` and `group` (-1: the runner);
  // false when the case needs root and the runner is not.
  const auto message = [root](unsigned mode, int owner = -1, int group = -1,
                              bool needsRoot = false) {
    return [=](const TempDir& area) {
      if ((needsRoot || owner >= 0 || group >= 0) && !root)
        return testsupport::cannotMake("the case needs root and POSIX permission bits");
      put(area, "2.msg", kLinked, mode);
      testsupport::setMode(area.path(), 0755);  // reachable for the other user
      return (owner < 0 && group < 0) || testsupport::giveTo(area / "2.msg", owner, group);
    };
  };
  const ModeCase cases[] = {
      {"0644", {"AREA"}, message(0644), -1, true},
      {"0444", {"AREA"}, message(0444), -1, false},
      {"0000", {"AREA"}, message(0000), -1, false},
      // Root may write whatever has a write bit, and nothing else.
      {"root: 0464", {"AREA"}, message(0464, -1, -1, true), -1, true},
      {"root: 0446", {"AREA"}, message(0446, -1, -1, true), -1, true},
      {"root: 0200", {"AREA"}, message(0200, -1, -1, true), -1, true},
      // Another user gets the group's or the others' bits.
      {"user: 0464, the user's group", {"AREA"}, message(0464, 0, kNobody), kNobody, true},
      {"user: 0446, another's file", {"AREA"}, message(0446, 0, 0), kNobody, true},
      {"user: own 0600", {"AREA"}, message(0600, kNobody, kNobody), kNobody, true},
      {"user: own 0444", {"AREA"}, message(0444, kNobody, kNobody), kNobody, false},
      {"user: own 0000", {"AREA"}, message(0000, kNobody, kNobody), kNobody, false},
  };
  testsupport::runCases(LINK_CLEARER_PATH, cases,
                        [](const ModeCase& c, const testsupport::ProgramResult& result,
                           const TempDir& area, const auto&) {
                          EXPECT_EQ(result.exitCode, 0) << c.label;
                          EXPECT_EQ(result.output, c.cleared ? "" : errorLine("File Open")) << c.label;
                          testsupport::setMode(area / "2.msg", 0644);
                          const Bytes after = testsupport::readFile(area / "2.msg");
                          EXPECT_EQ(after, c.cleared ? kCleared : kLinked) << c.label;
                        });
}

int runOn(msgarea::Host& host, std::vector<const char*> arguments) {
  return clearer::runLinkClearer(host, arguments);
}

class ClearerMemoryTest : public ::testing::Test {
 protected:
  ClearerMemoryTest() : host(memory) { memory.addDirectory("/a/"); }
  msgarea::MemoryHost memory;
  msgarea::FaultHost host;
};

TEST_F(ClearerMemoryTest, ClearedAreaIsReadButNotWritten) {
  for (const char* name : {"2.msg", "3.msg", "4.msg"})
    memory.addFile("/a/", name, kCleared);
  EXPECT_EQ(runOn(host, {"/a"}), 0);
  EXPECT_EQ(host.calls(Op::open), 3);
  EXPECT_EQ(host.calls(Op::read), 3);
  EXPECT_EQ(host.calls(Op::write), 0);
  EXPECT_EQ(memory.output(), "");
}

TEST_F(ClearerMemoryTest, FailedWriteIsReportedAndTheWalkGoesOn) {
  for (const char* name : {"2.msg", "3.msg", "4.msg"})
    memory.addFile("/a/", name, kLinked);
  host.failCall(Op::write, 1);
  EXPECT_EQ(runOn(host, {"/a"}), 0);
  EXPECT_EQ(memory.output(), errorLine("Disk Write."));
  EXPECT_EQ(*memory.file("/a/", "2.msg"), kLinked);
  EXPECT_EQ(*memory.file("/a/", "3.msg"), kCleared);
  EXPECT_EQ(*memory.file("/a/", "4.msg"), kCleared);
  EXPECT_EQ(memory.openHandles(), 0);
}

TEST_F(ClearerMemoryTest, NoMemoryTouchesNoFile) {
  memory.addFile("/a/", "2.msg", kLinked);
  host.failAll(Op::allocate);
  EXPECT_EQ(runOn(host, {"/a"}), 5);
  EXPECT_EQ(memory.output(), errorLine("Insufficient Memory"));
  EXPECT_EQ(host.calls(Op::list), 0);
  EXPECT_EQ(host.calls(Op::open), 0);
}

TEST_F(ClearerMemoryTest, BadArgumentCountTouchesNothing) {
  EXPECT_EQ(runOn(host, {}), 3);
  EXPECT_EQ(runOn(host, {"/a", "/i"}), 3);
  EXPECT_EQ(host.totalCalls(), 0);
  EXPECT_EQ(memory.output(),
            errorLine("Need path arguement") + errorLine("Need path arguement"));
}

}  // namespace

// link-clearer on a JAM base, named by the path of its files without
// extension or by its .jhr.
namespace {

using testsupport::JamBase;
using testsupport::JamFiles;
using testsupport::JamMessage;

const std::string kBaseDir = "/b/";

JamBase linkedBase() {
  JamBase base{.baseMsgNum = 11, .modCounter = 41};
  base.messages = {JamMessage{.reply1st = 12},
                   JamMessage{.replyTo = 11, .replyNext = 14},
                   JamMessage{.deleted = true},
                   JamMessage{.replyTo = 11},
                   JamMessage{},
                   std::nullopt};
  return base;
}

void putBase(msgarea::MemoryHost& host, const JamFiles& files) {
  testsupport::putJam(host, kBaseDir, "echo", files);
}

JamFiles filesOf(msgarea::MemoryHost& host) {
  return {*host.file(kBaseDir, "echo.jhr"), *host.file(kBaseDir, "echo.jdt"),
          *host.file(kBaseDir, "echo.jdx")};
}

TEST(LinkClearerJamTest, ZeroesTheThreeLinkFieldsAndCountsTheChangeOnce) {
  const JamFiles before = makeJam(linkedBase());
  for (const char* path : {"/b/echo", "/b/echo.jhr", "/b/echo.JHR"}) {
    msgarea::MemoryHost memory;
    putBase(memory, before);
    msgarea::FaultHost host(memory);
    EXPECT_EQ(clearer::runLinkClearer(host, std::vector<const char*>{path}), 0) << path;
    EXPECT_EQ(memory.output(), "") << path;
    const JamFiles after = filesOf(memory);
    for (const auto& [number, links] : testsupport::jamLinks(after)) {
      // The deleted message 13 keeps what it had; it is no message.
      if (number != 13) {
        EXPECT_EQ(links, (testsupport::JamLinks{0, 0, 0})) << number;
      }
    }
    EXPECT_EQ(testsupport::jamModCounter(after), 42u);
    // One write a header: 11's Reply1st, 12's ReplyTo to ReplyNext, 14's
    // ReplyTo; and ModCounter.
    EXPECT_EQ(host.calls(Op::write), 4) << path;
    EXPECT_EQ(after.jdt, before.jdt);
    EXPECT_EQ(after.jdx, before.jdx);
    EXPECT_EQ(memory.openHandles(), 0);
  }
  // A base without links is read and left as it is, ModCounter too.
  msgarea::MemoryHost memory;
  JamBase clear;
  clear.messages = {JamMessage{}, JamMessage{}};
  putBase(memory, makeJam(clear));
  const JamFiles was = filesOf(memory);
  EXPECT_EQ(clearer::runLinkClearer(memory, std::vector<const char*>{"/b/echo"}), 0);
  EXPECT_EQ(filesOf(memory).jhr, was.jhr);
}

TEST(LinkClearerJamTest, ABaseThatCannotBeOpenedAndLockedIsLeftAsItIs) {
  struct Case {
    std::string label;
    std::function<void(msgarea::MemoryHost&)> setUp;
    std::string path;
    std::string output, diagnostics;
    int exitCode;
  };
  const JamFiles files = makeJam(linkedBase());
  const Case cases[] = {
      {"another program holds the lock",
       [&](msgarea::MemoryHost& m) {
         putBase(m, files);
         m.holdLock(kBaseDir, "echo.jhr", 0, 1);
       },
       "/b/echo", errorLine("File Open"), "/b/echo.jhr: locked by another program\n", 6},
      {"no .jdx",
       [&](msgarea::MemoryHost& m) {
         putBase(m, files);
         m.removeEntry(kBaseDir, "echo.jdx");
       },
       "/b/echo", errorLine("File Open"), "/b/echo.jdx: error 2\n", 6},
      {"a .jhr without the JAM signature",
       [&](msgarea::MemoryHost& m) {
         putBase(m, files);
         (*m.file(kBaseDir, "echo.jhr"))[0] = 'X';
       },
       "/b/echo", errorLine("Bad message base"), "/b/echo.jhr: no JAM header\n", 6},
      {"no base of that name", [&](msgarea::MemoryHost& m) { putBase(m, files); }, "/b/other",
       errorLine("No message in that path"), "", 2},
  };
  for (const Case& c : cases) {
    msgarea::MemoryHost memory;
    c.setUp(memory);
    const auto before = memory.files(kBaseDir);
    EXPECT_EQ(clearer::runLinkClearer(memory, std::vector<const char*>{c.path.c_str()}),
              c.exitCode)
        << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    EXPECT_EQ(memory.diagnostics(), c.diagnostics) << c.label;
    EXPECT_EQ(memory.files(kBaseDir), before) << c.label;
    EXPECT_EQ(memory.openHandles(), 0) << c.label;
  }
}

TEST(LinkClearerJamTest, DamageIsReportedAndTheOthersCleared) {
  struct Case {
    std::string label;
    std::function<void(JamFiles&)> damage;
    std::string output, diagnostics;
  };
  const Case cases[] = {
      {"message 12's header loses its signature",
       [](JamFiles& f) { f.jhr[jam::indexRecord(f.jdx, 1).headerOffset] = 'X'; },
       errorLine("Damaged message"),
       "/b/echo.jhr: message 12: its header is cut short or its subfields overrun it\n"},
      {"a .jdx whose last record is cut short",
       [](JamFiles& f) { f.jdx.resize(f.jdx.size() - 3); }, errorLine("Index record cut short"),
       "/b/echo.jdx: its last 5 bytes are no whole record; passed over\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JamFiles files = makeJam(linkedBase());
    c.damage(files);
    msgarea::MemoryHost memory;
    putBase(memory, files);
    EXPECT_EQ(clearer::runLinkClearer(memory, std::vector<const char*>{"/b/echo"}), 0);
    EXPECT_EQ(memory.output(), c.output);
    EXPECT_EQ(memory.diagnostics(), c.diagnostics);
    const auto links = testsupport::jamLinks(filesOf(memory));
    EXPECT_EQ(links.at(11), (testsupport::JamLinks{0, 0, 0}));
    EXPECT_EQ(links.at(14), (testsupport::JamLinks{0, 0, 0}));
  }
}

}  // namespace

#ifndef _WIN32
namespace {

// The built program against another process that holds byte 0 of the .jhr
// as a tosser does while it writes: the run waits, and goes on when the
// lock is let go.
TEST(LinkClearerJamTest, WaitsForATossersLockOnTheRealFileSystem) {
  testsupport::TempDir dir;
  testsupport::writeJam(dir / "echo", makeJam(linkedBase()));
  testsupport::LockHolder tosser((dir / "echo.jhr").string(), 1500);
  ASSERT_TRUE(tosser.held());
  const auto started = std::chrono::steady_clock::now();
  const auto result = testsupport::runProgram(LINK_CLEARER_PATH, {(dir / "echo").string()});
  const auto waited = std::chrono::steady_clock::now() - started;
  tosser.release();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  const JamFiles after{testsupport::readFile(dir / "echo.jhr"), testsupport::readFile(dir / "echo.jdt"),
                       testsupport::readFile(dir / "echo.jdx")};
  EXPECT_EQ(testsupport::jamLinks(after).at(12), (testsupport::JamLinks{0, 0, 0}));
  EXPECT_EQ(testsupport::jamModCounter(after), 42u);
}

// A Squish base waits the same way for a lock on any byte of its header.
TEST(LinkClearerSquishTest, ReplyLinkerWaitsForALockOnTheHeaderOnTheRealFileSystem) {
  testsupport::TempDir dir;
  testsupport::SquishBase base;
  base.messages.resize(2);
  base.messages[1].msgid = "2:250/2 2";
  base.messages[1].replyId = "2:250/2 1";
  base.messages[0].msgid = "2:250/2 1";
  testsupport::writeSquish(dir / "echo", testsupport::makeSquish(base));
  testsupport::LockHolder other((dir / "echo.sqd").string(), 1500);
  ASSERT_TRUE(other.held());
  const auto started = std::chrono::steady_clock::now();
  const auto result = testsupport::runProgram(REPLY_LINKER_PATH, {(dir / "echo").string()});
  const auto waited = std::chrono::steady_clock::now() - started;
  other.release();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  const testsupport::SquishFiles after{testsupport::readFile(dir / "echo.sqd"),
                                       testsupport::readFile(dir / "echo.sqi")};
  EXPECT_EQ(testsupport::squishLinks(after).at(2).replyTo, 1u);
}

}  // namespace
#endif

namespace {

// Both bases on the real host (under Wine too, with its file locks):
// reply-linker links them, link-clearer clears them back, and each lock is
// gone when the run ends.
TEST(BaseProgramTest, LinksAndClearsBasesOnTheRealHost) {
  testsupport::TempDir dir;
  JamBase jam;
  jam.messages = {JamMessage{.msgid = "2:250/2 1"},
                  JamMessage{.msgid = "2:250/2 2", .replyId = "2:250/2 1"},
                  JamMessage{.replyId = "2:250/2 1"}};
  const JamFiles jamBefore = makeJam(jam);
  testsupport::writeJam(dir / "jam", jamBefore);
  testsupport::SquishBase squish;
  squish.umsgidSkew = 10;
  squish.messages.resize(3);
  squish.messages[0].msgid = "2:250/2 1";
  squish.messages[1].replyId = "2:250/2 1";
  squish.messages[2].replyId = "2:250/2 1";
  const testsupport::SquishFiles squishBefore = testsupport::makeSquish(squish);
  testsupport::writeSquish(dir / "squish", squishBefore);
  for (const char* name : {"jam", "squish"}) {
    SCOPED_TRACE(name);
    const auto linked = testsupport::runProgram(REPLY_LINKER_PATH, {(dir / name).string()});
    EXPECT_EQ(linked.exitCode, 0);
    EXPECT_EQ(linked.output, "");
  }
  const JamFiles jamLinked{testsupport::readFile(dir / "jam.jhr"), jamBefore.jdt, jamBefore.jdx};
  EXPECT_EQ(testsupport::jamLinks(jamLinked).at(1), (testsupport::JamLinks{0, 2, 0}));
  EXPECT_EQ(testsupport::jamLinks(jamLinked).at(2), (testsupport::JamLinks{1, 0, 3}));
  const testsupport::SquishFiles squishLinked{testsupport::readFile(dir / "squish.sqd"),
                                              squishBefore.sqi};
  EXPECT_EQ(testsupport::squishLinks(squishLinked).at(1).replies,
            (std::array<std::uint32_t, 9>{12, 13, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(testsupport::squishLinks(squishLinked).at(3).replyTo, 11u);
  for (const char* name : {"jam", "squish"}) {
    SCOPED_TRACE(name);
    const auto cleared = testsupport::runProgram(LINK_CLEARER_PATH, {(dir / name).string()});
    EXPECT_EQ(cleared.exitCode, 0);
    EXPECT_EQ(cleared.output, "");
  }
  EXPECT_EQ(testsupport::readFile(dir / "squish.sqd"), squishBefore.sqd);
  const JamFiles jamCleared{testsupport::readFile(dir / "jam.jhr"), jamBefore.jdt, jamBefore.jdx};
  for (const auto& [number, links] : testsupport::jamLinks(jamCleared))
    EXPECT_EQ(links, (testsupport::JamLinks{0, 0, 0})) << number;
  EXPECT_EQ(testsupport::jamModCounter(jamCleared), testsupport::jamModCounter(jamBefore) + 2);
}

// A .jhr or .sqd that is a FIFO or a symbolic link is never opened, and
// nothing waits on it: each program that takes a base says "File Open" and
// ends with 6 at once, writing nothing.
TEST(JamBaseProgramTest, AHeaderFileThatIsNoRegularFileIsRefusedAtOnce) {
  const JamFiles jam = makeJam(linkedBase());
  testsupport::SquishBase squishBase;
  squishBase.messages.resize(2);
  squishBase.messages[1].replyTo = 1;
  const testsupport::SquishFiles squish = testsupport::makeSquish(squishBase);
  // The file replaced, its good bytes, and the base's other files.
  struct Kind {
    std::string file;
    const Bytes& bytes;
    std::vector<std::pair<std::string, const Bytes*>> others;
  };
  const Kind kinds[] = {
      {"echo.jhr", jam.jhr, {{"echo.jdt", &jam.jdt}, {"echo.jdx", &jam.jdx}}},
      {"echo.sqd", squish.sqd, {{"echo.sqi", &squish.sqi}}},
  };
  struct Case {
    std::string label;
    std::function<bool(const testsupport::TempDir&, const Kind&)> setUp;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const testsupport::TempDir& d, const Kind& k) { return testsupport::makeFifo(d / k.file); }},
      {"a symbolic link to a good file",
       [&](const testsupport::TempDir& d, const Kind& k) {
         testsupport::writeFile(d / ("elsewhere" + k.file), k.bytes);
         return testsupport::makeSymlink(d / ("elsewhere" + k.file), d / k.file);
       }},
  };
  const char* const programs[] = {LINK_CLEARER_PATH, REPLY_LINKER_PATH, MSG_THREADS_PATH};
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      for (const char* program : programs) {
        SCOPED_TRACE(kind.file + ", " + c.label + ", " + program);
        testsupport::TempDir dir;
        for (const auto& [name, bytes] : kind.others) testsupport::writeFile(dir / name, *bytes);
        if (!c.setUp(dir, kind)) {
          std::cout << "skipped: " << c.label << ": " << testsupport::whyNotMade() << '\n';
          continue;
        }
        const auto before = testsupport::snapshot(dir.path());
        const auto result = testsupport::runProgram(program, {(dir / "echo").string()},
                                                    {.timeLimitSeconds = 10});
        EXPECT_EQ(result.exitCode, 6);
        EXPECT_EQ(result.output, errorLine("File Open"));
        EXPECT_EQ(testsupport::snapshot(dir.path()), before);
      }
    }
  }
}

}  // namespace

// A Squish base: replyto and all nine replies of every message zeroed,
// each word on its own, under the lock of its header; a frame being
// updated is left as it is.
namespace {

TEST(LinkClearerSquishTest, ZeroesReplytoAndTheRepliesOfEveryMessage) {
  testsupport::SquishBase base;
  base.umsgidSkew = 30;
  base.messages.resize(4);
  base.messages[0].replies = {32, 33, 0, 0, 0, 0, 0, 0, 0};
  base.messages[1].replyTo = 31;
  base.messages[2].replyTo = 31;
  base.messages[3].replyTo = 31;
  base.messages[3].frameType = 3;
  const testsupport::SquishFiles before = testsupport::makeSquish(base);
  msgarea::MemoryHost memory;
  testsupport::putSquish(memory, "/b/", "echo", before);
  msgarea::FaultHost host(memory);
  EXPECT_EQ(clearer::runLinkClearer(host, std::vector<const char*>{"/b/echo.sqd"}), 0);
  EXPECT_EQ(memory.output(), errorLine("Message being updated"));
  const testsupport::SquishFiles after{*memory.file("/b/", "echo.sqd"),
                                       *memory.file("/b/", "echo.sqi")};
  const auto links = testsupport::squishLinks(after);
  for (std::uint32_t n = 1; n <= 3; ++n)
    EXPECT_EQ(links.at(n), (testsupport::SquishLinks{0, {}})) << n;
  EXPECT_EQ(links.at(4).replyTo, 31u);
  EXPECT_EQ(host.calls(Op::write), 3);  // 1's two replies in one, replyto of 2 and 3
  EXPECT_EQ(after.sqi, before.sqi);
  EXPECT_TRUE(memory.locksHeld("/b/", "echo.sqd").empty());
  EXPECT_EQ(memory.openHandles(), 0);

  // A JAM and a Squish base of one name: neither is touched.
  msgarea::MemoryHost both;
  testsupport::putSquish(both, "/b/", "echo", before);
  testsupport::putJam(both, "/b/", "echo", testsupport::makeJam(JamBase{}));
  const auto files = both.files("/b/");
  EXPECT_EQ(clearer::runLinkClearer(both, std::vector<const char*>{"/b/echo"}), 2);
  EXPECT_EQ(both.output(), errorLine("A JAM and a Squish base of that name"));
  EXPECT_EQ(both.files("/b/"), files);
}

}  // namespace
