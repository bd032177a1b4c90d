// Existence tests of strings in a tree, by which a search over the parts
// of a reference tells the candidates unique in the whole reference: a
// prefix scan from the root that must place every symbol.
#include "descent.h"

namespace {

// A string under test and the scan placing it.
struct Probe {
  Descent descent;       // the scan from the root
  Treelocation location; // where the scan has got to
  Uint string;           // index of the string
};

// Starts the scan of string[0 .. length - 1] (length > 0) from the root.
void startprobe(const Suffixtree *stree, Probe *probe, const Uchar *string, Uint length)
{
  startnodedescentstree(&probe->descent, nullptr, &probe->location, stree->brancharray, string,
                        string + length - 1, 0);
}

// Starts *probe on the next string from *next on that is still to be
// tested, marking empty ones found on the way; false when none is left.
bool nextprobe(const Suffixtree *stree, Probe *probe, const Uchar *const *strings,
               const Uint *lengths, Uint count, Uchar *found, Uint *next, Workmeter *meter)
{
  for (; *next < count; (*next)++) {
    Uint k = *next;
    if (found[k] != 0)
      continue;
    meterworkstree(meter, 1);
    if (lengths[k] == 0) {
      found[k] = 1;
      continue;
    }
    probe->string = k;
    startprobe(stree, probe, strings[k], lengths[k]);
    (*next)++;
    return true;
  }
  return false;
}

} // namespace

bool occursstree(const Suffixtree *stree, const Uchar *string, Uint length)
{
  if (length == 0)
    return true;
  Probe probe;
  startprobe(stree, &probe, string, length);
  Workmeter meter = openworkstree();
  meterworkstree(&meter, 1);
  stepdescent<false, true>(stree, &probe.descent, &meter);
  closeworkstree(&meter);
  return probe.descent.result == nullptr;
}

void markoccurringstree(const Suffixtree *stree, const Uchar *const *strings, const Uint *lengths,
                        Uint count, Uchar *found)
{
  Probe probes[SCANWALKS];
  bool live[SCANWALKS];
  Uint running = 0, next = 0;
  Workmeter meter = openworkstree();
  for (Uint i = 0; i < SCANWALKS; i++) {
    live[i] = nextprobe(stree, &probes[i], strings, lengths, count, found, &next, &meter);
    running += live[i];
  }
  while (running > 0)
    for (Uint i = 0; i < SCANWALKS; i++) {
      if (!live[i] || !stepdescent<true>(stree, &probes[i].descent, &meter))
        continue;
      if (probes[i].descent.result == nullptr)
        found[probes[i].string] = 1;
      live[i] = nextprobe(stree, &probes[i], strings, lengths, count, found, &next, &meter);
      running -= !live[i];
    }
  closeworkstree(&meter);
}
