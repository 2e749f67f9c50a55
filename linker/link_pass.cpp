// The link pass. A reply quotes the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the key
// (the quotation less its last character). Testing every earlier summary
// for every reply is quadratic on an area where one author wrote most of the
// messages, so the pass works per pair of initials: a short walk back
// settles the replies that quote something recent, and the keys of the
// others go into one index, against which every text of that author is
// searched once, nearest-last first. The links are then set in ascending
// reply order, exactly as a walk reply by reply would set them.
#include "link_pass.h"

#include <algorithm>
#include <iterator>
#include <queue>
#include <string_view>
#include <utility>

#include "key_index.h"

namespace linker {

namespace {

constexpr int kNone = -1;

// The group of a pair of initials: an author's messages are the candidates
// for the replies addressed to the same initials.
std::uint16_t groupOf(const std::uint8_t (&initials)[3]) {
  return static_cast<std::uint16_t>(initials[0] << 8 | initials[1]);
}

std::string_view keyOf(const MessageSummary& reply) {
  const auto length = static_cast<std::size_t>(
      std::find(reply.quote, reply.quote + kQuoteLength, '\0') - reply.quote);
  return {reply.quote, length == 0 ? 0 : length - 1};
}

struct Member {
  std::uint16_t group;
  int position;  // in the summary list
};

// Settles the given replies of one group through the key index: the texts
// of the group are searched once each, from the highest candidate below a
// waiting reply down, and each reply takes the first text below it that
// holds its key. `candidates` and `replies` hold positions in ascending
// order.
void matchThroughIndex(const std::vector<MessageSummary*>& ordered,
                       const std::vector<int>& candidates, const ByteCounts& bytes,
                       const std::vector<int>& replies, std::vector<int>& quoted) {
  // Grouped by key, ascending in position within a key.
  std::vector<std::pair<std::string_view, int>> byKey;
  byKey.reserve(replies.size());
  for (const int reply : replies)
    byKey.emplace_back(keyOf(*ordered[static_cast<std::size_t>(reply)]), reply);
  std::sort(byKey.begin(), byKey.end());
  std::vector<std::string_view> keys;
  std::vector<std::size_t> keyBegin;  // into `byKey`
  for (std::size_t i = 0; i < byKey.size(); ++i) {
    if (keys.empty() || keys.back() != byKey[i].first) {
      keys.push_back(byKey[i].first);
      keyBegin.push_back(i);
    }
  }
  keyBegin.push_back(byKey.size());
  // Replies of key k still waiting: byKey[keyBegin[k], pendingEnd[k]).
  std::vector<std::size_t> pendingEnd(keyBegin.begin() + 1, keyBegin.end());

  KeyIndex index(keys, bytes);
  // A key is searched for while its highest waiting reply is above the
  // text at hand: `nextWanted` holds, highest first, the position below
  // which each key is wanted next.
  std::priority_queue<std::pair<int, int>> nextWanted;
  for (std::size_t k = 0; k < keys.size(); ++k)
    nextWanted.emplace(byKey[pendingEnd[k] - 1].second, static_cast<int>(k));
  std::size_t waiting = byKey.size();
  std::vector<int> found;
  auto c = std::make_reverse_iterator(
      std::lower_bound(candidates.begin(), candidates.end(), replies.back()));
  for (; c != candidates.rend() && waiting > 0; ++c) {
    const int candidate = *c;
    for (; !nextWanted.empty() && nextWanted.top().first > candidate; nextWanted.pop())
      index.activate(nextWanted.top().second);
    const MessageSummary& summary = *ordered[static_cast<std::size_t>(candidate)];
    found.clear();
    index.take(summary.text, summary.textLength, found);
    for (const int key : found) {
      const auto k = static_cast<std::size_t>(key);
      while (pendingEnd[k] > keyBegin[k] && byKey[pendingEnd[k] - 1].second > candidate) {
        quoted[static_cast<std::size_t>(byKey[--pendingEnd[k]].second)] = candidate;
        --waiting;
      }
      if (pendingEnd[k] > keyBegin[k]) nextWanted.emplace(byKey[pendingEnd[k] - 1].second, key);
    }
  }
}

// Most replies quote a message written shortly before them: a short walk
// back, nearest first, settles those. The rest, whose quoted text is far
// back or nowhere, go through the key index, so that no reply ever walks
// the whole group. Where the walk settles few of a group's replies, it
// costs more than it saves, and the group's other replies skip it.
constexpr std::size_t kNearbyCandidates = 8;
constexpr std::size_t kWalkTrial = 64;  // replies walked before judging

void matchGroup(const std::vector<MessageSummary*>& ordered,
                const std::vector<int>& candidates,
                const std::vector<int>& replies, std::vector<int>& quoted) {
  // Some texts spread over the group, one in 64 up to 32 of them, to learn
  // which bytes are common in it.
  const std::size_t sampled = std::min<std::size_t>(32, (candidates.size() + 63) / 64);
  Texts sample;
  for (std::size_t i = 0; i < sampled; ++i) {
    const MessageSummary& s =
        *ordered[static_cast<std::size_t>(candidates[i * candidates.size() / sampled])];
    sample.emplace_back(s.text, s.textLength);
  }
  const ByteCounts bytes = countBytes(sample);

  std::vector<int> far;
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
    const std::size_t rare = rarestByte(key, bytes);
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
  if (!far.empty()) matchThroughIndex(ordered, candidates, bytes, far, quoted);
}

}  // namespace

void linkPass(const std::vector<MessageSummary*>& ordered) {
  std::vector<Member> authors;
  std::vector<Member> addressed;
  for (std::size_t p = 0; p < ordered.size(); ++p) {
    const MessageSummary& s = *ordered[p];
    const int position = static_cast<int>(p);
    authors.push_back({groupOf(s.fromInitials), position});
    if ((s.flags & QUOTES) != 0 && s.quote[0] != 0)
      addressed.push_back({groupOf(s.toInitials), position});
  }
  // By group, and within a group in list order. Positions are distinct,
  // so a plain sort gives that order without the spare buffer a stable
  // sort would try to allocate.
  const auto byGroup = [](const Member& a, const Member& b) {
    return a.group != b.group ? a.group < b.group : a.position < b.position;
  };
  std::sort(authors.begin(), authors.end(), byGroup);
  std::sort(addressed.begin(), addressed.end(), byGroup);

  std::vector<int> quoted(ordered.size(), kNone);
  auto author = authors.begin();
  for (auto reply = addressed.begin(); reply != addressed.end();) {
    const std::uint16_t group = reply->group;
    std::vector<int> replies;
    for (; reply != addressed.end() && reply->group == group; ++reply)
      replies.push_back(reply->position);
    while (author != authors.end() && author->group < group) ++author;
    std::vector<int> candidates;
    for (; author != authors.end() && author->group == group; ++author)
      candidates.push_back(author->position);
    if (!candidates.empty())
      matchGroup(ordered, candidates, replies, quoted);
  }

  for (std::size_t p = 0; p < ordered.size(); ++p) {
    if (quoted[p] == kNone) continue;
    MessageSummary& reply = *ordered[p];
    MessageSummary& original = *ordered[static_cast<std::size_t>(quoted[p])];
    if (original.nextReply == 0) original.nextReply = reply.number;
    reply.replyTo = original.number;
  }
}

}  // namespace linker
