// The engine alone on the server benchmark's workloads: prints one
// "# engine.WORKLOAD = SECONDS" line per workload (median of the runs)
// and "# engine.WORKLOAD.matches = N".
//   bench_server DATADIR [RUNS [THREADS]]
#include "../benchutil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::bytes;
using bench::median;
using bench::readfile;
using bench::readlines;

Uint threads = 1; // threads per search

// Counts the matches of every query against stree.
long countmatches(const Suffixtree *stree, const std::vector<std::string> &queries, bool mum,
                  Uint minlength)
{
  long count = 0;
  Scanoptions options{threads, 0, 0, 0, nullptr};
  for (const std::string &q : queries) {
    Matchscan scan;
    startmatchscan(&scan, stree, bytes(q), Uint(q.size()), minlength, mum, &options);
    Match m;
    while (nextmatchscan(&scan, &m))
      count++;
    endmatchscan(&scan);
  }
  return count;
}

void report(const char *workload, double seconds, long matches)
{
  std::printf("# engine.%s = %.4f\n", workload, seconds);
  if (matches >= 0)
    std::printf("# engine.%s.matches = %ld\n", workload, matches);
  std::fflush(stdout);
}

// Build time of the tree of text, then the searches of queries in both modes.
void workloads(const char *name, const std::string &text, const std::vector<std::string> &queries,
               Uint minlength, int runs)
{
  Suffixtree stree;
  double build = median(runs, [&] {
    constructstree(&stree, bytes(text), Uint(text.size()));
    freestree(&stree);
  });
  report((std::string(name) + ".build").c_str(), build, -1);
  constructstree(&stree, bytes(text), Uint(text.size()));
  for (bool mum : {false, true}) {
    long matches = 0;
    double seconds = median(runs, [&] { matches = countmatches(&stree, queries, mum, minlength); });
    report((std::string(name) + (mum ? ".mum" : ".maxmatch")).c_str(), seconds, matches);
  }
  freestree(&stree);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATADIR [RUNS [THREADS]]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  threads = argc > 3 ? Uint(std::atoi(argv[3])) : 1;
  workloads("genome", readfile(dir + "/kleb1.seq"), {readfile(dir + "/kleb2.seq")}, 20, runs);
  workloads("lambda", readfile(dir + "/lambda.seq"), readlines(dir + "/lambda_reads.txt"), 15,
            runs);
  return 0;
}
