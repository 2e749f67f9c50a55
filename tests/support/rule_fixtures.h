// Small areas, each showing one step of how reply-linker finds a parent:
// the REPLY kludge, else the subject rule. The same fixtures run on *.MSG
// areas and on every base format, and must give the same parents.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace testsupport {

struct FixtureMessage {
  std::string from, to, subject;
  std::string text = "Some words of its own here.\r";
  std::string charset = "";  // the CHRS value, "" for none
  std::optional<std::string> msgid = std::nullopt, reply = std::nullopt;
};

// Messages numbered 1, 2, ... in order; `parents` names each linked one.
struct RuleFixture {
  std::string label;
  std::vector<FixtureMessage> messages;
  std::map<std::uint32_t, std::uint32_t> parents;
};

// "Привет" in CP866, "Иван" in CP866, "Grüße" and "Jürgen" in Latin-1.
inline const std::string kPrivet866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
inline const std::string kIvan866 = "\x88\xA2\xA0\xAD";
inline const std::string kGruesseLatin1 = "Gr\xFC\xDF" "e";
inline const std::string kJuergenLatin1 = "J\xFCrgen";

inline const std::vector<RuleFixture>& ruleFixtures() {
  static const std::vector<RuleFixture> fixtures = {
      {"reply marks in any form and case",
       {{"Ann", "All", "Modem setup"},
        {"Bob", "Ann", "Re: Modem setup"},
        {"Ann", "Bob", "RE^2: MODEM SETUP"},
        {"Bob", "Ann", "Re[3]:  modem   setup"}},
       {{2, 1}, {3, 2}, {4, 3}}},
      {"a reply without Re:", {{"Ann", "All", "Lunch"}, {"Bob", "Ann", "Lunch"}}, {{2, 1}}},
      {"a subject changed within the thread",
       {{"Ann", "All", "Lunch"}, {"Bob", "Ann", "Re: Lunch"}, {"Ann", "Bob", "Dinner instead"}},
       {{2, 1}}},
      {"two by the addressee told apart by a quoted line",
       {{"Ann", "All", "Plans", "We meet on Monday at the station.\r"},
        {"Ann", "All", "Plans", "Or on Tuesday, somewhere else.\r"},
        {"Bob", "Ann", "Re: Plans", " AN> We meet on Monday at the station.\rFine by me.\r"}},
       {{3, 1}}},
      {"none by the addressee: of all the candidates, the one quoted",
       {{"Ann", "All", "News", "The first words of the news.\r"},
        {"Cid", "All", "News", "Something else said here.\r"},
        {"Bob", "Zed", "Re: News", "> The first words of the news.\rYes.\r"}},
       {{3, 1}}},
      {"addressed to All: a new thread",
       {{"Ann", "All", "Topic"}, {"Bob", "All", "Re: Topic"}}, {}},
      {"CP866 subject and names beside UTF-8 ones",
       {{kIvan866, "All", kPrivet866, "Text.\r", "CP866 2"},
        {"Petr", "ИВАН", "Re: ПРИВЕТ", "Text.\r", "UTF-8 4"},
        {"Olga", "Petr", "Re: " + kPrivet866}},
       {{2, 1}, {3, 2}}},
      {"Latin-1 subject and names, without a kludge, beside UTF-8 ones",
       {{kJuergenLatin1, "All", kGruesseLatin1},
        {"Bob", "JÜRGEN", "Re: grüße", "Text.\r", "UTF-8 4"}},
       {{2, 1}}},
      {"an empty subject matches nothing",
       {{"Ann", "All", ""}, {"Bob", "Ann", ""}, {"Cid", "Bob", "Re:"}}, {}},
      {"a quoted line under 12 characters does not decide: the nearest",
       {{"Ann", "All", "Short", "Yes indeed.\r"},
        {"Ann", "All", "Short", "Something else.\r"},
        {"Bob", "Ann", "Re: Short", " AN> Yes indeed.\r"}},
       {{3, 2}}},
      {"a line quoted two levels deep does not decide: the nearest",
       {{"Ann", "All", "Deep", "The line quoted two levels deep.\r"},
        {"Ann", "All", "Deep", "Other words entirely.\r"},
        {"Bob", "Ann", "Re: Deep", " AN>> The line quoted two levels deep.\r"}},
       {{3, 2}}},
      {"a REPLY wins over the rule",
       {{"Ann", "All", "Rule", "Words to quote in the reply.\r", "", "2:250/1 1"},
        {"Ann", "All", "Rule", "Other words.\r", "", "2:250/1 2"},
        {"Bob", "Ann", "Re: Rule", " AN> Words to quote in the reply.\r", "", std::nullopt,
         "2:250/1 2"}},
       {{3, 2}}},
      {"a REPLY to a message elsewhere: no link by any rule",
       {{"Ann", "All", "Away", "Text.\r", "", "2:250/1 1"},
        {"Bob", "Ann", "Re: Away", "Text.\r", "", std::nullopt, "2:9/9 99"}},
       {}},
  };
  return fixtures;
}

// A fixture message as a *.MSG file: its kludges first in the text.
inline Bytes messageFileOf(const FixtureMessage& m) {
  std::string text;
  if (m.msgid) text += "\x01MSGID: " + *m.msgid + "\r";
  if (m.reply) text += "\x01REPLY: " + *m.reply + "\r";
  if (!m.charset.empty()) text += "\x01" "CHRS: " + m.charset + "\r";
  text += m.text;
  Bytes bytes = makeMessage({.from = m.from, .to = m.to, .subject = m.subject, .text = text});
  // Empty lines after the text, to the 210 bytes a message file must hold.
  if (bytes.size() < 300) bytes.resize(300, '\r');
  return bytes;
}

}  // namespace testsupport
