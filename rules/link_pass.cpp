// The link pass. A reply quotes the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the key
// (the quotation less its last character). Testing every earlier summary
// for every reply is quadratic on an area where one author wrote most of the
// messages, so the pass works per pair of initials: a short walk back
// settles the replies that quote something recent, and the keys of the
// others go into one index, against which every text of that author is
// searched once, nearest-last first. The links are then set in ascending
// reply order, exactly as a walk reply by reply would set them.
//
// On several threads, the walk is shared out in runs of replies and the
// index search in ranges of candidates, each range with an index of its
// own; a reply takes the hit of the highest range that has one, which is
// the nearest, so any number of threads gives the same links.
#include "link_pass.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "index_search.h"
#include "key_index.h"
#include "ordered_work.h"

namespace linker {

namespace {

constexpr int kNone = -1;

using Positions = std::span<const int>;
// Settles the given replies of one group through the key index, from the
// highest candidate below a waiting reply down. `candidates` and `replies`
// hold positions in ascending order.
void matchThroughIndex(const std::vector<MessageSummary*>& ordered, Positions candidates,
                       const ByteCounts& bytes, Positions replies, Hits& hits) {
  IndexSearch search(ordered, replies, bytes);
  auto c = std::make_reverse_iterator(
      std::lower_bound(candidates.begin(), candidates.end(), replies.back()));
  for (; c != candidates.rend() && !search.done(); ++c) {
    const MessageSummary& summary = *ordered[static_cast<std::size_t>(*c)];
    search.search(*c, summary.text, summary.textLength, hits);
  }
}

// Most replies quote a message written shortly before them: a short walk
// back, nearest first, settles those. The rest, whose quoted text is far
// back or nowhere, go through the key index, so that no reply ever walks
// the whole group. Where the walk settles few of a run of replies, it costs
// more than it saves, and the run's other replies skip it.
constexpr std::size_t kNearbyCandidates = 8;
constexpr std::size_t kWalkTrial = 64;  // replies walked before judging

// How the pass is cut into pieces that threads can take: replies are walked
// in runs of this many, and a group's candidates are searched through the
// index in ranges of at least this many, one index per range.
constexpr std::size_t kRepliesAPiece = 1024;
constexpr std::size_t kCandidatesAPiece = 2048;
// At most this many indexes are built at once: each holds its own copy of
// the keys it searches for, and memory matters more than the last thread.
constexpr unsigned kMostIndexes = 4;

// The candidates of one pair of initials, the replies addressed to them
// (positions, ascending), the bytes common in the candidates' texts, and the
// replies the walk left to the index.
struct Group {
  Positions candidates, replies;
  ByteCounts bytes;
  std::vector<std::vector<int>> far;  // of each run of replies, in order
};

ByteCounts commonBytes(const std::vector<MessageSummary*>& ordered, Positions candidates) {
  // Some texts spread over the group, one in 64 up to 32 of them.
  const std::size_t sampled = std::min<std::size_t>(32, (candidates.size() + 63) / 64);
  Texts sample;
  for (std::size_t i = 0; i < sampled; ++i) {
    const MessageSummary& s =
        *ordered[static_cast<std::size_t>(candidates[i * candidates.size() / sampled])];
    sample.emplace_back(s.text, s.textLength);
  }
  return countBytes(sample);
}

// Walks back from each of `replies` (a run of the group's); sets `quoted`
// for those it settles and puts in `far` the ones left to the index.
void walkBack(const std::vector<MessageSummary*>& ordered, const Group& group,
              Positions replies, std::vector<int>& quoted, std::vector<int>& far) {
  const Positions candidates = group.candidates;
  std::size_t walked = 0;
  std::size_t settledByWalk = 0;
  for (const int reply : replies) {
    // Candidates below the reply: [begin, below).
    const auto below = std::lower_bound(candidates.begin(), candidates.end(), reply);
    const std::size_t count = static_cast<std::size_t>(below - candidates.begin());
    if (count == 0) continue;
    const std::string_view key = keyOf(*ordered[static_cast<std::size_t>(reply)]);
    // An empty key is in every text: the nearest candidate holds it.
    if (key.empty()) {
      quoted[static_cast<std::size_t>(reply)] = *(below - 1);
      continue;
    }
    if (walked >= kWalkTrial && settledByWalk * 4 < walked) {
      far.push_back(reply);
      continue;
    }
    ++walked;
    const std::size_t rare = rarestByte(key, group.bytes);
    const std::size_t nearby = std::min(count, kNearbyCandidates);
    bool settled = false;
    for (std::size_t i = 1; i <= nearby && !settled; ++i) {
      const int candidate = *(below - static_cast<long>(i));
      const MessageSummary& original = *ordered[static_cast<std::size_t>(candidate)];
      if (occursIn(original.text, original.textLength, key, rare)) {
        quoted[static_cast<std::size_t>(reply)] = candidate;
        settled = true;
        ++settledByWalk;
      }
    }
    if (!settled && count > nearby) far.push_back(reply);
  }
}

// The range of a group's candidates one index searches, and the replies it
// searches for: those above the range's lowest candidate.
struct IndexPiece {
  const Group* group;
  Positions candidates, replies;
  Hits hits;
};

}  // namespace

void setQuoteLinks(const std::vector<MessageSummary*>& ordered, const std::vector<int>& quoted) {
  for (std::size_t p = 0; p < ordered.size(); ++p) {
    if (quoted[p] < 0) continue;
    MessageSummary& reply = *ordered[p];
    MessageSummary& original = *ordered[static_cast<std::size_t>(quoted[p])];
    if (original.nextReply == 0) original.nextReply = reply.number;
    reply.replyTo = original.number;
  }
}

GroupMembers groupMembers(const std::vector<MessageSummary*>& ordered) {
  std::vector<std::pair<std::uint16_t, int>> authors;
  std::vector<std::pair<std::uint16_t, int>> addressed;
  for (std::size_t p = 0; p < ordered.size(); ++p) {
    const MessageSummary& s = *ordered[p];
    const int position = static_cast<int>(p);
    // A reply cannot point at message 0 (0 is no link): it is no candidate.
    if (s.number != 0) authors.emplace_back(groupOf(s.fromInitials), position);
    if ((s.flags & QUOTES) != 0 && s.quote[0] != 0)
      addressed.emplace_back(groupOf(s.toInitials), position);
  }
  // By group, and within a group in list order. Positions are distinct,
  // so a plain sort gives that order without the spare buffer a stable
  // sort would try to allocate.
  std::sort(authors.begin(), authors.end());
  std::sort(addressed.begin(), addressed.end());
  GroupMembers members;
  members.candidates.reserve(authors.size());
  members.replies.reserve(addressed.size());
  for (const auto& member : authors) members.candidates.push_back(member.second);
  for (const auto& member : addressed) members.replies.push_back(member.second);
  std::size_t author = 0;
  for (std::size_t reply = 0; reply < addressed.size();) {
    const std::uint16_t group = addressed[reply].first;
    const std::size_t repliesFrom = reply;
    while (reply < addressed.size() && addressed[reply].first == group) ++reply;
    while (author < authors.size() && authors[author].first < group) ++author;
    const std::size_t candidatesFrom = author;
    while (author < authors.size() && authors[author].first == group) ++author;
    if (author != candidatesFrom) members.groups.push_back({candidatesFrom, author, repliesFrom, reply});
  }
  return members;
}

namespace {

void linkOn(const std::vector<MessageSummary*>& ordered, unsigned workers) {
  const GroupMembers members = groupMembers(ordered);
  std::vector<Group> groups;
  for (const GroupMembers::Group& g : members.groups) {
    const Positions candidates = Positions(members.candidates)
                                     .subspan(g.candidatesFrom, g.candidatesTo - g.candidatesFrom);
    groups.push_back({candidates,
                      Positions(members.replies).subspan(g.repliesFrom, g.repliesTo - g.repliesFrom),
                      commonBytes(ordered, candidates), {}});
  }

  // The walk, in runs of replies, the longest runs first, so that no
  // thread is left with a long one at the end. The pieces may be done in
  // any order: each writes only what is its own.
  struct WalkRun {
    Group* group;
    Positions replies;
    std::vector<int>* far;
  };
  std::vector<WalkRun> walks;
  for (Group& group : groups) {
    group.far.resize((group.replies.size() + kRepliesAPiece - 1) / kRepliesAPiece);
    for (std::size_t run = 0; run < group.far.size(); ++run) {
      const std::size_t from = run * kRepliesAPiece;
      walks.push_back({&group,
                       group.replies.subspan(from, std::min(kRepliesAPiece,
                                                            group.replies.size() - from)),
                       &group.far[run]});
    }
  }
  std::sort(walks.begin(), walks.end(), [](const WalkRun& a, const WalkRun& b) {
    return a.replies.size() > b.replies.size();
  });
  std::vector<int> quoted(ordered.size(), kNone);
  msgarea::runEach(walks.size(), workers, [&](std::size_t w) {
    walkBack(ordered, *walks[w].group, walks[w].replies, quoted, *walks[w].far);
  });

  // The index, over ranges of each group's candidates: a reply takes the
  // hit of the highest range that has one. The ranges with the most
  // candidates go first.
  std::vector<std::vector<int>> farOf(groups.size());
  std::vector<IndexPiece> pieces;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    std::vector<int>& far = farOf[g];
    for (const std::vector<int>& run : group.far) far.insert(far.end(), run.begin(), run.end());
    if (far.empty()) continue;
    const std::size_t below = static_cast<std::size_t>(
        std::lower_bound(group.candidates.begin(), group.candidates.end(), far.back()) -
        group.candidates.begin());
    // A text costs about as much to search as there are keys to search it
    // for, so the lower ranges, searched for more keys, are shorter.
    const std::size_t count = std::clamp<std::size_t>(below / kCandidatesAPiece, 1,
                                                      std::clamp(workers, 1u, kMostIndexes));
    std::vector<std::size_t> keysAt(below);  // far replies above each candidate
    for (std::size_t c = 0, r = 0; c < below; ++c) {
      while (r < far.size() && far[r] <= group.candidates[c]) ++r;
      keysAt[c] = far.size() - r;
    }
    std::size_t total = 0;
    for (const std::size_t keys : keysAt) total += keys;
    std::size_t from = 0, sum = 0;
    for (std::size_t piece = 0; piece < count; ++piece) {
      std::size_t to = from;
      if (piece + 1 == count) {
        to = below;
      } else {
        while (to < below && (sum + keysAt[to]) * count <= total * (piece + 1)) sum += keysAt[to++];
        if (to == from) continue;
      }
      const Positions candidates = group.candidates.subspan(from, to - from);
      const auto above = std::upper_bound(far.begin(), far.end(), candidates.front());
      pieces.push_back({&group, candidates,
                        Positions(far).subspan(static_cast<std::size_t>(above - far.begin())),
                        {}});
      from = to;
    }
  }
  std::vector<IndexPiece*> largerFirst;
  for (IndexPiece& piece : pieces) largerFirst.push_back(&piece);
  std::sort(largerFirst.begin(), largerFirst.end(), [](const IndexPiece* a, const IndexPiece* b) {
    return a->candidates.size() > b->candidates.size();
  });
  msgarea::runEach(largerFirst.size(), workers, [&](std::size_t p) {
    IndexPiece& piece = *largerFirst[p];
    if (!piece.replies.empty())
      matchThroughIndex(ordered, piece.candidates, piece.group->bytes, piece.replies,
                        piece.hits);
  });
  // Each group's ranges are in ascending order: a higher one's hit is
  // nearer and replaces a lower one's.
  for (const IndexPiece& piece : pieces)
    for (const auto& [reply, candidate] : piece.hits)
      quoted[static_cast<std::size_t>(reply)] = candidate;
  setQuoteLinks(ordered, quoted);
}

}  // namespace

void linkPass(const std::vector<MessageSummary*>& ordered, unsigned workers) {
  // On several threads the pass holds an index for each range of
  // candidates; where memory runs out for them, one thread may still have
  // enough. No summary changes before the matching is done.
  if (workers > 1) {
    try {
      linkOn(ordered, workers);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  linkOn(ordered, 1);
}

}  // namespace linker
