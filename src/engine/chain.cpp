// Chains of anchors: the dynamic programme of minimap2's chaining over a
// window of predecessors, then the backtrack from the best ends, each
// anchor taken by one chain at most.
#include "suffixtree.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Uint NOPREDECESSOR = NOREFERENCE; // a chain starts at the anchor

// The anchor's start on the query in the strand's own direction: the
// forward start, or on the reverse strand the negated forward end (the
// reverse complement's start, less the query length).
std::int64_t strandstart(const Anchor *a, bool reverse)
{
  return reverse ? -std::int64_t(a->querystart) - std::int64_t(a->length)
                 : std::int64_t(a->querystart);
}

// Cost of a gap of l more bases on one side than on the other.
double gapcost(std::int64_t l, double meanlength)
{
  return l == 0 ? 0.0 : 0.01 * meanlength * double(l) + 0.5 * std::log2(double(l));
}

// The working state of one chaining.
struct Chaining {
  const Anchor *anchors; // the set, in chain order
  Uint count;            // its size
  Chainoptions options;  // window set
  double meanlength;     // mean anchor length
  double *score;         // f of each anchor
  Uint *predecessor;     // best predecessor of each, or NOPREDECESSOR
  Uchar *used;           // 1 once a chain took the anchor
};

void checkchainorder(const Anchor *anchors, Uint count, bool reverse)
{
  for (Uint k = 0; k < count; k++) {
    if (anchors[k].length == 0)
      enginefatal(Enginefailure::internal, "chainanchorsstree: anchor %u has length 0\n", k);
    if (k > 0 && anchorbeforestree(&anchors[k], &anchors[k - 1], reverse))
      enginefatal(Enginefailure::internal, "chainanchorsstree: anchor %u is out of chain order\n",
                  k);
  }
}

// f(j) and the best predecessor of anchor j, the nearest of equal scores.
void scoreanchor(Chaining *c, Uint j, Workmeter *meter)
{
  const Anchor *a = c->anchors;
  bool reverse = c->options.reverse;
  double best = double(a[j].length);
  Uint from = NOPREDECESSOR;
  Uint low = j > c->options.window ? j - c->options.window : 0;
  std::int64_t yj = strandstart(&a[j], reverse);
  for (Uint i = j; i-- > low;) {
    std::int64_t dx = std::int64_t(a[j].refstart) - std::int64_t(a[i].refstart);
    std::int64_t dy = yj - strandstart(&a[i], reverse);
    std::int64_t grown = std::int64_t(a[j].length) - std::int64_t(a[i].length);
    if (dx <= 0 || dy <= 0 || dx + grown <= 0 || dy + grown <= 0)
      continue;
    std::int64_t gain = std::min({dx + grown, dy + grown, std::int64_t(a[j].length)});
    double s = c->score[i] + double(gain) - gapcost(dx > dy ? dx - dy : dy - dx, c->meanlength);
    if (s > best) {
      best = s;
      from = i;
    }
  }
  meterworkstree(meter, j - low + 1);
  c->score[j] = best;
  c->predecessor[j] = from;
}

void scoreanchors(Chaining *c)
{
  Workmeter meter = openworkstree();
  for (Uint j = 0; j < c->count; j++)
    scoreanchor(c, j, &meter);
  closeworkstree(&meter);
}

// Spans and covered bases of the chain of members[0 .. count - 1].
void measurechain(const Anchor *anchors, const Uint *members, Uint count, Chain *chain)
{
  const Anchor *first = &anchors[members[0]];
  chain->refstart = first->refstart;
  chain->refend = 0;
  chain->querystart = first->querystart;
  chain->queryend = 0;
  chain->anchoredbases = 0;
  for (Uint k = 0; k < count; k++) {
    const Anchor *a = &anchors[members[k]];
    Uint refend = a->refstart + a->length;
    // Reference starts ascend along a chain: only a's part past the
    // furthest end so far is new.
    if (refend > chain->refend)
      chain->anchoredbases += refend - std::max(a->refstart, chain->refend);
    chain->refend = std::max(chain->refend, refend);
    chain->querystart = std::min(chain->querystart, a->querystart);
    chain->queryend = std::max(chain->queryend, a->querystart + a->length);
  }
}

// Takes the chain ending at end into set->members from set->membercount
// on, in chain order; keeps it in set->chains if it scores and spans
// enough.
void takechain(Chaining *c, Uint end, Chainset *set)
{
  Uint *members = set->members + set->membercount;
  Uint count = 0;
  Uint k = end;
  for (; k != NOPREDECESSOR && !c->used[k]; k = c->predecessor[k]) {
    c->used[k] = 1;
    members[count++] = k;
  }
  std::reverse(members, members + count);
  Chain chain;
  chain.first = set->membercount;
  chain.count = count;
  chain.score = c->score[end] - (k == NOPREDECESSOR ? 0.0 : c->score[k]);
  measurechain(c->anchors, members, count, &chain);
  Uint span = std::min(chain.refend - chain.refstart, chain.queryend - chain.querystart);
  if (chain.score < c->options.minscore || span < c->options.minspan)
    return;
  set->chains[set->count++] = chain;
  set->membercount += count;
}

// Backtracks from the ends by decreasing score, then orders the chains
// kept by decreasing score of their own.
void takechains(Chaining *c, Chainset *set)
{
  Uint *order = ALLOCSPACE(nullptr, Uint, c->count);
  for (Uint k = 0; k < c->count; k++)
    order[k] = k;
  const double *score = c->score;
  std::sort(order, order + c->count,
            [score](Uint a, Uint b) { return score[a] != score[b] ? score[a] > score[b] : a < b; });
  Workmeter meter = openworkstree();
  for (Uint k = 0; k < c->count; k++) {
    if (!c->used[order[k]])
      takechain(c, order[k], set);
    meterworkstree(&meter, 1);
  }
  closeworkstree(&meter);
  FREESPACE(order);
  std::stable_sort(set->chains, set->chains + set->count,
                   [](const Chain &a, const Chain &b) { return a.score > b.score; });
}

} // namespace

void chainanchorsstree(const Anchor *anchors, Uint count, const Chainoptions *options,
                       Chainset *set)
{
  *set = Chainset{};
  checkchainorder(anchors, count, options->reverse);
  if (count == 0)
    return;
  Chaining c{anchors, count, *options, 0.0, nullptr, nullptr, nullptr};
  if (c.options.window == 0)
    c.options.window = CHAINWINDOW;
  double total = 0.0;
  for (Uint k = 0; k < count; k++)
    total += double(anchors[k].length);
  c.meanlength = total / double(count);
  c.score = ALLOCSPACE(nullptr, double, count);
  c.predecessor = ALLOCSPACE(nullptr, Uint, count);
  c.used = ALLOCSPACE(nullptr, Uchar, count);
  std::fill(c.used, c.used + count, Uchar(0));
  set->chains = ALLOCSPACE(nullptr, Chain, count);
  set->members = ALLOCSPACE(nullptr, Uint, count);
  scoreanchors(&c);
  takechains(&c, set);
  FREESPACE(c.score);
  FREESPACE(c.predecessor);
  FREESPACE(c.used);
}

void freechainsstree(Chainset *set)
{
  if (set->chains != nullptr)
    FREESPACE(set->chains);
  if (set->members != nullptr)
    FREESPACE(set->members);
  *set = Chainset{};
}
