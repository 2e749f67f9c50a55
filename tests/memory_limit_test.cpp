// The built programs under a ladder of data-segment limits, from the lowest
// at which the loader starts up to the one at which the run succeeds. Each
// run must end as a run without a limit does, or with "Insufficient Memory"
// and its exit code, having written nothing; never with an abort or a word
// on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "jam_writer.h"
#include "messages.h"
#include "squish_writer.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::TempDir;

// `count` messages in which each answers the one before, quoting it, among
// a few authors; each text as it stands in a *.MSG file after its header.
struct Chained {
  std::string from, to, text;
};
std::vector<Chained> chainedMessages(int count) {
  const char* const names[] = {"Joe Sysop", "Ann Reader", "Bob Writer", "Jim Smith", "Joe User"};
  std::vector<Chained> messages;
  std::string previous = "The first words of the thread, written for the test";
  for (int i = 0; i < count; ++i) {
    const std::string own = "Message " + std::to_string(i) + " says something new about the modem line";
    const std::string text = " XY> " + previous.substr(0, 28) + "\r" + own;
    messages.push_back({names[i % 5], names[(i + 4) % 5], testsupport::body(text)});
    previous = own;
  }
  return messages;
}

// Those messages as an area, numbered from 2.
void chainedArea(const fs::path& dir, int count) {
  int number = 2;
  for (const Chained& m : chainedMessages(count))
    testsupport::writeFile(dir / (std::to_string(number++) + ".msg"),
                           testsupport::makeMessage({.from = m.from, .to = m.to, .text = m.text}));
}

void sampleArea(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(SAMPLE_AREA_DIR))
    fs::copy_file(entry.path(), dir / entry.path().filename());
}

struct LadderCase {
  std::string label;
  std::string program;
  std::vector<std::string> arguments;  // "AREA" stands for the area path
  std::function<void(const fs::path&)> setUp;
  std::set<int> noMemoryCodes;  // the exit codes that go with the line
  bool onlyErrorLines = true;   // msg-threads prints trees before it
  std::vector<std::string> environment = {};
};

void restore(const fs::path& dir, const std::map<std::string, Bytes>& files) {
  for (const auto& [name, bytes] : files) testsupport::writeFile(dir / name, bytes);
}

TEST(MemoryLimitTest, EveryLimitEndsWithTheResultOrTheDocumentedLine) {
#ifdef MSGLINKS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime does not start under a small data limit";
#endif
#ifdef _WIN32
  // The no-memory paths themselves are swept in-process on every host.
  GTEST_SKIP() << "the limit is RLIMIT_DATA, which Windows does not have";
#endif
  const auto none = [](const fs::path&) {};
  const auto thousand = [](const fs::path& dir) { chainedArea(dir, 1000); };
  std::vector<LadderCase> cases;
  const struct {
    const char* name;
    std::string path;
    std::set<int> codes;
    bool onlyErrorLines;
  } programs[] = {
      {"quote-linker", QUOTE_LINKER_PATH, {4, 5}, true},
      {"reply-linker", REPLY_LINKER_PATH, {4, 5}, true},
      {"link-clearer", LINK_CLEARER_PATH, {5}, true},
      {"msg-threads", MSG_THREADS_PATH, {5}, false},
  };
  for (const auto& p : programs) {
    const std::string n = p.name;
    cases.push_back({n + ": no argument", p.path, {}, none, p.codes, p.onlyErrorLines});
    cases.push_back({n + ": bad second argument", p.path, {"AREA", "-x"}, sampleArea, p.codes,
                     p.onlyErrorLines});
    cases.push_back({n + ": sample area", p.path, {"AREA"}, sampleArea, p.codes, p.onlyErrorLines});
    cases.push_back({n + ": 1,000 messages", p.path, {"AREA"}, thousand, p.codes, p.onlyErrorLines});
    // Threads, their stacks and the read-ahead under the limit too: a thread
    // that cannot be had leaves the work to the others.
    if (n != "msg-threads")
      cases.push_back({n + ": 1,000 messages, 4 threads", p.path, {"AREA"}, thousand, p.codes,
                       p.onlyErrorLines, {"MSGLINKS_JOBS=4"}});
  }
  cases.push_back({"quote-linker: /i", QUOTE_LINKER_PATH, {"AREA", "/i"}, sampleArea, {4, 5}, true});
  cases.push_back({"quote-linker: /i, 1,000 messages", QUOTE_LINKER_PATH, {"AREA", "/i"},
                   thousand, {4, 5}, true});

  for (const LadderCase& c : cases) {
    TempDir area;
    c.setUp(area.path());
    const auto before = testsupport::snapshot(area.path());
    const auto arguments = testsupport::withArea(c.arguments, area);
    const auto normal = testsupport::runProgram(c.program, arguments,
                                                {.environment = c.environment});
    const auto normalFiles = testsupport::snapshot(area.path());
    restore(area.path(), before);
    // Only the lines that say which file an error line is about.
    for (const std::string& line : testsupport::lines(normal.errors))
      ASSERT_TRUE(line.starts_with(testsupport::pathText(area.path()))) << c.label << ": " << line;

    int tried = 0;
    bool loaderStarted = false;
    long limit = 64 * 1024;
    for (;; limit += limit < 1024 * 1024 ? 4096 : limit / 32) {
      ASSERT_LT(limit, 256L * 1024 * 1024) << c.label << ": never succeeds";
      const auto result = testsupport::runProgram(
          c.program, arguments, {.dataLimit = limit, .environment = c.environment});
      // The dynamic loader's own failures, before the program runs at all.
      if (!loaderStarted && result.exitCode == 127 &&
          (result.errors.find("error while loading shared libraries") != std::string::npos ||
           result.errors.find("cannot allocate TLS data structures") != std::string::npos))
        continue;
      loaderStarted = true;
      ++tried;
      const std::string where = c.label + " at " + std::to_string(limit / 1024) + " KiB";
      const auto after = testsupport::snapshot(area.path());
      EXPECT_EQ(result.signal, 0) << where;
      EXPECT_TRUE(normal.errors.starts_with(result.errors)) << where << ": " << result.errors;
      if (result.exitCode == normal.exitCode && result.output == normal.output &&
          after == normalFiles)
        break;  // the run succeeds from here on
      EXPECT_EQ(c.noMemoryCodes.count(result.exitCode), 1u) << where << ": " << result.exitCode;
      const std::string line = errorLine("Insufficient Memory");
      EXPECT_TRUE(result.output.ends_with(line)) << where << ": " << result.output;
      if (c.onlyErrorLines) {
        for (const std::string& text : testsupport::errorTexts(result.output))
          EXPECT_NE(text.front(), '<') << where << ": " << result.output;
      }
      EXPECT_EQ(after, before) << where << ": files written";
      if (after != before) restore(area.path(), before);
      if (HasFailure()) return;
    }
    std::cout << c.label << ": " << tried << " limits tried, succeeds from "
              << limit / 1024 << " KiB\n";
  }
}

// An address-space limit counts every thread's stack and malloc arena: a
// run on several threads must succeed at every limit at which a run on one
// does, as threads that cannot be had, or memory they took, leave the work
// to one.
TEST(MemoryLimitTest, UnderAnAddressSpaceLimitThreadsSucceedWhereOneThreadDoes) {
#ifdef MSGLINKS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any limit here";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "the limit is RLIMIT_AS, which Windows does not have";
#endif
  // The same chain as a *.MSG area, a JAM base and a Squish base.
  struct Target {
    std::string what, program;
    std::function<void(const fs::path&)> make;
    std::string argument;
  };
  const auto jam = [](const fs::path& dir) {
    testsupport::JamBase base;
    for (const auto& m : chainedMessages(2000))
      base.messages.push_back(testsupport::JamMessage{.from = m.from, .to = m.to, .text = m.text});
    testsupport::writeJam(dir / "echo", testsupport::makeJam(base));
  };
  const auto squish = [](const fs::path& dir) {
    testsupport::SquishBase base;
    for (const auto& m : chainedMessages(2000)) {
      testsupport::SquishMessage message;
      message.from = m.from;
      message.to = m.to;
      message.body = m.text;
      base.messages.push_back(message);
    }
    testsupport::writeSquish(dir / "echo", testsupport::makeSquish(base));
  };
  const auto area = [](const fs::path& dir) { chainedArea(dir, 2000); };
  const Target targets[] = {
      {"*.MSG area", QUOTE_LINKER_PATH, area, "AREA"},
      {"*.MSG area", REPLY_LINKER_PATH, area, "AREA"},
      {"JAM base", REPLY_LINKER_PATH, jam, "AREA/echo"},
      {"Squish base", REPLY_LINKER_PATH, squish, "AREA/echo"},
  };
  for (const Target& target : targets) {
    TempDir dir;
    target.make(dir.path());
    const auto arguments = testsupport::withArea({target.argument}, dir);
    const std::string program = target.program + " on a " + target.what;
    // Linked once, the area is read, matched and checked in full by each
    // run that follows, which then has no word left to write.
    ASSERT_EQ(testsupport::runProgram(target.program, arguments).exitCode, 0) << program;
    const auto linked = testsupport::snapshot(dir.path());
    const auto normal = testsupport::runProgram(target.program, arguments);
    ASSERT_EQ(normal.exitCode, 0) << program;
    const auto succeeds = [&](long limit, const char* jobs) {
      const auto result = testsupport::runProgram(
          target.program, arguments,
          {.addressSpaceLimit = limit, .environment = {std::string("MSGLINKS_JOBS=") + jobs}});
      return result.exitCode == normal.exitCode && result.output == normal.output &&
             result.errors == normal.errors;
    };
    int compared = 0;
    long lowest = 0;
    for (long mib = 4; mib <= 128; ++mib) {
      const long limit = mib * 1024 * 1024;
      if (!succeeds(limit, "1")) {
        ASSERT_EQ(lowest, 0) << program << ": one thread fails at " << mib << " MiB";
        continue;
      }
      if (lowest == 0) lowest = mib;
      ++compared;
      EXPECT_TRUE(succeeds(limit, "4")) << program << ", 4 threads at " << mib << " MiB";
    }
    ASSERT_GT(compared, 0) << program << ": never succeeds";
    EXPECT_EQ(testsupport::snapshot(dir.path()), linked) << program;
    std::cout << program << ": one thread succeeds from " << lowest << " MiB; 4 threads at each of "
              << compared << " limits up to 128 MiB\n";
  }
}

}  // namespace
