// The link pass. A reply quotes the nearest earlier summary whose author's
// initials equal the reply's addressee's and whose kept text holds the key
// (the quotation less its last character). Testing every earlier summary
// for every reply is quadratic on an area where one author wrote most of the
// messages, so the pass works per pair of initials: a short walk back
// settles the replies that quote something recent, and the others share one
// Aho-Corasick automaton over their keys, through which every text of that
// author runs once, nearest-last first. The links are then set in ascending
// reply order, exactly as a walk reply by reply would set them.
#include "link_pass.h"

#include <algorithm>
#include <deque>
#include <string_view>

namespace linker {

namespace {

constexpr int kNone = -1;

std::uint16_t initialsKey(const std::uint8_t (&initials)[3]) {
  return static_cast<std::uint16_t>(initials[0] << 8 | initials[1]);
}

std::string_view keyOf(const MessageSummary& reply) {
  const auto length = static_cast<std::size_t>(
      std::find(reply.quote, reply.quote + kQuoteLength, '\0') - reply.quote);
  return {reply.quote, length == 0 ? 0 : length - 1};
}

// The automaton over the distinct keys of one group's replies. Nodes are
// numbered in breadth-first order, so the children of a node are
// consecutive and sorted by byte, and every fail link points to a lower
// number. Bytes are mapped to classes, one per byte that occurs in a key and
// one for all others. The first nodes, as many as a fixed memory budget
// allows (on most areas all of them), get a row of resolved moves, copied
// from the row of their fail node; deeper ones keep their children and fall
// back along their fail links.
class KeyAutomaton {
 public:
  // `keys` sorted, distinct, none empty.
  explicit KeyAutomaton(const std::vector<std::string_view>& keys);

  static constexpr std::size_t kLanes = 8;

  // Runs up to kLanes texts through the automaton side by side (their
  // memory accesses overlap) and calls `found(lane, keyIndex)` for each key
  // occurrence, lane by lane in ascending lane order.
  template <typename Found>
  void scan(const std::uint8_t* const* texts, const std::size_t* lengths,
            std::size_t lanes, Found found) {
    int state[kLanes] = {};
    std::size_t longest = 0;
    for (std::size_t lane = 0; lane < lanes; ++lane)
      longest = std::max(longest, lengths[lane]);
    hits_.clear();
    for (std::size_t i = 0; i < longest; ++i) {
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        if (i >= lengths[lane]) continue;
        const int moved = move(state[lane], texts[lane][i]);
        state[lane] = moved & ~kReports;
        if ((moved & kReports) == 0) continue;
        for (int n = report_[static_cast<std::size_t>(state[lane])]; n != kNone;
             n = output_[static_cast<std::size_t>(n)])
          hits_.push_back({lane, key_[static_cast<std::size_t>(n)]});
      }
    }
    std::stable_sort(hits_.begin(), hits_.end(),
                     [](const Hit& a, const Hit& b) { return a.lane < b.lane; });
    for (const Hit& hit : hits_) found(hit.lane, hit.key);
  }

 private:
  static constexpr std::size_t kTableBudget = 16u << 20;  // bytes
  static constexpr int kReports = 1 << 30;  // flag on a move's target

  int child(int node, std::uint8_t byte) const {
    const int first = firstChild_[static_cast<std::size_t>(node)];
    const int last = first + childCount_[static_cast<std::size_t>(node)];
    for (int c = first; c < last; ++c) {
      const std::uint8_t label = labels_[static_cast<std::size_t>(c)];
      if (label == byte) return c;
      if (label > byte) break;
    }
    return kNone;
  }

  // The state after `byte`, with kReports set when a key ends there.
  int move(int state, std::uint8_t byte) const {
    while (state >= tableRows_) {
      const int next = child(state, byte);
      if (next != kNone) return withReports(next);
      state = fail_[static_cast<std::size_t>(state)];
    }
    return table_[static_cast<std::size_t>(state) * classes_ + class_[byte]];
  }

  int withReports(int node) const {
    return report_[static_cast<std::size_t>(node)] != kNone ? node | kReports
                                                            : node;
  }

  std::vector<int> firstChild_;
  std::vector<int> childCount_;
  std::vector<std::uint8_t> labels_;
  std::vector<int> fail_;
  std::vector<int> key_;     // index of the key ending at a node, or kNone
  std::vector<int> output_;  // next node on the fail chain that ends a key
  std::vector<int> report_;  // the node itself if it ends a key, else output_
  std::uint8_t class_[256] = {};  // 0: a byte that occurs in no key
  std::size_t classes_ = 1;
  std::vector<int> table_;
  int tableRows_ = 0;
  struct Hit {
    std::size_t lane;
    int key;
  };
  std::vector<Hit> hits_;
};

KeyAutomaton::KeyAutomaton(const std::vector<std::string_view>& keys) {
  for (const std::string_view key : keys)
    for (const char c : key) {
      std::uint8_t& cls = class_[static_cast<std::uint8_t>(c)];
      if (cls == 0) cls = static_cast<std::uint8_t>(classes_++);
    }

  // Breadth-first over the sorted keys: the keys that share a prefix of
  // length d form one run, and each node is one such run.
  struct Pending {
    int node;
    std::size_t depth, begin, end;  // keys [begin, end) share the prefix
  };
  std::vector<int> parents;
  const auto addNode = [&](std::uint8_t label, int parent) {
    firstChild_.push_back(0);
    childCount_.push_back(0);
    labels_.push_back(label);
    key_.push_back(kNone);
    parents.push_back(parent);
    return static_cast<int>(labels_.size() - 1);
  };
  std::deque<Pending> queue;
  queue.push_back({addNode(0, 0), 0, 0, keys.size()});
  while (!queue.empty()) {
    const Pending p = queue.front();
    queue.pop_front();
    const auto node = static_cast<std::size_t>(p.node);
    std::size_t i = p.begin;
    if (i < p.end && keys[i].size() == p.depth) key_[node] = static_cast<int>(i++);
    firstChild_[node] = static_cast<int>(labels_.size());
    while (i < p.end) {
      const auto byte = static_cast<std::uint8_t>(keys[i][p.depth]);
      std::size_t j = i + 1;
      while (j < p.end && static_cast<std::uint8_t>(keys[j][p.depth]) == byte) ++j;
      ++childCount_[node];
      queue.push_back({addNode(byte, p.node), p.depth + 1, i, j});
      i = j;
    }
  }

  const std::size_t nodes = labels_.size();
  tableRows_ = static_cast<int>(
      std::min(nodes, kTableBudget / (classes_ * sizeof(int))));
  table_.resize(static_cast<std::size_t>(tableRows_) * classes_);
  fail_.assign(nodes, 0);
  output_.assign(nodes, kNone);
  report_.assign(nodes, kNone);
  // Everything a node's fallback needs belongs to shallower nodes, which
  // breadth-first order settles first.
  for (std::size_t n = 0; n < nodes; ++n) {
    const auto parent = static_cast<std::size_t>(parents[n]);
    const int fail =
        parent == 0 ? 0 : move(fail_[parent], labels_[n]) & ~kReports;
    if (n > 0) {
      fail_[n] = fail;
      const auto f = static_cast<std::size_t>(fail);
      output_[n] = key_[f] != kNone ? fail : output_[f];
    }
    report_[n] = key_[n] != kNone ? static_cast<int>(n) : output_[n];
    if (n < static_cast<std::size_t>(tableRows_)) {
      int* row = table_.data() + n * classes_;
      if (n > 0) {
        const int* fallback = table_.data() + static_cast<std::size_t>(fail) * classes_;
        std::copy(fallback, fallback + classes_, row);
      }
      for (int c = firstChild_[n]; c < firstChild_[n] + childCount_[n]; ++c)
        row[class_[labels_[static_cast<std::size_t>(c)]]] = c;
    }
  }
  // Every report is known now: flag the moves that reach one.
  for (int& target : table_) target = withReports(target & ~kReports);
}

struct Member {
  std::uint16_t group;
  int position;  // in the summary list
};

bool holds(const MessageSummary& candidate, std::string_view key) {
  const std::string_view text(reinterpret_cast<const char*>(candidate.text),
                              candidate.textLength);
  return text.find(key) != std::string_view::npos;
}

// Settles the given replies of one group through the automaton: every text
// of the group runs through it once, nearest-last first, and each reply
// takes the first text below it that holds its key. `candidates` and
// `replies` hold positions in ascending order.
void matchThroughAutomaton(const std::vector<MessageSummary*>& ordered,
                           const std::vector<int>& candidates,
                           std::vector<int> replies, std::vector<int>& quoted) {
  // Grouped by key, ascending in position within a key.
  std::stable_sort(replies.begin(), replies.end(), [&](int a, int b) {
    return keyOf(*ordered[static_cast<std::size_t>(a)]) <
           keyOf(*ordered[static_cast<std::size_t>(b)]);
  });
  std::vector<std::string_view> keys;
  std::vector<std::size_t> keyBegin;  // into `replies`
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::string_view key = keyOf(*ordered[static_cast<std::size_t>(replies[i])]);
    if (keys.empty() || keys.back() != key) {
      keys.push_back(key);
      keyBegin.push_back(i);
    }
  }
  keyBegin.push_back(replies.size());
  // Replies of key k still waiting: replies[keyBegin[k], pendingEnd[k]).
  std::vector<std::size_t> pendingEnd(keyBegin.begin() + 1, keyBegin.end());

  KeyAutomaton automaton(keys);
  std::size_t waiting = replies.size();
  const std::uint8_t* texts[KeyAutomaton::kLanes];
  std::size_t lengths[KeyAutomaton::kLanes];
  int lane[KeyAutomaton::kLanes];
  // Candidates from the nearest-last down, a few at a time; lane 0 is the
  // highest of a batch, so hits settle replies in descending order.
  for (auto c = candidates.rbegin(); c != candidates.rend() && waiting > 0;) {
    std::size_t lanes = 0;
    for (; lanes < KeyAutomaton::kLanes && c != candidates.rend(); ++lanes, ++c) {
      const MessageSummary& summary = *ordered[static_cast<std::size_t>(*c)];
      lane[lanes] = *c;
      texts[lanes] = summary.text;
      lengths[lanes] = summary.textLength;
    }
    automaton.scan(texts, lengths, lanes, [&](std::size_t l, int key) {
      const int candidate = lane[l];
      const auto k = static_cast<std::size_t>(key);
      while (pendingEnd[k] > keyBegin[k] &&
             replies[pendingEnd[k] - 1] > candidate) {
        quoted[static_cast<std::size_t>(replies[--pendingEnd[k]])] = candidate;
        --waiting;
      }
    });
  }
}

// Most replies quote a message written shortly before them: a short walk
// back, nearest first, settles those. The rest, whose quoted text is far
// back or nowhere, go through the automaton, so that no reply ever walks
// the whole group.
constexpr std::size_t kNearbyCandidates = 8;

void matchGroup(const std::vector<MessageSummary*>& ordered,
                const std::vector<int>& candidates,
                const std::vector<int>& replies, std::vector<int>& quoted) {
  std::vector<int> far;
  for (const int reply : replies) {
    const std::string_view key = keyOf(*ordered[static_cast<std::size_t>(reply)]);
    // Candidates below the reply: [begin, below).
    const auto below = std::lower_bound(candidates.begin(), candidates.end(), reply);
    const std::size_t count = static_cast<std::size_t>(below - candidates.begin());
    const std::size_t nearby = std::min(count, kNearbyCandidates);
    bool settled = false;
    for (std::size_t i = 1; i <= nearby && !settled; ++i) {
      const int candidate = *(below - static_cast<long>(i));
      if (holds(*ordered[static_cast<std::size_t>(candidate)], key)) {
        quoted[static_cast<std::size_t>(reply)] = candidate;
        settled = true;
      }
    }
    if (!settled && count > nearby) far.push_back(reply);
  }
  if (!far.empty()) matchThroughAutomaton(ordered, candidates, std::move(far), quoted);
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
