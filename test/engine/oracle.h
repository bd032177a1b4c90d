// Brute-force checks and test texts for suffix tree unit tests.
#pragma once

#include "inspect.h"

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace oracle {

constexpr Uint ENDBYTE = 256; // first symbol of an end-marker edge

// Text bytes of a string.
inline const Uchar *bytes(const std::string &s)
{
  return reinterpret_cast<const Uchar *>(s.data());
}

// Length of the longest common prefix of the suffixes at i and j.
inline Uint lcp(const std::string &t, Uint i, Uint j)
{
  Uint n = static_cast<Uint>(t.size()), l = 0;
  while (i + l < n && j + l < n && t[i + l] == t[j + l])
    l++;
  return l;
}

// For every position i, the longest prefix of suffix i that also starts
// earlier (0 for i = 0): O(n^2) by the common-prefix recurrence.
inline std::vector<Uint> longestpreviousfactors(const std::string &t)
{
  Uint n = static_cast<Uint>(t.size());
  std::vector<Uint> lpf(n + 1, 0), next(n + 2, 0), row(n + 2, 0);
  for (Uint i = n; i-- > 0;) {
    // row[j] = lcp(i, j) for j > i, from next[j + 1] = lcp(i + 1, j + 1).
    for (Uint j = i + 1; j < n; j++) {
      row[j] = t[i] == t[j] ? next[j + 1] + 1 : 0;
      if (row[j] > lpf[j])
        lpf[j] = row[j];
    }
    row[n] = 0;
    std::swap(row, next);
  }
  return lpf;
}

// Children references of the branch node at btptr, in list order
// (stops after limit entries so a broken list cannot loop).
inline std::vector<Uint> children(const Suffixtree &st, const Uint *btptr, size_t limit)
{
  std::vector<Uint> out;
  Uint ref = btptr[FIRSTSUCCWORD] & SMALLMASK;
  while (out.size() < limit) {
    out.push_back(ref);
    Uint next = isleafreference(ref) ? st.leafarray[referencenumber(ref)]
                                     : st.brancharray[ref + RIGHTBROTHERWORD];
    if (isnilreference(next))
      break;
    ref = next;
  }
  return out;
}

// Depth and head position of a branch node through the access function.
inline Branchinfo nodeinfo(const Suffixtree &st, Uint index)
{
  Branchinfo info{};
  getbranchinfostree(&st, WANTDEPTH | WANTHEADPOS | WANTSUFFIXLINK, &info, st.brancharray + index);
  return info;
}

// Whether the string of length len at a equals the one at b.
inline bool same(const Suffixtree &st, Uint a, Uint b, Uint len)
{
  return std::memcmp(st.text + a, st.text + b, len) == 0;
}

// Checks that st is the suffix tree of its text in the finished
// representation; returns "" or a description of the first fault.
inline std::string checktree(const Suffixtree &st)
{
  std::ostringstream err;
  const Uint n = st.textlen;
  if (st.leafsinserted != n + 1 || st.openchain != nullptr ||
      st.nextbranchslot != st.brancharray + st.branchwordsused ||
      st.branchwordsused > st.branchcapacity || st.textend != st.text + n)
    return "record fields of a finished tree are wrong";
  std::vector<int> leafseen(n + 1, 0);
  std::vector<char> isnode(st.branchwordsused + 1, 0);
  std::vector<Uint> stack{0}, nodes;
  Uint usedwords = 0, small = 0, large = 0;
  while (!stack.empty()) {
    Uint u = stack.back();
    stack.pop_back();
    if (u >= st.branchwordsused || isnode[u])
      return "branch reference out of range or reached twice";
    isnode[u] = 1;
    nodes.push_back(u);
    const Uint *bt = st.brancharray + u;
    bool smallnode = issmallnode(bt);
    usedwords += smallnode ? SMALLWORDS : LARGEWORDS;
    if (u != 0)
      (smallnode ? small : large)++;
    Branchinfo ui = nodeinfo(st, u);
    std::vector<Uint> kids = children(st, bt, n + 2);
    if (u != 0 && kids.size() < 2) {
      err << "node " << u << " has fewer than two children";
      return err.str();
    }
    Uint previous = 0;
    for (size_t k = 0; k < kids.size(); k++) {
      Uint c = kids[k];
      Uint first;
      if (isleafreference(c)) {
        Uint j = referencenumber(c);
        if (j > n || leafseen[j]++)
          return "leaf out of range or listed twice";
        if (j + ui.depth > n || !same(st, j, ui.headposition, ui.depth)) {
          err << "leaf " << j << " does not continue the string of node " << u;
          return err.str();
        }
        first = j + ui.depth == n ? ENDBYTE : st.text[j + ui.depth];
      } else {
        Branchinfo ci = nodeinfo(st, c);
        if (c >= st.branchwordsused || ci.depth <= ui.depth || ci.headposition + ci.depth > n ||
            !same(st, ci.headposition, ui.headposition, ui.depth)) {
          err << "node " << c << " does not continue the string of node " << u;
          return err.str();
        }
        first = st.text[ci.headposition + ui.depth];
        stack.push_back(c);
      }
      if (k > 0 && first <= previous) {
        err << "children of node " << u << " not in increasing order";
        return err.str();
      }
      if (u == 0 && first != ENDBYTE && st.rootsuccs[first] != c)
        return "rootsuccs entry does not name the root child";
      previous = first;
    }
    if (previous != ENDBYTE && u == 0)
      return "end-marker leaf is not the last root child";
  }
  for (Uint j = 0; j <= n; j++)
    if (leafseen[j] != 1) {
      err << "leaf " << j << " missing";
      return err.str();
    }
  if (usedwords != st.branchwordsused || small != st.smallcount || large != st.largecount)
    return "node counts or used words disagree with the tables";
  Uint rootkids = 0;
  for (Uint c = 0; c < 256; c++)
    rootkids += st.rootsuccs[c] != NOREFERENCE;
  if (rootkids != st.rootsucccount)
    return "rootsucccount wrong";
  for (Uint u : nodes) {
    const Uint *bt = st.brancharray + u;
    if (issmallnode(bt)) {
      Uint d = bt[DEPTHWORD];
      if (d == 0 || u + SMALLWORDS * d >= st.branchwordsused || !isnode[u + SMALLWORDS * d] ||
          issmallnode(bt + SMALLWORDS * d))
        return "small node does not end its chain at a large node";
    }
    if (u == 0)
      continue;
    Branchinfo ui = nodeinfo(st, u);
    Uint v = static_cast<Uint>(ui.suffixlink - st.brancharray);
    if (v >= st.branchwordsused || !isnode[v])
      return "suffix link leads to no node";
    Branchinfo vi = nodeinfo(st, v);
    if (vi.depth + 1 != ui.depth || !same(st, vi.headposition, ui.headposition + 1, vi.depth)) {
      err << "suffix link of node " << u << " wrong";
      return err.str();
    }
  }
  return "";
}

// Used words of the three tables, for comparing constructions.
inline std::vector<Uint> tablewords(const Suffixtree &st)
{
  std::vector<Uint> w(st.leafarray, st.leafarray + st.textlen + 1);
  w.insert(w.end(), st.rootsuccs, st.rootsuccs + 256);
  w.insert(w.end(), st.brancharray, st.brancharray + st.branchwordsused);
  return w;
}

// Random text of length n over the first sigma symbols starting at base.
inline std::string randomtext(std::mt19937 &rng, size_t n, Uint sigma, Uint base = 'a')
{
  std::uniform_int_distribution<Uint> pick(0, sigma - 1);
  std::string t(n, '\0');
  for (char &c : t)
    c = static_cast<char>(static_cast<Uchar>(base + pick(rng)));
  return t;
}

// Pathological texts: empty, one byte, runs, periodic texts, all
// bytes, Fibonacci words.
inline std::vector<std::string> pathologicaltexts()
{
  std::vector<std::string> texts{"", "a", "aa", "ab", "aaaa", "abab", "acgtacgt", "mississippi"};
  texts.push_back(std::string(1000, 'a'));
  std::string period;
  for (int i = 0; i < 300; i++)
    period += "abc";
  texts.push_back(period);
  std::string all;
  for (int c = 0; c < 256; c++)
    all += static_cast<char>(c);
  texts.push_back(all);
  texts.push_back(all + all);
  std::string f0 = "a", f1 = "ab";
  while (f1.size() < 2000) {
    std::string f2 = f1 + f0;
    f0 = f1;
    f1 = f2;
  }
  texts.push_back(f1);
  std::string runs;
  for (int i = 1; i < 40; i++)
    runs += std::string(i, static_cast<char>('a' + i % 3));
  texts.push_back(runs);
  return texts;
}

} // namespace oracle
