// bench_compare: a query assembly made from a reference assembly by
// planted changes at known rates, for the comparison benchmark.
//   bench_compare IN.fa OUT.fa SEED SUBSTITUTIONS INDELS REARRANGEMENTS
// Every base is substituted with probability SUBSTITUTIONS; an indel of
// 1 to 5 bases (insertion or deletion, even odds) starts at a base with
// probability INDELS; then REARRANGEMENTS times, one 20 kb block of the
// longest contig is reverse complemented and one moved elsewhere in it.
// Contigs keep their names and order; bases are written upper case.
#include "../benchutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Contig {
  std::string header; // the ">" line, as read
  std::string seq;    // lower-case bases
};

std::vector<Contig> readfasta(const std::string &path)
{
  std::vector<Contig> contigs;
  for (const std::string &line : bench::readlines(path)) {
    if (line[0] == '>') {
      contigs.push_back(Contig{line, ""});
      continue;
    }
    for (char c : line)
      contigs.back().seq.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  return contigs;
}

char otherbase(char b, std::mt19937_64 &rng)
{
  const char *bases = "acgt";
  char c;
  do
    c = bases[rng() % 4];
  while (c == b);
  return c;
}

// Substitutions and short indels at the given rates.
std::string mutate(const std::string &s, double subs, double indels, std::mt19937_64 &rng)
{
  std::uniform_real_distribution<double> u(0, 1);
  std::string out;
  out.reserve(s.size() + s.size() / 50);
  for (std::size_t i = 0; i < s.size(); i++) {
    if (u(rng) < indels) {
      std::size_t len = 1 + rng() % 5;
      if (rng() % 2 == 0) {
        for (std::size_t k = 0; k < len; k++)
          out.push_back("acgt"[rng() % 4]);
      } else {
        i += len - 1;
        continue;
      }
    }
    out.push_back(u(rng) < subs ? otherbase(s[i], rng) : s[i]);
  }
  return out;
}

// One block of block bases reverse complemented in place, and one moved
// to another place of s.
void rearrange(std::string &s, std::size_t block, std::mt19937_64 &rng)
{
  if (s.size() < 4 * block)
    return;
  std::size_t at = rng() % (s.size() - block);
  std::string inverted = bench::reversecomplement(s.substr(at, block));
  s.replace(at, block, inverted);
  std::size_t from = rng() % (s.size() - block);
  std::string moved = s.substr(from, block);
  s.erase(from, block);
  s.insert(rng() % (s.size() - block), moved);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s IN.fa OUT.fa SEED SUBSTITUTIONS INDELS REARRANGEMENTS\n",
                 argv[0]);
    return 2;
  }
  std::vector<Contig> contigs = readfasta(argv[1]);
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  double subs = std::atof(argv[4]), indels = std::atof(argv[5]);
  for (Contig &c : contigs)
    c.seq = mutate(c.seq, subs, indels, rng);
  auto longest =
      std::max_element(contigs.begin(), contigs.end(), [](const Contig &a, const Contig &b) {
        return a.seq.size() < b.seq.size();
      });
  for (int k = 0, n = std::atoi(argv[6]); k < n && longest != contigs.end(); k++)
    rearrange(longest->seq, 20000, rng);
  std::FILE *out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  for (const Contig &c : contigs) {
    std::fprintf(out, "%s\n", c.header.c_str());
    for (std::size_t i = 0; i < c.seq.size(); i += 80) {
      std::string line = c.seq.substr(i, 80);
      std::transform(line.begin(), line.end(), line.begin(), ::toupper);
      std::fprintf(out, "%s\n", line.c_str());
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
