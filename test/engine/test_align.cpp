// Alignments of chains against brute force: a filled gap has the least
// cost of a full Gotoh programme once the band covers it (and never
// less), every CIGAR replays over the two sequences to the counts
// reported, the chain breaks exactly where a gap is too long, too uneven
// or unrelated, and the alignment of a planted path costs no more than
// the path.
#include "brute.h"

#include <random>

namespace {

std::string randombases(std::mt19937 &random, std::size_t n)
{
  std::string s(n, 'a');
  for (char &c : s)
    c = "acgt"[random() % 4];
  return s;
}

constexpr std::int64_t WEIGHT = 1 << 16; // of a cost unit against an edit

// The best alignment of r and q by a full Gotoh programme: least cost
// (mismatch ALIGNMISMATCH, a run of l gap bases ALIGNGAPOPEN + l *
// ALIGNGAPEXTEND), and among those the fewest edits (sign 1) or the most
// (sign -1), as cost * WEIGHT + sign * edits. n against n mismatches.
std::int64_t fullgotoh(const std::string &r, const std::string &q, std::int64_t sign)
{
  const std::int64_t far = std::int64_t(1) << 50;
  const std::int64_t mismatch = ALIGNMISMATCH * WEIGHT + sign, open = ALIGNGAPOPEN * WEIGHT,
                     extend = ALIGNGAPEXTEND * WEIGHT + sign;
  std::size_t n = r.size(), m = q.size();
  std::vector<std::vector<std::int64_t>> h(n + 1, std::vector<std::int64_t>(m + 1, far)), e = h,
                                                                                          f = h;
  h[0][0] = 0;
  for (std::size_t i = 0; i <= n; i++)
    for (std::size_t j = 0; j <= m; j++) {
      if (j > 0)
        e[i][j] = std::min(e[i][j - 1] + extend, h[i][j - 1] + open + extend);
      if (i > 0)
        f[i][j] = std::min(f[i - 1][j] + extend, h[i - 1][j] + open + extend);
      if (i > 0 && j > 0)
        h[i][j] = h[i - 1][j - 1] + (r[i - 1] == q[j - 1] && r[i - 1] != 'n' ? 0 : mismatch);
      if (i > 0 || j > 0)
        h[i][j] = std::min({h[i][j], e[i][j], f[i][j]});
    }
  return h[n][m];
}

// The contract's test of a gap's relatedness by its alignment's edits.
bool relatedgap(std::uint64_t n, std::uint64_t m, std::uint64_t edits)
{
  std::uint64_t uneven = n > m ? n - m : m - n;
  return 5 * (edits - uneven) <= 5 * GAPSLACK + 2 * std::min(n, m);
}

// A chain's sequences and anchors: the query record forward, its strand's
// reading, and anchors in the query's forward positions.
struct Pair {
  std::string reference, strandquery;
  bool reverse;
  std::vector<Anchor> anchors; // in chain order
};

// An anchor of length bases at reference refstart and strand position ystart.
Anchor anchorat(const Pair &p, Uint refstart, Uint ystart, Uint length)
{
  Uint forward = p.reverse ? Uint(p.strandquery.size()) - ystart - length : ystart;
  return Anchor{refstart, forward, length};
}

struct Aligned {
  Alignmentset set{};
  ~Aligned()
  {
    freealignmentsstree(&set);
  }
};

void align(const Pair &p, Alignoptions options, Aligned *out)
{
  std::vector<Uint> members(p.anchors.size());
  for (Uint k = 0; k < members.size(); k++)
    members[k] = k;
  alignchainstree(reinterpret_cast<const Uchar *>(p.reference.data()), Uint(p.reference.size()),
                  reinterpret_cast<const Uchar *>(p.strandquery.data()), Uint(p.strandquery.size()),
                  p.reverse, p.anchors.data(), members.data(), Uint(members.size()), &options,
                  &out->set);
}

// An alignment's cost and edit distance.
struct Measure {
  std::uint64_t cost, edits;
};

// Replays each alignment's CIGAR over its spans: it must use them up and
// give the counts reported. Returns each alignment's cost and edits.
std::vector<Measure> replay(const Pair &p, const Alignmentset &set)
{
  std::vector<Measure> measures;
  Uint qlen = Uint(p.strandquery.size());
  for (Uint a = 0; a < set.count; a++) {
    const Alignment &al = set.alignments[a];
    Uint i = al.refstart, j = p.reverse ? qlen - al.queryend : al.querystart;
    std::uint64_t matches = 0, mismatches = 0, ins = 0, del = 0, opens = 0;
    for (Uint k = 0; k < al.cigarcount; k++) {
      Uint op = set.cigar[al.cigarfirst + k], length = cigarlengthstree(op);
      EXPECT_GT(length, 0u);
      if (k > 0) {
        EXPECT_NE(cigarcodestree(op), cigarcodestree(set.cigar[al.cigarfirst + k - 1]));
      }
      switch (cigarcodestree(op)) {
      case CIGARMATCH:
        for (Uint l = 0; l < length; l++, i++, j++)
          (p.reference[i] == p.strandquery[j] && p.reference[i] != 'n' ? matches : mismatches)++;
        break;
      case CIGARINSERT:
        j += length, ins += length, opens++;
        break;
      default:
        i += length, del += length, opens++;
      }
    }
    EXPECT_EQ(i, al.refend);
    EXPECT_EQ(j, p.reverse ? qlen - al.querystart : al.queryend);
    EXPECT_EQ(matches, al.matches);
    EXPECT_EQ(mismatches, al.mismatches);
    EXPECT_EQ(ins, al.insertions);
    EXPECT_EQ(del, al.deletions);
    EXPECT_EQ(opens, al.gapopens);
    EXPECT_GE(al.cigarcount, 1u);
    EXPECT_EQ(cigarcodestree(set.cigar[al.cigarfirst]), CIGARMATCH);
    EXPECT_EQ(cigarcodestree(set.cigar[al.cigarfirst + al.cigarcount - 1]), CIGARMATCH);
    if (a > 0) {
      EXPECT_LE(set.alignments[a - 1].refend, al.refstart);
    }
    measures.push_back(
        Measure{ALIGNMISMATCH * mismatches + ALIGNGAPOPEN * opens + ALIGNGAPEXTEND * (ins + del),
                mismatches + ins + del});
  }
  return measures;
}

class Aligning : public Leakcheck {};

// Two anchors about one gap of n reference and m query bases, on either
// strand, against the full programme of the gap.
TEST_F(Aligning, GapAgainstFullProgramme)
{
  std::mt19937 random(11);
  for (int round = 0; round < 4000; round++) {
    Uint top = round % 4 == 0 ? 48 : 14; // long gaps, where unrelated ones show
    Uint n = Uint(random() % top), m = Uint(random() % top);
    std::string left = randombases(random, 12), right = randombases(random, 12);
    std::string r = randombases(random, n), q = randombases(random, m);
    if (round % 3 == 0) // a gap that differs by a few edits
      q = r.substr(0, std::min<std::size_t>(r.size(), m)) + randombases(random, m > n ? m - n : 0);
    if (round % 7 == 0 && m > 0)
      q[random() % m] = 'n';
    Pair p{left + r + right, left + q + right, round % 2 == 1, {}};
    p.anchors = {anchorat(p, 0, 0, 12), anchorat(p, 12 + n, 12 + m, 12)};
    Alignoptions options{Uint(random() % (top + 2)), Uint(random() % (top + 2))};
    SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " m " << m << " band "
                                    << options.band << " maxgap " << options.maxgap);
    Aligned out;
    align(p, options, &out);
    std::vector<Measure> measures = replay(p, out.set);
    Uint uneven = n > m ? n - m : m - n;
    bool fillable = std::max(n, m) <= options.maxgap && uneven <= options.band;
    bool covered = options.band >= std::max(n, m);
    // The least cost, and the fewest and most edits of alignments of that cost.
    std::int64_t fewest = fullgotoh(r, q, 1), most = fullgotoh(r, q, -1);
    std::uint64_t cost = std::uint64_t((fewest + WEIGHT / 2) / WEIGHT);
    std::uint64_t minedits = std::uint64_t(fewest) - cost * WEIGHT,
                  maxedits = cost * WEIGHT - std::uint64_t(most);
    if (!fillable || !relatedgap(n, m, minedits)) {
      ASSERT_EQ(out.set.count, 2u);
    } else if (covered && relatedgap(n, m, maxedits)) {
      ASSERT_EQ(out.set.count, 1u);
    }
    std::size_t bound = (std::size_t(options.maxgap) + 1) * (2 * std::size_t(options.band) + 1);
    EXPECT_LE(out.set.tracecapacity, bound);
    if (out.set.count == 2) {
      const Alignment &a = out.set.alignments[0], &b = out.set.alignments[1];
      EXPECT_EQ(a.refend - a.refstart, 12u);
      EXPECT_EQ(b.refstart, 12 + n);
      EXPECT_EQ(measures[0].edits + measures[1].edits, 0u);
      continue;
    }
    ASSERT_EQ(out.set.count, 1u);
    const Alignment &a = out.set.alignments[0];
    EXPECT_EQ(a.refstart, 0u);
    EXPECT_EQ(a.refend, 24 + n);
    EXPECT_EQ(a.querystart, 0u);
    EXPECT_EQ(a.queryend, 24 + m);
    EXPECT_TRUE(relatedgap(n, m, measures[0].edits));
    EXPECT_GE(measures[0].cost, cost);
    if (covered) {
      EXPECT_EQ(measures[0].cost, cost);
      EXPECT_GE(measures[0].edits, minedits);
      EXPECT_LE(measures[0].edits, maxedits);
    }
  }
}

// A random path of substitutions and small indels, its unchanged runs
// (and pieces of them, overlapping) as anchors: whatever the band, every
// alignment replays, and with the band and gaps covering the path, one
// alignment costs no more than the planted path.
TEST_F(Aligning, PlantedPath)
{
  std::mt19937 random(5);
  for (int round = 0; round < 400; round++) {
    std::string reference = randombases(random, 200 + random() % 200);
    std::string query;
    std::vector<Anchor> runs;       // strand positions
    Uint planted = 0, runstart = 0; // cost of the planted path
    for (Uint i = 0; i < reference.size();) {
      Uint roll = Uint(random() % 100);
      if (roll >= 6) {
        query += reference[i++];
        continue;
      }
      if (Uint(query.size()) - runstart >= 6)
        runs.push_back(
            Anchor{i - (Uint(query.size()) - runstart), runstart, Uint(query.size()) - runstart});
      Uint length = roll < 2 ? 1 : 1 + Uint(random() % 3);
      planted += roll < 2 ? ALIGNMISMATCH : ALIGNGAPOPEN + length * ALIGNGAPEXTEND;
      if (roll < 2) // a substitution
        query += "cgta"[std::string("acgt").find(reference[i++])];
      else if (roll < 4) // a deletion of 1 to 3 bases
        i = std::min(i + length, Uint(reference.size()));
      else // an insertion of 1 to 3 bases
        query += randombases(random, length);
      runstart = Uint(query.size());
    }
    if (Uint(query.size()) - runstart >= 6)
      runs.push_back(Anchor{Uint(reference.size()) - (Uint(query.size()) - runstart), runstart,
                            Uint(query.size()) - runstart});
    if (runs.empty())
      continue;
    Pair p{reference, query, round % 2 == 1, {}};
    for (const Anchor &run : runs) {
      // The run, or two pieces of it that overlap by up to 3 bases.
      Uint cut = run.length / 2;
      Uint back = std::min<Uint>(Uint(random() % 4), cut - 1);
      if (random() % 2 == 0) {
        p.anchors.push_back(anchorat(p, run.refstart, run.querystart, run.length));
        continue;
      }
      p.anchors.push_back(anchorat(p, run.refstart, run.querystart, cut));
      p.anchors.push_back(anchorat(p, run.refstart + cut - back, run.querystart + cut - back,
                                   run.length - cut + back));
    }
    Alignoptions covering{Uint(reference.size()), Uint(reference.size())};
    Alignoptions narrow{Uint(random() % 8), Uint(random() % 3)};
    SCOPED_TRACE(testing::Message() << "round " << round);
    Aligned wide, banded;
    align(p, covering, &wide);
    align(p, narrow, &banded);
    std::vector<Measure> measures = replay(p, wide.set);
    replay(p, banded.set);
    ASSERT_EQ(wide.set.count, 1u);
    EXPECT_LE(measures[0].cost, planted);
    EXPECT_GE(banded.set.count, 1u);
  }
}

TEST_F(Aligning, NoAnchorsNoAlignmentNoBlock)
{
  Pair p{"acgt", "acgt", false, {}};
  Aligned out;
  align(p, Alignoptions{ALIGNMAXGAP, ALIGNBAND}, &out);
  EXPECT_EQ(out.set.count, 0u);
  EXPECT_EQ(getspaceusage().blocks, 0u);
}

} // namespace
