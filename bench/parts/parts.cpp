// Existence tests of a reference in parts: the MUM candidates of one
// assembly in one half of the other (the half a part's tree indexes)
// tested in the other half, as a batch (markoccurringstree, descents
// interleaved) against one plain descent per string (occursstree), beside
// the candidate search that found them. Least and median of RUNS.
//
//   bench_parts DATADIR [RUNS]
#include "../benchutil.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::bytes;

// A tree over its own copy of a text.
struct Tree {
  std::string text;
  Suffixtree stree{};
  explicit Tree(std::string t) : text(std::move(t))
  {
    if (constructstree(&stree, bytes(text), Uint(text.size())) != 0) {
      std::fprintf(stderr, "%s", messagespace());
      std::exit(1);
    }
  }
  ~Tree()
  {
    freestree(&stree);
  }
};

// The MUM candidates of query in stree.
std::vector<Match> candidates(const Suffixtree *stree, const std::string &query, Uint minlength)
{
  std::vector<Match> found;
  Matchscan scan;
  startmatchscan(&scan, stree, bytes(query), Uint(query.size()), minlength, true, nullptr);
  Match m;
  while (nextmatchscan(&scan, &m))
    found.push_back(m);
  endmatchscan(&scan);
  return found;
}

// Least and median seconds of runs calls of work.
template<typename Work>
std::pair<double, double> leastandmedian(int runs, Work work)
{
  std::vector<double> times;
  for (int i = 0; i < std::max(runs, 1); i++)
    times.push_back(bench::median(1, work));
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATADIR [RUNS]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string reference = bench::readfile(dir + "/kleb1.seq");
  std::string query = bench::readfile(dir + "/kleb2.seq");
  Uint half = Uint(reference.size() / 2);
  Tree first(reference.substr(0, half)), second(reference.substr(half));
  const Uint minlength = 20;

  std::vector<Match> found;
  auto search = leastandmedian(runs, [&] { found = candidates(&first.stree, query, minlength); });
  std::vector<const Uchar *> strings;
  std::vector<Uint> lengths;
  std::uint64_t bases = 0;
  for (const Match &m : found) {
    strings.push_back(bytes(query) + m.queryposition);
    lengths.push_back(m.length);
    bases += m.length;
  }
  Uint count = Uint(found.size());
  std::vector<Uchar> batch(count), plain(count);
  auto batched = leastandmedian(runs, [&] {
    std::fill(batch.begin(), batch.end(), 0);
    markoccurringstree(&second.stree, strings.data(), lengths.data(), count, batch.data());
  });
  auto single = leastandmedian(runs, [&] {
    for (Uint k = 0; k < count; k++)
      plain[k] = occursstree(&second.stree, strings[k], lengths[k]);
  });
  if (batch != plain) {
    std::fprintf(stderr, "the batch and the plain descents disagree\n");
    return 1;
  }
  std::uint64_t elsewhere = std::count(batch.begin(), batch.end(), 1);
  std::printf("# parts: %u and %u bases; query %zu bases; minlength %u; %d runs\n", half,
              Uint(reference.size()) - half, query.size(), minlength, runs);
  std::printf("# candidates = %u (%llu bases), found in the other part = %llu\n", count,
              static_cast<unsigned long long>(bases), static_cast<unsigned long long>(elsewhere));
  std::printf("%-36s %10s %10s %8s\n", "", "least s", "median s", "ratio");
  auto row = [&](const char *name, std::pair<double, double> t) {
    std::printf("%-36s %10.4f %10.4f %8.2f\n", name, t.first, t.second, t.second / batched.second);
  };
  row("candidate search in the first part", search);
  row("batch in the other (interleaved)", batched);
  row("one descent per string", single);
  return 0;
}
