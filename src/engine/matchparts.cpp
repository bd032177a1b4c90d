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

// The stretch at the front of positions position .. position + length - 1
// that lies in one record of map (its number in *record) or in a gap
// between records (*record = map->count); its length. A null map holds
// everything in record 0.
Uint recordstretch(const Recordmap *map, Uint position, Uint length, Uint *record)
{
  *record = 0;
  if (map == nullptr)
    return length;
  *record = findrecord(map, position);
  if (*record < map->count)
    return std::min(length, map->ends[*record] - position + 1);
  const Uint *next = std::upper_bound(map->starts, map->starts + map->count, position);
  return next == map->starts + map->count ? length : std::min(length, *next - position);
}

} // namespace

bool nextrecordpiece(const Recordmap *textmap, const Recordmap *querymap, Match *match,
                     Uint minlength, Piece *piece)
{
  while (match->length > 0) {
    Uint record, queryrecord;
    Uint step =
        std::min(recordstretch(textmap, match->textposition, match->length, &record),
                 recordstretch(querymap, match->queryposition, match->length, &queryrecord));
    Match front{step, match->textposition, match->queryposition};
    match->length -= step;
    match->textposition += step;
    match->queryposition += step;
    bool inside = (textmap == nullptr || record < textmap->count) &&
                  (querymap == nullptr || queryrecord < querymap->count);
    if (inside && step >= minlength) {
      *piece = Piece{front, record, queryrecord};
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
