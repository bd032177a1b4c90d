// Query runs of a, c, g and t, record pieces of matches in a text of
// joined records, and the MUMs among MUM candidates.
#include "suffixtree.h"

#include <algorithm>

Uint nextacgtrun(const Uchar *query, Uint querylen, Uint from, Uint *runstart)
{
  Uint k = from;
  while (k < querylen && !isacgt(query[k]))
    k++;
  *runstart = k;
  while (k < querylen && isacgt(query[k]))
    k++;
  return k - *runstart;
}

Uint findrecord(const Recordmap *map, Uint position)
{
  const Uint *after = std::upper_bound(map->starts, map->starts + map->count, position);
  if (after == map->starts)
    return map->count;
  Uint record = Uint(after - map->starts) - 1;
  return position <= map->ends[record] ? record : map->count;
}

namespace {

// How far the front of *match lies outside every record: up to the next
// record's start, or all of it.
Uint gaplength(const Recordmap *map, const Match *match)
{
  const Uint *next = std::upper_bound(map->starts, map->starts + map->count, match->textposition);
  if (next == map->starts + map->count)
    return match->length;
  return std::min(match->length, *next - match->textposition);
}

} // namespace

bool nextrecordpiece(const Recordmap *map, Match *match, Uint minlength, Match *piece, Uint *record)
{
  while (match->length > 0) {
    Uint r = findrecord(map, match->textposition);
    Uint take =
        r < map->count ? std::min(match->length, map->ends[r] - match->textposition + 1) : 0;
    Uint skip = r < map->count ? take : gaplength(map, match);
    Match front{take, match->textposition, match->queryposition};
    match->length -= skip;
    match->textposition += skip;
    match->queryposition += skip;
    if (take > 0 && take >= minlength) {
      *piece = front;
      *record = r;
      return true;
    }
  }
  return false;
}

Uint selecttruemums(Match *candidates, Uint count)
{
  if (count == 0)
    return 0;
  Uint *order = ALLOCSPACE(nullptr, Uint, count);
  Uchar *contained = ALLOCSPACE(nullptr, Uchar, count);
  for (Uint k = 0; k < count; k++) {
    order[k] = k;
    contained[k] = 0;
  }
  // By text start, longer first: a container comes before what it holds.
  auto end = [&](Uint k) { return candidates[k].textposition + candidates[k].length; };
  std::sort(order, order + count, [&](Uint a, Uint b) {
    if (candidates[a].textposition != candidates[b].textposition)
      return candidates[a].textposition < candidates[b].textposition;
    return end(a) > end(b);
  });
  Uint reach = 0; // greatest end of the candidates sorted before
  for (Uint k = 0; k < count; k++) {
    Uint c = order[k];
    if (k > 0 && reach >= end(c))
      contained[c] = 1;
    if (k + 1 < count && candidates[order[k + 1]].textposition == candidates[c].textposition &&
        end(order[k + 1]) == end(c))
      contained[c] = 1;
    reach = std::max(reach, end(c));
    countworkstree(1);
  }
  Uint kept = 0;
  for (Uint k = 0; k < count; k++)
    if (!contained[k])
      candidates[kept++] = candidates[k];
  FREESPACE(order);
  FREESPACE(contained);
  return kept;
}
