/*
 * Checks an area of .msg files from its path down to the two reply links stored in each message. A
 * path is normalized and mapped to a host directory, the directory is walked for message files,
 * and rewriteLinks opens one file by name, reads it and writes only the link words that differ.
 * The files live in a MemoryHost; where calls must be counted or made to fail, a FaultHost is laid
 * over it and the area works through that. Errors are checked as text in the host's output, since
 * rewriteLinks is called for its effect on the file and reports nothing else to these tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "fault_host.h"
#include "memory_host.h"
#include "messages.h"
#include "msgarea.h"

namespace {

using msgarea::Area;
using msgarea::EntryType;
using msgarea::FaultHost;
using msgarea::MemoryHost;
using msgarea::Op;
using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::Message;

// The directory that normalizeAreaPath("/area") maps to: a backslash is appended and then becomes
// a slash. Files added here are therefore the ones an Area for "/area" sees.
const std::string kDir = "/area/";

// The default host form, the POSIX one: every backslash is a separator.
TEST(AreaPathTest, NormalizesAndMapsToHostDirectory) {
  msgarea::MemoryHost host;
  struct Case {
    std::string argument, areaPath, hostDirectory;
  };
  // A backslash is appended unless the argument already ends in one. A final slash does not count
  // as one, so "C:/MAIL/" becomes "C:/MAIL/\" and its host directory ends in two slashes. Repeated
  // separators are kept, not merged.
  const Case cases[] = {
      {"C:\\MAIL", "C:\\MAIL\\", "C:/MAIL/"},
      {"C:\\MAIL\\", "C:\\MAIL\\", "C:/MAIL/"},
      {"C:", "C:\\", "C:/"},
      {"C:/MAIL/", "C:/MAIL/\\", "C:/MAIL//"},
      {"", "\\", "/"},
      {"/var/msg/echo", "/var/msg/echo\\", "/var/msg/echo/"},
      {"a b\\\\", "a b\\\\", "a b//"},
  };
  for (const Case& c : cases) {
    const msgarea::AreaPath path = msgarea::normalizeAreaPath(c.argument);
    EXPECT_EQ(path.text, c.areaPath) << c.argument;
    EXPECT_EQ(host.directoryOf(path.text), c.hostDirectory) << c.argument;
  }
}

// Covers both ends of the signed 16-bit range, the type in which the reply links are passed.
TEST(MessageFileNameTest, DecimalWithSignAndExtension) {
  EXPECT_EQ(msgarea::messageFileName(7), "7.msg");
  EXPECT_EQ(msgarea::messageFileName(-7), "-7.msg");
  EXPECT_EQ(msgarea::messageFileName(0), "0.msg");
  EXPECT_EQ(msgarea::messageFileName(32767), "32767.msg");
  EXPECT_EQ(msgarea::messageFileName(-32768), "-32768.msg");
}

struct WalkEntry {
  std::string name;
  EntryType type = EntryType::regular;
};

// result says whether the directory holds any message file at all, and visited which names reached
// the visitor. They differ for a directory with only 1.msg: true, but nothing visited.
struct WalkCase {
  std::string label;
  std::vector<WalkEntry> entries;
  bool result;
  std::vector<std::string> visited;
};

TEST(ForEachMessageFileTest, VisitsRegularMessageFilesInDirectoryOrder) {
  // 1.msg is skipped by its name in any case, not by its number, so 01.MSG is visited. A name
  // counts if it is a regular file, ends in .msg in any case, and does not begin with a dot; the
  // stem need not be a number.
  const WalkCase cases[] = {
      {"empty directory", {}, false, {}},
      {"only 1.msg", {{"1.msg"}}, true, {}},
      {"only 1.MSG", {{"1.MSG"}}, true, {}},
      {"1.msg skipped in either case",
       {{"3.msg"}, {"1.Msg"}, {"2.MSG"}},
       true,
       {"3.msg", "2.MSG"}},
      {"01 and 11 are not 1",
       {{"11.msg"}, {"01.MSG"}, {"1.msg"}},
       true,
       {"11.msg", "01.MSG"}},
      {"any stem, any case of the extension",
       {{"NOTES.MSG"}, {"12.x.msg"}, {"9.mSg"}},
       true,
       {"NOTES.MSG", "12.x.msg", "9.mSg"}},
      {"nothing but other entries",
       {{".5.msg"},
        {"3.msg", EntryType::directory},
        {"4.msg", EntryType::symlink},
        {"6.msg", EntryType::other},
        {"lastread"},
        {"7.txt"},
        {"msg"},
        {"8.msgx"},
        {".msg"}},
       false,
       {}},
      {"others among messages",
       {{".5.msg"},
        {"3.msg", EntryType::directory},
        {"2.msg"},
        {"4.msg", EntryType::symlink},
        {"lastread"}},
       true,
       {"2.msg"}},
  };
  for (const WalkCase& c : cases) {
    MemoryHost host;
    host.addDirectory(kDir);
    for (const WalkEntry& e : c.entries) {
      // Only names and types matter to the walk, so the contents are a default message.
      if (e.type == EntryType::regular)
        host.addFile(kDir, e.name, makeMessage({}));
      else
        host.addEntry(kDir, e.name, e.type);
    }
    Area area(host, msgarea::normalizeAreaPath("/area"));
    std::vector<std::string> visited;
    const bool result = msgarea::forEachMessageFile(
        area, [&](const std::string& name) {
          visited.push_back(name);
          return true;
        });
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(visited, c.visited) << c.label;
  }
}

TEST(ForEachMessageFileTest, MissingDirectoryIsFalse) {
  MemoryHost host;
  Area area(host, msgarea::normalizeAreaPath("/nowhere"));
  bool called = false;
  EXPECT_FALSE(msgarea::forEachMessageFile(area, [&](const std::string&) {
    called = true;
    return true;
  }));
  EXPECT_FALSE(called);
}

// Returning false ends the walk without turning the result false. The second name brings the size
// to 2, 2 < 2 fails, and 4.msg is not visited.
TEST(ForEachMessageFileTest, VisitorStopsTheWalk) {
  MemoryHost host;
  for (const char* name : {"2.msg", "3.msg", "4.msg"})
    host.addFile(kDir, name, makeMessage({}));
  Area area(host, msgarea::normalizeAreaPath("/area"));
  std::vector<std::string> visited;
  EXPECT_TRUE(msgarea::forEachMessageFile(area, [&](const std::string& name) {
    visited.push_back(name);
    return visited.size() < 2;
  }));
  EXPECT_EQ(visited, (std::vector<std::string>{"2.msg", "3.msg"}));
}

// Area works through faults, which passes calls on to memory, so calls can be counted and
// disturbed while the files and output are inspected directly.
class RewriteLinksTest : public ::testing::Test {
 protected:
  RewriteLinksTest() : faults(memory), area(faults, msgarea::normalizeAreaPath("/area")) {
    memory.addDirectory(kDir);
  }
  void rewrite(const std::string& name, std::int16_t replyTo,
               std::int16_t nextReply) {
    msgarea::rewriteLinks(area, buffer, name, replyTo, nextReply);
  }
  // A reference to the live bytes, so a test that wants the earlier state has to copy it before
  // rewriting. The file must exist under exactly this name.
  testsupport::Bytes& file(const std::string& name) { return *memory.file(kDir, name); }

  // These three are initialized in the order declared, and each one refers to the one before it,
  // so the order must stay.
  MemoryHost memory;
  FaultHost faults;
  Area area;
  std::uint8_t buffer[256] = {};
};

// One open and one read are enough to find both words as wanted; with no write the file stays byte
// for byte the same.
TEST_F(RewriteLinksTest, WantedWordsInPlaceAreReadNotWritten) {
  memory.addFile(kDir, "5.msg", makeMessage({.replyTo = 3, .nextReply = 9}));
  const auto before = file("5.msg");
  rewrite("5.msg", 3, 9);
  EXPECT_EQ(file("5.msg"), before);
  EXPECT_EQ(faults.calls(Op::open), 1);
  EXPECT_EQ(faults.calls(Op::read), 1);
  EXPECT_EQ(faults.calls(Op::write), 0);
  EXPECT_EQ(memory.output(), "");
  EXPECT_EQ(memory.openHandles(), 0);
}

TEST_F(RewriteLinksTest, OnlyTheWordsThatDifferAreWritten) {
  struct Case {
    std::int16_t storedReply, storedNext, wantReply, wantNext;
    std::size_t textLength;
  };
  const Case cases[] = {
      {3, 9, 4, 9, 40},       // only replyTo differs
      {3, 9, 3, -2, 40},      // only nextReply differs, negative value
      {0, 0, 0x1234, 0x5678, 0},  // a 190-byte file, header only
      {-1, -1, 0, 0, 2000},
  };
  for (const Case& c : cases) {
    const std::string name = "7.msg";
    // The same name is used in every round, so the file of the round before is taken away first.
    memory.removeEntry(kDir, name);
    memory.addFile(kDir, name,
                   makeMessage({.replyTo = c.storedReply,
                                .nextReply = c.storedNext,
                                .text = std::string(c.textLength, 't')}));
    const auto before = file(name);
    // The count keeps growing across the rounds, so each one compares with its own starting point.
    const int writes = faults.calls(Op::write);
    rewrite(name, c.wantReply, c.wantNext);
    // One write for each differing word: {3, 9} to {4, 9} takes one, {0, 0} to {0x1234, 0x5678}
    // takes two.
    const int differing = (c.storedReply != c.wantReply) + (c.storedNext != c.wantNext);
    EXPECT_EQ(faults.calls(Op::write), writes + differing);
    EXPECT_EQ(testsupport::replyToOf(file(name)), c.wantReply);
    EXPECT_EQ(testsupport::nextReplyOf(file(name)), c.wantNext);
    EXPECT_TRUE(testsupport::onlyLinksDiffer(before, file(name)));
  }
  EXPECT_EQ(memory.output(), "");
  EXPECT_EQ(memory.openHandles(), 0);
}

TEST_F(RewriteLinksTest, FailuresReportTheirLineAndLeaveTheFile) {
  struct Case {
    std::string label;
    std::size_t size;      // bytes of the file
    bool writable;
    // Without a value no fault is set up, and the fault member is ignored; the size or the
    // read-only flag then causes the error.
    std::optional<Op> failOp;
    msgarea::Fault fault;
    std::string line;
  };
  using msgarea::Fault;
  // A message needs its whole 190-byte header, so 189 bytes is the largest size that is too small.
  // A failed or short read gives the same line as a small file, because in each case fewer bytes
  // arrive than the header needs.
  const Case cases[] = {
      {"189 bytes", 189, true, std::nullopt, Fault::fail, "Message too small."},
      {"empty file", 0, true, std::nullopt, Fault::fail, "Message too small."},
      {"read-only", 300, false, std::nullopt, Fault::fail, "File Open"},
      {"open fails", 300, true, Op::open, Fault::fail, "File Open"},
      {"read fails", 300, true, Op::read, Fault::fail, "Message too small."},
      {"short read", 300, true, Op::read, Fault::shortTransfer,
       "Message too small."},
      {"write fails", 300, true, Op::write, Fault::fail, "Disk Write."},
      {"short write", 300, true, Op::write, Fault::shortTransfer,
       "Disk Write."},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    FaultHost failing(host);
    if (c.failOp) failing.failAll(*c.failOp, c.fault);
    auto bytes = makeMessage({.replyTo = 1, .text = std::string(300, 'a')});
    // The message is built longer than any size in the table and then cut to it.
    bytes.resize(c.size);
    host.addFile(kDir, "8.msg", bytes, c.writable);
    Area failingArea(failing, msgarea::normalizeAreaPath("/area"));
    msgarea::rewriteLinks(failingArea, buffer, "8.msg", 2, 3);
    EXPECT_EQ(host.output(), errorLine(c.line)) << c.label;
    // Holds for the write faults too: they hit the very first write, so not even one link word has
    // changed.
    EXPECT_EQ(*host.file(kDir, "8.msg"), bytes) << c.label;
    EXPECT_EQ(host.openHandles(), 0) << c.label;
  }
}

TEST_F(RewriteLinksTest, EachWordEndsOldOrNew) {
  using msgarea::Fault;
  // replyTo is written before nextReply, and a failed write ends the work. When the second write
  // fails the first word keeps its new value; when the first fails the second is not tried, so
  // just one error line appears. A word is never left half changed: a torn replyTo such as 0x0011
  // would match neither 1 nor 0x1111.
  struct Case {
    std::string label;
    Op op;
    int nth;
    Fault fault;
    std::int16_t replyTo, nextReply;
  };
  // Stored 1 and 2; wanted 0x1111 and 0x2222.
  const Case cases[] = {
      {"second word's write fails", Op::write, 2, Fault::fail, 0x1111, 2},
      {"second word's write is short", Op::write, 2, Fault::shortTransfer,
       0x1111, 2},
      {"first write short", Op::write, 1, Fault::shortTransfer, 1, 2},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    FaultHost failing(host);
    failing.failCall(c.op, c.nth, c.fault);
    const auto bytes = makeMessage({.replyTo = 1, .nextReply = 2});
    host.addFile(kDir, "8.msg", bytes);
    Area failingArea(failing, msgarea::normalizeAreaPath("/area"));
    msgarea::rewriteLinks(failingArea, buffer, "8.msg", 0x1111, 0x2222);
    const auto& after = *host.file(kDir, "8.msg");
    EXPECT_EQ(host.output(), errorLine("Disk Write.")) << c.label;
    EXPECT_EQ(testsupport::replyToOf(after), c.replyTo) << c.label;
    EXPECT_EQ(testsupport::nextReplyOf(after), c.nextReply) << c.label;
    EXPECT_TRUE(testsupport::onlyLinksDiffer(bytes, after)) << c.label;
  }
}

TEST_F(RewriteLinksTest, HeaderChangesMadeAfterTheReadSurvive) {
  memory.addFile(kDir, "5.msg", makeMessage({.replyTo = 3}));
  // A reader bumps timesRead and an attribute bit between our read and write.
  bool changed = false;
  // Runs before the first write only. Both links change, so there are two writes, and a second
  // pass would flip the attribute bit back.
  faults.beforeCall = [&](Op op, int) {
    if (op != Op::write || changed) return;
    changed = true;
    testsupport::Bytes& bytes = file("5.msg");
    bytes[164] = 0x7F;
    bytes[186] ^= 0x04;
  };
  const auto before = file("5.msg");
  rewrite("5.msg", 4, 6);
  const auto& after = file("5.msg");
  // Both bytes lie outside the link words. They would be lost if the header read earlier were
  // written back as a whole.
  EXPECT_EQ(after[164], 0x7F);
  EXPECT_EQ(after[186], before[186] ^ 0x04);
  EXPECT_EQ(testsupport::replyToOf(after), 4);
  EXPECT_EQ(testsupport::nextReplyOf(after), 6);
}

// The file is opened for writing from the start, before it is known whether anything differs, so a
// read-only file fails before any read.
TEST_F(RewriteLinksTest, ReadOnlyFileIsFileOpenEvenWhenNothingWouldChange) {
  memory.addFile(kDir, "5.msg", makeMessage({}), /*writable=*/false);
  rewrite("5.msg", 0, 0);
  EXPECT_EQ(memory.output(), errorLine("File Open"));
  EXPECT_EQ(faults.calls(Op::read), 0);
}

TEST_F(RewriteLinksTest, NameResolvesIgnoringCaseWhenNoExactEntry) {
  memory.addFile(kDir, "12.MSG", makeMessage({}));
  memory.addFile(kDir, "13.Msg", makeMessage({}));
  memory.addFile(kDir, "13.MSG", makeMessage({}));
  memory.addFile(kDir, "14.MSG", makeMessage({}));
  memory.addFile(kDir, "14.msg", makeMessage({}));
  rewrite("12.msg", 5, 0);
  rewrite("13.msg", 6, 0);
  rewrite("14.msg", 7, 0);
  EXPECT_EQ(testsupport::replyToOf(file("12.MSG")), 5);
  // The first in directory order among those that differ only in case.
  EXPECT_EQ(testsupport::replyToOf(file("13.Msg")), 6);
  EXPECT_EQ(testsupport::replyToOf(file("13.MSG")), 0);
  // The exact name wins.
  EXPECT_EQ(testsupport::replyToOf(file("14.msg")), 7);
  EXPECT_EQ(testsupport::replyToOf(file("14.MSG")), 0);
  // No entry matches in any case. The output then holds this one error line, so the three rewrites
  // before it reported nothing.
  rewrite("15.msg", 1, 1);
  EXPECT_EQ(memory.output(), errorLine("File Open"));
}

TEST(AreaOpenTest, ExactEntryThatCannotOpenIsNeverReplacedByACaseTwin) {
  // The writable twin is listed first, so that a fallback would reach it.
  struct Case {
    std::string label;
    // Adds the entry named exactly 12.msg, in a form that cannot be opened for writing as a
    // regular file.
    std::function<void(MemoryHost&)> addExact;
  };
  const Case cases[] = {
      {"directory", [](MemoryHost& h) { h.addEntry(kDir, "12.msg", EntryType::directory); }},
      {"read-only file",
       [](MemoryHost& h) { h.addFile(kDir, "12.msg", makeMessage({}), /*writable=*/false); }},
      {"symbolic link", [](MemoryHost& h) { h.addEntry(kDir, "12.msg", EntryType::symlink); }},
  };
  for (const Case& c : cases) {
    MemoryHost memory;
    memory.addFile(kDir, "12.MSG", makeMessage({}));
    c.addExact(memory);
    Area area(memory, msgarea::normalizeAreaPath("/area"));
    std::uint8_t buffer[256] = {};
    msgarea::rewriteLinks(area, buffer, "12.msg", 5, 0);
    EXPECT_EQ(memory.output(), errorLine("File Open")) << c.label;
    // The twin would have opened and taken the 5; its link staying 0 shows that the exact entry
    // settles the choice even when opening it fails.
    EXPECT_EQ(testsupport::replyToOf(*memory.file(kDir, "12.MSG")), 0) << c.label;
  }
}

// The expected text is written out in full instead of being built with errorLine, so the frame is
// checked independently of the helper the other tests use.
TEST(ReportErrorTest, FramesTheLine) {
  MemoryHost host;
  msgarea::reportError(host, "Disk Write.");
  EXPECT_EQ(host.output(), "\n ERROR * Disk Write.\n");
}

}  // namespace
