// Alignments of chains: the gaps between consecutive anchors filled by
// banded global alignments at unit edit costs, the chain broken where a
// gap is too long or too uneven for the band.
#include "suffixtree.h"

#include <algorithm>

namespace {

constexpr Uint FARAWAY = 0xFFFFFFFF; // distance of a cell outside the band

// Traceback codes, also the order in which ties are broken.
constexpr Uchar FROMDIAGONAL = 0;
constexpr Uchar FROMABOVE = 1; // a deletion
constexpr Uchar FROMLEFT = 2;  // an insertion

// The working state of one chain's alignment.
struct Aligning {
  const Uchar *reference; // the reference record
  const Uchar *query;     // the query record as its strand reads it
  Uint querylen;          // its length
  bool reverse;           // on the reverse strand
  Alignoptions options;   // maxgap and band
  Alignmentset *set;      // receives the alignments
  Alignment *open;        // the alignment being extended, or null
  Uint refend, queryend;  // where it ends, the query's in strand positions
  Workmeter meter;        // work of the gaps
};

bool isbase(Uchar c)
{
  switch (c) {
  case 'a':
  case 'c':
  case 'g':
  case 't':
  case 'A':
  case 'C':
  case 'G':
  case 'T':
    return true;
  default:
    return false;
  }
}

bool samebase(Uchar r, Uchar q)
{
  return r == q && isbase(r);
}

template<typename T>
void reserve(T **block, Uint *capacity, std::size_t needed)
{
  if (needed <= *capacity)
    return;
  std::size_t grown = std::max<std::size_t>(needed, 2 * std::size_t(*capacity));
  *block = ALLOCSPACE(*block, T, grown);
  *capacity = Uint(grown);
}

// Appends operation code of length bases to the open alignment's CIGAR,
// merged with the last operation when it has the same code.
void pushoperation(Aligning *a, Uint code, Uint length)
{
  Alignmentset *set = a->set;
  if (length == 0)
    return;
  if (a->open->cigarcount > 0 && cigarcodestree(set->cigar[set->cigarcount - 1]) == code) {
    set->cigar[set->cigarcount - 1] += length << 2;
    return;
  }
  reserve(&set->cigar, &set->cigarcapacity, std::size_t(set->cigarcount) + 1);
  set->cigar[set->cigarcount++] = length << 2 | code;
  a->open->cigarcount++;
  if (code != CIGARMATCH)
    a->open->gapopens++;
}

// Query strand positions of an anchor: its start on the strand read.
Uint strandstart(const Aligning *a, const Anchor *anchor)
{
  return a->reverse ? a->querylen - anchor->querystart - anchor->length : anchor->querystart;
}

// Closes the open alignment, its query span turned to forward positions.
void closealignment(Aligning *a)
{
  Alignment *al = a->open;
  if (al == nullptr)
    return;
  al->refend = a->refend;
  if (a->reverse) {
    Uint strandfirst = al->querystart;
    al->querystart = a->querylen - a->queryend;
    al->queryend = a->querylen - strandfirst;
  } else {
    al->queryend = a->queryend;
  }
  a->open = nullptr;
}

// Opens an alignment at reference position refstart and strand position
// querystart.
void openalignment(Aligning *a, Uint refstart, Uint querystart)
{
  Alignmentset *set = a->set;
  if (set->count == set->capacity) {
    set->capacity = set->capacity == 0 ? 16 : 2 * set->capacity;
    set->alignments = ALLOCSPACE(set->alignments, Alignment, set->capacity);
  }
  Alignment *al = &set->alignments[set->count++];
  *al = Alignment{};
  al->refstart = refstart;
  al->querystart = querystart; // in strand positions until closed
  al->cigarfirst = set->cigarcount;
  a->open = al;
  a->refend = refstart;
  a->queryend = querystart;
}

// The banded distances of the gap's n x m cells, row by row, with the
// traceback of each cell inside the band (width 2 * band + 1, column k of
// row i holding j = i + k - band); returns the distance of cell (n, m).
Uint fillband(Aligning *a, const Uchar *r, Uint n, const Uchar *q, Uint m, Uint band)
{
  Alignmentset *set = a->set;
  Uint width = 2 * band + 1;
  Uint *previous = set->rows, *current = set->rows + width;
  Uchar *trace = set->traceback;
  for (Uint i = 0; i <= n; i++) {
    for (Uint k = 0; k < width; k++) {
      std::int64_t j = std::int64_t(i) + std::int64_t(k) - std::int64_t(band);
      Uint best = FARAWAY;
      Uchar from = FROMDIAGONAL;
      if (j >= 0 && j <= std::int64_t(m)) {
        if (i == 0 && j == 0)
          best = 0;
        if (i > 0 && j > 0 && previous[k] != FARAWAY)
          best = previous[k] + (samebase(r[i - 1], q[j - 1]) ? 0 : 1);
        if (i > 0 && k + 1 < width && previous[k + 1] != FARAWAY && previous[k + 1] + 1 < best) {
          best = previous[k + 1] + 1;
          from = FROMABOVE;
        }
        if (j > 0 && k > 0 && current[k - 1] != FARAWAY && current[k - 1] + 1 < best) {
          best = current[k - 1] + 1;
          from = FROMLEFT;
        }
      }
      current[k] = best;
      trace[std::size_t(i) * width + k] = from;
    }
    std::swap(previous, current);
    meterworkstree(&a->meter, width);
  }
  return previous[m + band - n];
}

// Follows the traceback from cell (n, m) to (0, 0), appending the gap's
// operations and counting its columns.
void traceband(Aligning *a, const Uchar *r, Uint n, const Uchar *q, Uint m, Uint band)
{
  Alignmentset *set = a->set;
  Uint width = 2 * band + 1;
  Uint steps = 0;
  Uint i = n, j = m;
  while (i > 0 || j > 0) {
    Uint k = j + band - i;
    Uchar from = set->traceback[std::size_t(i) * width + k];
    if (from == FROMDIAGONAL) {
      bool same = samebase(r[i - 1], q[j - 1]);
      a->open->matches += same ? 1 : 0;
      a->open->mismatches += same ? 0 : 1;
      set->gapoperations[steps++] = CIGARMATCH;
      i--;
      j--;
    } else if (from == FROMABOVE) {
      a->open->deletions++;
      set->gapoperations[steps++] = CIGARDELETE;
      i--;
    } else {
      a->open->insertions++;
      set->gapoperations[steps++] = CIGARINSERT;
      j--;
    }
  }
  while (steps > 0) {
    Uint code = set->gapoperations[--steps], length = 1;
    for (; steps > 0 && set->gapoperations[steps - 1] == code; steps--)
      length++;
    pushoperation(a, code, length);
  }
}

// Whether a gap of n reference and m query bases may be filled.
bool fillable(const Aligning *a, Uint n, Uint m)
{
  Uint uneven = n > m ? n - m : m - n;
  return std::max(n, m) <= a->options.maxgap && uneven <= a->options.band;
}

// Whether an alignment of distance edits in a gap of n and m bases is
// closer than unrelated sequence would be.
bool related(Uint n, Uint m, Uint edits)
{
  Uint uneven = n > m ? n - m : m - n;
  return std::uint64_t(edits - uneven) * 5 <=
         std::uint64_t(GAPSLACK) * 5 + 2 * std::uint64_t(std::min(n, m));
}

// Fills the gap of n reference and m query bases after the open
// alignment's end; false, the alignment unchanged, when the gap's
// sequences are not related.
bool fillgap(Aligning *a, Uint n, Uint m)
{
  const Uchar *r = a->reference + a->refend, *q = a->query + a->queryend;
  Uint band = std::min(a->options.band, std::max(n, m));
  Alignmentset *set = a->set;
  std::size_t cells = (std::size_t(n) + 1) * (2 * std::size_t(band) + 1);
  if (cells > set->tracecapacity) {
    set->traceback = ALLOCSPACE(set->traceback, Uchar, cells);
    set->tracecapacity = cells;
  }
  reserve(&set->rows, &set->rowcapacity, 2 * (2 * std::size_t(band) + 1));
  reserve(&set->gapoperations, &set->gapcapacity, std::size_t(n) + m);
  if (!related(n, m, fillband(a, r, n, q, m, band)))
    return false;
  traceband(a, r, n, q, m, band);
  a->refend += n;
  a->queryend += m;
  return true;
}

// Adds the next anchor of the chain: trimmed past the open alignment's
// end, then joined through its gap or starting a new alignment.
void addanchor(Aligning *a, const Anchor *anchor, Uint reflen)
{
  if (anchor->refstart + std::uint64_t(anchor->length) > reflen ||
      anchor->querystart + std::uint64_t(anchor->length) > a->querylen)
    enginefatal(Enginefailure::internal,
                "alignchainstree: anchor %u+%u/%u lies outside the records\n", anchor->refstart,
                anchor->querystart, anchor->length);
  Uint refstart = anchor->refstart, querystart = strandstart(a, anchor), length = anchor->length;
  if (a->open != nullptr) {
    Uint overlap = std::max({a->refend > refstart ? a->refend - refstart : 0,
                             a->queryend > querystart ? a->queryend - querystart : 0});
    if (overlap >= length)
      return;
    refstart += overlap;
    querystart += overlap;
    length -= overlap;
    Uint n = refstart - a->refend, m = querystart - a->queryend;
    if (!fillable(a, n, m) || !fillgap(a, n, m))
      closealignment(a);
  }
  if (a->open == nullptr)
    openalignment(a, refstart, querystart);
  a->open->matches += length;
  pushoperation(a, CIGARMATCH, length);
  a->refend += length;
  a->queryend += length;
  meterworkstree(&a->meter, 1);
}

} // namespace

void alignchainstree(const Uchar *reference, Uint reflen, const Uchar *strandquery, Uint querylen,
                     bool reverse, const Anchor *anchors, const Uint *members, Uint count,
                     const Alignoptions *options, Alignmentset *set)
{
  set->count = 0;
  set->cigarcount = 0;
  Aligning a{reference, strandquery, querylen, reverse, *options,
             set,       nullptr,     0,        0,       openworkstree()};
  for (Uint k = 0; k < count; k++)
    addanchor(&a, &anchors[members[k]], reflen);
  closealignment(&a);
  closeworkstree(&a.meter);
}

void freealignmentsstree(Alignmentset *set)
{
  if (set->alignments != nullptr)
    FREESPACE(set->alignments);
  if (set->cigar != nullptr)
    FREESPACE(set->cigar);
  if (set->traceback != nullptr)
    FREESPACE(set->traceback);
  if (set->rows != nullptr)
    FREESPACE(set->rows);
  if (set->gapoperations != nullptr)
    FREESPACE(set->gapoperations);
  *set = Alignmentset{};
}
