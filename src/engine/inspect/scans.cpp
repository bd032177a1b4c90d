// Prefix scans, rescans and suffix-link moves down a completed suffix
// tree: the plain entry points, each of which runs one descent
// (descent.h) from its start to its end without pausing; the match
// scan's interleaved walks step the same descents with pauses.
#include "../descent.h"
#include "../inspect.h"

namespace {

// Runs a descent just started to its end without pausing.
void rundescent(const Suffixtree *stree, Descent *d)
{
  Workmeter meter = openworkstree();
  stepdescent<false, true>(stree, d, &meter);
  closeworkstree(&meter);
}

} // namespace

Uint findchildstree(const Suffixtree *stree, const Uint *node, Uint depth, Uchar symbol)
{
  Childsearch c{};
  startchildsearch<false>(stree, &c, node, depth, symbol);
  searchchild<false>(stree, &c);
  return c.ref;
}

const Uchar *scanprefixfromnodestree(const Suffixtree *stree, Treelocation *loc, Uint *node,
                                     const Uchar *left, const Uchar *right, Uint rescanlength)
{
  Descent d;
  startnodedescentstree(&d, nullptr, loc, node, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

const Uchar *scanprefixstree(const Suffixtree *stree, Treelocation *outloc,
                             const Treelocation *inloc, const Uchar *left, const Uchar *right,
                             Uint rescanlength)
{
  Descent d;
  startlocationdescentstree(stree, &d, nullptr, outloc, inloc, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

const Uchar *findprefixpathfromnodestree(const Suffixtree *stree, Patharray *path,
                                         Treelocation *loc, Uint *node, const Uchar *left,
                                         const Uchar *right, Uint rescanlength)
{
  Descent d;
  startnodedescentstree(&d, path, loc, node, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

const Uchar *findprefixpathstree(const Suffixtree *stree, Patharray *path, Treelocation *outloc,
                                 const Treelocation *inloc, const Uchar *left, const Uchar *right,
                                 Uint rescanlength)
{
  Descent d;
  startlocationdescentstree(stree, &d, path, outloc, inloc, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

void rescanstree(const Suffixtree *stree, Treelocation *loc, Uint *node, const Uchar *left,
                 const Uchar *right)
{
  Descent d;
  startdescent(&d, loc, nullptr, node, left, right, 0, 1);
  rundescent(stree, &d);
}

void linklocstree(const Suffixtree *stree, Treelocation *outloc, const Treelocation *inloc)
{
  Descent d;
  startlinkdescentstree(stree, &d, outloc, inloc);
  rundescent(stree, &d);
}
