// The link pass. A reply quotes the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the key
// (the quotation less its last character). Testing every earlier summary
// for every reply is quadratic on an area where one author wrote most of
// the messages, so the pass works per pair of initials instead: it builds
// one Aho-Corasick automaton over the keys of the replies addressed to those
// initials, runs every text of that author through it once, nearest-last
// first, and settles each reply at the first text, below the reply, in which
// its key occurs. The links are then set in ascending reply order, exactly
// as a walk reply by reply would set them.
#include "link_pass.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

namespace linker {

namespace {

constexpr int kNone = -1;

std::uint16_t initialsKey(const std::uint8_t (&initials)[3]) {
  return static_cast<std::uint16_t>(initials[0] << 8 | initials[1]);
}

std::string_view keyOf(const MessageSummary& reply) {
  const std::size_t length = strnlen(reply.quote, kQuoteLength);
  return {reply.quote, length == 0 ? 0 : length - 1};
}

// The automaton over the distinct keys of one group's replies. Nodes are
// numbered in breadth-first order, so the children of a node are
// consecutive and sorted by byte.
class KeyAutomaton {
 public:
  // `keys` sorted, distinct, none empty.
  explicit KeyAutomaton(const std::vector<std::string_view>& keys);

  // Calls `found(keyIndex)` for each key occurrence in `text`.
  template <typename Found>
  void scan(const std::uint8_t* text, std::size_t length, Found found) const {
    int state = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t byte = text[i];
      int next = child(state, byte);
      while (next == kNone && state != 0) {
        state = fail_[state];
        next = child(state, byte);
      }
      state = next == kNone ? 0 : next;
      for (int node = key_[state] != kNone ? state : output_[state];
           node != kNone; node = output_[node])
        found(key_[node]);
    }
  }

 private:
  int child(int node, std::uint8_t byte) const {
    if (node == 0) return rootChild_[byte];
    const int first = firstChild_[node];
    const int last = first + childCount_[node];
    for (int c = first; c < last; ++c) {
      if (label_[c] == byte) return c;
      if (label_[c] > byte) break;
    }
    return kNone;
  }

  std::vector<std::uint8_t> label_;
  std::vector<int> firstChild_;
  std::vector<std::uint8_t> childCount_;
  std::vector<int> fail_;
  std::vector<int> output_;  // nearest node on the fail chain ending a key
  std::vector<int> key_;     // index of the key ending here, or kNone
  int rootChild_[256];
};

KeyAutomaton::KeyAutomaton(const std::vector<std::string_view>& keys) {
  // Breadth-first over the sorted keys: the keys that share a prefix of
  // length d form one run, and each node is one such run.
  struct Pending {
    int node;
    std::size_t depth, begin, end;  // keys [begin, end) share the prefix
  };
  std::deque<Pending> queue;
  label_.push_back(0);
  firstChild_.push_back(0);
  childCount_.push_back(0);
  key_.push_back(kNone);
  queue.push_back({0, 0, 0, keys.size()});
  while (!queue.empty()) {
    const Pending p = queue.front();
    queue.pop_front();
    std::size_t i = p.begin;
    if (i < p.end && keys[i].size() == p.depth) {
      key_[static_cast<std::size_t>(p.node)] = static_cast<int>(i);
      ++i;
    }
    firstChild_[static_cast<std::size_t>(p.node)] = static_cast<int>(label_.size());
    while (i < p.end) {
      const auto byte = static_cast<std::uint8_t>(keys[i][p.depth]);
      std::size_t j = i + 1;
      while (j < p.end && static_cast<std::uint8_t>(keys[j][p.depth]) == byte) ++j;
      const int node = static_cast<int>(label_.size());
      label_.push_back(byte);
      firstChild_.push_back(0);
      childCount_.push_back(0);
      key_.push_back(kNone);
      ++childCount_[static_cast<std::size_t>(p.node)];
      queue.push_back({node, p.depth + 1, i, j});
      i = j;
    }
  }

  std::fill(std::begin(rootChild_), std::end(rootChild_), kNone);
  for (int c = firstChild_[0]; c < firstChild_[0] + childCount_[0]; ++c)
    rootChild_[label_[static_cast<std::size_t>(c)]] = c;

  const std::size_t nodes = label_.size();
  fail_.assign(nodes, 0);
  output_.assign(nodes, kNone);
  // Breadth-first numbering means parents come before their children.
  for (std::size_t parent = 0; parent < nodes; ++parent) {
    const int first = firstChild_[parent];
    for (int c = first; c < first + childCount_[parent]; ++c) {
      const auto node = static_cast<std::size_t>(c);
      int fallback = 0;
      if (parent != 0) {
        int state = fail_[parent];
        int next = child(state, label_[node]);
        while (next == kNone && state != 0) {
          state = fail_[state];
          next = child(state, label_[node]);
        }
        fallback = next == kNone ? 0 : next;
      }
      fail_[node] = fallback;
      const auto f = static_cast<std::size_t>(fallback);
      output_[node] = key_[f] != kNone ? fallback : output_[f];
    }
  }
}

struct Member {
  std::uint16_t group;
  int position;  // in the summary list
};

// Settles the replies of one group: `candidates` and `replies` hold
// positions in ascending order; `quoted[reply]` becomes the position of the
// summary it quotes.
void matchGroup(const std::vector<MessageSummary*>& ordered,
                const std::vector<int>& candidates, std::vector<int> replies,
                std::vector<int>& quoted) {
  // Replies with an empty key take the nearest candidate below them; the
  // others are grouped by key, ascending in position within a key.
  std::stable_sort(replies.begin(), replies.end(), [&](int a, int b) {
    return keyOf(*ordered[static_cast<std::size_t>(a)]) <
           keyOf(*ordered[static_cast<std::size_t>(b)]);
  });
  std::vector<int> anyKey;
  std::vector<std::string_view> keys;
  std::vector<std::size_t> keyBegin;  // into `replies`
  std::size_t i = 0;
  while (i < replies.size() &&
         keyOf(*ordered[static_cast<std::size_t>(replies[i])]).empty())
    anyKey.push_back(replies[i++]);
  for (; i < replies.size(); ++i) {
    const std::string_view key = keyOf(*ordered[static_cast<std::size_t>(replies[i])]);
    if (keys.empty() || keys.back() != key) {
      keys.push_back(key);
      keyBegin.push_back(i);
    }
  }
  keyBegin.push_back(replies.size());
  // Replies of key k still waiting: replies[keyBegin[k], pendingEnd[k]).
  std::vector<std::size_t> pendingEnd(keyBegin.begin() + 1, keyBegin.end());

  const KeyAutomaton automaton(keys);
  for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
    const int candidate = *c;
    // Every waiting reply above this candidate is settled by it.
    while (!anyKey.empty() && anyKey.back() > candidate) {
      quoted[static_cast<std::size_t>(anyKey.back())] = candidate;
      anyKey.pop_back();
    }
    const MessageSummary& summary = *ordered[static_cast<std::size_t>(candidate)];
    automaton.scan(summary.text, summary.textLength, [&](int key) {
      const auto k = static_cast<std::size_t>(key);
      while (pendingEnd[k] > keyBegin[k] &&
             replies[pendingEnd[k] - 1] > candidate) {
        quoted[static_cast<std::size_t>(replies[--pendingEnd[k]])] = candidate;
      }
    });
  }
}

}  // namespace

void linkPass(const std::vector<MessageSummary*>& ordered) {
  std::vector<Member> authors;
  std::vector<Member> addressed;
  for (std::size_t p = 0; p < ordered.size(); ++p) {
    const MessageSummary& s = *ordered[p];
    const int position = static_cast<int>(p);
    authors.push_back({initialsKey(s.fromInitials), position});
    if ((s.flags & QUOTES) != 0 && s.quote[0] != 0)
      addressed.push_back({initialsKey(s.toInitials), position});
  }
  const auto byGroup = [](const Member& a, const Member& b) {
    return a.group < b.group;
  };
  std::stable_sort(authors.begin(), authors.end(), byGroup);
  std::stable_sort(addressed.begin(), addressed.end(), byGroup);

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
      matchGroup(ordered, candidates, std::move(replies), quoted);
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
