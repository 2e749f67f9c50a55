// reply-linker and link-clearer over every area an area list names: each
// area as its single-area run does it, only those the tag list names, each
// area's lines under a line naming it, in the list's order, and the exit
// codes that tell a list not read from an area not linked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <map>
#include <string>
#include <vector>

#include "area_runs.h"
#include "clearer.h"
#include "fault_host.h"
#include "jam_writer.h"
#ifndef _WIN32
#include "lock_holder.h"
#endif
#include "memory_host.h"
#include "messages.h"
#include "process.h"
#include "reply_linker.h"
#include "squish_writer.h"
#include "system_host.h"

namespace {

using msgarea::MemoryHost;
using testsupport::Bytes;

// Directory paths in this file end in a separator, so that joining this one with "config" gives
// /etc/fido/config, the path the command lines name.
const std::string kConfigDir = "/etc/fido/";

// Builds one *.MSG message. The two control lines open with \x01 and end in a carriage return. An
// empty `reply` leaves the REPLY line out altogether, which makes the message a root.
Bytes msgOf(const std::string& msgid, const std::string& reply) {
  std::string text = "\x01MSGID: " + msgid + "\r";
  if (!reply.empty()) text += "\x01REPLY: " + reply + "\r";
  text += "Hello there, all of you.\r\rSome text of its own.\r";
  Bytes bytes = testsupport::makeMessage({.text = text});
  // Brings the message to exactly 300 bytes, filling up with carriage returns. resize() would cut
  // a longer one just as silently, so ids and text have to stay short.
  bytes.resize(300, '\r');
  return bytes;
}

// A root and two replies by REPLY, in each format.
void putMsgArea(MemoryHost& host, const std::string& dir) {
  host.addDirectory(dir);
  // 1.msg is the tosser's high-water mark, never a message.
  host.addFile(dir, "2.msg", msgOf("2:1/1 1", ""));
  // 3.msg and 4.msg both answer the id of 2.msg, so the root has two replies to be linked. 3.msg
  // is the file later tests compare to tell whether this area was linked.
  host.addFile(dir, "3.msg", msgOf("2:1/1 2", "2:1/1 1"));
  host.addFile(dir, "4.msg", msgOf("2:1/1 3", "2:1/1 1"));
}

// Puts the same thread as putMsgArea() into a JAM base: message 1 is the root, and 2 and 3 reply
// to it. Several bases can share a directory, since `name` sets them apart.
void putJamBase(MemoryHost& host, const std::string& dir, const std::string& name) {
  testsupport::JamBase base;
  for (const char* const id : {"1", "2", "3"}) {
    testsupport::JamMessage m;
    m.msgid = std::string("2:1/1 ") + id;
    // `id` is a plain pointer, so it is made a string first; comparing it with "1" directly would
    // compare addresses, not characters.
    if (std::string(id) != "1") m.replyId = "2:1/1 1";
    base.messages.push_back(m);
  }
  // makeJam() needs no namespace here: the compiler finds it through the type of `base`, which is
  // in testsupport.
  testsupport::putJam(host, dir, name, makeJam(base));
}

// The Squish twin of putJamBase(), with the same three ids, so that one expectation about linking
// holds for both formats.
void putSquishBase(MemoryHost& host, const std::string& dir, const std::string& name) {
  testsupport::SquishBase base;
  for (const char* const id : {"1", "2", "3"}) {
    testsupport::SquishMessage m;
    m.msgid = std::string("2:1/1 ") + id;
    if (std::string(id) != "1") m.replyId = "2:1/1 1";
    base.messages.push_back(m);
  }
  testsupport::putSquish(host, dir, name, makeSquish(base));
}

const char* const kConfig =
    "# the node's areas\n"
    "Address 2:1/1\n"
    "NetmailArea NETMAIL /m/netmail -b Squish\n"
    "EchoArea MSG.ECHO /m/msgecho\n"
    "EchoArea JAM.ECHO /m/jam/echo -b Jam\n"
    "EchoArea SQ.ECHO /m/sq/echo -b Squish\n"
    "EchoArea NOLINK.ECHO /m/jam/nolink -b Jam -nolink\n"
    "EchoArea PASS.ECHO passthrough\n"
    "EchoArea EMPTY.ECHO /m/jam/empty -b Jam\n";

// The node: its configuration and areas, each area in its directory.
void putNode(MemoryHost& host) {
  host.addDirectory(kConfigDir);
  // strlen() leaves the closing zero byte out of the file, so that it holds the text alone.
  host.addFile(kConfigDir, "config", testsupport::Bytes(kConfig, kConfig + strlen(kConfig)));
  host.addDirectory("/m/");
  // The netmail base lies in /m/ itself, beside the directories of the other areas, which is why
  // kDirs has to list /m/ too.
  putSquishBase(host, "/m/", "netmail");
  putMsgArea(host, "/m/msgecho/");
  putJamBase(host, "/m/jam/", "echo");
  putJamBase(host, "/m/jam/", "nolink");
  putSquishBase(host, "/m/sq/", "echo");
}

// Has to name every directory putNode() puts an area in. Changes in a directory left out here
// would go unnoticed by filesOf().
const std::vector<std::string> kDirs{"/m/", "/m/msgecho/", "/m/jam/", "/m/sq/"};

// Takes the bytes of every file by directory and name. Comparing two such maps therefore shows a
// file added or missing as well as one whose content differs.
std::map<std::string, std::map<std::string, Bytes>> filesOf(const MemoryHost& host) {
  std::map<std::string, std::map<std::string, Bytes>> all;
  for (const std::string& dir : kDirs) all[dir] = host.files(dir);
  return all;
}

// Lets a test write its arguments in braces. The vector holds bare pointers, so a string behind a
// c_str() has to outlive the call.
int run(msgarea::Host& host, msgarea::Program program, std::vector<const char*> arguments) {
  return program(host, arguments);
}

// The real host, with as many workers for a run over a list as a test
// asks, a call before each directory is listed, after each lock and before
// each write and close.
class WatchedHost final : public msgarea::Host {
 public:
  // One worker unless a test raises it before the run, so that areas run at once only where the
  // test is about that.
  unsigned listWorkers = 1;
  // The hooks run on whichever worker makes the call, several possibly at once, so a hook that
  // touches shared data needs a lock of its own. A hook left empty is skipped.
  std::function<void(const std::string& directory)> onListDirectory;
  std::function<void(int handle, msgarea::LockResult)> onLock;
  std::function<void(int handle)> beforeWrite, beforeClose;

  // The run over a list asks with the largest size_t in place of a file count and gets
  // `listWorkers`. Any other count gets 1, so the threads a test sees come from the sharing out of
  // areas and not from work within one area.
  unsigned ioWorkers(std::size_t files) override {
    return files == std::numeric_limits<std::size_t>::max() ? listWorkers : 1;
  }
  std::string directoryOf(std::string_view areaPath) override {
    return inner_.directoryOf(areaPath);
  }
  int openDirectory(const std::string& directory) override {
    const int handle = inner_.openDirectory(directory);
    // Workers open directories at the same time, so the map is written under the lock. A failed
    // open, with a negative handle, is not recorded. Entries stay after a close, and a handle
    // given out again simply has its path overwritten.
    std::lock_guard lock(mutex_);
    if (handle >= 0) directories_[handle] = directory;
    return handle;
  }
  void closeDirectory(int directory) override { inner_.closeDirectory(directory); }
  bool listDirectory(int directory, std::vector<msgarea::DirEntry>& entries) override {
    if (onListDirectory) {
      // The path is copied and the lock dropped before the hook is called, because the hook may
      // block until other workers get here too. Were the lock still held, those workers would be
      // stuck at this line or in openDirectory() and the wait could not succeed.
      std::unique_lock lock(mutex_);
      const std::string path = directories_[directory];
      lock.unlock();
      onListDirectory(path);
    }
    return inner_.listDirectory(directory, entries);
  }
  bool identify(int directory, const std::string& name,
                msgarea::FileIdentity& identity) override {
    return inner_.identify(directory, name, identity);
  }
  msgarea::OpenResult openFile(int directory, const std::string& name,
                               msgarea::OpenMode mode) override {
    return inner_.openFile(directory, name, mode);
  }
  long readFile(int handle, void* buffer, std::size_t count) override {
    return inner_.readFile(handle, buffer, count);
  }
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override {
    // The hook comes before the write, so it sees how things stand while the run still counts on
    // its lock.
    if (beforeWrite) beforeWrite(handle);
    return inner_.writeFile(handle, offset, buffer, count);
  }
  long readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) override {
    return inner_.readFileAt(handle, offset, buffer, count);
  }
  bool closeFile(int handle) override {
    // The hook comes before the close because closing a file can give up its lock; afterwards
    // another process may rightly hold it.
    if (beforeClose) beforeClose(handle);
    return inner_.closeFile(handle);
  }
  msgarea::LockResult lockRange(int handle, std::size_t offset, std::size_t length) override {
    // The lock is tried first and the hook gets the result, so it can tell a lock taken from one
    // refused.
    const msgarea::LockResult lock = inner_.lockRange(handle, offset, length);
    if (onLock) onLock(handle, lock);
    return lock;
  }
  void pause(unsigned milliseconds) override { inner_.pause(milliseconds); }
  int lastError() override { return inner_.lastError(); }
  std::string_view errorText(int cause, std::span<char> room) override {
    return inner_.errorText(cause, room);
  }
  void* allocate(std::size_t size) override { return inner_.allocate(size); }
  void release(void* block) override { inner_.release(block); }
  long readInput(void* buffer, std::size_t count) override {
    return inner_.readInput(buffer, count);
  }
  void writeOutput(std::string_view text) override { output.append(text); }
  void writeDiagnostic(std::string_view text) override { diagnostics.append(text); }

  // What the run prints is gathered here for the test to compare, instead of going to the real
  // streams of the test program.
  std::string output, diagnostics;

 private:
  msgarea::SystemHost inner_;
  // Guards `directories_` alone; the calls passed on to `inner_` are made without it, so that
  // workers do not wait for each other's file access.
  std::mutex mutex_;
  std::map<int, std::string> directories_;  // by handle
};

// The last name of a directory path, without the separators after it.
std::string lastName(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  // Either separator counts, as paths may come in either system's spelling: "/tmp/n/ONE/" is
  // trimmed to "/tmp/n/ONE" and gives "ONE". A path without a separator is returned whole.
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Runs each program three ways on equal nodes: `listed` is run over the list, `single` area by
// area, and `untouched` stays as it was before the run under test, to show what changed.
TEST(AreaRunsTest, EveryAreaAsItsSingleRunDoesIt) {
  for (const msgarea::Program program :
       {&replylinker::runReplyLinker, &clearer::runLinkClearer}) {
    // Linked first, so that link-clearer has links to clear.
    MemoryHost listed, single, untouched;
    for (MemoryHost* host : {&listed, &single, &untouched}) {
      putNode(*host);
      // The -nolink base is linked here as well, by its path. Without that, link-clearer would
      // have nothing to clear in it, and finding it unchanged later would prove nothing.
      if (program == &clearer::runLinkClearer) {
        for (const char* area : {"/m/netmail", "/m/msgecho", "/m/jam/echo", "/m/jam/nolink",
                                 "/m/sq/echo"})
          ASSERT_EQ(run(*host, replylinker::runReplyLinker, {area}), 0);
      }
    }
    // EMPTY.ECHO has no base, yet the run prints nothing and ends with 0: without a tag list an
    // area with no messages is no failure. The test of the tag list below expects 8 for the same
    // area.
    EXPECT_EQ(run(listed, program, {"--areas", "/etc/fido/config"}), 0);
    EXPECT_EQ(listed.output(), "");
    EXPECT_EQ(listed.diagnostics(), "");
    // The areas the list run should do, netmail among them. NOLINK.ECHO is left out, so the
    // comparison of files that follows also fails if the list run touched it.
    for (const char* area : {"/m/netmail", "/m/msgecho", "/m/jam/echo", "/m/sq/echo"})
      EXPECT_EQ(run(single, program, {area}), 0) << area;
    EXPECT_EQ(filesOf(listed), filesOf(single));
    // The -nolink base is left as it was.
    EXPECT_EQ(listed.files("/m/jam/").at("nolink.jhr"), untouched.files("/m/jam/").at("nolink.jhr"));
    // Shows that the program really changed something; two runs that did nothing would pass the
    // comparison of files above.
    EXPECT_NE(listed.files("/m/jam/").at("echo.jhr"), untouched.files("/m/jam/").at("echo.jhr"));
    EXPECT_EQ(listed.openHandles(), 0);
    EXPECT_EQ(listed.liveAllocations(), 0);
  }
}

// Gives the same node a different tag list in each case and checks which areas changed. An empty
// tag list links nothing and ends with 0, unlike a run without --tags, which does every area.
TEST(AreaRunsTest, OnlyTheAreasTheTagListNames) {
  struct Case {
    std::string label, tags;
    std::vector<std::string> linked;  // of MSG.ECHO, JAM.ECHO, SQ.ECHO
    // TAGS in `diagnostics` is replaced by the name the run uses for the tag list, so that one
    // case serves for both a file and standard input.
    std::string output, diagnostics;
    int exitCode;
  } cases[] = {
      {"tags in other case", "jam.echo\r\nSq.Echo\n", {"JAM.ECHO", "SQ.ECHO"}, "", "", 0},
      {"blank lines and blanks around a tag", "\n  msg.echo \t\n\n", {"MSG.ECHO"}, "", "", 0},
      {"a tag the list does not name: reported, the others linked",
       "MSG.ECHO\nNO.SUCH.ECHO\n", {"MSG.ECHO"},
       testsupport::errorLine("Tag not in the area list"), "TAGS:2: NO.SUCH.ECHO\n", 8},
      {"a named area not to be linked is no unknown tag", "NOLINK.ECHO\npass.echo\n", {}, "",
       "", 0},
      {"an area that got mail but has none", "EMPTY.ECHO",
       {},
       "EMPTY.ECHO (/m/jam/empty)\n" + testsupport::errorLine("No message in that path"), "", 8},
      {"no tag at all", "", {}, "", "", 0},
  };
  // Every case is run twice, with its tags once in a file and once on standard input, and has to
  // come out the same but for the name of the source.
  for (const bool fromInput : {false, true}) {
    for (const Case& c : cases) {
      MemoryHost host, untouched;
      putNode(host);
      putNode(untouched);
      const char* tags = "/etc/fido/echotoss.log";
      if (fromInput) {
        host.setInput(c.tags);
        // A dash in place of a file name makes the program read the tags from its standard input.
        tags = "-";
      } else {
        host.addFile(kConfigDir, "echotoss.log", Bytes(c.tags.begin(), c.tags.end()));
      }
      const std::string label = c.label + (fromInput ? ", from standard input" : "");
      EXPECT_EQ(run(host, replylinker::runReplyLinker, {"--areas", "/etc/fido/config", "--tags", tags}),
                c.exitCode)
          << label;
      EXPECT_EQ(host.output(), c.output) << label;
      // "TAGS:2: NO.SUCH.ECHO", for instance, is expected as "/etc/fido/echotoss.log:2:
      // NO.SUCH.ECHO" from the file and as "standard input:2: NO.SUCH.ECHO" from the input. The 2
      // is the line of the tag.
      EXPECT_EQ(host.diagnostics(),
                testsupport::replaceAll(c.diagnostics, "TAGS",
                                        fromInput ? "standard input" : tags))
          << label;
      // One file for each area that linking is bound to change: a reply in the *.MSG area, the
      // .jhr file of the JAM base and the .sqd file of the Squish base.
      const std::map<std::string, std::pair<std::string, std::string>> files{
          {"MSG.ECHO", {"/m/msgecho/", "3.msg"}},
          {"JAM.ECHO", {"/m/jam/", "echo.jhr"}},
          {"SQ.ECHO", {"/m/sq/", "echo.sqd"}}};
      for (const auto& [tag, file] : files) {
        const bool linked = std::find(c.linked.begin(), c.linked.end(), tag) != c.linked.end();
        // Holds the change against the expectation both ways, so an area linked without being
        // named fails just as one named and not linked.
        EXPECT_EQ(host.files(file.first).at(file.second) !=
                      untouched.files(file.first).at(file.second),
                  linked)
            << label << ": " << tag;
      }
    }
  }
}

// What each area's run prints comes under a line naming the area, in the
// order of the list, as its single run prints it.
TEST(AreaRunsTest, EachAreasLinesUnderItsName) {
  // An areas.bbs with its origin line first. "!" stands before the JAM paths and "$" before the
  // Squish one; a path without a mark is a *.MSG area. Sound areas stand before and after the
  // faulty ones, and GONE.ECHO has no base at all.
  const std::string config =
      "Origin line of the node\n"
      "!/m/jam/echo JAM.ECHO 2:1/2\n"
      "/m/short SHORT.ECHO 2:1/2\n"
      "$/m/sq/bad SQ.BAD 2:1/2\n"
      "/m/msgecho MSG.ECHO 2:1/2\n"
      "!/m/jam/gone GONE.ECHO 2:1/2\n";
  // Both nodes get the same faults, so that what the single runs print can serve as the expected
  // text for the list run.
  const auto setUp = [&](MemoryHost& host) {
    putNode(host);
    host.addFile(kConfigDir, "areas.bbs", Bytes(config.begin(), config.end()));
    putMsgArea(host, "/m/short/");
    host.addFile("/m/short/", "5.msg", Bytes(40, 'x'));  // too short to be a message
    host.addFile("/m/sq/", "bad.sqd", Bytes(100, 0));    // a header cut short
    host.addFile("/m/sq/", "bad.sqi", Bytes());
  };
  MemoryHost listed, single;
  setUp(listed);
  setUp(single);
  // The faults are in the areas and not in the list, hence 8; a list that could not be read would
  // give 7.
  EXPECT_EQ(run(listed, replylinker::runReplyLinker, {"--areas", "/etc/fido/areas.bbs"}), 8);
  std::string output, diagnostics;
  for (const auto& [tag, path, argument] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"SHORT.ECHO", "/m/short", "/m/short"}, {"SQ.BAD", "/m/sq/bad", "/m/sq/bad"}}) {
    // One host serves all the single runs and its texts keep growing. The lengths before a run
    // mark where that run's own part begins.
    const std::size_t before = single.output().size(), errorsBefore = single.diagnostics().size();
    // Leaves the exit code open but for 2, the code of an invalid argument; what is wanted from
    // this run is its text.
    EXPECT_NE(run(single, replylinker::runReplyLinker, {argument.c_str()}), 2);
    // The line naming the area goes to the output alone. The diagnostics of an area are expected
    // exactly as its single run gives them, with no such line.
    output += tag + " (" + path + ")\n" + single.output().substr(before);
    diagnostics += single.diagnostics().substr(errorsBefore);
  }
  EXPECT_EQ(listed.output(), output);
  EXPECT_EQ(listed.diagnostics(), diagnostics);
  // Makes sure the expected text contains a real fault; otherwise two silent runs would compare as
  // equal.
  EXPECT_NE(output.find(testsupport::errorLine("Bad message base")), std::string::npos);
  // The sound area listed after the faulty ones is linked just as on a fresh node, so a fault in
  // one area does not stop those after it.
  EXPECT_EQ(filesOf(listed).at("/m/msgecho/"), [&] {
    MemoryHost linked;
    putNode(linked);
    run(linked, replylinker::runReplyLinker, {"/m/msgecho"});
    return linked.files("/m/msgecho/");
  }());
}

TEST(AreaRunsTest, ListsAndCommandLinesThatCannotBeRead) {
  const std::string notLinked = "jam.echo untouched";
  // The cases fall into groups by exit code. With 7 a list could not be read and nothing is
  // linked; with 8 a line of the list was at fault but the other areas are linked; 2 and 3 are
  // wrong command lines, which link nothing.
  struct Case {
    std::string label;
    std::vector<const char*> arguments;
    std::string config;  // written as /etc/fido/list when not empty
    int exitCode;
    // `errors` holds the messages expected on the output, picked out by errorTexts();
    // `diagnostics` is the exact text of the other stream, with the file and, where there is one,
    // the line at fault.
    std::vector<std::string> errors;
    std::string diagnostics;
    bool jamLinked;
  } cases[] = {
      {"no area list", {"--areas", "/etc/fido/none"}, "", 7, {"Area list not readable"},
       "/etc/fido/none: error 2\n", false},
      {"a file that is no area list", {"--areas", "/etc/fido/list"}, "Dear sysop,\nhello.\n", 7,
       {"Not an area list"},
       "/etc/fido/list: neither crashmail's prefs, a fidoconfig file nor an areas.bbs\n", false},
      {"no tag list", {"--areas", "/etc/fido/config", "--tags", "/etc/fido/none"}, "", 7,
       {"Tag list not readable"}, "/etc/fido/none: error 2\n", false},
      {"a line not understood: the other areas linked", {"--areas", "/etc/fido/list"},
       "EchoArea JAM.ECHO /m/jam/echo -b Jam\nEchoArea BROKEN /m/x -b Hudson\n", 8,
       {"Area line not understood"}, "/etc/fido/list:2: message base Hudson not known\n", true},
      {"an include loop ends", {"--areas", "/etc/fido/list"},
       "EchoArea JAM.ECHO /m/jam/echo -b Jam\ninclude list\n", 8, {"Include loop"},
       "/etc/fido/list:2: /etc/fido/list is already being read\n", true},
      {"a path from the environment", {"--areas", "/etc/fido/list"},
       "EchoArea JAM.ECHO [MSGBASE]/jam/echo -b Jam\n", 0, {}, "", true},
      {"--tags without its file", {"--areas", "--tags"}, "", 3, {"Need path arguement"}, "",
       false},
      {"--tags and two files", {"--areas", "--tags", "x", "y"}, "", 3, {"Need path arguement"}, "",
       false},
      {"three arguments", {"--areas", "/etc/fido/config", "--tags"}, "", 3,
       {"Need path arguement"}, "", false},
      {"something other than --tags", {"--areas", "/etc/fido/config", "--tag", "x"}, "", 2,
       {"Invalid second arguement"}, "", false},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    putNode(host);
    // Set in every case, though one list alone uses it: there [MSGBASE]/jam/echo has to become
    // /m/jam/echo, the base the check below looks at.
    host.setEnvironment("MSGBASE", "/m");
    if (!c.config.empty()) host.addFile(kConfigDir, "list", Bytes(c.config.begin(), c.config.end()));
    MemoryHost untouched;
    putNode(untouched);
    EXPECT_EQ(run(host, replylinker::runReplyLinker, c.arguments), c.exitCode) << c.label;
    EXPECT_EQ(testsupport::errorTexts(host.output()), c.errors) << c.label;
    EXPECT_EQ(host.diagnostics(), c.diagnostics) << c.label;
    // The JAM base tells whether any linking was done: every list here that can be read names it,
    // and so does the node's own configuration.
    EXPECT_EQ(host.files("/m/jam/").at("echo.jhr") != untouched.files("/m/jam/").at("echo.jhr"),
              c.jamLinked)
        << c.label;
    // Checked in the failing cases too, where a run that ends early could easily leave a file or
    // directory open.
    EXPECT_EQ(host.openHandles(), 0) << c.label;
  }
}

// Without CONFIG the tosser's own configuration is read: the first of
// $FIDOCONFIG, /etc/fido/config, $CMCONFIGFILE and ./crashmail.prefs that
// is there, read even when it cannot be read, never passed over for the
// next; each names an area of its own here, so the area linked tells which.
TEST(AreaRunsTest, WithoutAListTheTossersOwn) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> environment;
    // Holds full paths as `lists` spells them when joined. The word "unreadable" is no path but a
    // mark: it makes /etc/fido/config a directory, there but not readable as a file.
    std::vector<std::string> absent;  // of the four files
    std::vector<const char*> arguments;
    // Left empty where nothing is to be linked. It then equals none of the four areas, so each of
    // them has to be unchanged.
    std::string linked;  // the area linked, if any
    int exitCode;
    std::string output, diagnostics;
  } cases[] = {
      {"all four there", {{"FIDOCONFIG", "/home/fido/config"}, {"CMCONFIGFILE", "/home/cm/prefs"}},
       {}, {"--areas"}, "/m/a/", 0, "", ""},
      {"no $FIDOCONFIG", {{"CMCONFIGFILE", "/home/cm/prefs"}}, {}, {"--areas"}, "/m/b/", 0, "", ""},
      {"$FIDOCONFIG set to nothing", {{"FIDOCONFIG", ""}}, {}, {"--areas"}, "/m/b/", 0, "", ""},
      {"$FIDOCONFIG names no file",
       {{"FIDOCONFIG", "/home/fido/config"}, {"CMCONFIGFILE", "/home/cm/prefs"}},
       {"/home/fido/config"}, {"--areas"}, "/m/b/", 0, "", ""},
      {"no fidoconfig: $CMCONFIGFILE",
       {{"FIDOCONFIG", "/home/fido/config"}, {"CMCONFIGFILE", "/home/cm/prefs"}},
       {"/home/fido/config", "/etc/fido/config"}, {"--areas"}, "/m/c/", 0, "", ""},
      {"crashmail.prefs where the run is", {}, {"/etc/fido/config"}, {"--areas"}, "/m/d/", 0, "",
       ""},
      {"with a tag list", {}, {"/etc/fido/config"}, {"--areas", "--tags", "/etc/tags"}, "/m/d/", 0,
       "", ""},
      {"none there", {}, {"/etc/fido/config", "./crashmail.prefs"}, {"--areas"}, "", 7,
       testsupport::errorLine("Area list not readable"),
       "--areas: none of $FIDOCONFIG, /etc/fido/config, $CMCONFIGFILE, ./crashmail.prefs is "
       "there\n"},
      {"the first there cannot be read", {{"CMCONFIGFILE", "/home/cm/prefs"}}, {"unreadable"},
       {"--areas"}, "", 7, testsupport::errorLine("Area list not readable"),
       "/etc/fido/config: not a regular file\n"},
  };
  // Directory, name and text of the four files, in the order they are looked for. The first two
  // are written as a fidoconfig and the last two as crashmail's prefs.
  const std::vector<std::tuple<std::string, std::string, std::string>> lists{
      {"/home/fido/", "config", "EchoArea A /m/a\n"},
      {"/etc/fido/", "config", "EchoArea B /m/b\n"},
      {"/home/cm/", "prefs", "AREA \"C\" 2:1/1 MSG \"/m/c\"\n"},
      {"./", "crashmail.prefs", "AREA \"D\" 2:1/1 MSG \"/m/d\"\n"}};
  for (const Case& c : cases) {
    MemoryHost host, untouched;
    for (MemoryHost* node : {&host, &untouched}) {
      // Every area gets the same messages on both nodes, so any difference afterwards comes from
      // the run.
      for (const char* const area : {"/m/a/", "/m/b/", "/m/c/", "/m/d/"}) putMsgArea(*node, area);
    }
    for (const auto& [directory, name, text] : lists) {
      // The directory is made even where its file is absent, so the case is about a missing file
      // and not a missing directory.
      host.addDirectory(directory);
      const std::string path = directory + name;
      if (std::find(c.absent.begin(), c.absent.end(), path) != c.absent.end()) continue;
      // A directory under the file's name is found but can't be read. $CMCONFIGFILE names a good
      // file in that case, so a run that wrongly went on to it would link /m/c/ and be noticed.
      if (path == "/etc/fido/config" &&
          std::find(c.absent.begin(), c.absent.end(), "unreadable") != c.absent.end())
        host.addEntry(directory, name, msgarea::EntryType::directory);
      else
        host.addFile(directory, name, Bytes(text.begin(), text.end()));
    }
    // Names area D alone. It is there in every case, but counts just in the one whose arguments
    // name it.
    host.addFile("/etc/", "tags", Bytes{'D', '\n'});
    // A variable set to nothing is put in as such, which differs from one that is missing; both
    // are expected to lead on to /etc/fido/config.
    for (const auto& [name, value] : c.environment) host.setEnvironment(name, value);
    EXPECT_EQ(run(host, replylinker::runReplyLinker, c.arguments), c.exitCode) << c.label;
    EXPECT_EQ(host.output(), c.output) << c.label;
    EXPECT_EQ(host.diagnostics(), c.diagnostics) << c.label;
    // Looks at all four areas and not just the expected one, so reading a second configuration as
    // well would show.
    for (const char* const area : {"/m/a/", "/m/b/", "/m/c/", "/m/d/"})
      EXPECT_EQ(host.files(area) != untouched.files(area), c.linked == area)
          << c.label << ": " << area;
  }
}

// An area is known by what it is, not by the spelling of its path: a
// later area of the list that is an earlier one, by the same path, another
// spelling of it or a link to its directory, is not run again but gets a
// line saying which area it is; it is no failure.
TEST(AreaRunsTest, OneAreaUnderSeveralNamesLinkedOnce) {
  // Builds the two lines a passed-over area gets: its tag with the path as the list spells it,
  // then the tag of the area it turned out to be.
  const auto same = [](const std::string& tag, const std::string& path, const std::string& as) {
    return tag + " (" + path + ")\nSame area as " + as + ": passed over\n";
  };
  struct Case {
    std::string label, config, tags;
    std::string output;
    // A *.MSG area adds nothing to this count. The case with a Squish base and a *.MSG area
    // expects 1, and the one with two JAM bases and a *.MSG area expects 2.
    int locks;  // the runs of a base: each takes its lock once
    std::vector<std::string> linked;  // of /m/jam/echo.jhr, /m/sq/echo.sqd, /m/msgecho/3.msg
  } cases[] = {
      {"the same path twice",
       "EchoArea JAM.ECHO /m/jam/echo -b Jam\nEchoArea OTHER.NAME /m/jam/echo -b Jam\n", "",
       same("OTHER.NAME", "/m/jam/echo", "JAM.ECHO"), 1, {"jam"}},
      {"a doubled separator, a dot and a linked directory",
       "EchoArea JAM.ECHO /m/jam/echo -b Jam\nEchoArea DOUBLED /m/jam//echo -b Jam\n"
       "EchoArea DOT /m/./jam/echo -b Jam\nEchoArea LINKED /m/link/echo -b Jam\n",
       "",
       same("DOUBLED", "/m/jam//echo", "JAM.ECHO") + same("DOT", "/m/./jam/echo", "JAM.ECHO") +
           same("LINKED", "/m/link/echo", "JAM.ECHO"),
       1, {"jam"}},
      {"a Squish base and a *.MSG area, each twice",
       "EchoArea SQ.ECHO /m/sq/echo -b Squish\nEchoArea MSG.ECHO /m/msgecho\n"
       "EchoArea SQ.AGAIN /m/sqlink/echo -b Squish\nEchoArea MSG.AGAIN /m/msgecho/\n",
       "",
       same("SQ.AGAIN", "/m/sqlink/echo", "SQ.ECHO") +
           same("MSG.AGAIN", "/m/msgecho/", "MSG.ECHO"),
       1, {"sq", "msg"}},
      {"the later name alone in the tag list is linked",
       "EchoArea JAM.ECHO /m/jam/echo -b Jam\nEchoArea LINKED /m/link/echo -b Jam\n", "LINKED\n",
       "", 1, {"jam"}},
      {"two bases of one directory, and a *.MSG area there, are three areas",
       "EchoArea JAM.ECHO /m/jam/echo -b Jam\nEchoArea OTHER /m/jam/nolink -b Jam\n"
       "EchoArea MSG.THERE /m/jam\n",
       "", "", 2, {"jam"}},
  };
  for (const Case& c : cases) {
    MemoryHost memory, untouched;
    for (MemoryHost* node : {&memory, &untouched}) {
      putNode(*node);
      // Makes each other spelling used in the cases a second name for the same directory, which a
      // real file system would work out by itself. Both nodes get them, so that they stay
      // comparable.
      node->linkDirectory("/m/jam/", "/m/jam//");
      node->linkDirectory("/m/jam/", "/m/./jam/");
      node->linkDirectory("/m/jam/", "/m/link/");
      node->linkDirectory("/m/sq/", "/m/sqlink/");
      // "/m/msgecho/" as the area's argument has a separator after it.
      node->linkDirectory("/m/msgecho/", "/m/msgecho//");
    }
    memory.addFile(kConfigDir, "list", Bytes(c.config.begin(), c.config.end()));
    std::vector<const char*> arguments{"--areas", "/etc/fido/list"};
    if (!c.tags.empty()) {
      memory.addFile(kConfigDir, "tags", Bytes(c.tags.begin(), c.tags.end()));
      // Without --tags the whole list is run. With it, the earlier name of the base is not asked
      // for, so the later one has nothing to be passed over for.
      arguments.insert(arguments.end(), {"--tags", "/etc/fido/tags"});
    }
    // Wrapped round the memory host to count its calls; no fault is set up in this test.
    msgarea::FaultHost host(memory);
    EXPECT_EQ(run(host, replylinker::runReplyLinker, arguments), 0) << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    EXPECT_EQ(memory.diagnostics(), "") << c.label;
    // The files alone would not show a base run twice, since a second linking may well leave the
    // same bytes. The number of locks does.
    EXPECT_EQ(host.calls(msgarea::Op::lock), c.locks) << c.label;
    const std::map<std::string, std::pair<std::string, std::string>> files{
        {"jam", {"/m/jam/", "echo.jhr"}}, {"sq", {"/m/sq/", "echo.sqd"}},
        {"msg", {"/m/msgecho/", "3.msg"}}};
    for (const auto& [which, file] : files) {
      const bool linked = std::find(c.linked.begin(), c.linked.end(), which) != c.linked.end();
      EXPECT_EQ(memory.files(file.first).at(file.second) !=
                    untouched.files(file.first).at(file.second),
                linked)
          << c.label << ": " << which;
    }
    EXPECT_EQ(memory.openHandles(), 0) << c.label;
  }
}

// A list of fewer areas than a worker claims at a time is shared out all
// the same: with three workers, the three areas run at once, each one's
// run waiting to list its directory until all three have begun.
TEST(AreaListProgramTest, ASmallListRunsOnSeveralWorkers) {
  namespace fs = std::filesystem;
  const testsupport::TempDir node;
  // A set, so that it can be compared directly with `begun`, whatever order the workers arrive in.
  const std::set<std::string> tags{"ONE", "TWO", "THREE"};
  std::string config = "Address 2:1/1\n";
  for (const std::string& tag : tags) {
    fs::create_directories(node / tag);
    testsupport::writeFile(node / tag / "2.msg", msgOf("2:1/1 1", ""));
    testsupport::writeFile(node / tag / "3.msg", msgOf("2:1/1 2", "2:1/1 1"));
    config += "EchoArea " + tag + " " + testsupport::pathText(node / tag) + "\n";
  }
  testsupport::writeFile(node / "config", Bytes(config.begin(), config.end()));
  WatchedHost host;
  host.listWorkers = 3;
  std::mutex mutex;
  std::condition_variable allBegun;
  std::set<std::string> begun;
  std::set<std::thread::id> threads;
  bool atOnce = true;
  host.onListDirectory = [&](const std::string& directory) {
    // Listings of other directories pass at once; waiting there would hold up a worker before its
    // area had begun.
    if (tags.count(lastName(directory)) == 0) return;
    std::unique_lock lock(mutex);
    begun.insert(lastName(directory));
    threads.insert(std::this_thread::get_id());
    allBegun.notify_all();
    // The wait gives up the mutex, so the other workers can add their areas, and the last one
    // wakes them all. The limit of three seconds turns too few workers into a failed check: with
    // one worker the first area would wait alone, time out and set `atOnce` to false instead of
    // hanging.
    if (!allBegun.wait_for(lock, std::chrono::seconds(3), [&] { return begun.size() == 3; }))
      atOnce = false;
  };
  const std::string list = testsupport::pathText(node / "config");
  EXPECT_EQ(run(host, replylinker::runReplyLinker, {"--areas", list.c_str()}), 0);
  EXPECT_EQ(host.output, "");
  EXPECT_EQ(begun, tags);
  EXPECT_TRUE(atOnce);
  // Three different threads, so no worker took two of the areas.
  EXPECT_EQ(threads.size(), 3u);
}

// Copies the files of a base made in memory to `directory`.
void writeBase(const std::filesystem::path& directory, bool jam) {
  // The helpers for bases write to a memory host, so the base is made there first and its files
  // then copied out byte for byte.
  MemoryHost memory;
  if (jam)
    putJamBase(memory, "/b/", "echo");
  else
    putSquishBase(memory, "/b/", "echo");
  std::filesystem::create_directories(directory);
  for (const auto& [name, bytes] : memory.files("/b/"))
    testsupport::writeFile(directory / name, bytes);
}

// The built program on the real file system: one base and one *.MSG area,
// each named by several spellings of its path (and, but on Windows, through
// a symbolic link to its directory), are each linked as the single run
// links it, the later names each with its line.
TEST(AreaListProgramTest, OneAreaUnderSeveralSpellingsLinkedOnce) {
  namespace fs = std::filesystem;
  const testsupport::TempDir temp;
  // Makes one JAM base and one *.MSG area. It is called for two separate trees, one for the list
  // run and one for the single runs, so that neither run finds links made by the other.
  const auto build = [&](const fs::path& node) {
    writeBase(node / "jam", true);
    fs::create_directories(node / "msg");
    testsupport::writeFile(node / "msg" / "2.msg", msgOf("2:1/1 1", ""));
    testsupport::writeFile(node / "msg" / "3.msg", msgOf("2:1/1 2", "2:1/1 1"));
  };
  const fs::path node = temp / "node", single = temp / "single";
  build(node);
  build(single);
  // Kept as text and joined by hand, so that the doubled separator, the dot and the separator at
  // the end reach the list exactly as written.
  const std::string at = testsupport::pathText(node);
  // The order matters: the first name of each area is the one linked, and the later ones get a
  // line referring back to it.
  std::vector<std::pair<std::string, std::string>> areas{
      {"JAM.ECHO", at + "/jam/echo -b Jam"}, {"DOUBLED", at + "/jam//echo -b Jam"},
      {"DOT", at + "/./jam/echo -b Jam"},    {"MSG.ECHO", at + "/msg"},
      {"MSG.AGAIN", at + "/msg/"}};
#ifndef _WIN32
  fs::create_directory_symlink(node / "jam", node / "link");
  areas.emplace_back("LINKED", at + "/link/echo -b Jam");
#endif
  std::string config = "Address 2:1/1\n", output;
  for (const auto& [tag, rest] : areas) {
    config += "EchoArea " + tag + " " + rest + "\n";
    // The first names are linked without a word, so they add nothing to the expected output.
    if (tag == "JAM.ECHO" || tag == "MSG.ECHO") continue;
    // Cuts off the options: "/jam//echo -b Jam" leaves "/jam//echo". For "/msg/" find() meets no
    // blank and returns npos, and substr() then takes the whole text.
    const std::string path = rest.substr(0, rest.find(' '));
    output += tag + " (" + path + ")\nSame area as " +
              (tag == "MSG.AGAIN" ? "MSG.ECHO" : "JAM.ECHO") + ": passed over\n";
  }
  testsupport::writeFile(node / "config", Bytes(config.begin(), config.end()));
  // Asks for four jobs, so several names of one area can be in hand at the same time, while the
  // lines still have to come in the order of the list.
  const testsupport::ProgramResult result = testsupport::runProgram(
      REPLY_LINKER_PATH, {"--areas", testsupport::pathText(node / "config")},
      {.environment = {"MSGLINKS_JOBS=4"}});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, output);
  EXPECT_EQ(result.errors, "");
  for (const char* const area : {"jam/echo", "msg"})
    EXPECT_EQ(testsupport::runProgram(REPLY_LINKER_PATH,
                                      {testsupport::pathText(single / area)}).exitCode,
              0);
  // Compares the two area directories and not the whole trees, since `node` also holds the
  // configuration and, where made, the link.
  for (const char* const area : {"jam", "msg"})
    EXPECT_EQ(testsupport::snapshot(node / area), testsupport::snapshot(single / area)) << area;
}

#ifndef _WIN32
// Another process that waits for a base's lock from when the run takes it
// (as a tosser started meanwhile would) does not get it before the run is
// done with the base, though the list names the base under three spellings:
// no run of it ends while another still relies on the lock, and none is
// left waiting behind the other process.
TEST(AreaListProgramTest, ALockWaitedForElsewhereIsHeldToTheEnd) {
  namespace fs = std::filesystem;
  for (const bool jam : {true, false}) {
    SCOPED_TRACE(jam ? "JAM" : "Squish");
    const testsupport::TempDir node;
    writeBase(node / "b", jam);
    fs::create_directory_symlink(node / "b", node / "link");
    const std::string at = testsupport::pathText(node.path());
    const std::string format = jam ? " -b Jam\n" : " -b Squish\n";
    const std::string config = "EchoArea ONE " + at + "/b/echo" + format + "EchoArea TWO " + at +
                               "/b//echo" + format + "EchoArea THREE " + at + "/link/echo" +
                               format;
    testsupport::writeFile(node / "config", Bytes(config.begin(), config.end()));
    // Waits on the very file whose lock guards the base, the .jhr or the .sqd. Making the waiter
    // starts no waiting yet; that comes with start().
    testsupport::LockWaiter tosser(at + (jam ? "/b/echo.jhr" : "/b/echo.sqd"));
    // The test stops here if the file could not be opened, as a waiter that can't wait would prove
    // nothing.
    ASSERT_TRUE(tosser.opened());
    WatchedHost host;
    host.listWorkers = 3;
    std::mutex mutex;
    std::set<int> locked;  // the handles whose lock the run took
    bool midRun = false;
    // The waiter is started once the run has the lock and not before, or it might get the lock
    // first and the run would find the base busy. A lock not taken is of no interest.
    host.onLock = [&](int handle, msgarea::LockResult lock) {
      if (lock != msgarea::LockResult::taken) return;
      std::lock_guard guard(mutex);
      locked.insert(handle);
      tosser.start();
    };
    // Called before each write and close: if the other process has the lock while a handle of the
    // run is still in `locked`, the run lost it too early. That can happen where locks belong to
    // the process, as POSIX record locks do: closing any handle of the file drops them all.
    const auto check = [&](int handle, bool closing) {
      std::lock_guard guard(mutex);
      if (!locked.empty() && tosser.got()) midRun = true;
      // The handle is struck off after the check and before the real close, since from then on the
      // other process may get the lock. A handle that took no lock isn't in the set, and erasing
      // it changes nothing.
      if (closing) locked.erase(handle);
    };
    host.beforeWrite = [&](int handle) { check(handle, false); };
    host.beforeClose = [&](int handle) { check(handle, true); };
    const std::string list = testsupport::pathText(node / "config");
    EXPECT_EQ(run(host, replylinker::runReplyLinker, {"--areas", list.c_str()}), 0);
    // TWO before THREE, as in the list, whichever of the three workers is done first.
    EXPECT_EQ(host.output, "TWO (" + at + "/b//echo)\nSame area as ONE: passed over\nTHREE (" +
                               at + "/link/echo)\nSame area as ONE: passed over\n");
    EXPECT_EQ(host.diagnostics, "");
    EXPECT_FALSE(midRun);
    // Without this, a waiter that failed to wait at all would also leave `midRun` false and the
    // test would pass for nothing.
    EXPECT_TRUE(tosser.got(5000));  // it was waiting all along
  }
}
#endif

// The built programs on the real file system: many areas of all three
// formats, some of them faulty, linked several at once give what one at a
// time gives, output and files.
TEST(AreaListProgramTest, SeveralAreasAtOnceGiveTheOneAtATimeResult) {
  namespace fs = std::filesystem;
  const testsupport::TempDir node;
  // Called once for each number of jobs with a root of its own, so both runs start from equal
  // areas that no run has touched.
  const auto build = [&](const fs::path& root) {
    fs::create_directories(root);
    std::string config = "Address 2:1/1\n";
    for (int i = 0; i < 24; ++i) {
      const std::string tag = "AREA" + std::to_string(i);
      const fs::path dir = root / tag;
      fs::create_directories(dir);
      // Goes round the formats: 0 is a *.MSG area, 1 a JAM base and 2 a Squish base, which makes
      // eight of each among the 24.
      const int format = i % 3;
      if (format == 0) {
        testsupport::writeFile(dir / "2.msg", msgOf("2:1/1 1", ""));
        testsupport::writeFile(dir / "3.msg", msgOf("2:1/1 2", "2:1/1 1"));
        // Reached for multiples of 3 alone, so the short file goes to AREA0 and AREA12.
        if (i % 4 == 0) testsupport::writeFile(dir / "4.msg", Bytes(30, 'x'));
        config += "EchoArea " + tag + " " + testsupport::pathText(dir) + "\n";
      } else {
        MemoryHost memory;
        if (format == 1)
          putJamBase(memory, "/b/", "echo");
        else
          putSquishBase(memory, "/b/", "echo");
        // Cuts every file of the base to its first 8 bytes in AREA5, AREA10 and AREA20. AREA0 and
        // AREA15 are multiples of 5 too, but they are *.MSG areas and don't come here.
        for (const auto& [name, bytes] : memory.files("/b/"))
          testsupport::writeFile(dir / name, i % 5 == 0 ? Bytes(bytes.begin(), bytes.begin() + 8)
                                                        : bytes);
        config += "EchoArea " + tag + " " + testsupport::pathText(dir / "echo") +
                  (format == 1 ? " -b Jam\n" : " -b Squish\n");
      }
    }
    testsupport::writeFile(root / "config", Bytes(config.begin(), config.end()));
  };
  std::map<std::string, testsupport::ProgramResult> results;
  std::map<std::string, std::map<std::string, Bytes>> files;
  // The text serves both as the name of the tree and as the number of jobs, and later as the key
  // of the results.
  for (const std::string jobs : {"1", "4"}) {
    const fs::path root = node / jobs;
    build(root);
    results[jobs] = testsupport::runProgram(
        REPLY_LINKER_PATH, {"--areas", testsupport::pathText(root / "config")},
        {.environment = {"MSGLINKS_JOBS=" + jobs}});
    for (int i = 0; i < 24; ++i) {
      const std::string tag = "AREA" + std::to_string(i);
      // Filed under the tag and the file name without the root, so that the files of the two trees
      // have the same keys and can be compared.
      for (const auto& [name, bytes] : testsupport::snapshot(root / tag))
        files[jobs][tag + "/" + name] = bytes;
    }
  }
  // Some areas are faulty by design, so both runs have to report 8; a 0 would mean that the faults
  // went unnoticed.
  EXPECT_EQ(results["1"].exitCode, 8);
  EXPECT_EQ(results["4"].exitCode, 8);
  // The two trees lie in different directories, and the printed lines contain those paths. Putting
  // NODE in place of each root leaves just the differences that matter.
  const auto relative = [&](const std::string& text, const std::string& jobs) {
    return testsupport::replaceAll(text, testsupport::pathText(node / jobs), "NODE");
  };
  EXPECT_EQ(relative(results["4"].output, "4"), relative(results["1"].output, "1"));
  EXPECT_EQ(relative(results["4"].errors, "4"), relative(results["1"].errors, "1"));
  EXPECT_EQ(files["4"], files["1"]);
  // Each faulty area's lines under its own name, in the list's order.
  const std::string output = relative(results["1"].output, "1");
  EXPECT_LT(output.find("AREA0 ("), output.find("AREA5 ("));
  EXPECT_LT(output.find("AREA5 ("), output.find("AREA8 ("));
  // AREA1 is a whole JAM base and prints nothing. The blank and bracket belong to the search:
  // "AREA1" alone would also be found in AREA10 and AREA12, which are faulty.
  EXPECT_EQ(output.find("AREA1 ("), std::string::npos);
}

}  // namespace
