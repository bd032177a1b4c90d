// Suffix arrays by induced sorting (Nong, Zhang and Chan, "Two
// efficient algorithms for linear time suffix array construction",
// 2011) and lcp arrays by the permuted lcp array (Karkkainen, Manzini
// and Puglisi, 2009). The tree orders the end of the text after every
// byte; induced sorting orders its sentinel first. Sorting the text with
// its byte order reversed and reading the result backwards gives the
// tree's order: two suffixes that differ at a byte swap twice, and a
// suffix that is a prefix of another, first under the sentinel, is last.
#include "construction.h"

#include <sys/mman.h>

namespace {

constexpr Uint EMPTY = 0xFFFFFFFF; // a slot of the suffix array not yet filled

// Work between two progress reports of the top level.
constexpr Uint BLOCK = INTERRUPTWORK;

inline bool getbit(const Uint *bits, Uint i)
{
  return ((bits[i >> 5] >> (i & 31)) & 1) != 0;
}

inline void setbit(Uint *bits, Uint i)
{
  bits[i >> 5] |= Uint(1) << (i & 31);
}

// A zeroed vector of n bits.
Uint *newbits(Uint n)
{
  Uint words = n / 32 + 1;
  Uint *bits = ALLOCSPACE(nullptr, Uint, words);
  advisehugepages(bits, sizeof(Uint) * std::size_t(words));
  forblocks(0, words, [&](Uint i) { bits[i] = 0; });
  return bits;
}

// One level of the sort: a string s of n symbols below k, its types
// (bit set: S-type) and its buckets.
template<typename Symbol>
struct Level {
  const Symbol *s;    // the string
  Uint n;             // its length, the sentinel at n
  Uint k;             // symbols are below k
  Uint *stype;        // S-type bits
  Uint *counts;       // occurrences of each symbol
  Uint *bucket;       // bucket pointers of the current pass
  Stageprogress part; // progress of the top level, hooks null below
};

// Whether position i (below n) starts an LMS suffix.
template<typename Symbol>
inline bool islms(const Level<Symbol> &l, Uint i)
{
  return i > 0 && getbit(l.stype, i) && !getbit(l.stype, i - 1);
}

// Types right to left: s[n - 1] is L-type, being larger than the sentinel.
template<typename Symbol>
void classify(Level<Symbol> &l)
{
  for (Uint i = l.n - 1; i-- > 0;) {
    if (l.s[i] < l.s[i + 1] || (l.s[i] == l.s[i + 1] && getbit(l.stype, i + 1)))
      setbit(l.stype, i);
    if ((i & (BLOCK - 1)) == 0)
      countworkstree(BLOCK);
  }
  forblocks(0, l.k, [&](Uint c) { l.counts[c] = 0; });
  forblocks(0, l.n, [&](Uint i) { l.counts[l.s[i]]++; });
}

// Bucket heads (ends false) or ends into l.bucket. O(k).
template<typename Symbol>
void setbuckets(Level<Symbol> &l, bool ends)
{
  Uint sum = 0;
  forblocks(0, l.k, [&](Uint c) {
    sum += l.counts[c];
    l.bucket[c] = ends ? sum : sum - l.counts[c];
  });
}

// Slots of the suffix array ahead of a pass whose symbols are loaded in
// advance.
constexpr Uint PREFETCHAHEAD = 32;

// Starts loading the symbols before and at suffix j of s (EMPTY: none).
template<typename Symbol>
inline void prefetchsymbol(const Symbol *s, Uint j)
{
  if (j != EMPTY && j > 0)
    __builtin_prefetch(s + j - 1);
}

// Reports progress of a pass over sa, the pass being the part-th of
// parts of the stage.
template<typename Symbol>
inline void passreport(const Level<Symbol> &l, Uint done, Uint part, Uint parts)
{
  if (l.part.hooks != nullptr)
    stagereport(&l.part, Uint((std::uint64_t(part) * l.n + done) / parts), l.n);
}

// Induces the order of L-type suffixes from the LMS suffixes in sa,
// then of S-type suffixes from the L-type ones. O(n + k).
//
// Neither pass reads the types. Only LMS and L-type suffixes are met
// while the L-type ones are induced, and before either of them the
// suffix is L-type exactly where its symbol is not smaller. While the
// S-type ones are induced, a suffix of bucket c in slot i is S-type
// exactly where i is at or above c's pointer: the S-type suffixes of a
// bucket fill its tail from the end down, and each one is in its slot
// before the pass reaches it. Both passes start loading the symbols of
// the suffixes PREFETCHAHEAD slots on.
template<typename Symbol>
void induce(Level<Symbol> &l, Uint *sa, Uint pass)
{
  const Symbol *s = l.s;
  setbuckets(l, false);
  sa[l.bucket[s[l.n - 1]]++] = l.n - 1;
  for (Uint start = 0; start < l.n; start += BLOCK) {
    Uint end = l.n - start > BLOCK ? start + BLOCK : l.n;
    for (Uint i = start; i < end; i++) {
      if (i + PREFETCHAHEAD < l.n)
        prefetchsymbol(s, sa[i + PREFETCHAHEAD]);
      Uint j = sa[i];
      if (j != EMPTY && j > 0 && s[j - 1] >= s[j])
        sa[l.bucket[s[j - 1]]++] = j - 1;
    }
    countworkstree(end - start);
    passreport(l, end, 2 * pass, 4);
  }
  setbuckets(l, true);
  for (Uint done = 0; done < l.n;) {
    Uint end = l.n - done > BLOCK ? done + BLOCK : l.n;
    for (Uint i = l.n - done; i-- > l.n - end;) {
      if (i >= PREFETCHAHEAD)
        prefetchsymbol(s, sa[i - PREFETCHAHEAD]);
      Uint j = sa[i];
      if (j == EMPTY || j == 0)
        continue;
      Symbol before = s[j - 1], at = s[j];
      if (before < at || (before == at && i >= l.bucket[at]))
        sa[--l.bucket[before]] = j - 1;
    }
    countworkstree(end - done);
    done = end;
    passreport(l, done, 2 * pass + 1, 4);
  }
}

// Sets n slots of sa from first on to EMPTY.
void clear(Uint *sa, Uint first, Uint n)
{
  forblocks(first, first + n, [&](Uint i) { sa[i] = EMPTY; });
}

// Whether the LMS substrings at p and q differ (symbols and types up to
// and including the next LMS position; one reaching the sentinel differs
// from every other). O(their length).
template<typename Symbol>
bool lmsdiffer(const Level<Symbol> &l, Uint p, Uint q)
{
  for (Uint d = 0;; d++) {
    countworkstree(1);
    if (p + d == l.n || q + d == l.n)
      return true;
    if (l.s[p + d] != l.s[q + d] || getbit(l.stype, p + d) != getbit(l.stype, q + d))
      return true;
    if (d > 0 && islms(l, p + d))
      return false;
  }
}

// Starts loading what naming the LMS substring at p reads and writes:
// its first symbols, their types and its name's slot.
template<typename Symbol>
inline void prefetchlms(const Level<Symbol> &l, const Uint *sa, Uint n1, Uint p)
{
  __builtin_prefetch(l.s + p);
  __builtin_prefetch(l.stype + (p >> 5));
  __builtin_prefetch(sa + n1 + p / 2, 1);
}

// Gives the sorted LMS substrings in sa[0 .. n1 - 1] names by their
// order and writes them in text order to sa[n - n1 .. n - 1]; returns
// the number of names. O(n).
template<typename Symbol>
Uint namelms(const Level<Symbol> &l, Uint *sa, Uint n1)
{
  clear(sa, n1, l.n - n1);
  Uint names = 0;
  for (Uint i = 0; i < n1; i++) {
    if (i + PREFETCHAHEAD < n1)
      prefetchlms(l, sa, n1, sa[i + PREFETCHAHEAD]);
    if (i == 0 || lmsdiffer(l, sa[i], sa[i - 1]))
      names++;
    sa[n1 + sa[i] / 2] = names - 1;
  }
  Uint j = l.n;
  forblocksdown(n1, l.n, [&](Uint i) {
    if (sa[i] != EMPTY)
      sa[--j] = sa[i];
  });
  return names;
}

template<typename Symbol>
void sortlevel(const Symbol *s, Uint *sa, Uint n, Uint k, const Stageprogress *part);

// Sorts the LMS suffixes of l into sa[0 .. n1 - 1], from their substrings
// sorted there: by the names if they differ, else by the reduced string.
template<typename Symbol>
void sortlms(const Level<Symbol> &l, Uint *sa, Uint n1)
{
  Uint names = namelms(l, sa, n1);
  Uint *reduced = sa + l.n - n1;
  Stageprogress none{nullptr, 0, 0};
  if (names < n1) {
    sortlevel<Uint>(reduced, sa, n1, names, &none);
  } else {
    forblocks(0, n1, [&](Uint i) { sa[reduced[i]] = i; });
  }
  Uint j = 0;
  forblocks(1, l.n, [&](Uint i) {
    if (islms(l, i))
      reduced[j++] = i;
  });
  forblocks(0, n1, [&](Uint i) {
    if (i + PREFETCHAHEAD < n1)
      __builtin_prefetch(reduced + sa[i + PREFETCHAHEAD]);
    sa[i] = reduced[sa[i]];
  });
}

// Induced sorting of s[0 .. n - 1] over symbols below k, the sentinel
// first, into sa[0 .. n - 1]. O(n + k).
template<typename Symbol>
void sortlevel(const Symbol *s, Uint *sa, Uint n, Uint k, const Stageprogress *part)
{
  if (n <= 1) {
    if (n == 1)
      sa[0] = 0;
    return;
  }
  Level<Symbol> l{
      s, n, k, newbits(n), ALLOCSPACE(nullptr, Uint, k), ALLOCSPACE(nullptr, Uint, k), *part};
  classify(l);
  clear(sa, 0, n);
  setbuckets(l, true);
  forblocks(1, n, [&](Uint i) {
    if (islms(l, i))
      sa[--l.bucket[s[i]]] = i;
  });
  induce(l, sa, 0);
  Uint n1 = 0;
  forblocks(0, n, [&](Uint i) {
    if (i + PREFETCHAHEAD < n)
      __builtin_prefetch(l.stype + (sa[i + PREFETCHAHEAD] >> 5));
    if (islms(l, sa[i]))
      sa[n1++] = sa[i];
  });
  sortlms(l, sa, n1);
  clear(sa, n1, n - n1);
  setbuckets(l, true);
  forblocksdown(0, n1, [&](Uint i) {
    if (i >= PREFETCHAHEAD)
      __builtin_prefetch(s + sa[i - PREFETCHAHEAD]);
    Uint p = sa[i];
    sa[i] = EMPTY;
    sa[--l.bucket[s[p]]] = p;
  });
  induce(l, sa, 1);
  FREESPACE(l.stype);
  FREESPACE(l.counts);
  FREESPACE(l.bucket);
}

// The text in ranks of its bytes, the largest byte 0; *k gets the number
// of distinct bytes. O(textlen).
Uchar *reversedranks(const Uchar *text, Uint textlen, Uint *k)
{
  bool present[256] = {};
  forblocks(0, textlen, [&](Uint i) { present[text[i]] = true; });
  Uchar rank[256];
  Uint distinct = 0;
  for (Uint c = 256; c-- > 0;) {
    if (present[c])
      rank[c] = Uchar(distinct++);
  }
  Uchar *ranks = ALLOCSPACE(nullptr, Uchar, textlen + 1);
  advisehugepages(ranks, textlen + 1);
  forblocks(0, textlen, [&](Uint i) { ranks[i] = rank[text[i]]; });
  *k = distinct;
  return ranks;
}

// Length of the common prefix of the suffixes at i and j, at least
// known; counts a unit per byte compared. O(result - known).
Uint extendcommon(const Uchar *text, Uint textlen, Uint i, Uint j, Uint known)
{
  Uint l = known;
  Uint limit = textlen - (i > j ? i : j);
  while (l < limit && text[i + l] == text[j + l]) {
    l++;
    if ((l & (BLOCK - 1)) == 0)
      countworkstree(BLOCK);
  }
  return l;
}

// Appends a long lcp value. O(1) amortised.
void pushlong(Lcptable *lcp, Uint length)
{
  if (lcp->longcount == lcp->longcapacity) {
    lcp->longcapacity = lcp->longcapacity < 1024 ? 1024 : lcp->longcapacity * 2;
    lcp->longs = ALLOCSPACE(lcp->longs, Uint, lcp->longcapacity);
  }
  lcp->longs[lcp->longcount++] = length;
}

} // namespace

void advisehugepages(void *p, std::size_t bytes)
{
  constexpr std::uintptr_t HUGEPAGE = std::uintptr_t(1) << 21;
  std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + HUGEPAGE - 1) & ~(HUGEPAGE - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(HUGEPAGE - 1);
  if (end > first)
    madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

Uchar *suffixarrayranks(const Uchar *text, Uint textlen, Uint *sa, const Stageprogress *stage)
{
  Uint k;
  Uchar *ranks = reversedranks(text, textlen, &k);
  sortlevel<Uchar>(ranks, sa, textlen, k, stage);
  forblocks(0, textlen / 2, [&](Uint i) {
    Uint swap = sa[i];
    sa[i] = sa[textlen - 1 - i];
    sa[textlen - 1 - i] = swap;
  });
  sa[textlen] = textlen;
  return ranks;
}

void suffixarraystree(const Uchar *text, Uint textlen, Uint *sa)
{
  Stageprogress none{nullptr, 0, 0};
  Uchar *ranks = suffixarrayranks(text, textlen, sa, &none);
  FREESPACE(ranks);
}

void lcptablestage(const Uchar *text, Uint textlen, const Uint *sa, Uchar *bytes, Lcptable *lcp,
                   Uint *phi, const Stageprogress *stage)
{
  *lcp = Lcptable{bytes, nullptr, 0, 0};
  // phi[p]: the position of the suffix before p in the order, textlen
  // for the first; then, in place, the permuted lcp array. Its pages
  // are touched in order first: faulted in at random, the first block
  // of writes alone would keep a cancel waiting for a tenth of a second.
  forblocks(0, textlen + 1, [&](Uint p) { phi[p] = 0; });
  if (textlen > 0)
    phi[sa[0]] = textlen;
  forblocks(1, textlen, [&](Uint r) {
    if (r + PREFETCHAHEAD < textlen)
      __builtin_prefetch(phi + sa[r + PREFETCHAHEAD], 1);
    phi[sa[r]] = sa[r - 1];
  });
  Uint l = 0;
  for (Uint i = 0; i < textlen; i++) {
    if (i + PREFETCHAHEAD < textlen)
      __builtin_prefetch(text + phi[i + PREFETCHAHEAD] + l);
    Uint j = phi[i];
    l = j == textlen ? 0 : extendcommon(text, textlen, i, j, l);
    phi[i] = l;
    l = l > 0 ? l - 1 : 0;
    if ((i & (BLOCK - 1)) == BLOCK - 1) {
      countworkstree(BLOCK);
      stagereport(stage, i, 2 * textlen);
    }
  }
  // The text is read no further: bytes may be its block.
  lcp->bytes[0] = 0;
  for (Uint r = 1; r <= textlen; r++) {
    if (r + PREFETCHAHEAD < textlen)
      __builtin_prefetch(phi + sa[r + PREFETCHAHEAD]);
    Uint v = r < textlen ? phi[sa[r]] : 0;
    lcp->bytes[r] = Uchar(v < LCPLONG ? v : LCPLONG);
    if (v >= LCPLONG)
      pushlong(lcp, v);
    if ((r & (BLOCK - 1)) == 0) {
      countworkstree(BLOCK);
      stagereport(stage, textlen + r, 2 * textlen);
    }
  }
}

void lcptablestree(const Uchar *text, Uint textlen, const Uint *sa, Lcptable *lcp)
{
  Stageprogress none{nullptr, 0, 0};
  Uint *phi = ALLOCSPACE(nullptr, Uint, textlen + 1);
  lcptablestage(text, textlen, sa, ALLOCSPACE(nullptr, Uchar, textlen + 1), lcp, phi, &none);
  FREESPACE(phi);
}

void freelcptablestree(Lcptable *lcp)
{
  FREESPACE(lcp->bytes);
  if (lcp->longs != nullptr)
    FREESPACE(lcp->longs);
}
