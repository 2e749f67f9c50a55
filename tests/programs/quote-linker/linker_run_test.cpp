// The quote-linker run end to end: the built program on temporary areas,
// and in-process runs where the test host decides directory order or fails
// an allocation.
#include <gtest/gtest.h>

#include <functional>

#include "fault_host.h"
#include "linker.h"
#include "memory_host.h"
#include "messages.h"
#include "program_cases.h"
#include "host_entries.h"
#include "system_host.h"

namespace {

using testsupport::Bytes;
using msgarea::Op;
using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::Message;
using testsupport::TempDir;

// Checks what a run prints, the exit code it gives, the files it opens and the bytes it leaves
// behind. The table of RunCase rows goes through runCases, which hands each result to a lambda
// together with the area's earlier snapshot. The other tests call the linker through runOn, with a
// FaultHost around the real or the in-memory host to count calls, record opened names or fail one
// allocation. Exit code 0 does not mean silence: several errors print their line and still end
// with 0.
const Bytes kPlain = makeMessage({.text = std::string(300, 'p')});
// The links are what make the write-back open a message again; kPlain has none and is opened by
// the scan alone.
const Bytes kLinked =
    makeMessage({.replyTo = 7, .nextReply = 8, .text = std::string(300, 'p')});

// One row of the table: setUp fills the area, output is the whole expected text, and needs stays
// at nothing unless the row depends on special files.
struct RunCase {
  std::string label;
  std::vector<std::string> arguments;  // "AREA" stands for the area path
  std::function<void(TempDir&)> setUp;
  std::string output;
  int exitCode;
  testsupport::Needs needs = testsupport::Needs::nothing;
};

using testsupport::put;

// 1.msg is linked but read-only, so trying to write it back would print the File Open line. Rows
// that expect no output therefore also check that it is left out of the write-back.
void someMessages(TempDir& area) {
  put(area, "2.msg", kPlain);
  put(area, "3.msg", kLinked);
  put(area, "1.msg", kLinked, 0444);
}

TEST(QuoteLinkerProgramTest, ExitCodesAndErrorLines) {
  const auto none = [](TempDir&) {};
  // The rows also fix the order of the checks: "-i" with a missing area gives the argument error,
  // so the second argument is judged before the area is searched. "/ignored" passes while "/I"
  // does not, so the letter's case counts and what follows it does not.
  const RunCase cases[] = {
      {"no argument", {}, someMessages, errorLine("Need path arguement"), 3},
      {"three arguments", {"AREA", "/i", "x"}, someMessages,
       errorLine("Need path arguement"), 3},
      {"upper-case I", {"AREA", "/I"}, someMessages,
       errorLine("Invalid second arguement"), 2},
      {"slash alone", {"AREA", "/"}, someMessages,
       errorLine("Invalid second arguement"), 2},
      {"empty second", {"AREA", ""}, someMessages,
       errorLine("Invalid second arguement"), 2},
      {"bad second, no area", {"AREA/missing", "-i"}, none,
       errorLine("Invalid second arguement"), 2},
      {"valid area", {"AREA"}, someMessages, "", 0},
      {"trailing backslash", {"AREA\\"}, someMessages, "", 0},
      {"/i without lastread", {"AREA", "/i"}, someMessages,
       errorLine("File Open"), 0},
      {"/i and more", {"AREA", "/ignored"},
       [](TempDir& a) {
         someMessages(a);
         put(a, "lastread", {3, 0});
       },
       "", 0},
      {"lastread of one byte", {"AREA", "/i"},
       [](TempDir& a) {
         someMessages(a);
         put(a, "lastread", {3});
       },
       errorLine("Lastread too small."), 0},
      {"lastread word 0", {"AREA", "/i"},
       [](TempDir& a) {
         someMessages(a);
         // The first two bytes make the word 0. The third lies past it and brings no error, so a
         // longer file is accepted.
         put(a, "lastread", {0, 0, 9});
       },
       "", 0},
      {"LASTREAD in upper case", {"AREA", "/i"},
       [](TempDir& a) {
         someMessages(a);
         // Without a match for this name the run would print File Open, as it does when there is
         // no lastread; the empty output shows that case is ignored here.
         put(a, "LASTREAD", {1, 0});
       },
       "", 0},
      {"lastread is a FIFO", {"AREA", "/i"},
       [](TempDir& a) {
         someMessages(a);
         // Opening a FIFO for reading normally waits for a writer, so a plain open could hang the
         // test instead of failing it.
         testsupport::makeFifo(a / "lastread");
       },
       errorLine("File Open"), 0, testsupport::Needs::specialFiles},
      {"no message file", {"AREA"},
       [](TempDir& a) { put(a, "readme.txt", kPlain); },
       errorLine("No message in that path"), 2},
      {"no such directory", {"AREA/missing"}, none,
       errorLine("No message in that path"), 2},
      {"only 1.msg", {"AREA"},
       [](TempDir& a) { put(a, "1.MSG", kLinked, 0444); }, "", 0},
      {"message too small", {"AREA"},
       [](TempDir& a) { put(a, "4.msg", Bytes(209, 'x')); },
       errorLine("Message too small."), 0},
      {"read-only message with links", {"AREA"},
       [](TempDir& a) {
         // Both files are read-only, yet one error line is expected: 2.msg has no links and is not
         // opened for writing.
         put(a, "2.msg", kPlain, 0444);
         put(a, "3.msg", kLinked, 0444);
       },
       errorLine("File Open"), 0},
      {"upper-case name with links", {"AREA"},
       [](TempDir& a) { put(a, "3.MSG", kLinked, 0444); },
       errorLine("File Open"), 0},
      {"names that are not their number's are passed over", {"AREA"},
       [](TempDir& a) {
         put(a, "2.msg", kPlain);
         for (const char* name : {"NOTES.MSG", "0012.MSG", "+5.msg",
                                  "40000.msg", "2.x.msg", "2.MSG"}) {
           // The case twin only where the file system keeps both names.
           if (std::filesystem::exists(a / name)) continue;
           // Ten bytes are too few for a message, so a file taken from this list would bring the
           // Message too small line. The empty output proves that they were skipped.
           put(a, name, Bytes(10, 'x'));
         }
       },
       "", 0},
      {"FIFO and directory named like messages", {"AREA"},
       [](TempDir& a) {
         put(a, "2.MSG", kLinked);
         testsupport::makeFifo(a / "2.msg");
         std::filesystem::create_directory(a / "3.msg");
       },
       "", 0, testsupport::Needs::specialFiles},
  };
  // The snapshot comparison covers the failing rows too: whatever the exit code, the area must
  // stay as setUp left it.
  testsupport::runCases(QUOTE_LINKER_PATH, cases,
                        [](const RunCase& c, const testsupport::ProgramResult& result,
                           const TempDir& area, const auto& before) {
                          EXPECT_EQ(result.output, c.output) << c.label;
                          EXPECT_EQ(result.exitCode, c.exitCode) << c.label;
                          EXPECT_EQ(testsupport::snapshot(area.path()), before) << c.label;
                        });
}

// In-process runs over the real file system, failing one allocation.
int runOn(msgarea::Host& host, const char* area, std::vector<const char*> arguments = {}) {
  // The linker takes its arguments without a program name, so the area comes first. The vector
  // holds bare pointers, whose strings must outlive the call.
  arguments.insert(arguments.begin(), area);
  return linker::runQuoteLinker(host, arguments);
}

TEST(QuoteLinkerRunTest, NoMemoryEndsTheRunWithEveryFileUnchanged) {
  TempDir area;
  // The sum n + 10 is an int, and braces do not narrow it by themselves, hence the cast. The
  // replies point to 12 to 16, none of which is in the area.
  for (int n = 2; n <= 6; ++n)
    put(area, std::to_string(n) + ".msg",
        makeMessage({.replyTo = static_cast<std::int16_t>(n + 10),
                     .text = testsupport::textAt(250, "> quoted")}));
  const auto before = testsupport::snapshot(area.path());

  // The first allocation is the work buffer; every later one is the scan's.
  for (int nth = 1; nth <= 11; ++nth) {
    msgarea::SystemHost real;
    msgarea::FaultHost host(real);
    std::string output;
    host.captureOutput(output);
    // The allocation must really take place: a run making fewer than nth would finish normally and
    // miss the expected exit code 4. The upper bound of 11 thus depends on these five messages.
    host.failCall(Op::allocate, nth);
    const std::string path = area.path().string();
    const int exitCode = runOn(host, path.c_str(), {"/i"});
    if (nth == 1) {
      EXPECT_EQ(exitCode, 5);
      EXPECT_EQ(output, errorLine("Insufficient Memory"));
      EXPECT_EQ(host.calls(Op::open), 0);
    } else {
      EXPECT_EQ(exitCode, 4) << nth;
      // File Open comes from the absent lastread, which is looked for after the work buffer is
      // allocated and before the scan runs out of memory.
      EXPECT_EQ(output, errorLine("File Open") + errorLine("Insufficient Memory")) << nth;
    }
    EXPECT_EQ(host.calls(Op::write), 0) << nth;
    EXPECT_EQ(testsupport::snapshot(area.path()), before) << nth;
  }
}

class MemoryRunTest : public ::testing::Test {
 protected:
  MemoryRunTest() : host(memory) { memory.addDirectory("/a/"); }
  int run(std::vector<const char*> arguments = {}) {
    return runOn(host, "/a", std::move(arguments));
  }
  // The names opened after the scan, when the write-back works.
  std::vector<std::string> openedFrom(std::size_t first) const {
    const auto& names = host.openedNames();
    return {names.begin() + static_cast<long>(first), names.end()};
  }
  // Declared before host, which is constructed from it: members are initialised in the order of
  // their declaration.
  msgarea::MemoryHost memory;
  msgarea::FaultHost host;
};

TEST_F(MemoryRunTest, ScanStopsAtTheFirstFileThatCannotBeSummarised) {
  // The host lists files in the order they are added, so 5.msg ends the scan before 6.msg. What
  // was summarised by then, 3 and 9, still goes to the write-back, where read-only 9.msg gives the
  // second error line.
  memory.addFile("/a/", "3.msg", kLinked);
  memory.addFile("/a/", "9.msg", kLinked, /*writable=*/false);
  memory.addFile("/a/", "5.msg", Bytes(209, 'x'));
  memory.addFile("/a/", "6.msg", kLinked, /*writable=*/false);
  EXPECT_EQ(run(), 0);
  // 6.msg is neither summarised nor written back.
  EXPECT_EQ(host.openedNames(), (std::vector<std::string>{
                                    "3.msg", "9.msg", "5.msg", "3.msg", "9.msg"}));
  EXPECT_EQ(memory.output(),
            errorLine("Message too small.") + errorLine("File Open"));
  EXPECT_EQ(memory.liveAllocations(), 0);
}

TEST_F(MemoryRunTest, WriteBackInAscendingOrderOnlyForLinkedSummaries) {
  memory.addFile("/a/", "9.msg", kLinked);
  memory.addFile("/a/", "-4.msg", kLinked);
  memory.addFile("/a/", "2.msg", kPlain);
  memory.addFile("/a/", "5.msg", kLinked);
  const auto before = memory.files("/a/");
  EXPECT_EQ(run(), 0);
  // The scan opens four files, so the write-back begins at index 4. Numbers sort as signed values,
  // which puts -4 first, and the unlinked 2.msg is absent.
  EXPECT_EQ(openedFrom(4),
            (std::vector<std::string>{"-4.msg", "5.msg", "9.msg"}));
  EXPECT_EQ(host.calls(Op::write), 0);
  EXPECT_EQ(memory.files("/a/"), before);
  EXPECT_EQ(memory.output(), "");
  EXPECT_EQ(memory.liveAllocations(), 0);
}

TEST_F(MemoryRunTest, LastReadIsReadBeforeTheAreaIsSearched) {
  memory.addFile("/a/", "lastread", {5, 0});
  memory.addFile("/a/", "7.msg", kPlain);
  EXPECT_EQ(run({"/i"}), 0);
  // Stops the test here if nothing was opened, since the next line indexes the first name.
  ASSERT_GE(host.openedNames().size(), 1u);
  EXPECT_EQ(host.openedNames()[0], "lastread");
  EXPECT_EQ(host.calls(Op::list), 1);
}

}  // namespace
