// --help and --version, the only arguments every program answers itself;
// every other command line keeps naming an area.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"
#include "process.h"

namespace {

using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::TempDir;

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {{"quote-linker", QUOTE_LINKER_PATH},
                             {"reply-linker", REPLY_LINKER_PATH},
                             {"link-clearer", LINK_CLEARER_PATH},
                             {"msg-threads", MSG_THREADS_PATH}};

TEST(CommandLineTest, HelpAndVersionAloneAnswerOnStandardOutput) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const auto help = testsupport::runProgram(program.path, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.starts_with(std::string("usage: ") + program.name + " AREA"))
        << help.output;
    // The manual page, or on Windows the text manual in the zip.
#ifdef _WIN32
    const std::string manual = std::string(program.name) + ".txt";
#else
    const std::string manual = std::string(program.name) + "(1)";
#endif
    EXPECT_NE(help.output.find(manual), std::string::npos) << help.output;
    EXPECT_EQ(help.errors, "");

    const auto version = testsupport::runProgram(program.path, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string(program.name) + " (msglinks) " MSGLINKS_VERSION "\n");
  }
}

TEST(CommandLineTest, EveryOtherCommandLineStillNamesAnArea) {
  TempDir top;
  std::filesystem::create_directory(top / "--help");
  const auto message = makeMessage({.replyTo = 0, .nextReply = 0, .text = std::string(300, 'p')});
  testsupport::writeFile(top / "--help" / "2.msg", message);
  const std::string missing = errorLine("No message in that path");
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // "" for any output
  };
  const Case cases[] = {
      {{"-h"}, 2, missing},
      {{"--HELP"}, 2, missing},
      {{"--version="}, 2, missing},
      {{(top / "--help").string()}, 0, ""},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + c.arguments[0]);
      const auto result = testsupport::runProgram(program.path, c.arguments);
      EXPECT_EQ(result.exitCode, c.exitCode);
      if (!c.output.empty()) {
        EXPECT_EQ(result.output, c.output);
      }
      EXPECT_EQ(result.output.find("usage:"), std::string::npos);
    }
  }
  // A second argument makes "--help" an area too.
  const auto linker = testsupport::runProgram(QUOTE_LINKER_PATH, {"--help", "/i"});
  EXPECT_EQ(linker.exitCode, 2);
  EXPECT_EQ(linker.output, errorLine("File Open") + missing);  // no lastread either
  const auto clearer = testsupport::runProgram(LINK_CLEARER_PATH, {"--help", "x"});
  EXPECT_EQ(clearer.exitCode, 3);
  EXPECT_EQ(clearer.output, errorLine("Need path arguement"));
}

}  // namespace
