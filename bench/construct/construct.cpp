// Construction time and peak space per base: the construction
// (constructstree, which chooses the side index where it pays), the
// side-indexed one whatever the text and the list-walking one
// (constructwithstree with Childfinding::index and ::lists) and
// libdivsufsort's suffix array of the same texts.
//   bench_construct NAME=random:BASES | NAME=same:BASES | NAME=FILE ...
#include "../benchutil.h"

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
std::uint64_t buildonce(Childfinding childfinding, const Uchar *text, Uint n)
{
  Suffixtree st{};
  if (constructwithstree(&st, text, n, {.childfinding = childfinding}) != 0) {
    std::fprintf(stderr, "%s\n", messagespace());
    std::exit(1);
  }
  std::uint64_t tables = 4ULL * (st.textlen + 2) + 4ULL * 256 + 4ULL * st.branchcapacity;
  freestree(&st);
  return tables;
}

// Figures of one construction.
struct Side {
  double sec;           // median run
  std::uint64_t peak;   // getspacepeak of one construction
  std::uint64_t rss;    // growth of the resident set at its peak
  std::uint64_t tables; // bytes of the three finished tables
};

Side measureside(Childfinding childfinding, const Uchar *text, Uint n, int repeats)
{
  Side side{};
  checkspaceleak();
  side.rss = peakresident([&] { side.tables = buildonce(childfinding, text, n); });
  side.peak = getspacepeak();
  side.sec = bench::median(repeats, [&] { buildonce(childfinding, text, n); });
  checkspaceleak();
  return side;
}

struct Row {
  Side tree, index, lists; // chosen, side-indexed and list-walking construction
  double sasec;            // suffix array construction
};

Row measure(const std::string &t)
{
  const Uchar *text = reinterpret_cast<const Uchar *>(t.data());
  Uint n = static_cast<Uint>(t.size());
  // The list-walking construction of 64 Mbp takes about a minute.
  int repeats = n < 2000000 ? 5 : n < 20000000 ? 3 : 1;
  Row row{};
  row.tree = measureside(Childfinding::chosen, text, n, repeats);
  // Where the index pays, the construction is the side-indexed one.
  row.index =
      childindexpaysstree(text, n) ? row.tree : measureside(Childfinding::index, text, n, repeats);
  row.lists = measureside(Childfinding::lists, text, n, repeats);
#ifdef HAVE_DIVSUFSORT
  // Both sides pay for their tables: the array is allocated in the run.
  row.sasec = bench::median(repeats, [&] {
    saidx_t *sa = static_cast<saidx_t *>(std::malloc(sizeof(saidx_t) * (n + 1)));
    if (sa == nullptr || divsufsort(text, sa, static_cast<saidx_t>(n)) != 0) {
      std::fprintf(stderr, "divsufsort failed\n");
      std::exit(1);
    }
    std::free(sa);
  });
#endif
  return row;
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
  std::printf("%-8s %7s %9s %9s %9s %6s %8s %7s %7s %7s %7s %6s %6s %6s %6s %6s\n", "input", "Mbp",
              "tree ms", "index ms", "lists ms", "gain", "SA ms", "tree/SA", "list/SA", "ms/Mbp",
              "SA/Mbp", "peak", "peakL", "rss", "rssL", "tables");
  Growth tree{}, lists{}, sa{};
  for (int i = 1; i < argc; i++) {
    const char *eq = std::strchr(argv[i], '=');
    if (eq == nullptr) {
      std::fprintf(stderr, "usage: %s NAME=random:BASES | NAME=same:BASES | NAME=FILE ...\n",
                   argv[0]);
      return 2;
    }
    std::string name(argv[i], static_cast<size_t>(eq - argv[i])), source(eq + 1);
    bool random = source.rfind("random:", 0) == 0;
    bool same = source.rfind("same:", 0) == 0; // one symbol repeated
    std::string t = random ? randomdna(std::strtoull(source.c_str() + 7, nullptr, 10))
                    : same ? std::string(std::strtoull(source.c_str() + 5, nullptr, 10), 'a')
                           : bench::readfile(source);
    Row row = measure(t);
    double mbp = t.size() / 1e6, n = double(t.size());
    if (random) {
      tree.add(row.tree.sec / mbp);
      lists.add(row.lists.sec / mbp);
      sa.add(row.sasec / mbp);
    }
    std::printf("%-8s %7.3f %9.1f %9.1f %9.1f %6.2f %8.1f %7.2f %7.2f %7.1f %7.1f %6.2f %6.2f "
                "%6.2f %6.2f %6.2f\n",
                name.c_str(), mbp, row.tree.sec * 1e3, row.index.sec * 1e3, row.lists.sec * 1e3,
                row.lists.sec / row.tree.sec, row.sasec * 1e3, row.tree.sec / row.sasec,
                row.lists.sec / row.sasec, row.tree.sec * 1e3 / mbp, row.sasec * 1e3 / mbp,
                row.tree.peak / n, row.lists.peak / n, row.tree.rss / n, row.lists.rss / n,
                row.tree.tables / n);
    std::fflush(stdout);
  }
  std::printf("# tree: the construction (side index where it pays); index, lists: side-indexed\n"
              "# and list-walking construction whatever the text; gain = lists/tree;\n"
              "# SA: libdivsufsort (0 when missing); peak, peakL: space-manager peak bytes per\n"
              "# base; rss, rssL: resident set growth at its peak per base; tables: bytes per\n"
              "# base of the finished tables\n");
  if (tree.first > 0)
    std::printf("# ms/Mbp of the largest random text over the smallest: tree %.2f, lists %.2f, "
                "SA %.2f\n",
                tree.last / tree.first, lists.last / lists.first,
                sa.first > 0 ? sa.last / sa.first : 0.0);
  return 0;
}
