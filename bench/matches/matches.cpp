// Maximal-match and MUM-candidate search on a genome pair in both
// orientations and on read seeding; the trees are built once, outside
// the search timing. Prints one table row per workload and search with
// the build time, the search time and, where the run script passes them,
// e-mem's whole run on the same input; and under it, as maxfirst or
// mumfirst, what a LIMIT 1 costs: seconds to the first row of the first
// query and the share of that query the walks passed by then.
//
//   bench_matches DATADIR [RUNS [THREADS...]]
//   WALKS="1 8 ..." searches with each number of interleaved walks per
//   thread (default: one walk, then the scan's default).
//   EMEM_<workload>_t<threads>="seconds matches" adds e-mem's run with
//   as many threads to the table.
//   WORKLOADS="kleb2rc ..." and SEARCHES="maxmatches ..." run only the
//   workloads and searches named (default: all).
//   LOOKAHEADROUNDS=n adds, as maxahead or mumahead, n alternated pairs
//   of the search with its growing look-ahead and with a first refill
//   that fills every slice, min and median of each and their ratios.
//   PAIR=DIR adds the workloads pair and pairrc: DIR/query.seq and its
//   reverse complement against DIR/ref.seq (a chromosome pair of
//   bench/chromosome as .seq files), minimal length 20 or PAIRLENGTH.
//   The engine matches n like any symbol: a run of r n's in both costs
//   about r * r leaf visits, so for e-mem -n's search write z for n in
//   query.seq.
//   EVERYPOSITION=1 makes the walks visit every query position, with no
//   jumps over those a probe proves row-free.
//   CHILDTABLE=1 builds each tree's child table and searches with it;
//   its build time and bytes per base, beside the tree's, go to stderr.
#include "../benchutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::bytes;

// The scan's options for threads and walks with the tree's child table
// or none, and EVERYPOSITION.
Scanoptions scanoptions(Uint threads, Uint walks, const Childtable *table)
{
  const char *every = std::getenv("EVERYPOSITION");
  Uchar everyposition = every != nullptr && std::strcmp(every, "1") == 0;
  return Scanoptions{threads, 0, 0, walks, table, everyposition};
}

// Queries searched against a reference with one minimal length.
struct Workload {
  std::string reference;
  std::vector<std::string> queries;
  Uint minlength;
};

// Rows of every query of w against stree, in one mode, with threads and
// walks per thread; with whole the first refill fills every slice, as
// without the growing look-ahead.
std::uint64_t search(const Suffixtree *stree, const Childtable *table, const Workload &w, bool mum,
                     Uint threads, Uint walks, bool whole = false)
{
  std::uint64_t matches = 0;
  Scanoptions options = scanoptions(threads, walks, table);
  for (const std::string &q : w.queries) {
    Matchscan scan;
    startmatchscan(&scan, stree, bytes(q), Uint(q.size()), w.minlength, mum, &options);
    if (whole)
      scan.lookahead = scan.slicecount; // private to the scan: set before its first row
    Match m;
    while (nextmatchscan(&scan, &m))
      matches++;
    endmatchscan(&scan);
  }
  return matches;
}

// Query positions the walks of a scan have passed.
std::uint64_t passedpositions(const Matchscan *scan)
{
  if (scan->slices == nullptr)
    return std::uint64_t(scan->walk.position - scan->query);
  std::uint64_t passed = 0;
  const Uchar *first = scan->query;
  for (Uint i = 0; i < scan->slicecount; i++) {
    passed += std::uint64_t(scan->slices[i].walk.position - first);
    first = scan->slices[i].walk.end;
  }
  return passed;
}

// What a LIMIT 1 costs on the first query of w: seconds to the first row
// and the share of the query's positions the walks passed by then.
std::pair<double, double> firstrow(const Suffixtree *stree, const Childtable *table,
                                   const Workload &w, bool mum, Uint threads, Uint walks)
{
  const std::string &q = w.queries.front();
  Scanoptions options = scanoptions(threads, walks, table);
  Matchscan scan;
  double passed = 0;
  double seconds = bench::median(1, [&] {
    startmatchscan(&scan, stree, bytes(q), Uint(q.size()), w.minlength, mum, &options);
    Match m;
    nextmatchscan(&scan, &m);
  });
  passed = double(passedpositions(&scan)) / double(q.size());
  endmatchscan(&scan);
  return {seconds, passed};
}

// Minimum and median of a list of seconds.
std::pair<double, double> minmedian(std::vector<double> seconds)
{
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2]};
}

// The search with the growing look-ahead against one whose first refill
// fills every slice, rounds alternated pairs in this process; prints
// min and median of both and their ratios.
void comparelookahead(const Suffixtree *stree, const Childtable *table, const std::string &name,
                      const Workload &w, bool mum, Uint threads, Uint walks, int rounds)
{
  std::vector<double> growing, whole;
  for (int r = 0; r < rounds; r++) {
    growing.push_back(bench::median(1, [&] { search(stree, table, w, mum, threads, walks); }));
    whole.push_back(bench::median(1, [&] { search(stree, table, w, mum, threads, walks, true); }));
  }
  auto [gmin, gmedian] = minmedian(growing);
  auto [wmin, wmedian] = minmedian(whole);
  std::printf("%-12s %-10s %7u %5u look-ahead %.4f/%.4f s, whole %.4f/%.4f s (min/median), "
              "ratio %.3f/%.3f\n",
              name.c_str(), mum ? "mumahead" : "maxahead", threads, walks, gmin, gmedian, wmin,
              wmedian, gmin / wmin, gmedian / wmedian);
}

// e-mem's "seconds matches" for a workload and thread count, or seconds
// 0 when not given.
std::pair<double, double> ememrun(const std::string &name, Uint threads)
{
  const char *emem = std::getenv(("EMEM_" + name + "_t" + std::to_string(threads)).c_str());
  double seconds = 0, matches = 0;
  if (emem == nullptr || std::sscanf(emem, "%lf %lf", &seconds, &matches) != 2)
    return {0, 0};
  return {seconds, matches};
}

// Whether the list in environment variable variable is unset or names word.
bool chosen(const char *variable, const std::string &word)
{
  const char *only = std::getenv(variable);
  if (only == nullptr || *only == 0)
    return true;
  std::string list = std::string(" ") + only + " ";
  return list.find(" " + word + " ") != std::string::npos;
}

// Bytes of a finished tree's leaf and branch tables.
double treebytes(const Suffixtree *stree)
{
  return sizeof(Uint) * (double(stree->textlen) + 2 + stree->branchwordsused);
}

// Size and AnonHugePages (kB) of the mapping of this process that holds
// address, from /proc/self/smaps; zeros when none does.
std::pair<unsigned long, unsigned long> mappingpages(const void *address)
{
  std::FILE *f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr)
    return {0, 0};
  char line[512];
  bool inside = false;
  unsigned long size = 0, huge = 0;
  auto at = reinterpret_cast<std::uintptr_t>(address);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long from, to, kb;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 && std::strchr(line, ':') != nullptr &&
        std::strstr(line, "kB") == nullptr)
      inside = at >= from && at < to;
    else if (inside && std::sscanf(line, "Size: %lu kB", &kb) == 1)
      size = kb;
    else if (inside && std::sscanf(line, "AnonHugePages: %lu kB", &kb) == 1)
      huge = kb;
  }
  std::fclose(f);
  return {size, huge};
}

// With SMAPS=1, the huge pages of the tree's tables and the child
// table's on stderr, once searched.
void reportpages(const Suffixtree *stree, const Childtable *table)
{
  const char *wanted = std::getenv("SMAPS");
  if (wanted == nullptr || std::strcmp(wanted, "1") != 0)
    return;
  const std::pair<const char *, const void *> blocks[] = {
      {"leaves", stree->leafarray},
      {"branches", stree->brancharray},
      {"child table", table != nullptr ? table->block : nullptr}};
  for (const auto &[name, block] : blocks)
    if (block != nullptr) {
      auto [size, huge] = mappingpages(block);
      std::fprintf(stderr, "# %s: mapping %lu kB, AnonHugePages %lu kB\n", name, size, huge);
    }
}

// The child table of stree when CHILDTABLE=1, else null; its figures on
// stderr.
const Childtable *opentable(Childtable *table, const Suffixtree *stree)
{
  const char *wanted = std::getenv("CHILDTABLE");
  if (wanted == nullptr || std::strcmp(wanted, "1") != 0)
    return nullptr;
  double seconds = bench::median(1, [&] { buildchildtablestree(table, stree, nullptr); });
  std::fprintf(stderr, "# child table: %.3f s, %.2f bytes/base; tree %.2f bytes/base\n", seconds,
               double(table->bytes) / stree->textlen, treebytes(stree) / stree->textlen);
  return table;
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
  std::vector<Uint> threadcounts;
  for (int i = 3; i < argc; i++)
    threadcounts.push_back(Uint(std::atoi(argv[i])));
  if (threadcounts.empty())
    threadcounts = {1, 8};
  std::vector<Uint> walkcounts;
  if (const char *walks = std::getenv("WALKS"))
    for (char *end; *walks != 0; walks = end) {
      Uint n = Uint(std::strtoul(walks, &end, 10));
      if (end == walks)
        break;
      walkcounts.push_back(n);
    }
  if (walkcounts.empty())
    walkcounts = {1, SCANWALKS};
  const char *ahead = std::getenv("LOOKAHEADROUNDS");
  int aheadrounds = ahead != nullptr ? std::atoi(ahead) : 0;
  std::map<std::string, std::string> references{{"kleb1", bench::readfile(dir + "/kleb1.seq")},
                                                {"lambda", bench::readfile(dir + "/lambda.seq")}};
  std::string kleb2 = bench::readfile(dir + "/kleb2.seq");
  std::map<std::string, Workload> workloads{
      {"kleb2", {"kleb1", {kleb2}, 20}},
      {"kleb2rc", {"kleb1", {bench::reversecomplement(kleb2)}, 20}},
      {"lambdareads", {"lambda", bench::readlines(dir + "/lambda_reads.txt"), 15}}};
  if (const char *pair = std::getenv("PAIR")) {
    references["pair"] = bench::readfile(std::string(pair) + "/ref.seq");
    std::string query = bench::readfile(std::string(pair) + "/query.seq");
    const char *length = std::getenv("PAIRLENGTH");
    Uint minlength = length != nullptr ? Uint(std::atoi(length)) : 20;
    workloads["pairrc"] = {"pair", {bench::reversecomplement(query)}, minlength};
    workloads["pair"] = {"pair", {std::move(query)}, minlength};
  }

  std::printf("%-12s %-10s %7s %5s %8s %9s %10s %10s %8s %9s %10s %9s\n", "workload", "search",
              "threads", "walks", "build s", "search s", "matches", "Mbases/s", "speedup",
              "e-mem s", "e-mem hits", "s/em");
  for (const auto &[refname, text] : references) {
    bool used = false;
    for (const auto &[name, w] : workloads)
      used = used || (w.reference == refname && chosen("WORKLOADS", name));
    if (!used)
      continue;
    Suffixtree stree;
    double build = bench::median(runs, [&] {
      constructstree(&stree, bytes(text), Uint(text.size()));
      freestree(&stree);
    });
    constructstree(&stree, bytes(text), Uint(text.size()));
    Childtable tablespace;
    const Childtable *table = opentable(&tablespace, &stree);
    for (const auto &[name, w] : workloads) {
      if (w.reference != refname || !chosen("WORKLOADS", name))
        continue;
      std::uint64_t bases = 0;
      for (const std::string &q : w.queries)
        bases += q.size();
      for (bool mum : {false, true}) {
        if (!chosen("SEARCHES", mum ? "mumcand" : "maxmatches"))
          continue;
        double single = 0;
        for (Uint threads : threadcounts)
          for (Uint walks : walkcounts) {
            std::uint64_t matches = 0;
            double seconds = bench::median(
                runs, [&] { matches = search(&stree, table, w, mum, threads, walks); });
            single = single > 0 ? single : seconds;
            std::printf("%-12s %-10s %7u %5u %8.3f %9.3f %10llu %10.2f %8.2f", name.c_str(),
                        mum ? "mumcand" : "maxmatches", threads, walks, build, seconds,
                        static_cast<unsigned long long>(matches), double(bases) / seconds / 1e6,
                        single / seconds);
            auto [ememseconds, ememmatches] = ememrun(name, threads);
            if (!mum && ememseconds > 0)
              std::printf(" %9.3f %10.0f %9.3f", ememseconds, ememmatches, seconds / ememseconds);
            auto [firstseconds, passed] = firstrow(&stree, table, w, mum, threads, walks);
            std::printf("\n%-12s %-10s %7u %5u %8s %9.5f %9.3f%% of the query passed\n",
                        name.c_str(), mum ? "mumfirst" : "maxfirst", threads, walks, "",
                        firstseconds, 100 * passed);
            if (aheadrounds > 0)
              comparelookahead(&stree, table, name, w, mum, threads, walks, aheadrounds);
            std::fflush(stdout);
          }
      }
    }
    reportpages(&stree, table);
    if (table != nullptr)
      freechildtablestree(&tablespace);
    freestree(&stree);
  }
  std::printf(
      "medians of %d runs; speedup: over the first thread and walk counts; s/em: search alone "
      "over e-mem's whole run with as many threads\n",
      runs);
  return 0;
}
