// Shared by the benchmark programs: reading the inputs and timing by
// the median of several runs.
#pragma once

#include "suffixtree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The whole file at path; ends the program if it cannot be read.
inline std::string readfile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The non-empty lines of the file at path.
inline std::vector<std::string> readlines(const std::string &path)
{
  std::vector<std::string> lines;
  std::istringstream in(readfile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

// Reverse complement of a nucleotide sequence in lower case, IUPAC
// ambiguity codes included; other bytes are kept.
inline std::string reversecomplement(const std::string &s)
{
  static const std::string from = "acgtrykmbdhvnsw", to = "tgcayrmkvhdbnsw";
  std::string rc(s.rbegin(), s.rend());
  for (char &c : rc) {
    std::size_t k = from.find(c);
    c = k == std::string::npos ? c : to[k];
  }
  return rc;
}

inline const Uchar *bytes(const std::string &s)
{
  return reinterpret_cast<const Uchar *>(s.data());
}

// Median wall time in seconds of runs calls of work (at least one).
template<typename Work>
double median(int runs, Work work)
{
  std::vector<double> times;
  for (int i = 0; i < std::max(runs, 1); i++) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace bench
