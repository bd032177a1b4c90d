// Alignments of chains: the gaps between consecutive anchors filled by
// banded global alignments with affine gap costs (Gotoh 1982), the chain
// broken where a gap is too long or too uneven for the band, or holds
// unrelated sequence.
#include "suffixtree.h"

#include <algorithm>

namespace {

constexpr std::uint64_t FARAWAY = std::uint64_t(1) << 62; // cost of a cell outside the band

// A cell's traceback byte: how its best alignment ends (H), and whether
// its insertion (E) and deletion (F) alignments extend a gap of their
// kind or open one after an H alignment.
constexpr Uchar HDIAGONAL = 0;  // ends with a column of two bases
constexpr Uchar HDELETION = 1;  // ends with a deletion (F)
constexpr Uchar HINSERTION = 2; // ends with an insertion (E)
constexpr Uchar HMASK = 3;
constexpr Uchar EEXTENDS = 4; // E(i, j) extends E(i, j - 1)
constexpr Uchar FEXTENDS = 8; // F(i, j) extends F(i - 1, j)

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

// The columns and gap bases of a gap's alignment.
struct Gapcounts {
  std::uint64_t matches, mismatches, insertions, deletions;
};

// The three cost rows of one band row (width cells each).
struct Bandrow {
  std::uint64_t *h; // best alignment of the cell
  std::uint64_t *f; // best ending with a deletion
};

// One cell (i, j) at column k of the band, from the row above and the
// cell to its left (whose E cost is *e, updated to this cell's); stores
// its H and F costs in row and returns its traceback byte.
Uchar fillcell(const Bandrow *above, Bandrow *row, std::uint64_t *e, Uint k, Uint width,
               std::uint64_t diagonal)
{
  constexpr std::uint64_t OPEN = ALIGNGAPOPEN + ALIGNGAPEXTEND;
  Uchar trace = 0;
  std::uint64_t left = k > 0 ? row->h[k - 1] : FARAWAY;
  std::uint64_t eopen = left + OPEN, eextend = *e + ALIGNGAPEXTEND;
  *e = std::min(eopen, eextend);
  trace |= eextend <= eopen ? EEXTENDS : 0;
  std::uint64_t up = k + 1 < width ? above->h[k + 1] : FARAWAY;
  std::uint64_t upf = k + 1 < width ? above->f[k + 1] : FARAWAY;
  std::uint64_t fopen = up + OPEN, fextend = upf + ALIGNGAPEXTEND;
  row->f[k] = std::min(fopen, fextend);
  trace |= fextend <= fopen ? FEXTENDS : 0;
  std::uint64_t best = diagonal;
  if (row->f[k] < best) {
    best = row->f[k];
    trace |= HDELETION;
  }
  if (*e < best) {
    best = *e;
    trace = Uchar((trace & ~HMASK) | HINSERTION);
  }
  row->h[k] = best;
  return trace;
}

// The banded costs of the gap's cells, row by row, with the traceback
// byte of each cell inside the band (width 2 * band + 1, column k of row
// i holding j = i + k - band).
void fillband(Aligning *a, const Uchar *r, Uint n, const Uchar *q, Uint m, Uint band)
{
  Alignmentset *set = a->set;
  Uint width = 2 * band + 1;
  Bandrow above{set->rows, set->rows + width}, row{set->rows + 2 * width, set->rows + 3 * width};
  Uchar *trace = set->traceback;
  std::fill(above.h, above.h + width, FARAWAY);
  std::fill(above.f, above.f + width, FARAWAY);
  for (Uint i = 0; i <= n; i++) {
    std::uint64_t e = FARAWAY;
    for (Uint k = 0; k < width; k++) {
      std::int64_t j = std::int64_t(i) + std::int64_t(k) - std::int64_t(band);
      Uchar *cell = &trace[std::size_t(i) * width + k];
      if (j < 0 || j > std::int64_t(m)) {
        row.h[k] = row.f[k] = e = FARAWAY;
        *cell = 0;
        continue;
      }
      std::uint64_t diagonal = FARAWAY;
      if (i == 0 && j == 0)
        diagonal = 0;
      else if (i > 0 && j > 0 && above.h[k] < FARAWAY)
        diagonal = above.h[k] + (samebase(r[i - 1], q[j - 1]) ? 0 : ALIGNMISMATCH);
      *cell = fillcell(&above, &row, &e, k, width, diagonal);
    }
    std::swap(above, row);
    meterworkstree(&a->meter, width);
  }
}

// Follows the traceback from cell (n, m) to (0, 0), writing the gap's
// operations backwards into gapoperations; returns how many.
Uint traceband(Aligning *a, const Uchar *r, Uint n, const Uchar *q, Uint m, Uint band,
               Gapcounts *counts)
{
  Alignmentset *set = a->set;
  Uint width = 2 * band + 1;
  Uint steps = 0;
  Uint i = n, j = m;
  Uchar state = HDIAGONAL; // in H
  while (i > 0 || j > 0) {
    Uchar trace = set->traceback[std::size_t(i) * width + (j + band - i)];
    if (state == HDIAGONAL && (trace & HMASK) != HDIAGONAL) {
      state = trace & HMASK;
      continue;
    }
    if (state == HDIAGONAL) {
      bool same = samebase(r[i - 1], q[j - 1]);
      (same ? counts->matches : counts->mismatches)++;
      set->gapoperations[steps++] = CIGARMATCH;
      i--;
      j--;
    } else if (state == HDELETION) {
      counts->deletions++;
      set->gapoperations[steps++] = CIGARDELETE;
      state = trace & FEXTENDS ? HDELETION : HDIAGONAL;
      i--;
    } else {
      counts->insertions++;
      set->gapoperations[steps++] = CIGARINSERT;
      state = trace & EEXTENDS ? HINSERTION : HDIAGONAL;
      j--;
    }
  }
  return steps;
}

// Appends the steps operations of a gap (written backwards) to the open
// alignment, with its counts.
void pushgap(Aligning *a, Uint steps, const Gapcounts *counts)
{
  const Uint *operations = a->set->gapoperations;
  while (steps > 0) {
    Uint code = operations[--steps], length = 1;
    for (; steps > 0 && operations[steps - 1] == code; steps--)
      length++;
    pushoperation(a, code, length);
  }
  a->open->matches += counts->matches;
  a->open->mismatches += counts->mismatches;
  a->open->insertions += counts->insertions;
  a->open->deletions += counts->deletions;
}

// Whether a gap of n reference and m query bases may be filled.
bool fillable(const Aligning *a, Uint n, Uint m)
{
  Uint uneven = n > m ? n - m : m - n;
  return std::max(n, m) <= a->options.maxgap && uneven <= a->options.band;
}

// Whether a gap of n and m bases aligned with these counts is closer
// than unrelated sequence would be.
bool related(Uint n, Uint m, const Gapcounts *counts)
{
  std::uint64_t uneven = n > m ? n - m : m - n;
  std::uint64_t edits = counts->mismatches + counts->insertions + counts->deletions;
  return (edits - uneven) * 5 <= std::uint64_t(GAPSLACK) * 5 + 2 * std::uint64_t(std::min(n, m));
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
  reserve(&set->rows, &set->rowcapacity, 4 * (2 * std::size_t(band) + 1));
  reserve(&set->gapoperations, &set->gapcapacity, std::size_t(n) + m);
  fillband(a, r, n, q, m, band);
  Gapcounts counts{};
  Uint steps = traceband(a, r, n, q, m, band, &counts);
  if (!related(n, m, &counts))
    return false;
  pushgap(a, steps, &counts);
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
