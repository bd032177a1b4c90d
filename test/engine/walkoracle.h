// Test helpers for the iterators, leaf counts and overviews: a tree owned
// by a test, a fixture that checks for leaked blocks, and the branch node
// strings of a text found by brute force.
#pragma once

#include "oracle.h"
#include "suffixtree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace walkoracle {

// A suffix tree of its own copy of a text, released with the object.
struct Tree {
  std::string text;
  Suffixtree st{};

  explicit Tree(std::string t, bool marks = false) : text(std::move(t))
  {
    const Uchar *s = oracle::bytes(text);
    Uint n = static_cast<Uint>(text.size());
    EXPECT_EQ(marks ? constructmarkmaxstree(&st, s, n) : constructstree(&st, s, n), 0);
  }
  ~Tree() { freestree(&st); }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;

  Uint *root() const { return st.brancharray; }
  Uint *leaf(Uint number) const { return st.leafarray + number; }
  Uint leafnumber(const Uint *leafptr) const { return static_cast<Uint>(leafptr - st.leafarray); }

  // The string of a branch node.
  std::string string(Uint *btptr) const
  {
    Branchinfo info;
    getbranchinfostree(&st, WANTDEPTH | WANTHEADPOS, &info, btptr);
    return text.substr(info.headposition, info.depth);
  }

  // The branch node whose string is w (it must be one).
  Uint *node(const std::string &w) const
  {
    if (w.empty())
      return root();
    Treelocation loc;
    const Uchar *left = oracle::bytes(w);
    EXPECT_EQ(scanprefixfromnodestree(&st, &loc, root(), left, left + w.size() - 1, 0), nullptr);
    EXPECT_EQ(loc.edgerest, 0u);
    return loc.lowernode.address;
  }
};

// Fails a test that leaves a space-manager block behind.
class Leakcheck : public testing::Test {
protected:
  void TearDown() override
  {
    EXPECT_EQ(getspaceusage().blocks, 0u) << "leaked blocks";
    wrapspace(); // a leak fails this test only
  }
};

// For every substring w of the text (the empty one included), the symbols
// that follow its occurrences, oracle::ENDBYTE standing for the end.
inline std::map<std::string, std::set<Uint>> followers(const std::string &t)
{
  std::map<std::string, std::set<Uint>> after;
  for (size_t i = 0; i <= t.size(); i++)
    for (size_t len = 0; i + len <= t.size(); len++)
      after[t.substr(i, len)].insert(i + len < t.size() ? Uchar(t[i + len]) : oracle::ENDBYTE);
  return after;
}

// The strings of the branch nodes of the suffix tree of t: the root and
// every substring followed by two or more distinct symbols.
inline std::set<std::string> branchstrings(const std::string &t)
{
  std::set<std::string> nodes;
  for (const auto &[w, next] : followers(t))
    if (w.empty() || next.size() >= 2)
      nodes.insert(w);
  return nodes;
}

// Random texts for property tests: lengths 0 to maxlength over
// alphabets of 1, 2, 4 and 15 letters and of the bytes 250 to 255, after
// the pathological ones that are short enough.
inline std::vector<std::string> testtexts(size_t count, size_t maxlength, unsigned seed)
{
  std::vector<std::string> texts;
  for (const std::string &t : oracle::pathologicaltexts())
    if (t.size() <= maxlength)
      texts.push_back(t);
  std::mt19937 rng(seed);
  const Uint alphabets[][2] = {{1, 'a'}, {2, 'a'}, {4, 'a'}, {15, 'a'}, {6, 250}};
  for (size_t i = 0; i < count; i++) {
    const Uint *alphabet = alphabets[i % 5];
    texts.push_back(oracle::randomtext(rng, rng() % (maxlength + 1), alphabet[0], alphabet[1]));
  }
  return texts;
}

} // namespace walkoracle
