// An area argument that names no directory of messages: after the line that
// no message is there, each program says on standard error what the
// argument names instead and what to name.
#include <gtest/gtest.h>

#include <functional>

#include "clearer.h"
#include "jam_writer.h"
#include "linker.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"
#include "squish_writer.h"
#include "threads.h"

namespace {

using testsupport::errorLine;

// Puts one program's entry point behind a common signature, so that a single loop can run them
// all; the name also replaces PROGRAM in the expected texts.
struct Program {
  const char* name;
  std::function<int(msgarea::Host&, const std::vector<const char*>&)> run;
  // Selects the expected column below: forBases when true, forQuoteLinker when false.
  bool takesBases;
};

const Program kPrograms[] = {
    {"quote-linker", [](msgarea::Host& h, const auto& a) { return linker::runQuoteLinker(h, a); },
     false},
    {"reply-linker",
     [](msgarea::Host& h, const auto& a) { return replylinker::runReplyLinker(h, a); }, true},
    {"link-clearer", [](msgarea::Host& h, const auto& a) { return clearer::runLinkClearer(h, a); },
     true},
    {"msg-threads",
     [](msgarea::Host& h, const auto& a) { return threads::runMessageThreads(h, a); }, true},
};

TEST(WhatIsNamedTest, EachProgramSaysWhatAnArgumentNamesInsteadOfAnArea) {
  struct Case {
    std::string label;
    const char* argument;
    std::string forBases, forQuoteLinker;  // standard error; "" for nothing
  };
  const std::string jamFile = "a file of a JAM message base; ";
  const Case cases[] = {
      {"an option that is none", "--bogus", "--bogus: no option of PROGRAM; see PROGRAM --help\n",
       "--bogus: no option of PROGRAM; see PROGRAM --help\n"},
      {"a plain file", "/b/notes.txt",
       "/b/notes.txt: a file; name the directory that holds the message files\n",
       "/b/notes.txt: a file; name the directory that holds the message files\n"},
      {"a JAM base's text file", "/b/echo.jdt",
       "/b/echo.jdt: " + jamFile + "name the base by its path without extension, or its .jhr file\n",
       "/b/echo.jdt: " + jamFile +
           "PROGRAM links *.MSG areas only: name the base to reply-linker\n"},
      {"a Squish base's index, in upper case", "/b/echo.SQI",
       "/b/echo.SQI: a file of a Squish message base; name the base by its path without "
       "extension, or its .sqd file\n",
       "/b/echo.SQI: a file of a Squish message base; PROGRAM links *.MSG areas only: name the "
       "base to reply-linker\n"},
      {"a JAM base", "/b/echo", "",
       "/b/echo: a JAM message base; PROGRAM links *.MSG areas only: name it to reply-linker\n"},
      {"nothing at all", "/b/nothing", "", ""},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.label);
      // A new host for each pair of program and argument keeps the output and diagnostics of one
      // run out of the next.
      msgarea::MemoryHost host;
      host.addFile("/b/", "notes.txt", {'x'});
      testsupport::putJam(host, "/b/", "echo",
                          testsupport::makeJam({1, 7, {testsupport::JamMessage{}}}));
      // The upper-case extensions put a file there under exactly the name the echo.SQI case gives.
      testsupport::putSquish(host, "/b/", "echo", testsupport::makeSquish({}), "SQD", "SQI");
      // The Squish files are there to be named; a JAM base answers to "/b/echo".
      host.removeEntry("/b/", "echo.SQD");
      const int exitCode = program.run(host, std::vector<const char*>{c.argument});
      // For a program that takes bases, /b/echo names the JAM base itself, so the checks below,
      // made for an argument without messages, do not apply; the run itself is still made.
      if (program.takesBases && std::string(c.argument) == "/b/echo") continue;
      EXPECT_EQ(exitCode, 2);
      // The output holds this line alone; what the argument names goes to the diagnostics, which
      // are checked separately.
      EXPECT_EQ(host.output(), errorLine("No message in that path"));
      std::string expected = program.takesBases ? c.forBases : c.forQuoteLinker;
      // Replaces one PROGRAM, 7 characters, per pass and searches again from the start; this ends
      // because no program name contains that word. For msg-threads the --bogus text takes two
      // passes and becomes "--bogus: no option of msg-threads; see msg-threads --help".
      for (std::size_t at; (at = expected.find("PROGRAM")) != std::string::npos;)
        expected.replace(at, 7, program.name);
      // The whole text is compared, so an expected "" demands that nothing was written there.
      EXPECT_EQ(host.diagnostics(), expected);
    }
  }
}

}  // namespace
