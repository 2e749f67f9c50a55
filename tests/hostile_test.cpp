// Hostile and broken areas on the real file system, through the built
// programs: nothing may crash, hang, or touch anything outside the area.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "messages.h"
#include "program_cases.h"
#include "host_entries.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::TempDir;

void put(const fs::path& path, const Bytes& bytes) {
  testsupport::writeFile(path, bytes);
}

using testsupport::body;

// An original and a reply that quotes it, so that a run has links to set.
void pair(const fs::path& area) {
  put(area / "2.msg", makeMessage({.from = "Joe Sysop", .text = body("Welcome all")}));
  put(area / "3.msg", makeMessage({.from = "Ann Reader", .to = "Joe Sysop",
                                   .text = body(" JS> Welcome all")}));
}

// Checks both directions, the next reply in 2.msg and the reply-to in 3.msg, since a run that
// stopped halfway could have set only one.
bool pairLinked(const fs::path& area) {
  return testsupport::nextReplyOf(testsupport::readFile(area / "2.msg")) == 3 &&
         testsupport::replyToOf(testsupport::readFile(area / "3.msg")) == 2;
}

using testsupport::makeCharDevice;
using testsupport::makeDirectorySymlink;
using testsupport::makeFifo;
using testsupport::makeSocket;
using testsupport::makeSymlink;

// One row of the table that both linkers run through. Every case gets a fresh directory from its
// setUp, so a row must build all that it names.
struct HostileCase {
  std::string label;
  // "AREA" stands for a temporary directory; the area is a path in it.
  std::vector<std::string> arguments;
  // Builds what the arguments name; false when this host cannot make the
  // case (a device node without the privilege).
  std::function<bool(const TempDir& root)> setUp;
  std::string output;
  int exitCode;
  // Relative to the temporary directory. An empty value means that the links are not checked, as
  // in cases that have no pair or whose run must fail.
  std::string linkedIn;  // where the pair of messages ends up linked, if set
  // A value other than the default is the user id to run the program under.
  int asUser = -1;
  int timeLimitSeconds = 60;
};

// Root passes over the permission bits, so the cases about unreadable directories mean something
// only when the program runs as another user.
constexpr int kNobody = 65534;
#ifdef _WIN32
constexpr int kOtherEntries = 5000;  // Wine takes some 9 ms to make a file
#else
// The label of the case that uses this count states both numbers, so the three places have to
// change together.
constexpr int kOtherEntries = 100000;
#endif

TEST(HostileAreaTest, QuoteLinkerNeitherCrashesNorHangsNorStraysOutside) {
  // Wraps a setUp that needs only the area itself: it creates "area" in the temporary directory
  // and hands that path on. The inner function is captured by value because the returned one
  // outlives this call's parameter.
  const auto inArea = [](std::function<bool(const fs::path&)> make) {
    return [make](const TempDir& root) {
      fs::create_directory(root / "area");
      return make(root / "area");
    };
  };
  const std::string small = errorLine("Message too small.");
  const HostileCase cases[] = {
      {"FIFO, socket and device named like messages",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         pair(a);
         // The chain stops at the first entry that this host cannot make and returns false, so the
         // case is not judged on half an area. The three names look like messages 5, 6 and 7, yet
         // the run must print nothing about them.
         return makeFifo(a / "5.msg") && makeSocket(a / "6.msg") &&
                makeCharDevice(a / "7.msg", 3);
       }),
       "",
       0,
       "area"},
      {"FIFO as lastread",
       {"AREA/area", "/i"},
       inArea([](const fs::path& a) {
         pair(a);
         // Nobody writes to this FIFO, so a blocking open of lastread would hold the program until
         // its time limit. Expected instead is one error line, with the pair still linked and exit
         // code 0.
         return makeFifo(a / "lastread");
       }),
       errorLine("File Open"),
       0,
       "area"},
      {"socket as lastread",
       {"AREA/area", "/i"},
       inArea([](const fs::path& a) {
         pair(a);
         return makeSocket(a / "lastread");
       }),
       errorLine("File Open"),
       0,
       "area"},
      {"device as lastread",
       {"AREA/area", "/i"},
       inArea([](const fs::path& a) {
         pair(a);
         return makeCharDevice(a / "lastread", 5);
       }),
       errorLine("File Open"),
       0,
       "area"},
      {"symlinks out of the area, to a directory, dangling",
       {"AREA/area", "/i"},
       inArea([](const fs::path& a) {
         pair(a);
         // The outside file carries a reply link, so a program that followed 4.msg and treated it
         // as a message of the area could change that link. The comparison of everything outside
         // the area would then fail.
         put(a.parent_path() / "outside.msg", makeMessage({.replyTo = 5}));
         return makeSymlink(a.parent_path() / "outside.msg", a / "4.msg") &&
                makeSymlink(a.parent_path(), a / "5.msg") &&
                makeSymlink(a / "missing", a / "6.msg") &&
                makeSymlink(a.parent_path() / "outside.msg", a / "lastread");
       }),
       errorLine("File Open"),
       0,
       "area"},
      {"symlink standing where a message's own name resolves",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         // The real message is 2.MSG, while 2.msg leads out of the area. A program that found the
         // first but opened the name it builds from the number would end up in the outside file.
         // Where case is ignored the two names are one, and the link cannot be made.
         put(a / "2.MSG", makeMessage({.replyTo = 5}));
         put(a.parent_path() / "outside.msg", makeMessage({.replyTo = 5}));
         return makeSymlink(a.parent_path() / "outside.msg", a / "2.msg");
       }),
       "",
       0},
      {"odd names: control bytes, non-UTF-8",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         pair(a);
         using testsupport::makeOddlyNamed;
         // Each of these files has 5 bytes, too few for a message, so taking one for a message
         // would print an error. The empty output shows that the names were passed over. The first
         // hex escape ends at the dot.
         return makeOddlyNamed(a, "3\x01.msg", Bytes(5, 'x')) &&
                makeOddlyNamed(a, "\xff\xfe.msg", Bytes(5, 'x')) &&
                makeOddlyNamed(a, "\n\t.MSG", Bytes(5, 'x'));
       }),
       "",
       0,
       "area"},
      {"a name of 255 bytes",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         pair(a);
         // 251 digits and ".msg" make 255 bytes, the longest name that common file systems accept.
         // As a number it overflows every integer type, so it must not wrap round to some message
         // in the area.
         return testsupport::makeOddlyNamed(a, std::string(251, '4') + ".msg", Bytes(5, 'x'));
       }),
       "",
       0,
       "area"},
      {"100,000 other entries and three messages (5,000 under Wine)",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         pair(a);
         put(a / "4.msg", makeMessage({.text = body("plain")}));
         for (int i = 0; i < kOtherEntries; ++i) {
           std::ofstream file(a / ("n" + std::to_string(i) + ".txt"));
           // Running out of room or of file entries makes the case impossible here, which is not a
           // failure of the program.
           if (!file) return false;
         }
         return true;
       }),
       "",
       0,
       "area"},
      {"every size around the boundaries",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         int n = 10;
         // The smallest message accepted has 190 bytes, so 189 and 190 sit on either side of that
         // limit. The files become 10.msg to 20.msg. Three of them are too small, but one error
         // line is expected, as this program stops at the first.
         for (const std::size_t size : {0u, 1u, 189u, 190u, 209u, 210u, 511u,
                                        512u, 1023u, 1024u, 1u << 20}) {
           Bytes bytes = makeMessage({.text = body(" XY> something")});
           // Works both ways: it cuts the message off for the small sizes and pads it with 'z' for
           // the large ones.
           bytes.resize(size, 'z');
           put(a / (std::to_string(n++) + ".msg"), bytes);
         }
         return true;
       }),
       small,
       0},
      {"name fields without NUL, all-0xFF and all-0x00 headers",
       {"AREA/area"},
       inArea([](const fs::path& a) {
         pair(a);
         Bytes full = makeMessage({.text = body("text")});
         // Leaves no NUL in the first 72 bytes, so code that read a name there as a C string would
         // run on into the fields behind it.
         std::fill(full.begin(), full.begin() + 72, 'A');
         put(a / "4.msg", full);
         // At 400 bytes both files pass the size check, so their contents really get parsed. In
         // the first no byte ends a string and every number is at its largest; in the second all
         // strings are empty and all numbers zero.
         put(a / "5.msg", Bytes(400, 0xFF));
         put(a / "6.msg", Bytes(400, 0x00));
         return true;
       }),
       "",
       0,
       "area"},
      {"area that is a file",
       {"AREA/file.msg"},
       [](const TempDir& root) {
         put(root / "file.msg", makeMessage({}));
         return true;
       },
       errorLine("No message in that path"),
       2},
      {"unreadable directory",
       {"AREA/area"},
       [](const TempDir& root) {
         fs::create_directory(root / "area");
         pair(root / "area");
         // The temporary directory open to the other user, the area not.
         testsupport::setMode(root.path(), 0755);
         // Done last, because with mode 0 an ordinary user could no longer create the two messages
         // in it.
         testsupport::setMode(root / "area", 0);
         return true;
       },
       errorLine("No message in that path"),
       2,
       "",
       kNobody},
      {"a directory that can be searched but not listed, with /i",
       {"AREA/area", "/i"},
       [](const TempDir& root) {
         fs::create_directory(root / "area");
         pair(root / "area");
         put(root / "area" / "lastread", Bytes{3, 0});
         testsupport::setMode(root.path(), 0755);
         testsupport::setMode(root / "area" / "lastread", 0644);
         // Search permission alone still lets a known name such as lastread be opened, but the
         // directory cannot be listed. The run must therefore fail as a whole, rather than go on
         // because that one file could be read.
         testsupport::setMode(root / "area", 0111);
         return true;
       },
       errorLine("No message in that path"),
       2,
       "",
       kNobody},
      {"path through a symlink",
       {"AREA/via"},
       [](const TempDir& root) {
         fs::create_directory(root / "real");
         pair(root / "real");
         // The path given by the user may lead through a link, unlike an entry inside the area.
         // The links must appear in the real directory.
         return makeDirectorySymlink(root / "real", root / "via");
       },
       "",
       0,
       "real"},
  };
  // The output must match exactly here, so an extra line or a missing one fails the case, even if
  // the links came out right.
  testsupport::runCases(QUOTE_LINKER_PATH, cases,
                        [](const HostileCase& c, const testsupport::ProgramResult& result,
                           const TempDir& root, const auto& outside) {
                          EXPECT_EQ(result.output, c.output) << c.label;
                          EXPECT_EQ(result.exitCode, c.exitCode) << c.label;
                          // Nothing outside the area proper changed.
                          EXPECT_EQ(testsupport::snapshot(root.path()), outside) << c.label;
                          if (!c.linkedIn.empty()) {
                            EXPECT_TRUE(pairLinked(root / c.linkedIn)) << c.label;
                          }
                        });

  // reply-linker on the same areas: it reports every broken file rather than
  // stopping at the first, so only its lines' texts are checked.
  const std::set<std::string> documented = {"File Open", "Message too small.",
                                            "No message in that path"};
  // The same table serves again, so each expected exit code and each linkedIn has to hold for both
  // programs. Only the output column belongs to the first one.
  testsupport::runCases(REPLY_LINKER_PATH, cases,
                        [&](const HostileCase& c, const testsupport::ProgramResult& result,
                            const TempDir& root, const auto& outside) {
                          for (const std::string& text : testsupport::errorTexts(result.output))
                            EXPECT_EQ(documented.count(text), 1u) << c.label << ": " << text;
                          EXPECT_EQ(result.exitCode, c.exitCode) << c.label;
                          EXPECT_EQ(testsupport::snapshot(root.path()), outside) << c.label;
                          if (!c.linkedIn.empty()) {
                            EXPECT_TRUE(pairLinked(root / c.linkedIn)) << c.label;
                          }
                        });
}

TEST(HostileAreaTest, LinkClearerOnBrokenFilesClearsTheRest) {
  TempDir temp;
  const fs::path a = temp.path();
  // Both links are non-zero, so a file that was skipped by mistake cannot pass for a cleared one.
  const Bytes linked = makeMessage({.replyTo = 7, .nextReply = 9});
  int n = 10;
  // Gives 10.msg to 15.msg. The sizes 0, 1 and 189 are too small and account for the three error
  // lines expected below; 190, 1024 and 1 << 20 must be cleared.
  for (const std::size_t size : {0u, 1u, 189u, 190u, 1024u, 1u << 20}) {
    Bytes bytes = linked;
    bytes.resize(size, 'z');
    put(a / (std::to_string(n++) + ".msg"), bytes);
  }
  put(a / "20.msg", Bytes(400, 0xFF));
  // The name holds no number and is not valid UTF-8, but the loop at the end expects this file to
  // be cleared like the others.
  put(a / "\xff.msg", linked);
  makeFifo(a / "21.msg");  // where the system has them
  put(temp.path().parent_path() / "x", {});
  const auto before = testsupport::snapshot(a);
  const auto result = testsupport::runProgram(LINK_CLEARER_PATH, {a.string()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, errorLine("Message too small.") +
                               errorLine("Message too small.") +
                               errorLine("Message too small."));
  const auto after = testsupport::snapshot(a);
  // Equal counts, together with at(name) below, mean that no file was added, removed or renamed.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    // Holds for the files that are too small as well: whatever the program did, no byte outside
    // the link fields may differ.
    EXPECT_TRUE(testsupport::onlyLinksDiffer(bytes, after.at(name))) << name;
    // Shorter files do not hold a full message, so only files of 190 bytes and up are expected to
    // have both links at zero.
    if (bytes.size() >= 190) {
      EXPECT_EQ(testsupport::replyToOf(after.at(name)), 0) << name;
      EXPECT_EQ(testsupport::nextReplyOf(after.at(name)), 0) << name;
    }
  }
}

}  // namespace
