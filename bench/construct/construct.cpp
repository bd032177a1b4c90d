// Construction time and peak space per base, against libdivsufsort's
// suffix array construction on the same texts.
//   bench_construct NAME=random:BASES | NAME=FILE ...
#include "../benchutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Row {
  double treesec, sasec; // construction times
  std::uint64_t peak;    // getspacepeak after one construction
  std::uint64_t tables;  // bytes of the three finished tables
};

Row measure(const std::string &t)
{
  const Uchar *text = reinterpret_cast<const Uchar *>(t.data());
  Uint n = static_cast<Uint>(t.size());
  int repeats = n < 2000000 ? 5 : 3;
  Row row{};
  Suffixtree st{};
  checkspaceleak();
  row.treesec = bench::median(repeats, [&] {
    if (constructstree(&st, text, n) != 0) {
      std::fprintf(stderr, "%s\n", messagespace());
      std::exit(1);
    }
    row.tables = 4ULL * (st.textlen + 2) + 4ULL * 256 + 4ULL * st.branchcapacity;
    freestree(&st);
  });
  row.peak = getspacepeak();
  checkspaceleak();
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

int main(int argc, char **argv)
{
  std::printf("%-10s %9s %10s %9s %11s %12s %9s %9s\n", "input", "Mbp", "tree ms", "ms/Mbp",
              "peak B/base", "tables B/base", "SA ms", "tree/SA");
  double first = 0, last = 0;
  for (int i = 1; i < argc; i++) {
    const char *eq = std::strchr(argv[i], '=');
    if (eq == nullptr) {
      std::fprintf(stderr, "usage: %s NAME=random:BASES | NAME=FILE ...\n", argv[0]);
      return 2;
    }
    std::string name(argv[i], static_cast<size_t>(eq - argv[i])), source(eq + 1);
    bool random = source.rfind("random:", 0) == 0;
    std::string t = random ? randomdna(std::strtoull(source.c_str() + 7, nullptr, 10))
                           : bench::readfile(source);
    Row row = measure(t);
    double mbp = t.size() / 1e6;
    double perm = row.treesec * 1e3 / mbp;
    if (random) {
      if (first == 0)
        first = perm;
      last = perm;
    }
    std::printf("%-10s %9.3f %10.1f %9.1f %11.3f %12.3f", name.c_str(), mbp, row.treesec * 1e3,
                perm, double(row.peak) / t.size(), double(row.tables) / t.size());
    if (row.sasec > 0)
      std::printf(" %9.1f %9.2f\n", row.sasec * 1e3, row.treesec / row.sasec);
    else
      std::printf(" %9s %9s\n", "-", "-");
    std::fflush(stdout);
  }
  if (first > 0)
    std::printf("# ms/Mbp of the largest random text over the smallest = %.2f\n", last / first);
  return 0;
}
