// The programs' file I/O on several workers against one file at a time, on
// the real file system: random areas with read-only, short and unreadable
// files, directories and FIFOs named like messages, with and without
// lastread and /i. Standard output, exit code and every file's bytes must
// be the same. On Windows the same, without FIFOs; read-only is the
// READONLY attribute.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "messages.h"
#include "process.h"
#include "host_entries.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::makeMessage;
using testsupport::TempDir;

class RandomArea {
 public:
  explicit RandomArea(std::uint32_t seed) : random_(seed) {}

  // Writes an area of `count` messages into `dir`; returns the arguments
  // after the area path (empty or "/i").
  std::vector<std::string> write(const fs::path& dir, int count) {
    static const char* const names[] = {"Joe Sysop", "Ann Reader", "Bob Writer",
                                        "Cy Reader", "Dee Lurker", "Al Rider"};
    std::vector<std::string> texts;
    std::vector<int> authors;
    const int brokenOneIn = pick(3) == 0 ? 0 : 200 + pick(800);  // sometimes none
    for (int i = 0; i < count; ++i) {
      const int number = 2 + i;
      const int author = pick(6);
      std::string to = "All";
      std::string text;
      if (pick(8) == 0) text += "\x01MSGID: 2:250/1 " + std::to_string(number) + "\r";
      if (i > 0 && pick(10) < 6) {
        const int target = pick(i);
        to = names[authors[static_cast<std::size_t>(target)]];
        const std::string& source = texts[static_cast<std::size_t>(target)];
        text += "Hello,\r\r XY> " + source.substr(static_cast<std::size_t>(pick(40)), 25) + "\r\r";
        if (pick(5) == 0) text += "\x01REPLY: 2:250/1 " + std::to_string(target + 2) + "\r";
      }
      std::string own;
      while (own.size() < 300 + static_cast<std::size_t>(pick(1500)))
        own += std::to_string(random_()) + (pick(6) == 0 ? "\r" : " ");
      text += own;
      texts.push_back(own);
      authors.push_back(author);
      Bytes bytes = makeMessage({.from = names[author], .to = to,
                                 .replyTo = static_cast<std::int16_t>(pick(12) == 0 ? pick(50) : 0),
                                 .text = text});
      const fs::path file = dir / (std::to_string(number) + ".msg");
      if (brokenOneIn != 0 && pick(brokenOneIn) == 0) {
        switch (pick(4)) {
          case 0: bytes.resize(static_cast<std::size_t>(100 + pick(109))); break;  // too small
          case 1: fs::create_directory(file); continue;
          case 2: testsupport::makeFifo(file); continue;
          default: break;
        }
      }
      testsupport::writeFile(file, bytes);
      if (pick(60) == 0) testsupport::setMode(file, 0444);  // File Open on writing
    }
    std::vector<std::string> arguments;
    if (pick(2) == 0) {
      if (pick(3) != 0) testsupport::writeFile(dir / "lastread", {static_cast<std::uint8_t>(pick(200)), 0});
      arguments.push_back("/i");
    }
    return arguments;
  }

 private:
  int pick(int bound) { return static_cast<int>(random_() % static_cast<std::uint32_t>(bound)); }
  std::mt19937 random_;
};

struct Outcome {
  std::string output, errors;
  int exitCode;
  std::map<std::string, Bytes> files;
};

Outcome runWith(const std::string& program, const fs::path& pristine, const fs::path& work,
                const std::vector<std::string>& extra, const std::string& jobs) {
  // A fresh copy: regular files with their modes, the rest made anew.
  if (fs::exists(work)) {
    for (const auto& entry : fs::directory_iterator(work)) testsupport::setMode(entry.path(), 0755);
    fs::remove_all(work);
  }
  fs::create_directory(work);
  for (const auto& entry : fs::directory_iterator(pristine)) {
    const fs::path to = work / entry.path().filename();
    if (entry.is_fifo()) {
      testsupport::makeFifo(to);
    } else if (entry.is_directory()) {
      fs::create_directory(to);
    } else {
      fs::copy_file(entry.path(), to);
      fs::permissions(to, fs::status(entry.path()).permissions());
    }
  }
  std::vector<std::string> arguments{work.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const auto result = testsupport::runProgram(program, arguments,
                                              {.environment = {"MSGLINKS_JOBS=" + jobs}});
  return {result.output, result.errors, result.exitCode, testsupport::snapshot(work)};
}

TEST(ParallelTest, SeveralWorkersGiveTheOneAtATimeResult) {
  const struct {
    const char* name;
    const char* path;
    bool takesSecond;
  } programs[] = {{"quote-linker", QUOTE_LINKER_PATH, true},
                  {"reply-linker", REPLY_LINKER_PATH, true},
                  {"link-clearer", LINK_CLEARER_PATH, false}};
  int stoppedEarly = 0, failedWrites = 0;
#ifdef _WIN32
  constexpr std::uint32_t kSeeds = 16;  // Wine takes about 9 ms a file
#else
  constexpr std::uint32_t kSeeds = 24;
#endif
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    TempDir root;
    const fs::path pristine = root / "pristine";
    fs::create_directory(pristine);
    RandomArea generator(seed);
    const int count = seed % 8 == 0 ? 3000 : 40 + static_cast<int>(seed * 37 % 400);
    const auto extra = generator.write(pristine, count);
    for (const auto& program : programs) {
      SCOPED_TRACE(std::string(program.name) + ", seed " + std::to_string(seed));
      const auto arguments = program.takesSecond ? extra : std::vector<std::string>{};
      const Outcome one = runWith(program.path, pristine, root / "one", arguments, "1");
      for (const char* jobs : {"3", "8"}) {
        const Outcome many = runWith(program.path, pristine, root / "many", arguments, jobs);
        // The same lines on standard error, each naming its file (and no
        // ThreadSanitizer report).
        EXPECT_EQ(testsupport::replaceAll(many.errors, testsupport::pathText(root / "many"),
                                          testsupport::pathText(root / "one")),
                  one.errors)
            << jobs;
        EXPECT_EQ(many.exitCode, one.exitCode) << jobs;
        EXPECT_EQ(many.output, one.output) << jobs;
        EXPECT_TRUE(many.files == one.files) << jobs << " workers: the files differ";
      }
      stoppedEarly += one.output.find("too small") != std::string::npos ? 1 : 0;
      failedWrites += one.output.find("File Open") != std::string::npos ? 1 : 0;
      if (HasFailure()) return;
    }
  }
  // The areas must really stop scans early and fail writes.
  EXPECT_GT(stoppedEarly, 3);
  EXPECT_GT(failedWrites, 3);
}

}  // namespace
