// Test helpers for the iterators, leaf counts and overviews: the branch
// nodes of a tree in storage
// order and the branch node strings of a text found by brute force.
#pragma once

#include "brute.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace walkoracle {

// The branch nodes of a tree in storage order, the root first.
inline std::vector<Uint *> branchnodes(const Tree &tree)
{
  std::vector<Uint *> nodes;
  for (Uint *b = firstbranchingnode(&tree.stree); b != nullptr;
       b = nextbranchingnode(&tree.stree, b))
    nodes.push_back(b);
  return nodes;
}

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
