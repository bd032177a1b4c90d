// Construction time and peak space per base: the construction
// (constructstree, which chooses the side index where it pays), the
// side-indexed one whatever the text and the list-walking one
// (constructwithstree with Childfinding::index and ::lists), the one
// from the suffix array (Constructmethod::suffixarray), checked word for
// word against the first, and libdivsufsort's suffix array of the same
// texts.
//   bench_construct NAME=random:BASES | NAME=same:BASES | NAME=FILE ...
// With --suffixarray ROUNDS first, only the construction from the
// suffix array and libdivsufsort, alternated ROUNDS times, with its
// peak, its check against the online construction and its longest wait
// between interrupt checks; --suffixarray-times ROUNDS leaves out those
// three (for bench/construct/compare, which alternates two builds).
#include "../benchutil.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#if __has_include(<divsufsort.h>)
#include <divsufsort.h>
#define HAVE_DIVSUFSORT 1
#endif

namespace {

std::string randomdna(size_t n)
{
  std::mt19937_64 rng(42);
  std::string t(n, 'a');
  for (size_t i = 0; i < n; i += 32) {
    std::uint64_t bits = rng();
    for (size_t k = i; k < n && k < i + 32; k++, bits >>= 2)
      t[k] = "acgt"[bits & 3];
  }
  return t;
}

// Kilobytes of the line "field" of /proc/self/status, 0 if absent.
std::uint64_t statuskb(const char *field)
{
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::strtoull(line.c_str() + n + 1, nullptr, 10);
  return 0;
}

// Bytes the process's resident set grows by at its peak while f runs:
// the peak is reset through clear_refs first.
template<typename F>
std::uint64_t peakresident(F f)
{
  std::ofstream("/proc/self/clear_refs") << "5";
  std::uint64_t before = statuskb("VmRSS");
  f();
  std::uint64_t peak = statuskb("VmHWM");
  return peak > before ? 1024 * (peak - before) : 0;
}

// Builds finding children as childfinding says, exiting on failure;
// returns the bytes of the three finished tables.
std::uint64_t buildonce(Constructoptions options, const Uchar *text, Uint n)
{
  Suffixtree st{};
  if (constructwithstree(&st, text, n, options) != 0) {
    std::fprintf(stderr, "%s\n", messagespace());
    std::exit(1);
  }
  std::uint64_t tables = 4ULL * (st.textlen + 2) + 4ULL * 256 + 4ULL * st.branchcapacity;
  freestree(&st);
  return tables;
}

// The stored words of a tree: its record's stored counters and the used
// words of the three tables.
std::vector<Uint> storedwords(const Suffixtree &st)
{
  std::vector<Uint> w{st.textlen, st.leafsinserted, st.branchwordsused, st.newestdepth,
                      st.branchcapacity};
  w.insert(w.end(), st.leafarray, st.leafarray + st.textlen + 1);
  w.insert(w.end(), st.rootsuccs, st.rootsuccs + 256);
  w.insert(w.end(), st.brancharray, st.brancharray + st.branchwordsused);
  return w;
}

// Whether the construction from the suffix array stores what the
// chosen construction stores.
bool sametables(const Uchar *text, Uint n)
{
  std::vector<Uint> words[2];
  for (Constructmethod method : {Constructmethod::online, Constructmethod::suffixarray}) {
    Suffixtree st{};
    if (constructwithstree(&st, text, n, {.method = method}) != 0)
      std::exit(1);
    words[int(method)] = storedwords(st);
    freestree(&st);
  }
  return words[0] == words[1];
}

// The longest wall time between two interrupt checks of a run (its
// start and end counting as checks): how long a cancel can wait.
using Clock = std::chrono::steady_clock;
Clock::time_point lastcheck;
double longestgap = 0;

void timedcheck()
{
  Clock::time_point now = Clock::now();
  longestgap = std::max(longestgap, std::chrono::duration<double>(now - lastcheck).count());
  lastcheck = now;
}

double longestcheckgap(Constructoptions options, const Uchar *text, Uint n)
{
  Interrupthandler previous = setinterrupthandler(timedcheck);
  longestgap = 0;
  lastcheck = Clock::now();
  buildonce(options, text, n);
  timedcheck();
  setinterrupthandler(previous);
  return longestgap;
}

// Figures of one construction.
struct Side {
  double sec;           // median run
  std::uint64_t peak;   // getspacepeak of one construction
  std::uint64_t rss;    // growth of the resident set at its peak
  std::uint64_t tables; // bytes of the three finished tables
};

Side measureside(Constructoptions options, const Uchar *text, Uint n, int repeats)
{
  Side side{};
  checkspaceleak();
  side.rss = peakresident([&] { side.tables = buildonce(options, text, n); });
  side.peak = getspacepeak();
  side.sec = bench::median(repeats, [&] { buildonce(options, text, n); });
  checkspaceleak();
  return side;
}

struct Row {
  Side tree, index, lists; // chosen, side-indexed and list-walking construction
  Side bottomup;           // construction from the suffix array
  bool same;               // bottomup stores what tree stores
  double bottomupgap;      // bottomup's longest wait between interrupt checks
  double sasec;            // suffix array construction
  double samin;            // its fastest run
  double bottomupmin;      // the fastest run of bottomup
};

#ifdef HAVE_DIVSUFSORT
// libdivsufsort's suffix array of text; the array is allocated in the
// run, as the trees pay for their tables.
void suffixarrayonce(const Uchar *text, Uint n)
{
  saidx_t *sa = static_cast<saidx_t *>(std::malloc(sizeof(saidx_t) * (n + 1)));
  if (sa == nullptr || divsufsort(text, sa, static_cast<saidx_t>(n)) != 0) {
    std::fprintf(stderr, "divsufsort failed\n");
    std::exit(1);
  }
  std::free(sa);
}
#endif

Row measure(const std::string &t)
{
  const Uchar *text = reinterpret_cast<const Uchar *>(t.data());
  Uint n = static_cast<Uint>(t.size());
  // The list-walking construction of 64 Mbp takes about a minute.
  int repeats = n < 2000000 ? 5 : n < 20000000 ? 3 : 1;
  Row row{};
  row.tree = measureside({.childfinding = Childfinding::chosen}, text, n, repeats);
  // Where the index pays, the construction is the side-indexed one.
  row.index = childindexpaysstree(text, n)
                  ? row.tree
                  : measureside({.childfinding = Childfinding::index}, text, n, repeats);
  row.lists = measureside({.childfinding = Childfinding::lists}, text, n, repeats);
  // Timed below, beside the suffix array.
  row.bottomup = measureside({.method = Constructmethod::suffixarray}, text, n, 1);
  row.same = sametables(text, n);
  row.bottomupgap = longestcheckgap({.method = Constructmethod::suffixarray}, text, n);
#ifdef HAVE_DIVSUFSORT
  // The two sides of the ratio alternate, so that both see the same
  // load of the machine; the min and the median of each are kept.
  std::vector<double> sa, bottomup;
  for (int k = 0; k < std::max(repeats, 3); k++) {
    bottomup.push_back(
        bench::median(1, [&] { buildonce({.method = Constructmethod::suffixarray}, text, n); }));
    sa.push_back(bench::median(1, [&] { suffixarrayonce(text, n); }));
  }
  std::sort(sa.begin(), sa.end());
  std::sort(bottomup.begin(), bottomup.end());
  row.samin = sa.front();
  row.bottomupmin = bottomup.front();
  row.sasec = sa[sa.size() / 2];
  row.bottomup.sec = bottomup[bottomup.size() / 2];
#endif
  return row;
}

// The text of an argument NAME=SOURCE: name gets NAME, random whether
// it is random DNA; false if the argument has no '='.
bool readinput(const char *arg, std::string *name, std::string *text, bool *random)
{
  const char *eq = std::strchr(arg, '=');
  if (eq == nullptr) {
    std::fprintf(stderr, "usage: bench_construct [--suffixarray[-times] ROUNDS] "
                         "NAME=random:BASES | NAME=same:BASES | NAME=FILE ...\n");
    return false;
  }
  name->assign(arg, static_cast<size_t>(eq - arg));
  std::string source(eq + 1);
  *random = source.rfind("random:", 0) == 0;
  bool same = source.rfind("same:", 0) == 0; // one symbol repeated
  *text = *random ? randomdna(std::strtoull(source.c_str() + 7, nullptr, 10))
          : same  ? std::string(std::strtoull(source.c_str() + 5, nullptr, 10), 'a')
                  : bench::readfile(source);
  return true;
}

// Minimum and median of times.
std::pair<double, double> minmedian(std::vector<double> times)
{
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

// The construction from the suffix array against libdivsufsort, rounds
// alternated runs of each per input; checks (peak, same, gap) unless
// timesonly. Returns the exit status.
int suffixarraytable(int rounds, bool timesonly, int count, char **inputs)
{
  std::printf("%-8s %7s %8s %8s %8s %8s %6s %6s %7s %6s %4s %6s\n", "input", "Mbp", "bu min",
              "bu med", "SA min", "SA med", "bu/SA", "min", "bu/Mbp", "peakB", "same", "gapms");
  Constructoptions options{.method = Constructmethod::suffixarray};
  for (int i = 0; i < count; i++) {
    std::string name, t;
    bool random;
    if (!readinput(inputs[i], &name, &t, &random))
      return 2;
    const Uchar *text = bench::bytes(t);
    Uint n = static_cast<Uint>(t.size());
    double peak = 0, gap = 0;
    bool same = true;
    if (!timesonly) {
      checkspaceleak();
      buildonce(options, text, n);
      peak = double(getspacepeak()) / n;
      same = sametables(text, n);
      gap = longestcheckgap(options, text, n);
    }
    std::vector<double> bu, sa;
    for (int k = 0; k < rounds; k++) {
      bu.push_back(bench::median(1, [&] { buildonce(options, text, n); }));
#ifdef HAVE_DIVSUFSORT
      sa.push_back(bench::median(1, [&] { suffixarrayonce(text, n); }));
#else
      sa.push_back(0);
#endif
    }
    auto [bumin, bumed] = minmedian(bu);
    auto [samin, samed] = minmedian(sa);
    double mbp = t.size() / 1e6;
    std::printf("%-8s %7.3f %8.1f %8.1f %8.1f %8.1f %6.2f %6.2f %7.1f %6.2f %4s %6.1f\n",
                name.c_str(), mbp, bumin * 1e3, bumed * 1e3, samin * 1e3, samed * 1e3,
                bumed / samed, bumin / samin, bumed * 1e3 / mbp, peak,
                timesonly ? "-"
                : same    ? "yes"
                          : "NO",
                gap * 1e3);
    std::fflush(stdout);
  }
  return 0;
}

} // namespace

// ms/Mbp of the smallest and the largest random text.
struct Growth {
  double first, last;
  void add(double permbp)
  {
    if (first == 0)
      first = permbp;
    last = permbp;
  }
};

int main(int argc, char **argv)
{
  if (argc >= 3 && (std::strcmp(argv[1], "--suffixarray") == 0 ||
                    std::strcmp(argv[1], "--suffixarray-times") == 0))
    return suffixarraytable(std::max(1, std::atoi(argv[2])), argv[1][13] == '-', argc - 3,
                            argv + 3);
  std::printf("%-8s %7s %9s %9s %9s %6s %8s %7s %7s %7s %7s %6s %6s %6s %6s %6s %9s %6s %6s %7s "
              "%6s %6s %4s %6s\n",
              "input", "Mbp", "tree ms", "index ms", "lists ms", "gain", "SA ms", "tree/SA",
              "list/SA", "ms/Mbp", "SA/Mbp", "peak", "peakL", "rss", "rssL", "tables", "bu ms",
              "bu/SA", "min", "bu/Mbp", "peakB", "rssB", "same", "gapms");
  Growth tree{}, lists{}, sa{}, bottomup{};
  for (int i = 1; i < argc; i++) {
    std::string name, t;
    bool random;
    if (!readinput(argv[i], &name, &t, &random))
      return 2;
    Row row = measure(t);
    double mbp = t.size() / 1e6, n = double(t.size());
    if (random) {
      tree.add(row.tree.sec / mbp);
      lists.add(row.lists.sec / mbp);
      sa.add(row.sasec / mbp);
      bottomup.add(row.bottomup.sec / mbp);
    }
    std::printf("%-8s %7.3f %9.1f %9.1f %9.1f %6.2f %8.1f %7.2f %7.2f %7.1f %7.1f %6.2f %6.2f "
                "%6.2f %6.2f %6.2f %9.1f %6.2f %6.2f %7.1f %6.2f %6.2f %4s %6.1f\n",
                name.c_str(), mbp, row.tree.sec * 1e3, row.index.sec * 1e3, row.lists.sec * 1e3,
                row.lists.sec / row.tree.sec, row.sasec * 1e3, row.tree.sec / row.sasec,
                row.lists.sec / row.sasec, row.tree.sec * 1e3 / mbp, row.sasec * 1e3 / mbp,
                row.tree.peak / n, row.lists.peak / n, row.tree.rss / n, row.lists.rss / n,
                row.tree.tables / n, row.bottomup.sec * 1e3, row.bottomup.sec / row.sasec,
                row.bottomupmin / row.samin, row.bottomup.sec * 1e3 / mbp, row.bottomup.peak / n,
                row.bottomup.rss / n, row.same ? "yes" : "NO", row.bottomupgap * 1e3);
    std::fflush(stdout);
  }
  std::printf("# tree: the construction (side index where it pays); index, lists: side-indexed\n"
              "# and list-walking construction whatever the text; gain = lists/tree;\n"
              "# SA: libdivsufsort (0 when missing); peak, peakL: space-manager peak bytes per\n"
              "# base; rss, rssL: resident set growth at its peak per base; tables: bytes per\n"
              "# base of the finished tables; bu: the construction from the suffix array, timed\n"
              "# alternating with SA (bu/SA: of the medians, min: of the fastest runs), same:\n"
              "# whether it stores the words the construction stores; gapms: its longest\n"
              "# wait in ms between two interrupt checks, start and end included (how long\n"
              "# a cancel can wait)\n");
  if (tree.first > 0)
    std::printf("# ms/Mbp of the largest random text over the smallest: tree %.2f, lists %.2f, "
                "bu %.2f, SA %.2f\n",
                tree.last / tree.first, lists.last / lists.first, bottomup.last / bottomup.first,
                sa.first > 0 ? sa.last / sa.first : 0.0);
  return 0;
}
