// The multi-key search, against a plain search for each active key: texts
// over a few letters, so that windows and whole keys recur, and keys of
// every length, activated and taken in long random runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "key_index.h"

namespace {

using linker::KeyIndex;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(KeyIndexTest, TakesExactlyTheActiveKeysThatOccur) {
  std::mt19937 random(7);
  const auto pick = [&](std::size_t bound) { return random() % bound; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Rounds differ in alphabet, and so in how often windows recur.
    const std::string letters = std::string("abcd ").substr(0, 2 + round % 4) + "xyz";
    const auto text = [&](std::size_t length) {
      std::string s;
      for (std::size_t i = 0; i < length; ++i) s += letters[pick(letters.size())];
      return s;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) texts.push_back(text(pick(4) == 0 ? pick(40) : 200 + pick(700)));

    // Keys cut from the texts (found often) or made up (found rarely).
    std::set<std::string> distinct;
    const std::size_t keyCount = 1 + pick(round % 2 == 0 ? 40 : 1500);
    while (distinct.size() < keyCount) {
      const std::size_t length = 1 + pick(29);
      const std::string& source = texts[pick(texts.size())];
      if (pick(3) != 0 && source.size() >= length)
        distinct.insert(source.substr(pick(source.size() - length + 1), length));
      else
        distinct.insert(text(length));
    }
    const std::vector<std::string> owned(distinct.begin(), distinct.end());
    const std::vector<std::string_view> keys(owned.begin(), owned.end());
    linker::Texts sample;
    for (int i = 0; i < 4; ++i) sample.push_back(bytesOf(texts[pick(texts.size())]));

    KeyIndex index(keys, linker::countBytes(sample));
    std::vector<bool> active(keys.size(), false);
    std::vector<int> found;
    for (int step = 0; step < 300; ++step) {
      const std::size_t wake = pick(5) == 0 ? keys.size() : pick(8);
      for (std::size_t i = 0; i < wake; ++i) {
        const std::size_t k = pick(keys.size());
        index.activate(static_cast<int>(k));
        active[k] = true;
      }
      const std::string& t = texts[pick(texts.size())];
      std::vector<int> expected;
      for (std::size_t k = 0; k < keys.size(); ++k)
        if (active[k] && t.find(keys[k]) != std::string::npos) {
          expected.push_back(static_cast<int>(k));
          active[k] = false;
        }
      found.clear();
      const auto b = bytesOf(t);
      index.take(b.data(), b.size(), found);
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, expected) << "step " << step << " text \"" << t << '"';
    }
  }
}

TEST(KeyIndexTest, OccursInAgreesWithFindForEveryRareByte) {
  const std::string text = "abcabxabcy";
  for (const std::string key : {"abc", "bxa", "cy", "y", "abca", "zz", "abcabxabcy", "abcabxabcyz"})
    for (std::size_t rare = 0; rare < key.size(); ++rare) {
      SCOPED_TRACE(key + " rare " + std::to_string(rare));
      EXPECT_EQ(linker::occursIn(bytesOf(text).data(), text.size(), key, rare),
                text.find(key) != std::string::npos);
    }
  // An empty key occurs everywhere, even in an empty text.
  EXPECT_TRUE(linker::occursIn(nullptr, 0, "", 0));
  EXPECT_FALSE(linker::occursIn(nullptr, 0, "a", 0));
}

}  // namespace
