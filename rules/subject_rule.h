// The subject rule: a parent for a message that names none, found from its
// subject, its addressee and the lines it quotes. Knows no base format: it
// takes the fields' bytes, the head of the text and the code page each
// message's charset kludge names.
//
// Each message is kept as a few fixed-size words (RuleMessage): numbers of
// its keys and a sketch of its own text, not the keys or the text. Texts
// are read again, several at once, only for a reply that has several
// candidates and for those of its candidates whose sketch may hold one of
// its quoted lines; every score that decides is counted on the text itself.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "worker_thread.h"

namespace linker {

// `charset` below is the value of a message's CHRS or CHARSET kludge, as
// "CP866 2" or "LATIN-1 2"; empty, or a code page not known here, lets the
// bytes decide between UTF-8, CP866 and Latin-1. Keys are UTF-8.

// The code page a charset names, as a message keeps it.
using CodePageId = std::uint8_t;
CodePageId codePageOf(std::string_view charset);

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
std::vector<std::string> quotedLines(std::string_view text, CodePageId page);
std::vector<std::string> quotedLines(std::string_view text, std::string_view charset);
// The writer's own lines, folded as keys, one space between them: not
// kludges, quotes of any level, tear or Origin lines, nor SEEN-BY lines
// and what follows them.
std::string ownText(std::string_view text, CodePageId page);
std::string ownText(std::string_view text, std::string_view charset);

// A key's 64-bit hash; 0 only for the empty key. checkHash is another,
// independent of it.
using KeyHash = std::uint64_t (*)(std::string_view key);
std::uint64_t keyHash(std::string_view key);
std::uint64_t checkHash(std::string_view key);

// Two hashes of a key: two keys are taken as one when both agree, which
// for different keys happens about once in 2^128 pairs. All 0 for the
// empty key, which matches nothing.
struct KeyDigest {
  std::uint64_t first = 0, second = 0;
  bool empty() const { return first == 0; }
  auto operator<=>(const KeyDigest&) const = default;
};

// The pairs of neighbouring words of a text's own lines, each setting one
// of 256 bits. A quoted line holds whole words between its first space and
// its last; a text that holds the line has those words side by side, so
// its sketch has every bit the line's sketch has. A line of fewer than
// four words has no such pair, and its empty sketch is in every text's.
inline constexpr unsigned kSketchBitsLog2 = 8;
struct TextSketch {
  // 32-bit words: a message's rule record packs to 4-byte alignment.
  std::uint32_t bits[(1u << kSketchBitsLog2) / 32] = {};
  bool operator==(const TextSketch&) const = default;
};
TextSketch ownSketch(std::string_view text, CodePageId page);
TextSketch lineSketch(std::string_view quotedLine);  // a line of quotedLines()
bool mayHold(const TextSketch& text, const TextSketch& line);

// A key as a number of its own: two messages' keys are one when their
// numbers are. 0 for the empty key.
struct KeyId {
  std::uint32_t id = 0;
  bool empty() const { return id == 0; }
  auto operator<=>(const KeyId&) const = default;
};

// Numbers the distinct keys by their digests, from 1 in the order first
// seen: a message keeps 4 bytes a key, and each distinct key 24 here.
class KeyNumbers {
 public:
  KeyId of(const KeyDigest& digest);
  std::size_t size() const { return digests_.size(); }

 private:
  std::size_t slotOf(const KeyDigest& digest) const;
  std::vector<KeyDigest> digests_;  // of key i + 1
  std::vector<std::uint32_t> slots_;  // keys by their digests' hash, open addressing; 0 free
};

// The rule's keys of a message as digests and the sketch of its head, as
// any thread makes them.
struct RuleKeys {
  std::uint32_t number = 0;
  bool toAll = false;  // addressed to "All": starts a thread
  CodePageId page = 0;
  KeyDigest subject, author, addressee;
  TextSketch own;  // of the head
};
// `head`: the start of the text, as the rule reads every text (the bases
// give 834 bytes). `hash` stands in for keyHash as the first of each
// digest; a 0 it gives for a key that is not empty is taken as 1.
RuleKeys ruleKeys(std::uint32_t number, std::string_view subject, std::string_view from,
                  std::string_view to, std::string_view charset, std::string_view head,
                  KeyHash hash = keyHash);

// What the rule keeps of a message: its keys numbered by one KeyNumbers.
struct RuleMessage {
  std::uint32_t number = 0;
  bool toAll = false;
  CodePageId page = 0;
  KeyId subject, author, addressee;
  TextSketch own;
};
static_assert(sizeof(RuleMessage) == 52);
RuleMessage ruleMessage(const RuleKeys& keys, KeyNumbers& numbers);

// Makes the RuleMessages of many messages: the keys and sketches of each
// block of them are worked out on up to `workers` threads while the next
// block is added; `take` gives them in the order added.
class RuleIntake {
 public:
  explicit RuleIntake(unsigned workers) : workers_(workers) {}
  RuleIntake(const RuleIntake&) = delete;
  RuleIntake& operator=(const RuleIntake&) = delete;
  void reserve(std::size_t count) { messages_.reserve(count); }
  void add(std::uint32_t number, std::string_view subject, std::string_view from,
           std::string_view to, std::string_view charset, std::string_view head);
  std::vector<RuleMessage> take();

 private:
  void flush();
  void finish();
  void work(unsigned workers);  // the keys and sketches of working_, into made_
  void settle();                // made_ numbered into messages_
  struct Pending {
    std::uint32_t number;
    std::size_t at, subject, from, to, charset, head;  // lengths, one after the other from `at`
  };
  unsigned workers_;
  std::vector<Pending> pending_, working_;
  std::string bytes_, workingBytes_;
  std::size_t workingFirst_ = 0;
  std::vector<RuleKeys> made_;
  KeyNumbers keys_;
  std::vector<RuleMessage> messages_;
  std::function<void()> work_;
  bool busy_ = false, failed_ = false;
  msgarea::WorkerThread thread_;  // last: joined before the rest goes
};

// How many of a reply's candidates, the nearest, the rule looks at.
inline constexpr std::size_t kNearestCandidates = 64;

// Reads the heads of several messages again, by their indexes in the
// rule's list: `visit(k, head)` for indices[k], in any order; a head never
// given is taken as empty.
using HeadVisit = std::function<void(std::size_t, std::string_view)>;
using ReadHeads = std::function<void(std::span<const std::uint32_t> indices, const HeadVisit&)>;

inline constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

// For each message i of `messages` (ascending numbers) for which
// needsParent(i) holds, the index of its parent, else kNoParent:
//  - none if it is addressed to All or its subject key is empty;
//  - the candidates are the earlier messages with its subject key; of those
//    written by its addressee, if any, else of all of them, the nearest
//    kNearestCandidates: the only one; else the one whose own text holds
//    most of its quoted lines, the nearest of those that tie; the nearest
//    if none holds any.
// The heads are read in blocks: of each reply with several candidates, then
// of the candidates whose sketches may hold one of its quoted lines, which
// are scored on up to `workers` threads.
std::vector<std::uint32_t> subjectParents(std::span<const RuleMessage> messages,
                                          const std::function<bool(std::size_t)>& needsParent,
                                          const ReadHeads& read, unsigned workers = 1);

// A message's fields and head again, by its index in the rule's list, for
// an explanation.
struct RuleFields {
  std::string subject, from, to, charset;
};
struct RuleSource {
  std::function<RuleFields(std::size_t index)> fields;
  std::function<std::string(std::size_t index)> head;
};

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
  std::vector<SubjectCandidate> candidates;  // nearest first, those the rule looks at
  std::size_t fartherCandidates = 0;         // earlier ones it does not look at
  bool byAddressee = false;                  // the candidates are the addressee's
  std::size_t quotedLines = 0;  // the reply's, when candidates were scored
  std::uint32_t parent = kNoParent;  // an index of `messages`
  std::uint32_t parentNumber = 0;
  std::string decidingLine;  // with MostQuoted: a quoted line the parent holds
};
// Every candidate's fields are read, and with several to choose from every
// one's head, so that all are listed and scored.
Explanation explainSubjectParent(std::span<const RuleMessage> messages, std::size_t reply,
                                 const RuleSource& source);
// A few lines, each ending in '\n'.
std::string explanationText(const Explanation& explanation);

}  // namespace linker
