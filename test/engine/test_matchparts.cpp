// a/c/g/t-only matching by query runs, true MUMs from MUM candidates and
// record pieces of matches in joined records, against brute force.
#include "brute.h"

#include <set>
#include <tuple>

namespace {

using Triple = std::tuple<Uint, Uint, Uint>; // length, text and query position
using Tripleset = std::set<Triple>;

// Random nucleotide texts with ambiguity codes and repeats: a small
// alphabet of a, c, g, t, n and r, with a copied stretch now and then.
std::string nucleotides(Randomtext &r, Uint length)
{
  static const char symbols[] = "acgtacgtacgtnr";
  std::string s(length, 'a');
  for (char &c : s)
    c = symbols[r.below(sizeof symbols - 1)];
  if (length > 8 && r.below(2) == 0) {
    Uint len = 2 + r.below(length / 3), from = r.below(length - len), to = r.below(length - len);
    s.replace(to, len, s.substr(from, len));
  }
  return s;
}

Sint collect(void *info, Uint length, Uint textposition, Uint, Uint queryposition)
{
  static_cast<std::vector<Match> *>(info)->push_back(Match{length, textposition, queryposition});
  return 0;
}

// Matches by the engine search over each a/c/g/t run of the query, with
// query positions of the whole query.
std::vector<Match> byruns(const Tree &t, const std::string &query, Uint minlength,
                          bool mumcandidates)
{
  std::vector<Match> all;
  Uint start, len, from = 0, qlen = Uint(query.size());
  while ((len = nextacgtrun(bytes(query), qlen, from, &start)) > 0) {
    std::vector<Match> run;
    (mumcandidates ? findmumcandidates : findmaxmatches)(&t.stree, minlength, collect, &run,
                                                         bytes(query) + start, len, 0);
    for (Match m : run)
      all.push_back(Match{m.length, m.textposition, m.queryposition + start});
    from = start + len;
  }
  return all;
}

Tripleset asset(const std::vector<Match> &v)
{
  Tripleset s;
  for (const Match &m : v)
    s.insert({m.length, m.textposition, m.queryposition});
  return s;
}

// Whether text[i] and query[j] match: equal, and a/c/g/t if acgtonly.
bool same(const std::string &text, Uint i, const std::string &query, Uint j, bool acgtonly)
{
  return text[i] == query[j] && (!acgtonly || isacgt(Uchar(query[j])));
}

// Every maximal match of at least minlength, by definition.
Tripleset brutemaxmatches(const std::string &text, const std::string &query, Uint minlength,
                          bool acgtonly)
{
  Tripleset s;
  for (Uint i = 0; i < text.size(); i++)
    for (Uint j = 0; j < query.size(); j++) {
      if (i > 0 && j > 0 && same(text, i - 1, query, j - 1, acgtonly))
        continue;
      Uint k = 0;
      while (i + k < text.size() && j + k < query.size() &&
             same(text, i + k, query, j + k, acgtonly))
        k++;
      if (k >= minlength && k > 0)
        s.insert({k, i, j});
    }
  return s;
}

Uint occurrences(const std::string &s, const std::string &w)
{
  Uint n = 0;
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1))
    n++;
  return n;
}

TEST(Acgtonly, MaximalMatchesAreThoseOfTheQueryRuns)
{
  Randomtext r(12);
  for (Uint round = 0; round < 400; round++) {
    std::string text = nucleotides(r, 1 + r.below(60)), query = nucleotides(r, 1 + r.below(60));
    Uint minlength = 1 + r.below(4);
    Tree t(text);
    EXPECT_EQ(asset(byruns(t, query, minlength, false)),
              brutemaxmatches(text, query, minlength, true))
        << text << " / " << query << " / " << minlength;
  }
}

TEST(Truemums, CandidatesInNoOtherAreTheMums)
{
  Randomtext r(13);
  for (Uint round = 0; round < 600; round++) {
    std::string text = nucleotides(r, 1 + r.below(50)), query = nucleotides(r, 1 + r.below(50));
    if (round % 3 == 0)
      query = text.substr(r.below(Uint(text.size()))) + query; // repeats across both
    Uint minlength = 1 + r.below(4);
    Tree t(text);
    std::vector<Match> candidates = byruns(t, query, minlength, true);
    Uint before = liveblocks();
    candidates.resize(selecttruemums(candidates.data(), Uint(candidates.size())));
    EXPECT_EQ(liveblocks(), before);
    Tripleset expected;
    for (const Triple &m : brutemaxmatches(text, query, minlength, true)) {
      auto [len, i, j] = m;
      std::string w = text.substr(i, len);
      if (occurrences(text, w) == 1 && occurrences(query, w) == 1)
        expected.insert(m);
    }
    EXPECT_EQ(asset(candidates), expected) << text << " / " << query << " / " << minlength;
    for (size_t k = 1; k < candidates.size(); k++)
      EXPECT_LT(candidates[k - 1].queryposition, candidates[k].queryposition) << "order kept";
  }
}

namespace {

// Records joined by n: the text and its map.
struct Joined {
  std::string text;
  std::vector<Uint> starts, ends;
  Recordmap map() const
  {
    return Recordmap{starts.data(), ends.data(), Uint(starts.size())};
  }
};

Joined joinrecords(Randomtext &r, std::vector<std::string> *records, Uint longest)
{
  Joined j;
  for (std::string &rec : *records) {
    rec = nucleotides(r, 1 + r.below(longest));
    if (!j.text.empty())
      j.text += 'n';
    j.starts.push_back(Uint(j.text.size()));
    j.text += rec;
    j.ends.push_back(Uint(j.text.size()) - 1);
  }
  return j;
}

} // namespace

// Text and query both of records joined by n (which match each other):
// the pieces are the maximal matches of each pair of records; a query of
// one record is also cut without a query map.
TEST(Records, PiecesAreTheMaximalMatchesOfEachPairOfRecords)
{
  Randomtext r(14);
  for (Uint round = 0; round < 400; round++) {
    std::vector<std::string> records(1 + r.below(4)), queries(1 + r.below(3));
    Joined text = joinrecords(r, &records, 20), query = joinrecords(r, &queries, 25);
    Uint minlength = 1 + r.below(3);
    Recordmap textmap = text.map(), querymap = query.map();
    bool noquerymap = queries.size() == 1 && round % 2 == 0;
    Tree t(text.text);
    std::set<std::tuple<Uint, Uint, Uint, Uint, Uint>> found, expected;
    std::vector<Match> all;
    findmaxmatches(&t.stree, minlength, collect, &all, bytes(query.text), Uint(query.text.size()),
                   0);
    for (Match m : all) {
      Piece p;
      while (nextrecordpiece(&textmap, noquerymap ? nullptr : &querymap, &m, minlength, &p))
        found.insert({p.record, p.queryrecord, p.match.length,
                      p.match.textposition - text.starts[p.record],
                      p.match.queryposition - query.starts[p.queryrecord]});
    }
    for (Uint k = 0; k < records.size(); k++)
      for (Uint q = 0; q < queries.size(); q++)
        for (auto [len, i, j] : brutemaxmatches(records[k], queries[q], minlength, false))
          expected.insert({k, q, len, i, j});
    EXPECT_EQ(found, expected) << text.text << " / " << query.text << " / " << minlength;
  }
}

TEST(Records, PositionsMapToTheirRecord)
{
  const Uint starts[] = {0, 5, 7}, ends[] = {3, 5, 9};
  Recordmap map{starts, ends, 3};
  const Uint expected[] = {0, 0, 0, 0, 3, 1, 3, 2, 2, 2, 3};
  for (Uint p = 0; p < 11; p++)
    EXPECT_EQ(findrecord(&map, p), expected[p]) << p;
}

TEST(Strands, ForwardPositionOfAReverseMatch)
{
  // Query acgga, reverse complement tccgt: "ccg" at 1 covers forward 1..3.
  EXPECT_EQ(forwardposition(5, 1, 3), 1u);
  EXPECT_EQ(forwardposition(5, 0, 5), 0u);
  EXPECT_EQ(forwardposition(5, 4, 1), 0u);
}

} // namespace
