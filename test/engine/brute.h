// Test helpers: a tree owned by a test, a fixture that fails on leaked
// blocks, random texts and brute-force answers to the questions the scans, traversals and searches answer.
#pragma once

#include "oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using oracle::bytes;

// A suffix tree over its own copy of a text, released with the object.
// The tree's copy has no byte after the text, so that the sanitizer
// catches any read of the end marker's place.
struct Tree {
  std::string text;
  std::unique_ptr<Uchar[]> exact;
  Suffixtree stree{};

  // With marks, built by constructmarkmaxstree.
  explicit Tree(std::string t, bool marks = false)
      : text(std::move(t)), exact(new Uchar[text.size()])
  {
    std::memcpy(exact.get(), text.data(), text.size());
    Uint n = Uint(text.size());
    EXPECT_EQ(marks ? constructmarkmaxstree(&stree, exact.get(), n)
                    : constructstree(&stree, exact.get(), n),
              0);
  }
  ~Tree()
  {
    freestree(&stree);
  }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;

  Uint *root() const
  {
    return stree.brancharray;
  }
  Uint *node(Uint index) const
  {
    return stree.brancharray + index;
  }
  Uint *leaf(Uint number) const
  {
    return stree.leafarray + number;
  }
  Uint leafnumber(const Uint *leafptr) const
  {
    return Uint(leafptr - stree.leafarray);
  }
  const Uchar *at(Uint position) const
  {
    return stree.text + position;
  }

  // Depth and head position through the access function.
  Branchinfo info(Uint *node) const
  {
    return oracle::nodeinfo(stree, Uint(node - stree.brancharray));
  }
  Uint depth(Uint *node) const
  {
    return info(node).depth;
  }
  Uint head(Uint *node) const
  {
    return info(node).headposition;
  }

  // The string of a branch node.
  std::string string(Uint *btptr) const
  {
    Branchinfo b = info(btptr);
    return text.substr(b.headposition, b.depth);
  }

  // The branch node whose string is w (it must be one).
  Uint *node(const std::string &w) const
  {
    if (w.empty())
      return root();
    Treelocation loc;
    const Uchar *left = bytes(w);
    EXPECT_EQ(scanprefixfromnodestree(&stree, &loc, root(), left, left + w.size() - 1, 0), nullptr);
    EXPECT_EQ(loc.edgerest, 0u);
    return loc.lowernode.address;
  }
};

// Random texts over the first `alphabet` letters from a; queries may add
// z and 0xFF, which no text holds.
struct Randomtext {
  std::mt19937 rng;
  explicit Randomtext(unsigned seed) : rng(seed)
  {
  }

  Uint below(Uint n)
  {
    return Uint(rng() % n);
  }
  std::string make(Uint length, Uint alphabet)
  {
    return oracle::randomtext(rng, length, alphabet);
  }
};

// Length of the longest common prefix of a[i..] and b[j..].
inline Uint commonprefix(const std::string &a, Uint i, const std::string &b, Uint j)
{
  Uint k = 0;
  while (i + k < a.size() && j + k < b.size() && a[i + k] == b[j + k])
    k++;
  return k;
}

// Text positions at which w occurs, ascending.
inline std::vector<Uint> occurrences(const std::string &text, const std::string &w)
{
  std::vector<Uint> found;
  for (Uint p = 0; p + w.size() <= text.size(); p++)
    if (text.compare(p, w.size(), w) == 0)
      found.push_back(p);
  return found;
}

// Length of the longest prefix of w that occurs in the text.
inline Uint longestprefix(const std::string &text, const std::string &w)
{
  Uint best = 0;
  for (Uint p = 0; p < text.size(); p++)
    best = std::max(best, commonprefix(text, p, w, 0));
  return best;
}

// Text positions 0 .. textlen in the order of their suffixes, the end of
// the text sorting after every symbol.
inline std::vector<Uint> suffixorder(const std::string &text)
{
  std::vector<Uint> order(text.size() + 1);
  for (Uint p = 0; p < order.size(); p++)
    order[p] = p;
  std::sort(order.begin(), order.end(), [&](Uint a, Uint b) {
    Uint k = commonprefix(text, a, text, b);
    if (a + k == text.size())
      return false;
    if (b + k == text.size())
      return true;
    return Uchar(text[a + k]) < Uchar(text[b + k]);
  });
  return order;
}

// Rows compare field by field.
inline bool operator==(const Match &a, const Match &b)
{
  return a.length == b.length && a.textposition == b.textposition &&
         a.queryposition == b.queryposition;
}

inline std::ostream &operator<<(std::ostream &os, const Match &m)
{
  return os << "(" << m.length << "," << m.textposition << "," << m.queryposition << ")";
}

// Maximal exact matches of length >= minlength, by query position and
// then in suffix order of the text position.
inline std::vector<Match> brutemaxmatches(const std::string &text, const std::string &query,
                                          Uint minlength)
{
  std::vector<Match> found;
  std::vector<Uint> order = suffixorder(text);
  for (Uint q = 0; q < query.size(); q++)
    for (Uint p : order) {
      if (p > 0 && q > 0 && text[p - 1] == query[q - 1])
        continue;
      Uint length = commonprefix(text, p, query, q);
      if (length >= minlength && length > 0)
        found.push_back(Match{length, p, q});
    }
  return found;
}

// Longest matches of length >= minlength that occur once in the text and
// are left-maximal, by query position.
inline std::vector<Match> brutemumcandidates(const std::string &text, const std::string &query,
                                             Uint minlength)
{
  std::vector<Match> found;
  for (Uint q = 0; q < query.size(); q++) {
    std::string suffix = query.substr(q);
    Uint length = longestprefix(text, suffix);
    if (length == 0 || length < minlength)
      continue;
    std::vector<Uint> at = occurrences(text, suffix.substr(0, length));
    if (at.size() == 1 && (q == 0 || at[0] == 0 || text[at[0] - 1] != query[q - 1]))
      found.push_back(Match{length, at[0], q});
  }
  return found;
}

// Fails a test that leaves a space-manager block behind, then resets the
// space manager, so that a leak fails this test only.
class Leakcheck : public testing::Test {
protected:
  void TearDown() override
  {
    EXPECT_EQ(getspaceusage().blocks, 0u) << "leaked blocks";
    wrapspace();
    checkspaceleak();
    setspaceowner(nullptr);
  }
};

// Live space-manager blocks, to show that an operation leaves none behind.
inline Uint liveblocks()
{
  return getspaceusage().blocks;
}

// Random texts and queries over alphabets of 1, 2, 4 and 15 symbols, the
// queries partly copied from the text and sprinkled with bytes the text
// lacks.
struct Case {
  std::string text, query;
  Uint minlength;
};

inline Case randomcase(Randomtext &r, Uint round, std::string text = "")
{
  Uint alphabet = std::vector<Uint>{1, 2, 4, 15}[round % 4];
  if (text.empty())
    text = r.make(1 + r.below(round % 5 == 0 ? 300 : 60), alphabet);
  Case c{text, r.make(1 + r.below(round % 7 == 0 && text.size() <= 300 ? 300 : 60), alphabet),
         1 + r.below(8)};
  for (Uint copies = r.below(3); copies > 0; copies--) {
    Uint from = r.below(Uint(c.text.size())), to = r.below(Uint(c.query.size()));
    Uint length = std::min<Uint>(Uint(c.query.size()) - to, 1 + r.below(40));
    c.query.replace(to, length, c.text, from, length);
    c.query.resize(std::max<size_t>(c.query.size(), 1));
  }
  for (Uint foreign = r.below(3); foreign > 0; foreign--)
    c.query[r.below(Uint(c.query.size()))] = Uchar(r.below(2) ? 'z' : 0xFF);
  return c;
}
