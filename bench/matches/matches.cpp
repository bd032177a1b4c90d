// Maximal-match and MUM-candidate search on a genome pair and on read
// seeding; the trees are built once, outside the search timing. Prints a
// table with the build time beside each search and, where the run script
// passes them, e-mem's figures for the same search.
//
//   bench_matches DATADIR [google benchmark flags]
//   EMEM_<workload>="seconds matches" adds e-mem's run to the table.
#include "suffixtree.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string datadir;

std::string readfile(const std::string &name)
{
  std::ifstream in(datadir + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s/%s\n", datadir.c_str(), name.c_str());
    std::exit(1);
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> readlines(const std::string &name)
{
  std::vector<std::string> lines;
  std::istringstream in(readfile(name));
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

std::string reversecomplement(const std::string &s)
{
  static const std::string from = "acgtrykmbdhvnsw", to = "tgcayrmkvhdbnsw";
  std::string rc(s.rbegin(), s.rend());
  for (char &c : rc) {
    size_t k = from.find(c);
    c = k == std::string::npos ? c : to[k];
  }
  return rc;
}

// A reference, built into a tree on first use and kept for the run.
struct Reference {
  std::string text;
  Suffixtree stree{};
  bool built = false;

  const Suffixtree *tree()
  {
    if (!built) {
      constructstree(&stree, reinterpret_cast<const Uchar *>(text.data()), Uint(text.size()));
      built = true;
    }
    return &stree;
  }
};

// Queries searched against a reference with one minimal length.
struct Workload {
  std::string reference;
  std::vector<std::string> queries;
  Uint minlength;
  std::uint64_t bases;
};

std::map<std::string, Reference> references;
std::map<std::string, Workload> workloads;

void loaddata()
{
  references["kleb1"].text = readfile("kleb1.seq");
  references["lambda"].text = readfile("lambda.seq");
  std::string kleb2 = readfile("kleb2.seq");
  workloads["kleb2"] = Workload{"kleb1", {kleb2}, 20, 0};
  workloads["kleb2rc"] = Workload{"kleb1", {reversecomplement(kleb2)}, 20, 0};
  workloads["lambdareads"] = Workload{"lambda", readlines("lambda_reads.txt"), 15, 0};
  for (auto &[name, w] : workloads)
    for (const std::string &q : w.queries)
      w.bases += q.size();
}

Sint countmatch(void *info, Uint, Uint, Uint, Uint)
{
  ++*static_cast<std::uint64_t *>(info);
  return 0;
}

void buildtree(benchmark::State &state, const std::string &name)
{
  const std::string &text = references[name].text;
  for (auto _ : state) {
    Suffixtree stree;
    constructstree(&stree, reinterpret_cast<const Uchar *>(text.data()), Uint(text.size()));
    benchmark::DoNotOptimize(stree.branchwordsused);
    freestree(&stree);
  }
  state.counters["bases/s"] = benchmark::Counter(double(text.size()) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

template<auto search>
void searchqueries(benchmark::State &state, const std::string &name)
{
  Workload &w = workloads[name];
  const Suffixtree *stree = references[w.reference].tree();
  std::uint64_t matches = 0;
  for (auto _ : state)
    for (const std::string &q : w.queries)
      search(stree, w.minlength, countmatch, &matches, reinterpret_cast<const Uchar *>(q.data()),
             Uint(q.size()), 0);
  double iterations = double(state.iterations());
  state.counters["matches"] = benchmark::Counter(double(matches) / iterations);
  state.counters["matches/s"] = benchmark::Counter(double(matches), benchmark::Counter::kIsRate);
  state.counters["bases/s"] =
      benchmark::Counter(double(w.bases) * iterations, benchmark::Counter::kIsRate);
}

// Keeps the runs for the closing table while printing them as usual.
struct Tablereporter : benchmark::ConsoleReporter {
  std::map<std::string, Run> runs;
  void ReportRuns(const std::vector<Run> &reports) override
  {
    for (const Run &r : reports)
      runs[r.run_name.function_name] = r;
    ConsoleReporter::ReportRuns(reports);
  }
};

double seconds(const benchmark::BenchmarkReporter::Run &r)
{
  return r.GetAdjustedRealTime() / 1e3; // the benchmarks time in milliseconds
}

void printtable(const Tablereporter &reporter)
{
  std::printf("\n%-12s %-10s %8s %9s %10s %11s %10s %9s %10s %9s %9s\n", "workload", "search",
              "build s", "search s", "matches", "matches/s", "Mbases/s", "e-mem s", "e-mem hits",
              "(b+s)/em", "s/em");
  for (const auto &[name, w] : workloads)
    for (const char *search : {"maxmatches", "mumcand"}) {
      auto found = reporter.runs.find(std::string(search) + "/" + name);
      auto build = reporter.runs.find("build/" + w.reference);
      if (found == reporter.runs.end() || build == reporter.runs.end())
        continue;
      const auto &r = found->second;
      double s = seconds(r), b = seconds(build->second);
      std::printf("%-12s %-10s %8.3f %9.3f %10.0f %11.3g %10.2f", name.c_str(), search, b, s,
                  r.counters.at("matches").value, r.counters.at("matches/s").value,
                  r.counters.at("bases/s").value / 1e6);
      const char *emem = std::getenv(("EMEM_" + name).c_str());
      double ememseconds = 0, ememmatches = 0;
      if (std::string(search) == "maxmatches" && emem != nullptr &&
          std::sscanf(emem, "%lf %lf", &ememseconds, &ememmatches) == 2 && ememseconds > 0)
        std::printf(" %9.3f %10.0f %9.3f %9.3f", ememseconds, ememmatches, (b + s) / ememseconds,
                    s / ememseconds);
      std::printf("\n");
    }
  std::printf("(b+s)/em: tree build plus search over e-mem's whole run; s/em: search "
              "alone over it\n");
}

void registerbenchmarks()
{
  for (const auto &[name, ref] : references)
    benchmark::RegisterBenchmark(("build/" + name).c_str(), buildtree, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  for (const auto &[name, w] : workloads) {
    benchmark::RegisterBenchmark(("maxmatches/" + name).c_str(), searchqueries<findmaxmatches>,
                                 name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("mumcand/" + name).c_str(), searchqueries<findmumcandidates>,
                                 name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  }
}

} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATADIR [benchmark flags]\n", argv[0]);
    return 1;
  }
  datadir = argv[1];
  loaddata();
  registerbenchmarks();
  Tablereporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printtable(reporter);
  for (auto &[name, ref] : references)
    if (ref.built)
      freestree(&ref.stree);
  benchmark::Shutdown();
  return 0;
}
