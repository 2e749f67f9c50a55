// The subject rule: a parent for a message that names none, found from its
// subject, its addressee and the lines it quotes. Knows no base format: it
// takes the fields' bytes and the code page each message's charset kludge
// names.
//
// Each message is kept as a few fixed-size words (RuleMessage): hashes of
// its keys, not the keys. The rule asks a RuleSource for a message's fields
// again to check the keys of a parent it chose, and for texts only where
// several candidates have to be told apart. A hash shared by two keys can
// then cost a look-up, never a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace linker {

// `charset` below is the value of a message's CHRS or CHARSET kludge, as
// "CP866 2" or "LATIN-1 2"; empty, or a code page not known here, lets the
// bytes decide between UTF-8, CP866 and Latin-1. Keys are UTF-8.

// The subject's bytes up to its NUL, decoded, every leading "Re:",
// "Re^2:", "Re[3]:" or "Re(2):" taken off (any case, spaces around), white
// space collapsed and trimmed, case and look-alike letters folded.
std::string subjectKey(std::string_view bytes, std::string_view charset);
// A name's bytes up to its NUL, decoded and folded as a subject is.
std::string nameKey(std::string_view bytes, std::string_view charset);
// A name for people to read: decoded, white space collapsed and trimmed.
std::string shownName(std::string_view bytes, std::string_view charset);

// The distinct lines a text quotes at one level (" AB> text", "> text";
// not ">> text" or " AB> CD> text"), in the order they first come, each
// folded as a key, those under 12 characters left out.
std::vector<std::string> quotedLines(std::string_view text, std::string_view charset);
// The writer's own lines, folded as keys, one space between them: not
// kludges, quotes of any level, tear or Origin lines, nor SEEN-BY lines
// and what follows them.
std::string ownText(std::string_view text, std::string_view charset);

// A key's 64-bit hash; 0 only for the empty key.
using KeyHash = std::uint64_t (*)(std::string_view key);
std::uint64_t keyHash(std::string_view key);

// What the rule keeps of a message. A hash of 0 stands for an empty key,
// which matches nothing.
struct RuleMessage {
  std::uint32_t number = 0;
  bool toAll = false;  // addressed to "All": starts a thread
  std::uint64_t subject = 0, author = 0, addressee = 0;
};
// `hash` may be any function; a 0 it gives for a key that is not empty is
// taken as 1.
RuleMessage ruleMessage(std::uint32_t number, std::string_view subject, std::string_view from,
                        std::string_view to, std::string_view charset, KeyHash hash = keyHash);

struct RuleFields {
  std::string subject, from, to, charset;
};
struct RuleText {
  std::string bytes, charset;
};
// A message's fields and text again, by its index in the rule's list.
struct RuleSource {
  std::function<RuleFields(std::size_t index)> fields;
  std::function<RuleText(std::size_t index)> text;
};

inline constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

// For each message i of `messages` (ascending numbers) for which
// needsParent(i) holds, the index of its parent, else kNoParent:
//  - none if it is addressed to All or its subject key is empty;
//  - the candidates are the earlier messages with its subject key; of those
//    written by its addressee, if any, else of all of them: the only one;
//    else the one whose own text holds most of its quoted lines, the
//    nearest of those that tie; the nearest if none holds any.
// Texts are asked for only of a reply with several such candidates (its
// own first, then its candidates' nearest first, until one holds every
// quoted line), and fields only of a reply and the parent chosen for it.
std::vector<std::uint32_t> subjectParents(std::span<const RuleMessage> messages,
                                          const std::function<bool(std::size_t)>& needsParent,
                                          const RuleSource& source);

// Why message `reply` has the parent subjectParents gives it, or none.
struct SubjectCandidate {
  std::uint32_t number = 0;
  std::string author;  // as shown
  bool byAddressee = false;
  int score = -1;  // how many of the reply's quoted lines its text holds; -1: not scored
};
struct Explanation {
  enum class Outcome { Parent, ToAll, EmptySubject, NoEarlier };
  enum class Basis { None, Only, OnlyByAddressee, MostQuoted, Nearest };
  std::uint32_t number = 0;
  Outcome outcome = Outcome::NoEarlier;
  Basis basis = Basis::None;
  std::string subjectKey, addressee;  // the addressee as shown
  std::vector<SubjectCandidate> candidates;  // nearest first
  std::size_t quotedLines = 0;  // the reply's, when candidates were scored
  std::uint32_t parent = kNoParent;  // an index of `messages`
  std::uint32_t parentNumber = 0;
  std::string decidingLine;  // with MostQuoted: a quoted line the parent holds
};
// Every candidate's fields are read, and with several to choose from every
// one's text, so that all are listed and scored.
Explanation explainSubjectParent(std::span<const RuleMessage> messages, std::size_t reply,
                                 const RuleSource& source);
// A few lines, each ending in '\n'.
std::string explanationText(const Explanation& explanation);

}  // namespace linker
