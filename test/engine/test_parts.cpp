// Existence tests against brute force, and references in parts: the rows
// of the parts' trees, joined by the rules of suffixtree.h, against those
// of one tree over the whole reference.
#include "brute.h"

#include <set>
#include <tuple>

namespace {

bool bruteoccurs(const std::string &text, const std::string &w)
{
  return text.find(w) != std::string::npos;
}

// Every substring of the text (each length, at the text's end too), the
// same strings with a last symbol changed (mostly absent), strings longer
// than the text and the empty string: occursstree and the batch agree
// with brute force.
TEST(Occurs, AgainstBruteForce)
{
  Randomtext r(61);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  for (Uint round = 0; round < 120; round++)
    texts.push_back(r.make(1 + r.below(80), std::vector<Uint>{1, 2, 4}[round % 3]));
  for (const std::string &text : texts) {
    Tree t(text);
    std::vector<std::string> strings{"", text + "a", "z"};
    Uint n = Uint(text.size());
    for (Uint length = 1; length <= std::min<Uint>(n, 40); length++)
      for (Uint at : {0u, n - length, r.below(n - length + 1)}) {
        std::string w = text.substr(at, length);
        strings.push_back(w);
        w.back() = char(Uchar(w.back()) + 1 + r.below(3));
        strings.push_back(w);
      }
    std::vector<const Uchar *> pointers;
    std::vector<Uint> lengths;
    std::vector<Uchar> found, expected;
    for (const std::string &w : strings) {
      ASSERT_EQ(occursstree(&t.stree, bytes(w), Uint(w.size())), bruteoccurs(text, w))
          << text.substr(0, 60) << " / " << w;
      pointers.push_back(bytes(w));
      lengths.push_back(Uint(w.size()));
      expected.push_back(bruteoccurs(text, w));
    }
    found.assign(strings.size(), 0);
    markoccurringstree(&t.stree, pointers.data(), lengths.data(), Uint(strings.size()),
                       found.data());
    ASSERT_EQ(found, expected) << text.substr(0, 60);
  }
}

// Strings already found are left alone: not read, still 1.
TEST(Occurs, BatchSkipsStringsAlreadyFound)
{
  Tree t("acgtacgt");
  const Uchar *strings[] = {reinterpret_cast<const Uchar *>("cgta"), nullptr,
                            reinterpret_cast<const Uchar *>("gg"), nullptr};
  Uint lengths[] = {4, 99, 2, 99};
  Uchar found[] = {0, 1, 0, 1};
  markoccurringstree(&t.stree, strings, lengths, 4, found);
  EXPECT_EQ(std::vector<Uchar>(found, found + 4), (std::vector<Uchar>{1, 1, 0, 1}));
}

// A long batch asks the host whether to stop.
TEST(Occurs, BatchCallsTheInterruptCheck)
{
  static Uint calls;
  calls = 0;
  Randomtext r(62);
  std::string text = r.make(4000, 4);
  Tree t(text);
  std::vector<std::string> strings;
  for (Uint k = 0; k < 2000; k++)
    strings.push_back(text.substr(r.below(3000), 500));
  std::vector<const Uchar *> pointers;
  std::vector<Uint> lengths;
  for (const std::string &w : strings) {
    pointers.push_back(bytes(w));
    lengths.push_back(Uint(w.size()));
  }
  std::vector<Uchar> found(strings.size(), 0);
  Interrupthandler previous = setinterrupthandler([] { calls++; });
  markoccurringstree(&t.stree, pointers.data(), lengths.data(), Uint(strings.size()), found.data());
  setinterrupthandler(previous);
  EXPECT_EQ(std::count(found.begin(), found.end(), 1), 2000);
  EXPECT_GE(calls, 4u);
}

// --- References in parts against one tree over the whole reference ---

// Records joined by n, as one tree or one part indexes them.
struct Joined {
  std::string text;
  std::vector<Uint> starts, ends;
  Recordmap map() const
  {
    return Recordmap{starts.data(), ends.data(), Uint(starts.size())};
  }
};

Joined join(const std::vector<std::string> &records, Uint first, Uint count)
{
  Joined j;
  for (Uint k = first; k < first + count; k++) {
    if (k > first)
      j.text += 'n';
    j.starts.push_back(Uint(j.text.size()));
    j.text += records[k];
    j.ends.push_back(Uint(j.text.size()) - 1);
  }
  return j;
}

// A part: its records (from first on) joined, and their tree.
struct Part {
  Uint first;
  Joined joined;
  std::unique_ptr<Tree> tree;
};

// The split: a part takes records while its text stays within limit; a
// record longer than limit is a part of its own.
std::vector<Part> splitparts(const std::vector<std::string> &records, Uint limit)
{
  std::vector<Part> parts;
  Uint first = 0, textlength = 0;
  for (Uint k = 0; k <= records.size(); k++) {
    bool fits = k < records.size() && (k == first || textlength + 1 + records[k].size() <= limit);
    if (fits) {
      textlength += (k == first ? 0 : 1) + Uint(records[k].size());
      continue;
    }
    Part part{first, join(records, first, k - first), nullptr};
    part.tree = std::make_unique<Tree>(part.joined.text);
    parts.push_back(std::move(part));
    first = k;
    textlength = k < records.size() ? Uint(records[k].size()) : 0;
  }
  return parts;
}

// Random nucleotides with ambiguity codes (n, r).
std::string nucleotides(Randomtext &r, Uint length)
{
  static const char symbols[] = "acgtacgtacgtacgtnr";
  std::string s(length, 'a');
  for (char &c : s)
    c = symbols[r.below(sizeof symbols - 1)];
  return s;
}

std::string reversecomplement(const std::string &s)
{
  std::string out(s.rbegin(), s.rend());
  for (char &c : out)
    c = c == 'a' ? 't' : c == 't' ? 'a' : c == 'c' ? 'g' : c == 'g' ? 'c' : c == 'r' ? 'y' : c;
  return out;
}

enum class Kind { maxmatch, mumcandidate, mum };

// What is searched: the kind, and whether only a, c, g and t match.
struct Searchkind {
  Kind kind;
  bool acgtonly;
};

Sint collectmatch(void *info, Uint length, Uint textposition, Uint, Uint queryposition)
{
  static_cast<std::vector<Match> *>(info)->push_back(Match{length, textposition, queryposition});
  return 0;
}

// The stretches of a strand searched: its a/c/g/t runs, or all of it.
std::vector<std::pair<Uint, Uint>> stretches(const std::string &strand, bool acgtonly)
{
  Uint length = Uint(strand.size());
  if (!acgtonly)
    return {{0, length}};
  std::vector<std::pair<Uint, Uint>> runs;
  Uint start, len;
  for (Uint from = 0; (len = nextacgtrun(bytes(strand), length, from, &start)) > 0;
       from = start + len)
    runs.push_back({start, len});
  return runs;
}

// A strand's maximal matches, MUM candidates or MUMs, strand positions.
std::vector<Match> strandmatches(const Tree &t, const std::string &strand, Uint minlength,
                                 Searchkind s)
{
  std::vector<Match> all;
  for (auto [start, len] : stretches(strand, s.acgtonly)) {
    std::vector<Match> run;
    (s.kind == Kind::maxmatch ? findmaxmatches : findmumcandidates)(
        &t.stree, minlength, collectmatch, &run, bytes(strand) + start, len, 0);
    for (Match m : run)
      all.push_back(Match{m.length, m.textposition, m.queryposition + start});
  }
  if (s.kind == Kind::mum)
    all.resize(selecttruemums(all.data(), Uint(all.size())));
  return all;
}

// A row: strand, record (of the whole reference), length, position in
// the record, strand position.
using Row = std::tuple<Uint, Uint, Uint, Uint, Uint>;

// The rows of one text (the one tree or a part) on one strand, records
// numbered from first: maximal matches cut into record pieces, MUM kinds
// kept within one record.
std::vector<Row> textrows(const Tree &t, const Joined &j, Uint first, Uint strandnumber,
                          const std::string &strand, Uint minlength, Searchkind s)
{
  std::vector<Row> rows;
  Recordmap map = j.map();
  for (Match m : strandmatches(t, strand, minlength, s)) {
    Piece p;
    if (s.kind == Kind::maxmatch) {
      while (nextrecordpiece(&map, nullptr, &m, minlength, &p))
        rows.push_back({strandnumber, first + p.record, p.match.length,
                        p.match.textposition - j.starts[p.record], p.match.queryposition});
      continue;
    }
    Uint record = findrecord(&map, m.textposition);
    if (record < map.count && m.textposition + m.length - 1 <= map.ends[record])
      rows.push_back({strandnumber, first + record, m.length, m.textposition - j.starts[record],
                      m.queryposition});
  }
  return rows;
}

// Drops the MUM rows of part whose string occurs in another part, one
// batch per other part; returns how many it dropped.
Uint dropelsewhere(const std::vector<Part> &parts, Uint part, const std::string &strand,
                   std::vector<Row> *rows)
{
  std::vector<const Uchar *> strings;
  std::vector<Uint> lengths;
  for (const Row &row : *rows) {
    strings.push_back(bytes(strand) + std::get<4>(row));
    lengths.push_back(std::get<2>(row));
  }
  std::vector<Uchar> found(rows->size(), 0);
  for (Uint other = 0; other < parts.size(); other++)
    if (other != part)
      markoccurringstree(&parts[other].tree->stree, strings.data(), lengths.data(),
                         Uint(strings.size()), found.data());
  std::vector<Row> kept;
  for (Uint k = 0; k < rows->size(); k++)
    if (found[k] == 0)
      kept.push_back((*rows)[k]);
  Uint dropped = Uint(rows->size() - kept.size());
  *rows = kept;
  return dropped;
}

struct Reference {
  std::vector<std::string> records;
  Uint limit;
};

// Records with repeats planted across them, a random part limit (often
// below a record's length), and queries: random with stretches of the
// whole text (across separators too), the whole text itself, and a
// string planted in two records.
Reference randomreference(Randomtext &r)
{
  Reference ref{std::vector<std::string>(1 + r.below(7)), 0};
  Uint total = 0;
  for (std::string &record : ref.records) {
    record = nucleotides(r, 1 + r.below(r.below(4) == 0 ? 60 : 20));
    total += Uint(record.size()) + 1;
  }
  for (Uint plants = r.below(4); plants > 0; plants--) {
    std::string &from = ref.records[r.below(Uint(ref.records.size()))];
    std::string &to = ref.records[r.below(Uint(ref.records.size()))];
    Uint len = 1 + r.below(Uint(std::min(from.size(), to.size())));
    to.replace(r.below(Uint(to.size() - len + 1)), len, from, r.below(Uint(from.size() - len + 1)),
               len);
  }
  ref.limit = 1 + r.below(total + 1);
  return ref;
}

std::vector<std::string> queriesof(Randomtext &r, const std::string &whole)
{
  std::string query = nucleotides(r, 1 + r.below(50));
  for (Uint copies = 1 + r.below(3); copies > 0; copies--) {
    Uint from = r.below(Uint(whole.size())), to = r.below(Uint(query.size()));
    query.replace(to, 0, whole, from, 1 + r.below(25));
  }
  return {query, whole};
}

// What the parts' rows showed beyond equality, summed over the rounds.
struct Coverage {
  Uint searches = 0, partings = 0, dropped = 0;
};

// The rows of the parts, joined by the rules, equal the one tree's as
// multisets, for every kind, both strands and both symbol sets.
void compareparts(const Reference &ref, const std::string &query, Uint minlength, Searchkind s,
                  Coverage *coverage)
{
  Joined whole = join(ref.records, 0, Uint(ref.records.size()));
  Tree one(whole.text);
  std::vector<Part> parts = splitparts(ref.records, ref.limit);
  coverage->searches++;
  coverage->partings += parts.size() > 1;
  std::multiset<Row> expected, found;
  const std::string strands[] = {query, reversecomplement(query)};
  for (Uint strand = 0; strand < 2; strand++) {
    for (const Row &row : textrows(one, whole, 0, strand, strands[strand], minlength, s))
      expected.insert(row);
    for (Uint p = 0; p < parts.size(); p++) {
      std::vector<Row> rows = textrows(*parts[p].tree, parts[p].joined, parts[p].first, strand,
                                       strands[strand], minlength, s);
      if (s.kind != Kind::maxmatch)
        coverage->dropped += dropelsewhere(parts, p, strands[strand], &rows);
      found.insert(rows.begin(), rows.end());
    }
  }
  EXPECT_EQ(found, expected) << "records " << whole.text << " limit " << ref.limit << " parts "
                             << parts.size() << " query " << query << " minlength " << minlength
                             << " kind " << int(s.kind) << " acgtonly " << s.acgtonly;
}

TEST(Parts, RowsOfThePartsAreThoseOfOneTree)
{
  Randomtext r(63);
  const Searchkind kinds[] = {{Kind::maxmatch, false},
                              {Kind::maxmatch, true},
                              {Kind::mumcandidate, true},
                              {Kind::mum, true}};
  Coverage coverage;
  for (Uint round = 0; round < 600; round++) {
    Reference ref = randomreference(r);
    std::string whole = join(ref.records, 0, Uint(ref.records.size())).text;
    Uint minlength = 1 + r.below(4);
    for (const std::string &query : queriesof(r, whole))
      for (Searchkind s : kinds)
        compareparts(ref, query, minlength, s, &coverage);
    if (HasFailure())
      break;
  }
  // Most references were split, and many candidates found elsewhere.
  EXPECT_GT(coverage.partings, coverage.searches / 2);
  EXPECT_GT(coverage.dropped, coverage.searches);
}

} // namespace
