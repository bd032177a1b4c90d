// A progress log for the construction tests: the callbacks record the
// counters they are given and count the final calls, so that two
// constructions' progress can be compared.
#pragma once
#include "suffixtree.h"

#include <vector>

struct Progresslog {
  std::vector<Uint> counters;
  int finals = 0;
  bool operator==(const Progresslog &) const = default;
};

inline Sint logprogress(Uint counter, void *info)
{
  static_cast<Progresslog *>(info)->counters.push_back(counter);
  return 0;
}

inline Sint logfinal(void *info)
{
  static_cast<Progresslog *>(info)->finals++;
  return 0;
}
