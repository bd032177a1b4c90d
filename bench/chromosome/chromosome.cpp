// Writes a simulated chromosome and a mutated copy of it as FASTA, the
// same files for the same arguments:
//   bench_chromosome BASES REF.fa QUERY.fa [SEED [SNPRATE]]
// The chromosome is built of elements laid one after the other over a
// background whose GC content changes every few hundred kilobases:
// copies of interspersed repeat families (300 bases to 6 kb, most of
// them old, 1-20 % diverged from their family and from each other,
// either strand, long ones often 5'-truncated, short ones with a poly-A
// tail), microsatellites, satellite arrays of diverged monomers,
// low-complexity stretches of two letters and runs of N (assembly gaps).
// The copy carries inversions and translocations (moved segments, half
// of them reverse complemented), then SNPs (SNPRATE, default 0.015) and
// small insertions and deletions (1-10 bases, a tenth of the SNP rate),
// so that it matches the chromosome on both strands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rng {
  std::mt19937_64 engine;

  double uniform()
  {
    return std::uniform_real_distribution<double>(0, 1)(engine);
  }
  // A whole number in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high)
  {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(engine);
  }
  // Log-uniform in [low, high]: as many short as long ones per decade.
  std::uint64_t logbetween(double low, double high)
  {
    return static_cast<std::uint64_t>(std::exp(std::log(low) + uniform() * std::log(high / low)));
  }
  bool chance(double p)
  {
    return uniform() < p;
  }
};

char base(Rng &rng, double gc)
{
  double u = rng.uniform();
  return u < gc / 2 ? 'G' : u < gc ? 'C' : u < (1 + gc) / 2 ? 'A' : 'T';
}

std::string randomseq(Rng &rng, std::size_t n, double gc)
{
  std::string s(n, 'A');
  for (char &c : s)
    c = base(rng, gc);
  return s;
}

std::string revcomp(const std::string &s)
{
  std::string rc(s.rbegin(), s.rend());
  for (char &c : rc)
    c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
  return rc;
}

// s with a fraction rate of its positions changed: mostly substitutions,
// a sixth of them insertions or deletions of 1 to 3 bases.
std::string diverge(Rng &rng, const std::string &s, double rate)
{
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (std::size_t i = 0; i < s.size(); i++) {
    if (!rng.chance(rate)) {
      out += s[i];
      continue;
    }
    double kind = rng.uniform();
    if (kind < 5.0 / 6)
      out += "ACGT"[(std::string("ACGT").find(s[i]) + rng.between(1, 3)) % 4];
    else if (kind < 11.0 / 12)
      out += s[i] + randomseq(rng, rng.between(1, 3), 0.45);
    else
      i += rng.between(0, 2);
  }
  return out;
}

// One interspersed repeat family: its consensus.
struct Family {
  std::string consensus;
  bool sine; // short, copied whole with a poly-A tail
};

// One family per 500 kb, at least 20, so that a family has about as
// many copies in a chromosome of any length.
std::vector<Family> families(Rng &rng, std::size_t bases)
{
  std::vector<Family> all;
  for (std::size_t k = 0; k < std::max<std::size_t>(20, bases / 500000); k++) {
    double u = rng.uniform();
    std::size_t n = u < 0.3   ? rng.between(280, 400)
                    : u < 0.8 ? rng.between(500, 2000)
                              : rng.between(2000, 6000);
    all.push_back({randomseq(rng, n, 0.45), n <= 400});
  }
  return all;
}

// A copy of a family: mostly old (the divergence leans to 20 %).
std::string repeatcopy(Rng &rng, const std::vector<Family> &all)
{
  const Family &f = all[rng.between(0, all.size() - 1)];
  std::string copy = f.consensus;
  if (!f.sine && rng.chance(0.7))
    copy.erase(0, static_cast<std::size_t>(copy.size() * std::pow(rng.uniform(), 2)));
  if (f.sine)
    copy += std::string(rng.between(8, 30), 'A');
  copy = diverge(rng, copy, 0.01 + 0.19 * std::sqrt(rng.uniform()));
  return rng.chance(0.5) ? revcomp(copy) : copy;
}

std::string microsatellite(Rng &rng)
{
  std::string unit = randomseq(rng, rng.between(1, 6), 0.45), s;
  for (std::size_t n = rng.between(20, 80); s.size() < n;)
    s += unit;
  return diverge(rng, s, 0.05);
}

// An array of diverged copies of one monomer of 100 to 250 bases.
std::string satellite(Rng &rng)
{
  std::string monomer = randomseq(rng, rng.between(100, 250), 0.4), s;
  for (std::size_t n = rng.between(20000, 100000); s.size() < n;)
    s += diverge(rng, monomer, rng.between(2, 5) / 100.0);
  return s;
}

// Two letters, one of them dominant: A/T-rich or purine-rich.
std::string lowcomplexity(Rng &rng)
{
  const char *pair = rng.chance(0.5) ? "AT" : "AG";
  std::string s(rng.between(100, 1000), pair[0]);
  for (char &c : s)
    c = pair[rng.chance(0.3)];
  return s;
}

std::string chromosome(Rng &rng, std::size_t bases)
{
  std::vector<Family> all = families(rng, bases);
  std::string s;
  s.reserve(bases + 200000);
  double gc = 0.41;
  std::size_t isochore = 0;
  // About one satellite array per 25 Mbp and one gap per 40 Mbp, drawn
  // among the background stretches (one element in 2,700 bases).
  double satellites = bases / 25e6, gaps = bases / 40e6 + 1, backgrounds = bases / 2700.0;
  while (s.size() < bases) {
    if (s.size() >= isochore) {
      gc = 0.35 + 0.27 * rng.uniform();
      isochore = s.size() + rng.between(100000, 500000);
    }
    double u = rng.uniform();
    if (u < 0.45)
      s += repeatcopy(rng, all);
    else if (u < 0.53)
      s += microsatellite(rng);
    else if (u < 0.56)
      s += lowcomplexity(rng);
    else if (rng.chance(satellites / backgrounds))
      s += satellite(rng);
    else if (rng.chance(gaps / backgrounds))
      s += std::string(rng.between(10000, 50000), 'N');
    else
      s += randomseq(rng, static_cast<std::size_t>(-1500 * std::log(1 - rng.uniform())) + 1, gc);
  }
  s.resize(bases);
  return s;
}

// A piece of the chromosome in the copy's order.
struct Piece {
  std::size_t start, length;
  bool reversed;
};

// Cuts the chromosome at the ends of non-overlapping events: inversions
// stay in place reverse complemented, translocated pieces move to the
// place of another piece, half of them reverse complemented.
std::vector<Piece> rearranged(Rng &rng, std::size_t n)
{
  std::size_t inversions = std::max<std::size_t>(3, n / 25000000),
              translocations = std::max<std::size_t>(2, n / 40000000);
  std::vector<std::pair<std::size_t, std::size_t>> events; // start, length
  while (events.size() < inversions + translocations) {
    std::size_t length = std::min<std::size_t>(rng.logbetween(10000, 1000000), n / 20);
    std::size_t start = rng.between(0, n - length);
    bool overlaps = std::any_of(events.begin(), events.end(), [&](auto &e) {
      return start < e.first + e.second + 1000 && e.first < start + length + 1000;
    });
    if (!overlaps)
      events.push_back({start, length});
  }
  std::vector<bool> moved(events.size());
  for (std::size_t k = 0; k < events.size(); k++)
    moved[k] = k >= inversions;
  std::vector<std::size_t> order(events.size());
  for (std::size_t k = 0; k < order.size(); k++)
    order[k] = k;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return events[a].first < events[b].first; });
  std::vector<Piece> pieces, movers;
  std::size_t at = 0;
  for (std::size_t k : order) {
    pieces.push_back({at, events[k].first - at, false});
    Piece p{events[k].first, events[k].second, !moved[k] || rng.chance(0.5)};
    (moved[k] ? movers : pieces).push_back(p);
    at = events[k].first + events[k].second;
  }
  pieces.push_back({at, n - at, false});
  for (const Piece &p : movers)
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(rng.between(0, pieces.size())), p);
  return pieces;
}

// Appends t to out with SNPs at rate snp and small insertions and
// deletions at a tenth of it; N stays N.
void mutate(Rng &rng, const std::string &t, double snp, std::string &out)
{
  double indel = snp / 10;
  std::geometric_distribution<std::size_t> gap(snp + indel);
  for (std::size_t i = 0, next = gap(rng.engine); i < t.size(); i++) {
    if (i < next || t[i] == 'N') {
      out += t[i];
      continue;
    }
    next = i + 1 + gap(rng.engine);
    if (!rng.chance(indel / (snp + indel)))
      out += "ACGT"[(std::string("ACGT").find(t[i]) + rng.between(1, 3)) % 4];
    else if (rng.chance(0.5))
      out += t[i] + randomseq(rng, rng.between(1, 10), 0.45);
    else
      i += rng.between(0, 9);
  }
}

std::string mutatedcopy(Rng &rng, const std::string &t, double snp)
{
  std::string out;
  out.reserve(t.size() + t.size() / 100);
  for (const Piece &p : rearranged(rng, t.size())) {
    std::string piece = t.substr(p.start, p.length);
    mutate(rng, p.reversed ? revcomp(piece) : piece, snp, out);
  }
  return out;
}

void writefasta(const char *path, const std::string &name, const std::string &s)
{
  std::FILE *f = std::fopen(path, "w");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  std::fprintf(f, ">%s length=%zu\n", name.c_str(), s.size());
  for (std::size_t i = 0; i < s.size(); i += 60) {
    std::fwrite(s.data() + i, 1, std::min<std::size_t>(60, s.size() - i), f);
    std::fputc('\n', f);
  }
  if (std::fclose(f) != 0) {
    std::perror(path);
    std::exit(1);
  }
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s BASES REF.fa QUERY.fa [SEED [SNPRATE]]\n", argv[0]);
    return 2;
  }
  std::size_t bases = std::strtoull(argv[1], nullptr, 10);
  std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  double snp = argc > 5 ? std::strtod(argv[5], nullptr) : 0.015;
  if (bases < 1000000 || snp <= 0 || snp >= 0.5) {
    std::fprintf(stderr, "BASES must be at least 1000000 and SNPRATE in (0, 0.5)\n");
    return 2;
  }
  Rng rng{std::mt19937_64(seed)};
  std::string ref = chromosome(rng, bases);
  writefasta(argv[2], "chrsim", ref);
  writefasta(argv[3], "chrsim_mut", mutatedcopy(rng, ref, snp));
  return 0;
}
