// Maximal-match and MUM-candidate search on a genome pair in both
// orientations and on read seeding; the trees are built once, outside
// the search timing. Prints one table row per workload and search with
// the build time, the search time and, where the run script passes them,
// e-mem's whole run on the same input.
//
//   bench_matches DATADIR [RUNS]
//   EMEM_<workload>="seconds matches" adds e-mem's run to the table.
#include "../benchutil.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::bytes;

// Queries searched against a reference with one minimal length.
struct Workload {
  std::string reference;
  std::vector<std::string> queries;
  Uint minlength;
};

Sint countmatch(void *info, Uint, Uint, Uint, Uint)
{
  ++*static_cast<std::uint64_t *>(info);
  return 0;
}

// Rows of every query of w against stree, in one mode.
std::uint64_t search(const Suffixtree *stree, const Workload &w, bool mum)
{
  std::uint64_t matches = 0;
  for (const std::string &q : w.queries)
    (mum ? findmumcandidates : findmaxmatches)(stree, w.minlength, countmatch, &matches, bytes(q),
                                               Uint(q.size()), 0);
  return matches;
}

// e-mem's "seconds matches" for a workload, or seconds 0 when not given.
std::pair<double, double> ememrun(const std::string &name)
{
  const char *emem = std::getenv(("EMEM_" + name).c_str());
  double seconds = 0, matches = 0;
  if (emem == nullptr || std::sscanf(emem, "%lf %lf", &seconds, &matches) != 2)
    return {0, 0};
  return {seconds, matches};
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
  std::map<std::string, std::string> references{
      {"kleb1", bench::readfile(dir + "/kleb1.seq")},
      {"lambda", bench::readfile(dir + "/lambda.seq")}};
  std::string kleb2 = bench::readfile(dir + "/kleb2.seq");
  std::map<std::string, Workload> workloads{
      {"kleb2", {"kleb1", {kleb2}, 20}},
      {"kleb2rc", {"kleb1", {bench::reversecomplement(kleb2)}, 20}},
      {"lambdareads", {"lambda", bench::readlines(dir + "/lambda_reads.txt"), 15}}};

  std::printf("%-12s %-10s %8s %9s %10s %10s %9s %10s %9s\n", "workload", "search", "build s",
              "search s", "matches", "Mbases/s", "e-mem s", "e-mem hits", "s/em");
  for (const auto &[refname, text] : references) {
    Suffixtree stree;
    double build = bench::median(runs, [&] {
      constructstree(&stree, bytes(text), Uint(text.size()));
      freestree(&stree);
    });
    constructstree(&stree, bytes(text), Uint(text.size()));
    for (const auto &[name, w] : workloads) {
      if (w.reference != refname)
        continue;
      std::uint64_t bases = 0;
      for (const std::string &q : w.queries)
        bases += q.size();
      for (bool mum : {false, true}) {
        std::uint64_t matches = 0;
        double seconds = bench::median(runs, [&] { matches = search(&stree, w, mum); });
        std::printf("%-12s %-10s %8.3f %9.3f %10llu %10.2f", name.c_str(),
                    mum ? "mumcand" : "maxmatches", build, seconds,
                    static_cast<unsigned long long>(matches), double(bases) / seconds / 1e6);
        auto [ememseconds, ememmatches] = ememrun(name);
        if (!mum && ememseconds > 0)
          std::printf(" %9.3f %10.0f %9.3f", ememseconds, ememmatches, seconds / ememseconds);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    freestree(&stree);
  }
  std::printf("medians of %d runs; s/em: search alone over e-mem's whole run\n", runs);
  return 0;
}
