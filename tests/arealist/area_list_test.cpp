// The area lists of the tossers' configurations: which file is which, by
// what it holds, and the areas each names, with the lines passed over.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "area_config.h"

namespace {

using arealist::AreaList;
using arealist::ConfiguredArea;
using arealist::ListKind;

// Folds A to Z alone by byte arithmetic, so the result doesn't depend on the locale and bytes
// above 127 pass unchanged. The expected strings can then spell a format in lower case, however
// the format's own name is written.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string describe(const ConfiguredArea& area) {
  // A null format stands for a *.msg area, so it must be tested before the name is read.
  const std::string format = area.format == nullptr ? "msg" : lowered(area.format->name);
  return area.tag + " " + area.path + " " + format +
         (area.link ? "" : " (not linked)") + " @" + area.file + ":" + std::to_string(area.line);
}

// Keeps the list's order, so the tests that compare the result also fix the order in which areas
// are found, included files among them.
std::vector<std::string> describe(const AreaList& list) {
  std::vector<std::string> out;
  for (const ConfiguredArea& area : list.areas) out.push_back(describe(area));
  return out;
}

// Gives each problem as "what @file:line: detail", in the order the parser recorded them. The
// wording is compared too, so a changed message in the parser needs the same change in these
// tests.
std::vector<std::string> problems(const AreaList& list) {
  std::vector<std::string> out;
  for (const auto& problem : list.problems)
    out.push_back(std::string(problem.what) + " @" + problem.file + ":" +
                  std::to_string(problem.line) + ": " + problem.detail);
  return out;
}

// Files by path, for the includes.
struct Files {
  // Maps a path, spelled exactly as the parser asks for it, to the file's whole text; no real file
  // is touched.
  std::map<std::string, std::string> files;
  // The file at `path` has to be in the map, since at() throws std::out_of_range otherwise. A
  // missing include, by contrast, is an ordinary failure that the callback reports.
  AreaList parse(ListKind kind, const std::string& path) const {
    return arealist::parseAreaList(
        kind, path, files.at(path),
        [&](const std::string& file, std::string& text, std::string& why) {
          // find() rather than operator[], which a const map lacks and which would turn a missing
          // file into an empty one. The reason set here comes back at the end of the "Include not
          // readable" detail.
          const auto found = files.find(file);
          if (found == files.end()) {
            why = "No such file or directory";
            return false;
          }
          text = found->second;
          return true;
        },
        [](const std::string& name, std::string& value) {
          // Stands in for variables set outside the configuration. FIDO_HOME alone has a value;
          // false for other names is what leads to "no variable NOWHERE is set" in the fidoconfig
          // test.
          if (name != "FIDO_HOME") return false;
          value = "/home/fido";
          return true;
        });
  }
};

// Modelled on the example prefs crashmail's package ships: the netmail and
// BAD areas, a template, areas with their EXPORT lines, an unconfirmed one.
const char* const kCrashmailPrefs =
    "; CrashMail configuration\r\n"
    "SYSOP \"Joe Sysop\"\r\n"
    "LOGFILE \"/var/log/crashmail.log\"\r\n"
    "AKA 2:200/108.7\r\n"
    "JAM_LINK\r\n"
    "\r\n"
    "; AREA/NETMAIL/LOCALAREA <tagname> <aka> [<messagebase> <path>]\r\n"
    "NETMAIL \"NETMAIL\" 2:200/108.7 JAM \"/var/spool/ftn/msg/NETMAIL\"\r\n"
    "AREA \"BAD\" 2:200/108.7 JAM \"/var/spool/ftn/msg/BAD\"\r\n"
    "AREA \"DEFAULT_A\" 2:200/108.7 JAM \"/var/spool/ftn/msg/%a\"\r\n"
    "AREA \"DEFAULT\" 2:200/108.7 MSG \"/var/spool/ftn/msg/%l\"\r\n"
    "UNCONFIRMED\r\n"
    "AREA \"R20_INTRESSE\" 2:200/108.7 JAM \"/var/spool/ftn/msg/R20_INTRESSE\"\r\n"
    "EXPORT %2:200/100.0\r\n"
    "DESCRIPTION \"Intresseklubben\"\r\n"
    "GROUP A\r\n"
    "area \"Local Chat\" 2:200/108.7 msg \"/var/spool/ftn/msg/local chat\"\r\n"
    "AREA \"R20_NEW\" 2:200/108.7 JAM \"/var/spool/ftn/msg/R20_NEW\"\r\n"
    "UNCONFIRMED\r\n"
    "AREA \"R20_PASS\" 2:200/108.7\r\n"
    "LOCALAREA \"SYSOP\" 2:200/108.7 MSG \"/var/spool/ftn/msg/sysop\"\r\n"
    "AREA \"R20_SQ\" 2:200/108.7 SQUISH \"/var/spool/ftn/msg/R20_SQ\"\r\n"
    "AREA \"R20_OPEN 2:200/108.7 JAM /x\r\n"
    "AREA \"R20_NOPATH\" 2:200/108.7 JAM\r\n";

TEST(AreaListTest, CrashmailPrefs) {
  // The braces are, from outside in, the Files aggregate, its map and one path and text pair.
  Files files{{{"/etc/cm.prefs", kCrashmailPrefs}}};
  // parse() is told the kind and doesn't detect it, so recognition needs this check of its own.
  ASSERT_EQ(arealist::kindOf(kCrashmailPrefs), ListKind::crashmail);
  const AreaList list = files.parse(ListKind::crashmail, "/etc/cm.prefs");
  EXPECT_EQ(describe(list),
            (std::vector<std::string>{
                "NETMAIL /var/spool/ftn/msg/NETMAIL jam @/etc/cm.prefs:8",
                "BAD /var/spool/ftn/msg/BAD jam @/etc/cm.prefs:9",
                "R20_INTRESSE /var/spool/ftn/msg/R20_INTRESSE jam @/etc/cm.prefs:13",
                "Local Chat /var/spool/ftn/msg/local chat msg @/etc/cm.prefs:17",
                "R20_NEW /var/spool/ftn/msg/R20_NEW jam (not linked) @/etc/cm.prefs:18",
                "R20_PASS  msg (not linked) @/etc/cm.prefs:20",
                "SYSOP /var/spool/ftn/msg/sysop msg @/etc/cm.prefs:21",
            }));
  // A line that is rejected costs just that line: three bad ones in a row give three entries, each
  // with its own cause.
  EXPECT_EQ(problems(list),
            (std::vector<std::string>{
                "Area line not understood @/etc/cm.prefs:22: message base SQUISH not known",
                "Area line not understood @/etc/cm.prefs:23: a quoted string is not closed",
                "Area line not understood @/etc/cm.prefs:24: the message base JAM has no path",
            }));
}

TEST(AreaListTest, Fidoconfig) {
  // Expected line numbers count the "\n" ends in this string from 1, so a line put in the middle
  // shifts every number after it. Order matters as well, because set and EchoAreaDefault act on
  // the lines below them.
  const std::string config =
      "# fidoconfig\n"
      "Address 2:5020/1.1\n"
      "set BASE=/var/spool/fido\n"
      "CommentChar #\n"
      "NetmailArea NetMail [BASE]/netmail -b Squish\n"
      "BadArea BadMail [base]/bad\n"
      "DupeArea DupeMail [BASE]/dupe -b Jam\n"
      "LocalArea Local.Notes [BASE]/local -b msg   # a comment\n"
      "ECHOAREA R50.SYSOP [BASE]/r50sysop -b JAM -a 2:5020/1.1 2:5020/1\n"
      "EchoArea SU.PASS Passthrough -a 2:5020/1.1\n"
      "EchoArea SU.FLAG [BASE]/suflag -b Squish -pass\n"
      "EchoArea SU.NOLINK [BASE]/sunolink -b Squish -nolink\n"
      "EchoArea SU.DESC [BASE]/sudesc -d \"a -b Foo in a #1 description\" # comment\n"
      "EchoAreaDefault -b Jam\n"
      "EchoArea SU.DEF [BASE]/sudef\n"
      "LocalArea Local.Def [BASE]/localdef\n"
      "EchoAreaDefault off\n"
      "EchoArea SU.MSG [BASE]/sumsg\n"
      "ifdef BASE\n"
      "  EchoArea SU.IF [BASE]/suif -b squish\n"
      "else\n"
      "  EchoArea SU.ELSE /x/else\n"
      "endif\n"
      "if [BASE] == /elsewhere\n"
      "  EchoArea SU.NO /x/no\n"
      "elseif [BASE] != /elsewhere\n"
      "  EchoArea SU.ELSEIF /x/elseif\n"
      "endif\n"
      "EchoArea SU.UNKNOWN [NOWHERE]/x\n"
      "EchoArea SU.BADTYPE /x/badtype -b Hudson\n"
      "EchoArea SU.NOTYPE /x/notype -b\n"
      "EchoArea SU.NOPATH\n"
      "EchoArea SU.HOME [FIDO_HOME]/suhome -b Jam\n"
      "set FIDO_HOME=/elsewhere\n"
      "EchoArea SU.SET [FIDO_HOME]/suset\n"
      "set FIDO_HOME=\n"
      "EchoArea SU.UNSET [FIDO_HOME]/suunset\n";
  ASSERT_EQ(arealist::kindOf(config), ListKind::fidoconfig);
  Files files{{{"/etc/fido/config", config}}};
  const AreaList list = files.parse(ListKind::fidoconfig, "/etc/fido/config");
  const std::string at = " @/etc/fido/config:";
  EXPECT_EQ(describe(list), (std::vector<std::string>{
                                "NetMail /var/spool/fido/netmail squish" + at + "5",
                                "BadMail /var/spool/fido/bad msg" + at + "6",
                                "DupeMail /var/spool/fido/dupe jam" + at + "7",
                                "Local.Notes /var/spool/fido/local msg" + at + "8",
                                "R50.SYSOP /var/spool/fido/r50sysop jam" + at + "9",
                                "SU.PASS Passthrough msg (not linked)" + at + "10",
                                "SU.FLAG /var/spool/fido/suflag squish (not linked)" + at + "11",
                                "SU.NOLINK /var/spool/fido/sunolink squish (not linked)" + at + "12",
                                "SU.DESC /var/spool/fido/sudesc msg" + at + "13",
                                "SU.DEF /var/spool/fido/sudef jam" + at + "15",
                                "Local.Def /var/spool/fido/localdef msg" + at + "16",
                                "SU.MSG /var/spool/fido/sumsg msg" + at + "18",
                                "SU.IF /var/spool/fido/suif squish" + at + "20",
                                "SU.ELSEIF /x/elseif msg" + at + "27",
                                "SU.HOME /home/fido/suhome jam" + at + "33",
                                "SU.SET /elsewhere/suset msg" + at + "35",
                            }));
  EXPECT_EQ(problems(list),
            (std::vector<std::string>{
                "Area line not understood" + at + "29: no variable NOWHERE is set",
                "Area line not understood" + at + "30: message base Hudson not known",
                "Area line not understood" + at + "31: -b names no message base",
                "Area line not understood" + at + "32: an area needs a tag and a path",
                "Area line not understood" + at + "37: no variable FIDO_HOME is set",
            }));
}

TEST(AreaListTest, FidoconfigIncludes) {
  // "areas" and "sub/more" exist here just under the directory of the file that includes them,
  // "here/areas" just under the name as written, so both ways of finding an include are needed.
  Files files{{
      {"/etc/fido/config",
       "Address 2:5020/1\n"
       "include areas\n"
       "EchoArea AFTER /m/after\n"
       "Include /etc/fido/missing\n"
       "include /etc/fido/loop\n"
       "include here/areas\n"
       "if [module] == hpt\n"
       "include /etc/fido/loop\n"},
      {"/etc/fido/areas", "EchoArea INCLUDED /m/inc -b Jam\ninclude sub/more\n"},
      {"/etc/fido/sub/more", "EchoArea DEEPER /m/deeper -b Squish\n"},
      {"/etc/fido/loop", "EchoArea LOOPED /m/looped\ninclude /etc/fido/config\n"},
      // Only where the run is, not beside the including file.
      {"here/areas", "EchoArea HERE /m/here\n"},
  }};
  const AreaList list = files.parse(ListKind::fidoconfig, "/etc/fido/config");
  EXPECT_EQ(describe(list), (std::vector<std::string>{
                                "INCLUDED /m/inc jam @/etc/fido/areas:1",
                                "DEEPER /m/deeper squish @/etc/fido/sub/more:1",
                                "AFTER /m/after msg @/etc/fido/config:3",
                                "LOOPED /m/looped msg @/etc/fido/loop:1",
                                "HERE /m/here msg @here/areas:1",
                            }));
  EXPECT_EQ(problems(list),
            (std::vector<std::string>{
                "Include not readable @/etc/fido/config:4: /etc/fido/missing: No such file or "
                "directory",
                "Include loop @/etc/fido/loop:2: /etc/fido/config is already being read",
                "Area line not understood @/etc/fido/config:0: an if is not ended by endif",
            }));
}

TEST(AreaListTest, AreasBbs) {
  // The first line is the origin line and gives neither an area nor a problem, even with a "!" in
  // it.
  const std::string text =
      "Joe's BBS ! Joe Sysop\n"
      "; path tag nodes\n"
      "/fido/msg/general GENERAL 2:250/1 2:250/2\n"
      "$/fido/squish/r20 R20_INTRESSE 2:200/100\n"
      "!/fido/jam/fn_sysop FN_SYSOP 2:250/1\n"
      "#/fido/pass/pass PASS.THRU 2:250/3\n"
      "/fido/msg/alone\n";
  ASSERT_EQ(arealist::kindOf(text), ListKind::areasBbs);
  Files files{{{"/fido/areas.bbs", text}}};
  const AreaList list = files.parse(ListKind::areasBbs, "/fido/areas.bbs");
  // The character before the path picks the format: none is msg, "$" squish and "!" jam. "#" gives
  // an area that isn't linked, and its format reads as jam.
  EXPECT_EQ(describe(list), (std::vector<std::string>{
                                "GENERAL /fido/msg/general msg @/fido/areas.bbs:3",
                                "R20_INTRESSE /fido/squish/r20 squish @/fido/areas.bbs:4",
                                "FN_SYSOP /fido/jam/fn_sysop jam @/fido/areas.bbs:5",
                                "PASS.THRU /fido/pass/pass jam (not linked) @/fido/areas.bbs:6",
                            }));
  EXPECT_EQ(problems(list), (std::vector<std::string>{"Area line not understood "
                                                      "@/fido/areas.bbs:7: an area needs a path "
                                                      "and a tag"}));
}

TEST(AreaListTest, WhichConfigurationAFileIs) {
  // The last text needs its length of 10 spelled out, as its zero bytes would end a C string
  // early. Its literal is split after \x7f because the E that follows is a hex digit and would
  // join the escape.
  struct Case {
    std::string label, text;
    // Empty when the text is none of the three kinds.
    std::optional<ListKind> kind;
  } cases[] = {
      {"crashmail areas only", "AREA \"X\" 2:1/1 MSG \"/m/x\"\n", ListKind::crashmail},
      {"crashmail, LOCALAREA beside its other keywords",
       "AKA 2:1/1\nLOCALAREA \"X\" 2:1/1 MSG \"/m/x\"\n", ListKind::crashmail},
      {"a fidoconfig of includes only", "include /etc/fido/areas\n", ListKind::fidoconfig},
      {"a fidoconfig area file", "# areas\nEchoArea X /m/x -b Jam\nLocalArea Y /m/y\n",
       ListKind::fidoconfig},
      {"areas.bbs whose origin line has one word", "Origin\n!/m/x X 2:1/1\n",
       ListKind::areasBbs},
      {"a password file", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/:/bin/false\n",
       std::nullopt},
      {"a text of words", "This is a letter.\nIt has lines of words\nand more\n", std::nullopt},
      {"an empty file", "", std::nullopt},
      {"bytes", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(arealist::kindOf(c.text), c.kind) << c.label;
}

}  // namespace

namespace {

// Includes that fan out, each file including two others under ever other
// names (as links to one file may make them), end: the nesting and the
// count of files included are bounded, each with its "Include loop" line.
TEST(AreaListTest, IncludesThatFanOutEnd) {
  // The reader below returns this same text for whatever path is asked. As a/f and b/f resolve
  // beside the including file, each level has a new, longer path, and the check for a file already
  // being read can't stop it.
  const std::string text = "EchoArea SAME /m/same\ninclude a/f\ninclude b/f\n";
  std::size_t reads = 0;
  const AreaList list = arealist::parseAreaList(
      ListKind::fidoconfig, "/etc/f", text,
      [&](const std::string&, std::string& out, std::string&) {
        ++reads;
        out = text;
        return true;
      });
  // Exactly 1000 shows that the limit is tested before a file is read, and that each include took
  // one call to the reader.
  EXPECT_EQ(reads, 1000u);
  ASSERT_FALSE(list.problems.empty());
  for (const auto& problem : list.problems) EXPECT_EQ(problem.what, "Include loop");
  EXPECT_NE(list.problems.back().detail.find("more than 1000 files included"), std::string::npos);
  // One area from the starting file and one from each of the 1000 included.
  EXPECT_EQ(list.areas.size(), 1001u);
}

// A set line that names its own variable twice doubles it each time it is
// read: past 64 KiB once put in, a line is passed over with a line of its
// own, and the variable keeps what it had.
TEST(AreaListTest, AVariableThatDoublesStopsAtTheLongestLine) {
  std::string text = "set B=0123456789abcdef\n";
  for (int i = 0; i < 40; ++i) text += "set B=[B][B]\n";
  text += "EchoArea A [B]/a\n";
  const AreaList list = arealist::parseAreaList(
      ListKind::fidoconfig, "/etc/f", text,
      [](const std::string&, std::string&, std::string&) { return false; });
  // The EchoArea line still fits, since B kept its last accepted value.
  ASSERT_EQ(list.areas.size(), 1u);
  // 16 bytes doubled 11 times are 32 KiB; doubled again, more than 64 KiB
  // with the rest of the line: each later set line is passed over.
  std::string doubled = "0123456789abcdef";
  for (int i = 0; i < 11; ++i) doubled += doubled;
  // Compared inside EXPECT_TRUE so that a failure prints the length, 32770 when right, and not two
  // strings of 32 KiB.
  EXPECT_TRUE(list.areas[0].path == doubled + "/a") << list.areas[0].path.size();
  ASSERT_EQ(list.problems.size(), 29u);
  EXPECT_EQ(list.problems[0].what, "Area line not understood");
  EXPECT_EQ(list.problems[0].line, 13u);
  EXPECT_EQ(list.problems[0].detail, "longer than 65536 bytes once its variables are put in");
}

// A quoted empty tag is a word that is present but empty, so counting the words on the line
// wouldn't catch it. Both parsers must refuse the line with one problem and list no area.
TEST(AreaListTest, AnAreaNeedsATag) {
  Files files{{{"/c", "AREA \"\" 2:1/1 MSG \"/m/x\"\n"}, {"/f", "EchoArea \"\" /m/x\n"}}};
  for (const auto& [kind, path] :
       {std::pair{ListKind::crashmail, "/c"}, std::pair{ListKind::fidoconfig, "/f"}}) {
    const AreaList list = files.parse(kind, path);
    EXPECT_TRUE(list.areas.empty()) << path;
    EXPECT_EQ(problems(list).size(), 1u) << path;
  }
}

}  // namespace

namespace {

// A file saved by an editor that begins it with UTF-8's byte-order mark
// reads as it does without one: its first line is not lost.
TEST(AreaListTest, AByteOrderMarkBelongsToNoLine) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string label;
    ListKind kind;
    std::string text, included;  // included: /etc/fido/areas
  } cases[] = {
      {"crashmail's prefs", ListKind::crashmail,
       "AREA \"FIRST\" 2:1/1 JAM \"/m/first\"\r\nAREA \"NEXT\" 2:1/1 MSG \"/m/next\"\r\n", ""},
      {"a fidoconfig file", ListKind::fidoconfig, "EchoArea FIRST /m/first -b Jam\n", ""},
      {"a fidoconfig file's include", ListKind::fidoconfig, "include /etc/fido/areas\n",
       "EchoArea FIRST /m/first -b Jam\n"},
  };
  for (const Case& c : cases) {
    Files plain{{{"/etc/fido/list", c.text}, {"/etc/fido/areas", c.included}}};
    // The mark goes on the file that holds the FIRST area: the starting file when nothing is
    // included, otherwise the included one. In the first two cases /etc/fido/areas is never asked
    // for, so its content doesn't matter.
    Files marked{{{"/etc/fido/list", c.included.empty() ? bom + c.text : c.text},
                  {"/etc/fido/areas", bom + c.included}}};
    EXPECT_EQ(arealist::kindOf(marked.files.at("/etc/fido/list")), c.kind) << c.label;
    const AreaList list = marked.parse(c.kind, "/etc/fido/list");
    // The descriptions hold file and line, so this also catches a mark that shifts the line
    // numbers.
    EXPECT_EQ(describe(list), describe(plain.parse(c.kind, "/etc/fido/list"))) << c.label;
    // Stops the test before areas[0] is read from an empty list.
    ASSERT_FALSE(list.areas.empty()) << c.label;
    EXPECT_EQ(list.areas[0].tag, "FIRST") << c.label;
    EXPECT_TRUE(list.problems.empty()) << c.label;
  }
  // Tag lists have a parser of their own, so the mark is tried there too. The tag must also come
  // back without the carriage return of its line end.
  const std::vector<arealist::ListedTag> tags = arealist::parseTagList(bom + "FIRST\r\nNEXT\r\n");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].tag, "FIRST");
  EXPECT_EQ(tags[0].line, 1u);
}

}  // namespace
