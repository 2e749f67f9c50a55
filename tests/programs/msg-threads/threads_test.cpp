// msg-threads: the reply trees as the link words describe them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "display.h"
#include "fault_host.h"
#include "field_store.h"
#include "jam_writer.h"
#include "squish_writer.h"
#include "memory_host.h"
#include "messages.h"
#include "process.h"
#include "threads.h"

namespace {

using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::makeMessage;

// One file of a *.MSG area: its name, which gives the message its number, and the header fields
// the trees are drawn from. 0 in a reply word means no link.
struct Msg {
  std::string name;
  std::string from, to, subject;
  std::int16_t replyTo = 0, nextReply = 0;
};

struct ThreadsCase {
  std::string label;
  std::vector<Msg> area;
  std::string output;
};

TEST(MessageThreadsTest, PrintsTreesCountsAndBrokenLinks) {
  // Links are counted from the replyTo words. In the first area 3 and 8 answer 2 and 4 answers 3,
  // which makes 3 links; the files are given out of order, while the lines follow the numbers. 2
  // names just its first reply, so 8 brings no broken line. An answer to a missing message is no
  // link, but a message that answers itself counts as one though no branch is drawn for it.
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
       "2 messages, 1 thread, 2 links\n"},
      {"a message that answers itself is shown once",
       {{"2.msg", "A", "B", "S", 2, 0}, {"3.msg", "C", "D", "T", 2, 0}},
       "2  A -> B: S\n`-- 3  C -> D: T\n"
       "2 messages, 1 thread, 2 links\n"},
      {"names that steer a terminal are shown tamed, odd files passed over",
       {{"2.msg", "Joe\x1b[2J", "All\x07", "Sub\r\nject", 0, 0},
        {"0012.MSG", "X", "Y", "Z", 0, 0},
        {"1.msg", "T", "H", "W", 0, 0}},
       "2  Joe?[2J -> All?: Sub??ject\n1 message, 1 thread, 0 links\n"},
  };
  for (const ThreadsCase& c : cases) {
    msgarea::MemoryHost memory;
    memory.addDirectory("/a/");
    // The files are stored read-only, so the run has to manage without write access.
    for (const Msg& m : c.area)
      memory.addFile("/a/", m.name,
                     makeMessage({.from = m.from, .to = m.to, .subject = m.subject,
                                  .replyTo = m.replyTo, .nextReply = m.nextReply}),
                     /*writable=*/false);
    // Taken before the run and compared after it, next to the count of writes that FaultHost
    // keeps: the program must change nothing.
    const auto before = memory.files("/a/");
    msgarea::FaultHost host(memory);
    const std::vector<const char*> arguments{"/a"};
    EXPECT_EQ(threads::runMessageThreads(host, arguments), 0) << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    EXPECT_EQ(host.calls(msgarea::Op::write), 0) << c.label;
    EXPECT_EQ(memory.files("/a/"), before) << c.label;
  }
}

TEST(MessageThreadsTest, ErrorsAndExitCodes) {
  msgarea::MemoryHost memory;
  memory.addDirectory("/a/");
  memory.addDirectory("/empty/");
  memory.addFile("/a/", "2.msg", makeMessage({}));
  // Too short for a message, so this file is reported and passed over; the run over /a still shows
  // 2.msg and returns 0.
  memory.addFile("/a/", "3.msg", Bytes(100, 'x'));
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{}), 3);
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/empty"}), 2);
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/a"}), 0);
  // The host gathers the output of all three runs, so the error lines stand here in the order of
  // the calls, the last one just before the tree of the same run.
  EXPECT_EQ(memory.output(), errorLine("Need path arguement") +
                                 errorLine("No message in that path") +
                                 errorLine("Message too small.") +
                                 "2  Joe User -> All: Test\n1 message, 1 thread, 0 links\n");
}

}  // namespace

namespace {

// Lines as a terminal of a given width shows them: numbers are never cut,
// deep lines show their depth, and bytes from 0x80 up are decoded by the
// message's code page when the output takes UTF-8.
TEST(MessageThreadsTest, LinesFitTheTerminalAndDecodeTheCodePage) {
  struct Case {
    std::string label;
    std::size_t columns;
    bool utf8;
    std::vector<Msg> area;
    std::vector<std::string> texts;  // of each message, after the header
    std::string output;
  };
  // Split after \x01 because the C of CHRS is a hex digit and would be read into the escape.
  const std::string chrs866 = "\x01" "CHRS: CP866 2\r";
  // At width 30 the first line takes 3 columns for the number and its spaces, 9 and 3 for the
  // names, 4 for the arrow and 2 for the colon, which leaves 9 for the subject. The reply starts
  // with 11 columns of branch and number, so its subject goes and the names shrink to 6 and 7. At
  // width 12 that line runs to 19 columns rather than lose its number or a name's first letter.
  const Case cases[] = {
      {"code page 437 by default",
       0, true, {{"2.msg", "J\x94rg M\x81ller", "All", "Gr\x81\xe1" "e \xf1\xf8", 0, 0}}, {""},
       "2  Jörg Müller -> All: Grüße ±°\n1 message, 1 thread, 0 links\n"},
      {"plain ASCII without UTF-8 output",
       0, false, {{"2.msg", "J\x94rg", "All", "Gr\x81\xe1" "e", 0, 0}}, {""},
       "2  J?rg -> All: Gr??e\n1 message, 1 thread, 0 links\n"},
      {"a set the host cannot convert falls back to 437",
       0, true, {{"2.msg", "\x8f\xe0\xa8\xa2\xa5\xe2", "All", "x", 0, 0}}, {chrs866},
       "2  Åα¿óÑΓ -> All: x\n1 message, 1 thread, 0 links\n"},
      {"the subject is cut to the width, then the names",
       30, false,
       {{"2.msg", "Joe Sysop", "All", "A subject far too long for it", 0, 0},
        {"12345.msg", "Somebody With A Long Name", "Another Long Name", "Re: it", 2, 0}},
       {"", ""},
       "2  Joe Sysop -> All: A subject\n"
       "`-- 12345  Somebo -> Another: \n"
       "2 messages, 1 thread, 1 link\n"},
      {"on a terminal too narrow for them, names keep their first letter",
       12, false,
       {{"2.msg", "Joe Sysop", "All", "Hello", 0, 0},
        {"12345.msg", "Somebody", "Another", "Re: it", 2, 0}},
       {"", ""},
       "2  J -> Al: \n"
       "`-- 12345  S -> A: \n"
       "2 messages, 1 thread, 1 link\n"},
  };
  for (const Case& c : cases) {
    msgarea::MemoryHost memory;
    memory.setOutput(c.columns, c.utf8);
    memory.addDirectory("/a/");
    for (std::size_t i = 0; i < c.area.size(); ++i) {
      const Msg& m = c.area[i];
      memory.addFile("/a/", m.name,
                     makeMessage({.from = m.from, .to = m.to, .subject = m.subject,
                                  .replyTo = m.replyTo, .nextReply = m.nextReply,
                                  .text = c.texts[i]}));
    }
    const std::vector<const char*> arguments{"/a"};
    EXPECT_EQ(threads::runMessageThreads(memory, arguments), 0) << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
  }
}

// Display columns, as a terminal counts them: wide characters take two,
// combining marks none, and a cut never splits a character from its marks.
TEST(DisplayColumnsTest, WideAndCombiningCharactersFitTheirColumns) {
  struct Case {
    std::string text;
    std::size_t columns;     // of the whole text
    std::size_t fitIn;       // a width to fit it in
    std::string fitted;      // what fits
  };
  // Four CJK characters take 8 columns; in 5 two of them fit, as a third would need 6, and the
  // spare column stays unused. Marks and the zero width space cost nothing, so they go along with
  // the character before them even when the width is used up. An emoji does not fit in 1 column,
  // and the result is empty rather than half a character.
  const Case cases[] = {
      {"J\u00f6rg", 4, 3, "J\u00f6r"},
      {"\u5c71\u7530\u592a\u90ce", 8, 5, "\u5c71\u7530"},   // CJK: two columns each
      {"\uac00\ub098\ub2e4", 6, 4, "\uac00\ub098"},             // Hangul
      {"Cafe\u0301 x", 6, 4, "Cafe\u0301"},                       // a combining accent
      {"e\u0301\u0327", 1, 1, "e\u0301\u0327"},
      {"a\u200bb", 2, 1, "a\u200b"},                              // zero width space
      {"\U0001f600ok", 4, 1, ""},                                    // an emoji: two
      {"\uff21\uff22", 4, 3, "\uff21"},                            // full-width Latin
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads::columnsOf(c.text), c.columns) << c.text;
    EXPECT_EQ(threads::firstColumns(c.text, c.fitIn), c.fitted) << c.text;
  }
  // A name is never cut to nothing: its first character stays.
  EXPECT_EQ(threads::firstColumns("\u5c71\u7530", 1, true), "\u5c71");
  // The flag holds even at width 0, so the result can be wider than asked: this character takes
  // two columns.
  EXPECT_EQ(threads::firstColumns("\u5c71\u7530", 0, true), "\u5c71");
  EXPECT_EQ(threads::firstColumns("\u5c71\u7530", 1, false), "");
}

// A chain as deep as an area can hold: each message answers the one before.
void chain(msgarea::MemoryHost& memory, std::int16_t last) {
  memory.addDirectory("/a/");
  // n is an int because last may be 32767, the greatest int16_t: a counter of that type could not
  // pass it and the loop would not end. Numbers start at 2, as 1.msg is passed over. Message 2 is
  // the root, and the files name both neighbours, so there is no broken link to report.
  for (int n = 2; n <= last; ++n)
    memory.addFile("/a/", std::to_string(n) + ".msg",
                   makeMessage({.from = "Ann Reader", .to = "Joe Sysop", .subject = "Re: deep",
                                .replyTo = static_cast<std::int16_t>(n == 2 ? 0 : n - 1),
                                .nextReply = static_cast<std::int16_t>(n == last ? 0 : n + 1)}));
}

TEST(MessageThreadsTest, DeepChainDrawsAFewLevelsAndNumbersTheRest) {
  msgarea::MemoryHost memory;
  // Messages 2 to 32767 are 32766 in number, with one link fewer. Message n stands at depth n - 2
  // on line n - 2, so lines[9] is message 11 at depth 9.
  chain(memory, 32767);
  const std::vector<const char*> arguments{"/a"};
  ASSERT_EQ(threads::runMessageThreads(memory, arguments), 0);
  std::vector<std::string> lines;
  std::istringstream in(memory.output());
  std::size_t widestLead = 0;  // what comes before the names
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find("  Ann"); at != std::string::npos)
      widestLead = std::max(widestLead, at);
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 32767u);
  // Eight levels of four columns. Depth 9 is the last drawn in full, with 8 levels before its
  // branch; from depth 10 the lead stays at 32 columns and the depth in brackets is added.
  const std::string lead(8 * 4, ' ');
  const std::string rest = "  Ann Reader -> Joe Sysop: Re: deep";
  EXPECT_EQ(lines[0], "2" + rest);
  EXPECT_EQ(lines[1], "`-- 3" + rest);
  EXPECT_EQ(lines[9], lead + "`-- 11" + rest);
  EXPECT_EQ(lines[10], lead + "[10] `-- 12" + rest);
  EXPECT_EQ(lines[32765], lead + "[32765] `-- 32767" + rest);
  EXPECT_EQ(lines[32766], "32766 messages, 1 thread, 32765 links");
  EXPECT_EQ(widestLead, lead.size() + std::string("[32765] `-- 32767").size());
}

// The built program on a real chain of 32,766 messages: linear memory, and
// no recursion that the stack could not hold.
TEST(MessageThreadsTest, DeepChainOnDiskInLittleMemory) {
#ifdef _WIN32
  // Under Wine each file takes some 9 ms to make: a shorter chain, as the
  // in-memory test above runs the whole depth.
  constexpr int kLast = 4001;
#else
  constexpr int kLast = 32767;
#endif
  testsupport::TempDir area;
  // nextReply is left out, which costs no broken line: in these areas a reply that its parent does
  // not name is not reported.
  for (int n = 2; n <= kLast; ++n)
    testsupport::writeFile(
        area / (std::to_string(n) + ".msg"),
        makeMessage({.from = "Ann Reader", .to = "Joe Sysop",
                     .replyTo = static_cast<std::int16_t>(n == 2 ? 0 : n - 1)}));
  // A run in a process of its own, so a stack that overflows would show in the exit code, with a
  // time limit for a walk that does not end.
  const auto result = testsupport::runProgram(MSG_THREADS_PATH, {area.path().string()},
                                              {.timeLimitSeconds = 60});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  const std::string count = std::to_string(kLast - 1);
  // The newline in front makes the count match from its first digit, and as the output ends here
  // no broken link follows the summary.
  EXPECT_TRUE(result.output.ends_with("\n" + count + " messages, 1 thread, " +
                                      std::to_string(kLast - 2) + " links\n"));
  // 0 means that the peak was not measured. The checks above have been made by then, so just the
  // memory bound is skipped.
  if (result.peakKiB == 0) {
    std::cout << "this host does not report a program's peak memory\n";
    return;
  }
  std::cout << "msg-threads on a " << count << "-deep chain: peak " << result.peakKiB << " KiB\n";
#ifndef MSGLINKS_SANITIZED
  // 32 MiB for 32,766 messages is about 1 KiB each. A sanitizer's own memory would go into the
  // peak, so such builds leave the bound out.
  EXPECT_LT(result.peakKiB, 32 * 1024);
#endif
}

}  // namespace

namespace {

// The built program in a UTF-8 locale: a message whose kludge names CP866
// is shown in Cyrillic, one without a kludge in code page 437.
TEST(MessageThreadsTest, KludgeNamesTheCodePageOnTheRealHost) {
  testsupport::TempDir area;
  testsupport::writeFile(area / "2.msg",
                         makeMessage({.from = "\x8f\xa5\xe2\xe0", .subject = "\x8f\xe0\xa8\xa2\xa5\xe2",
                                      .text = "\x01" "CHRS: CP866 2\rHello\r"}));
  // This message answers one in CP866 but has no kludge itself, so its 0x94 is still read in code
  // page 437: a code page does not pass from a message to its replies.
  testsupport::writeFile(area / "3.msg", makeMessage({.from = "J\x94rg", .replyTo = 2}));
  // LATIN-1 is the kludge's name for ISO 8859-1, which iconv does not know
  // by it; the CHARSET form; bidi controls shown as '?'.
  testsupport::writeFile(area / "4.msg", makeMessage({.from = "J\xf6rg",
                                                      .text = "\x01" "CHRS: LATIN-1 2\rHi\r"}));
  testsupport::writeFile(area / "5.msg", makeMessage({.from = "\x8f\xa5\xe2\xe0",
                                                      .text = "\x01" "CHARSET: CP866\rHi\r"}));
  // The name is UTF-8 already, and its accented letter must come through while the two bidi
  // controls turn into one '?' each, not one for each of their bytes.
  testsupport::writeFile(area / "6.msg",
                         makeMessage({.from = "abc\u202edef\u2066g\u00e9",
                                      .text = "\x01" "CHRS: UTF-8 4\rHi\r"}));
  const auto result = testsupport::runProgram(MSG_THREADS_PATH, {area.path().string()},
                                              {.environment = {"LC_ALL=C.UTF-8"}});
  EXPECT_EQ(result.output,
            "2  Петр -> All: Привет\n"
            "`-- 3  Jörg -> All: Test\n"
            "4  Jörg -> All: Test\n"
            "5  Петр -> All: Test\n"
            "6  abc?def?gé -> All: Test\n"
            "5 messages, 4 threads, 1 link\n");
}

}  // namespace

// msg-threads on a JAM base: the trees by ReplyTo, and a line for each place
// where the chains of Reply1st and ReplyNext say otherwise.
namespace {

using testsupport::JamBase;
using testsupport::JamMessage;

// The three links in the order the cases give them: the message this one answers, its own first
// reply, and the next reply to the same message. 0 means none in each.
JamMessage jm(const std::string& from, const std::string& subject, std::uint32_t replyTo,
              std::uint32_t reply1st, std::uint32_t replyNext) {
  return JamMessage{.from = from, .subject = subject, .replyTo = replyTo, .reply1st = reply1st,
                    .replyNext = replyNext};
}

TEST(MessageThreadsJamTest, TreesByReplyToAndEachChainThatDisagrees) {
  struct Case {
    std::string label;
    std::vector<JamMessage> messages;  // numbered from 1
    std::string output;
  };
  // Drawn from ReplyTo alone, so the three cases whose chains differ share it.
  const std::string tree =
      "1  Joe -> All: Hi\n"
      "|-- 2  Ann -> All: Re\n"
      "|-- 3  Bob -> All: Re\n"
      "`-- 4  Cy -> All: Re\n";
  // A chain is followed from Reply1st along ReplyNext until it ends at 0, leaves the base or comes
  // back to a message it has passed. In the third case 1's chain goes 2, 3, 9: 9 is not there, so
  // 4 is not reached and gets the second line. In the circle it goes 2, 3, 2 and stops. The last
  // case gives three lines, as 3 sits in 1's chain but answers 2, and both 2 and 3 are missing
  // from the chains they belong in.
  const Case cases[] = {
      {"chains as the replies are",
       {jm("Joe", "Hi", 0, 2, 0), jm("Ann", "Re", 1, 0, 3), jm("Bob", "Re", 1, 0, 4),
        jm("Cy", "Re", 1, 0, 0)},
       tree + "4 messages, 1 thread, 3 links\n"},
      {"the first reply left out of the chain, as crashmail leaves it",
       {jm("Joe", "Hi", 0, 3, 0), jm("Ann", "Re", 1, 0, 0), jm("Bob", "Re", 1, 0, 4),
        jm("Cy", "Re", 1, 0, 0)},
       tree + "4 messages, 1 thread, 3 links\n"
              "broken link: 2 answers 1, but 1's reply chain leaves it out\n"},
      {"a chain member that answers another, a chain that leaves the base",
       {jm("Joe", "Hi", 0, 2, 0), jm("Ann", "Re", 1, 0, 3), jm("Bob", "Re", 1, 0, 9),
        jm("Cy", "Re", 1, 0, 0)},
       tree + "4 messages, 1 thread, 3 links\n"
              "broken link: 1's reply chain goes on to 9, which is not in the base\n"
              "broken link: 4 answers 1, but 1's reply chain leaves it out\n"},
      {"a chain in a circle, a first reply not in the base, a ReplyTo outside",
       {jm("Joe", "Hi", 0, 2, 0), jm("Ann", "Re", 1, 0, 3), jm("Bob", "Re", 1, 0, 2),
        jm("Cy", "Re", 77, 8, 0)},
       "1  Joe -> All: Hi\n"
       "|-- 2  Ann -> All: Re\n"
       "`-- 3  Bob -> All: Re\n"
       "4  Cy -> All: Re\n"
       "4 messages, 2 threads, 2 links\n"
       "broken link: 4 answers 77, which is not in the base\n"
       "broken link: the reply chain of 1 comes back to 2\n"
       "broken link: 4 has first reply 8, which is not in the base\n"},
      {"one reply in two chains, one that answers another",
       {jm("Joe", "Hi", 0, 3, 0), jm("Ann", "Hi", 0, 3, 0), jm("Bob", "Re", 1, 0, 0)},
       "1  Joe -> All: Hi\n"
       "`-- 3  Bob -> All: Re\n"
       "2  Ann -> All: Hi\n"
       "3 messages, 2 threads, 1 link\n"
       "broken link: 3 is in the reply chains of 1 and of 2\n"},
      {"a chain member that answers another message",
       {jm("Joe", "Hi", 0, 3, 0), jm("Ann", "Re", 1, 0, 0), jm("Bob", "Re", 2, 0, 0)},
       "1  Joe -> All: Hi\n"
       "`-- 2  Ann -> All: Re\n"
       "    `-- 3  Bob -> All: Re\n"
       "3 messages, 1 thread, 2 links\n"
       "broken link: 3 is in the reply chain of 1 but answers 2\n"
       "broken link: 2 answers 1, but 1's reply chain leaves it out\n"
       "broken link: 3 answers 2, but 2's reply chain leaves it out\n"},
  };
  for (const Case& c : cases) {
    JamBase base;
    for (const JamMessage& m : c.messages) base.messages.push_back(m);
    const auto files = makeJam(base);
    msgarea::MemoryHost memory;
    testsupport::putJam(memory, "/b/", "echo", files);
    msgarea::FaultHost host(memory);
    EXPECT_EQ(threads::runMessageThreads(host, std::vector<const char*>{"/b/echo"}), 0) << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    EXPECT_EQ(host.calls(msgarea::Op::write), 0) << c.label;
    EXPECT_EQ(host.calls(msgarea::Op::lock), 0) << c.label;
  }
}

// Deleted messages and empty index records are no messages; numbers start
// at BaseMsgNum.
TEST(MessageThreadsJamTest, NumbersFromTheBaseAndNoDeletedMessage) {
  JamBase base{.baseMsgNum = 500};
  // The empty record keeps its place: 500 is Joe, 501 is empty, 502 is Ann, and the deleted
  // message would be 503.
  base.messages = {jm("Joe", "Hi", 0, 502, 0), std::nullopt, jm("Ann", "Re", 500, 0, 0),
                   JamMessage{.from = "Gone", .deleted = true}};
  const auto files = makeJam(base);
  msgarea::MemoryHost memory;
  // Upper case extensions, and below the header file given as the argument in place of the base's
  // name: both must lead to the same base.
  testsupport::putJam(memory, "/b/", "echo", files, "JHR", "JDT", "JDX");
  EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/b/echo.JHR"}), 0);
  EXPECT_EQ(memory.output(),
            "500  Joe -> All: Hi\n"
            "`-- 502  Ann -> All: Re\n"
            "2 messages, 1 thread, 1 link\n");
}

// The views keep what they show in a store of records; a field of any
// length shows whole, in both views, and so do those around it.
TEST(MessageThreadsJamTest, FieldsOfAnyLengthShowWhole) {
  constexpr std::size_t kBlock = threads::FieldStore::kBlock;
  // 127 is the last length that one byte holds. At seven bits a byte two would reach 16383, so
  // 20000 takes three. Three subjects of a third of a block leave at most two bytes of it, too few
  // for the names that go with them. The short subjects around the long ones show whether a
  // neighbour is damaged.
  const struct {
    std::string label;
    std::vector<std::size_t> subjects;  // the lengths, a message each
  } cases[] = {
      {"the longest length of one byte, and one more", {127, 128}},
      {"a length of three bytes", {5, 20000, 5}},
      {"a subject longer than a block", {5, kBlock + 1, 5}},
      {"records that do not fit the rest of a block", {kBlock / 3, kBlock / 3, kBlock / 3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    JamBase base;
    std::string terminal;
    std::vector<std::string> subjects;
    for (std::size_t i = 0; i < c.subjects.size(); ++i) {
      subjects.push_back(std::string(c.subjects[i], static_cast<char>('a' + i)));
      base.messages.push_back(jm("Joe", subjects.back(), 0, 0, 0));
      terminal += std::to_string(i + 1) + "  Joe -> All: " + subjects.back() + "\n";
    }
    const std::size_t count = c.subjects.size();
    terminal += std::to_string(count) + " messages, " + std::to_string(count) + " threads, 0 links\n";
    msgarea::MemoryHost memory;
    testsupport::putJam(memory, "/b/", "echo", makeJam(base));
    ASSERT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/b/echo"}), 0);
    // Compared inside EXPECT_TRUE so that a failure does not print subjects as long as a block.
    EXPECT_TRUE(memory.output() == terminal);
    // The page is added after the terminal view in the same output; this is where it starts.
    const std::size_t from = memory.output().size();
    ASSERT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"--html", "/b/echo"}), 0);
    const std::string page = memory.output().substr(from);
    for (const std::string& subject : subjects)
      EXPECT_NE(page.find("<span class=\"subject\">" + subject + "</span>"), std::string::npos);
  }
}

}  // namespace

namespace {

// A JAM message's CHRS kludge subfield names its code page as the kludge
// line does in a *.MSG text.
TEST(MessageThreadsJamTest, TheChrsKludgeSubfieldNamesTheCodePageOnTheRealHost) {
  testsupport::JamBase base;
  // The kludge stands second, after another subfield, and has no 0x01 in front as the line in a
  // text has. The first message's Reply1st and the second's ReplyTo agree, so no broken link
  // follows the summary. The second message has no kludge and is read in code page 437.
  base.messages = {
      testsupport::JamMessage{.from = "\x8f\xa5\xe2\xe0", .subject = "\x8f\xe0\xa8\xa2\xa5\xe2",
                              .reply1st = 2,
                              .extra = {{7, "tester"}, {2000, "CHRS: CP866 2"}}},
      testsupport::JamMessage{.from = "J\x94rg", .replyTo = 1}};
  testsupport::TempDir dir;
  testsupport::writeJam(dir / "echo", makeJam(base));
  const auto result = testsupport::runProgram(MSG_THREADS_PATH, {(dir / "echo").string()},
                                              {.environment = {"LC_ALL=C.UTF-8"}});
  EXPECT_EQ(result.output,
            "1  \u041f\u0435\u0442\u0440 -> All: \u041f\u0440\u0438\u0432\u0435\u0442\n"
            "`-- 2  J\u00f6rg -> All: Test\n"
            "2 messages, 1 thread, 1 link\n");
}

}  // namespace

// A Squish base: the trees as the replyto words (UMSGIDs) say, shown by
// number, and each place where the reply lists disagree.
namespace {

TEST(MessageThreadsSquishTest, TreesByReplytoAndEachListThatDisagrees) {
  // Builds a base from one pair for each message: the UMSGID it answers and the nine UMSGIDs of
  // its reply list, 0 where there is none. These are not message numbers: {101, {}} answers
  // message 1.
  const auto base = [](std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 9>>> links) {
    testsupport::SquishBase b;
    b.umsgidSkew = 100;  // message n has UMSGID 100 + n
    const char* names[] = {"Joe", "Ann", "Bob", "Cy"};
    for (std::size_t i = 0; i < links.size(); ++i) {
      testsupport::SquishMessage m;
      m.from = i < 4 ? names[i] : "Al";
      m.subject = i == 0 ? "Hi" : "Re";
      m.replyTo = links[i].first;
      m.replies = links[i].second;
      b.messages.push_back(m);
    }
    return b;
  };
  const std::string tree =
      "1  Joe -> All: Hi\n"
      "|-- 2  Ann -> All: Re\n"
      "`-- 3  Bob -> All: Re\n";
  // The root's list is full with UMSGIDs 102 to 110, messages 2 to 10. Ten messages answer it, so
  // the tenth, message 11, has no place in the list; nine is the same base without it and fits
  // exactly.
  std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 9>>> many{
      {0, {102, 103, 104, 105, 106, 107, 108, 109, 110}}};
  for (int i = 0; i < 10; ++i) many.push_back({101, {}});
  const std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 9>>> nine(many.begin(),
                                                                                 many.end() - 1);
  // The root and its replies 2 to `last`, listed.
  const auto replies = [](int last) {
    // last has to be 5 or more, as the fourth line is drawn with a branch that goes on.
    std::string lines = "1  Joe -> All: Hi\n"
                        "|-- 2  Ann -> All: Re\n"
                        "|-- 3  Bob -> All: Re\n"
                        "|-- 4  Cy -> All: Re\n";
    for (int n = 5; n <= last; ++n)
      lines += (n == last ? "`-- " : "|-- ") + std::to_string(n) + "  Al -> All: Re\n";
    return lines;
  };
  // In the second case 3 answers 1, but 1 lists 102 and 999, and it is 4 that lists 103: one line
  // for 999, one for the gap in 1's list, one for 3 in the list of 4. A message that answers its
  // own UMSGID is a root, yet counted as a link. When the nine places are full, a tenth reply
  // gives the line on replies that do not fit and not the one for a reply left out.
  struct Case {
    std::string label;
    testsupport::SquishBase base;
    std::string output;
  } cases[] = {
      {"lists as the replies are", base({{0, {102, 103}}, {101, {}}, {101, {}}}),
       tree + "3 messages, 1 thread, 2 links\n"},
      {"a reply left out, a listed reply that answers another, one not in the base",
       base({{0, {102, 999}}, {101, {}}, {101, {}}, {0, {103}}}),
       tree + "4  Cy -> All: Re\n"
              "4 messages, 2 threads, 2 links\n"
              "broken link: 1 lists the reply of UMSGID 999, which is not in the base\n"
              "broken link: 3 answers 1, but 1's replies leave it out\n"
              "broken link: 3 is in the replies of 4 but answers 1\n"},
      {"a replyto outside the base", base({{0, {}}, {77, {}}}),
       "1  Joe -> All: Hi\n2  Ann -> All: Re\n2 messages, 2 threads, 0 links\n"
       "broken link: 2 answers UMSGID 77, which is not in the base\n"},
      {"a replyto of its own UMSGID: in no list, and no line",
       base({{0, {}}, {102, {}}}),
       "1  Joe -> All: Hi\n2  Ann -> All: Re\n2 messages, 2 threads, 1 link\n"},
      {"nine replies fill the list", base(nine),
       replies(10) + "10 messages, 1 thread, 9 links\n"},
      {"more replies than the list holds", base(many),
       replies(11) + "11 messages, 1 thread, 10 links\n"
                     "more replies than fit: 1 has 10, its list holds 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost memory;
    testsupport::putSquish(memory, "/b/", "echo", testsupport::makeSquish(c.base));
    msgarea::FaultHost host(memory);
    EXPECT_EQ(threads::runMessageThreads(host, std::vector<const char*>{"/b/echo"}), 0);
    EXPECT_EQ(memory.output(), c.output);
    EXPECT_EQ(host.calls(msgarea::Op::write), 0);
    EXPECT_EQ(host.calls(msgarea::Op::lock), 0);
  }
}

}  // namespace
