// The resumable match scan against the brute force: every row in order,
// and a scan ended after any row leaves nothing behind.
#include "brute.h"
#include "livethreads.h"

#include <csetjmp>

namespace {

// Up to limit rows of a scan, ended then; the scan must leave no block.
std::vector<Match> scanrows(const Tree &t, const std::string &query, Uint minlength, bool mum,
                            size_t limit = SIZE_MAX, const Scanoptions *options = nullptr)
{
  Uint before = liveblocks();
  Matchscan scan;
  startmatchscan(&scan, &t.stree, bytes(query), Uint(query.size()), minlength, mum, options);
  std::vector<Match> rows;
  Match m;
  while (rows.size() < limit && nextmatchscan(&scan, &m))
    rows.push_back(m);
  if (rows.size() < limit) {
    EXPECT_FALSE(nextmatchscan(&scan, &m)) << "a finished scan stays finished";
  }
  endmatchscan(&scan);
  EXPECT_EQ(liveblocks(), before) << "the scan left a block behind";
  return rows;
}

std::vector<Match> brute(const Case &c, bool mum)
{
  if (mum)
    return brutemumcandidates(c.text, c.query, c.minlength);
  return c.minlength == 0 ? std::vector<Match>{} : brutemaxmatches(c.text, c.query, c.minlength);
}

// Random and pathological texts, minimal lengths 0, 1, small and as long
// as the query, in both modes; every prefix of the rows as a stopped scan.
TEST(Matchscan, RandomAgainstBruteForceStoppedAtEveryRow)
{
  Randomtext r(505);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  Uint stopped = 0;
  for (Uint round = 0; round < 1200 + texts.size(); round++) {
    Case c = round < 1200 ? randomcase(r, round) : randomcase(r, round, texts[round - 1200]);
    const Uint minlengths[] = {0, 1, c.minlength, Uint(c.query.size())};
    c.minlength = minlengths[round % 4];
    Tree t(c.text);
    for (bool mum : {false, true}) {
      SCOPED_TRACE(c.text.substr(0, 80) + " / " + c.query.substr(0, 80) + " / " +
                   std::to_string(c.minlength) + (mum ? " mum" : " max"));
      std::vector<Match> all = brute(c, mum);
      ASSERT_EQ(scanrows(t, c.query, c.minlength, mum), all);
      size_t step = all.size() <= 60 ? 1 : all.size() / 30;
      for (size_t k = 0; k < all.size(); k += step, stopped++)
        ASSERT_EQ(scanrows(t, c.query, c.minlength, mum, k),
                  std::vector<Match>(all.begin(), all.begin() + k));
    }
  }
  EXPECT_GT(stopped, 10000u);
}

// A copy of text[from .. from + length - 1] with each symbol changed to
// another with probability 1 / every (never for every 0).
std::string mutatedcopy(Randomtext &r, const std::string &text, Uint from, Uint length, Uint every)
{
  std::string copy = text.substr(from, length);
  for (char &c : copy)
    if (every > 0 && r.below(every) == 0)
      c = char('a' + (c - 'a' + 1 + r.below(3)) % 4);
  return copy;
}

// A query of stretches copied from the text, some with mutations now and
// then, unrelated stretches and runs of n, z and separators between them.
std::string mixedquery(Randomtext &r, const std::string &text)
{
  std::string query;
  for (Uint pieces = 2 + r.below(12); pieces > 0; pieces--) {
    Uint length = 1 + r.below(250);
    switch (r.below(4)) {
    case 0:
    case 1: {
      Uint from = r.below(Uint(text.size()));
      const Uint every[] = {0, 40, 12};
      query += mutatedcopy(r, text, from, length, every[r.below(3)]);
      break;
    }
    case 2:
      query += r.make(length, 4);
      break;
    default:
      query += std::string(1 + r.below(6), "nz\n"[r.below(3)]);
    }
  }
  return query;
}

// A text of one random unit repeated with mutations, so that windows
// match all over the query and probes ahead fail.
std::string repeatedunit(Randomtext &r)
{
  std::string unit = r.make(5 + r.below(40), 4), text;
  while (text.size() < 800)
    text += mutatedcopy(r, unit, 0, Uint(unit.size()), 10);
  return text;
}

// Walks whose match fell short probe windows further on and jump over
// the positions the probes rule out. Texts random and repetitive,
// queries of copies with and without mutations, unrelated stretches and
// bytes that never match, minimal lengths from a little to far above
// log4 of the text length (jumps from 2 to tens of positions, probes
// that succeed and fail), slices of a few positions: the rows of the
// brute force in its order, in both modes, with and without the child
// table, in threads and interleaved walks, and those of walks that
// visit every position.
TEST(Matchscan, JumpsOverRowFreeWindows)
{
  Randomtext r(919);
  for (Uint round = 0; round < 48; round++) {
    std::string text = round % 4 == 3 ? repeatedunit(r) : r.make(200 + r.below(1500), 4);
    std::string query = mixedquery(r, text);
    Tree t(text);
    Childtable table{};
    buildchildtablestree(&table, &t.stree, nullptr);
    const Uint minlengths[] = {7 + r.below(5), 13 + r.below(10), 25 + r.below(30)};
    for (bool mum : {false, true}) {
      std::vector<Match> shortest = mum ? brutemumcandidates(text, query, minlengths[0])
                                        : brutemaxmatches(text, query, minlengths[0]);
      for (Uint minlength : minlengths) {
        std::vector<Match> all;
        for (const Match &m : shortest)
          if (m.length >= minlength)
            all.push_back(m);
        const Childtable *tables[] = {nullptr, &table};
        for (const Childtable *children : tables)
          for (Uint threads : {1u, 3u})
            for (Uint walks : {1u, 8u}) {
              Scanoptions options{threads, 1 + round % 3 * 20, 0, walks, children};
              SCOPED_TRACE(text.substr(0, 80) + " / " + query.substr(0, 80) + " / " +
                           std::to_string(minlength) + (mum ? " mum" : " max") + " threads " +
                           std::to_string(threads) + " walks " + std::to_string(walks) +
                           (children ? " table" : ""));
              ASSERT_EQ(scanrows(t, query, minlength, mum, SIZE_MAX, &options), all);
            }
        Scanoptions every{1, 0, 0, 1, nullptr, 1};
        ASSERT_EQ(scanrows(t, query, minlength, mum, SIZE_MAX, &every), all);
      }
    }
    freechildtablestree(&table);
  }
}

// Queries of one base and queries shorter than the minimal length.
TEST(Matchscan, ShortQueries)
{
  Tree t("acgtacgt");
  EXPECT_EQ(scanrows(t, "g", 1, false), (std::vector<Match>{{1, 2, 0}, {1, 6, 0}}));
  EXPECT_TRUE(scanrows(t, "g", 1, true).empty()); // twice in the text
  EXPECT_TRUE(scanrows(t, "acg", 4, false).empty());
  EXPECT_TRUE(scanrows(t, "acg", 4, true).empty());
  EXPECT_TRUE(scanrows(t, "", 0, true).empty());
  Tree u("gattaca");
  EXPECT_EQ(scanrows(u, "g", 0, true), (std::vector<Match>{{1, 0, 0}}));
}

// A scan counts its work, so a long search calls the interrupt check
// even when the window never matches and no row comes out.
TEST(Matchscan, CountsItsWork)
{
  static Uint calls;
  calls = 0;
  Tree t("acgt");
  std::string query(3 * INTERRUPTWORK, 'z');
  Interrupthandler previous = setinterrupthandler([] { calls++; });
  EXPECT_TRUE(scanrows(t, query, 1, false).empty());
  EXPECT_TRUE(scanrows(t, query, 1, true).empty());
  setinterrupthandler(previous);
  EXPECT_GE(calls, 4u);
}

// Threads of the process, those that were joined and are exiting left out.
Uint processthreads()
{
  return Uint(livethreads());
}

// Threads and interleaved walks over slices as short as one position and
// buffers as small as one row give the rows of the brute force in its
// order, in both modes, also when stopped early; queries shorter than a
// slice, of one base.
TEST(MatchscanThreads, RandomAgainstBruteForce)
{
  Randomtext r(606);
  for (Uint round = 0; round < 300; round++) {
    Case c = randomcase(r, round);
    const Uint minlengths[] = {0, 1, c.minlength, Uint(c.query.size())};
    c.minlength = minlengths[round % 4];
    if (round % 9 == 0)
      c.query.resize(1);
    Tree t(c.text);
    for (bool mum : {false, true}) {
      std::vector<Match> all = brute(c, mum);
      for (Uint threads : {1u, 2u, 4u})
        for (Uint walks : {1u, 2u, 7u, 16u})
          for (Uint bufferrows : {1u, 3u, 0u}) {
            Scanoptions options{threads, 1 + round % 3 * 20, bufferrows, walks, nullptr};
            SCOPED_TRACE(c.text.substr(0, 80) + " / " + c.query.substr(0, 80) + " / " +
                         std::to_string(c.minlength) + (mum ? " mum" : " max") + " threads " +
                         std::to_string(threads) + " walks " + std::to_string(walks) + " buffer " +
                         std::to_string(bufferrows));
            ASSERT_EQ(scanrows(t, c.query, c.minlength, mum, SIZE_MAX, &options), all);
            size_t k = all.empty() ? 0 : r.below(Uint(all.size()));
            ASSERT_EQ(scanrows(t, c.query, c.minlength, mum, k, &options),
                      std::vector<Match>(all.begin(), all.begin() + k));
          }
    }
  }
}

// A genome-sized case with many slices: the rows of one walk.
TEST(MatchscanThreads, LongQueryAgreesWithOneWalk)
{
  Randomtext r(707);
  std::string text = r.make(300000, 4);
  std::string query = r.make(200000, 4);
  for (Uint k = 0; k < 200; k++) { // shared pieces
    Uint from = r.below(Uint(text.size()) - 500), to = r.below(Uint(query.size()) - 500);
    query.replace(to, 20 + r.below(400), text, from, 20 + r.below(400));
  }
  query.resize(200000);
  Tree t(text);
  for (bool mum : {false, true}) {
    Scanoptions single{1, 0, 0, 1, nullptr};
    std::vector<Match> one = scanrows(t, query, 12, mum, SIZE_MAX, &single);
    ASSERT_GT(one.size(), 100u);
    for (Uint threads : {1u, 2u, 4u, 7u})
      for (Uint walks : {0u, 1u, 2u, 7u, 16u}) {
        Scanoptions options{threads, 1000, 0, walks, nullptr};
        EXPECT_EQ(scanrows(t, query, 12, mum, SIZE_MAX, &options), one)
            << threads << " threads " << walks << " walks";
      }
  }
}

// Query positions the slices' walks of a scan have passed.
std::uint64_t passedpositions(const Matchscan *scan)
{
  std::uint64_t passed = 0;
  const Uchar *first = scan->query;
  for (Uint i = 0; i < scan->slicecount; i++) {
    passed += std::uint64_t(scan->slices[i].walk.position - first);
    first = scan->slices[i].walk.end;
  }
  return passed;
}

// A long query whose one shared piece lies near its start: its first row
// comes once the walks passed a small part of the query, not all of it,
// with one thread (where the work is deterministic) and with several
// (where threads done early may run ahead while the front slices fill).
TEST(MatchscanThreads, FirstRowComesEarly)
{
  Randomtext r(1010);
  std::string text = r.make(100000, 4);
  std::string query = r.make(Uint(1) << 20, 4);
  query.replace(2000, 300, text, 5000, 300);
  Tree t(text);
  for (Uint threads : {1u, 4u}) {
    Scanoptions options{threads, 1000, 0, 4, nullptr};
    Matchscan scan;
    startmatchscan(&scan, &t.stree, bytes(query), Uint(query.size()), 24, false, &options);
    Match m;
    ASSERT_TRUE(nextmatchscan(&scan, &m));
    EXPECT_NEAR(double(m.queryposition), 2000, 10);
    std::uint64_t passed = passedpositions(&scan);
    EXPECT_LT(passed, query.size() / (threads == 1 ? 8 : 2)) << threads << " threads";
    while (nextmatchscan(&scan, &m)) {
    }
    EXPECT_EQ(passedpositions(&scan), query.size() - 24 + 1);
    endmatchscan(&scan);
  }
}

// Rows of a threaded scan whose buffers may grow by only spare rows
// together, up to limit rows; the scan must leave no block, and once
// every row is delivered every row it took must be spare again.
std::vector<Match> sparerows(const Tree &t, const std::string &query, Uint minlength, bool mum,
                             size_t limit, const Scanoptions &options, Sint spare)
{
  Uint before = liveblocks();
  Matchscan scan;
  startmatchscan(&scan, &t.stree, bytes(query), Uint(query.size()), minlength, mum, &options);
  scan.bufferspare = spare; // private to the scan: set before its first row
  std::vector<Match> rows;
  Match m;
  while (rows.size() < limit && nextmatchscan(&scan, &m))
    rows.push_back(m);
  if (rows.size() < limit) {
    EXPECT_EQ(scan.bufferspare, spare) << "every buffer's rows went back to the spare ones";
  }
  endmatchscan(&scan);
  EXPECT_EQ(liveblocks(), before) << "the scan left a block behind";
  return rows;
}

// Slices dense in rows on a binary text, their buffers growing from the
// rows they share: none spare (each slice keeps its first rows, the
// front one grows alone), a few, and more than the rows of several
// slices; slices then stop full in any order and resume when the front
// reaches them. The rows are those of one walk, also when the scan ends
// while slices are mid-work.
TEST(MatchscanThreads, SharedBufferBoundKeepsRowsInOrder)
{
  Randomtext r(1212);
  std::string text = r.make(3000, 2);
  std::string query = r.make(60000, 2);
  Tree t(text);
  for (bool mum : {false, true}) {
    Scanoptions single{1, 0, 0, 1, nullptr};
    std::vector<Match> one = scanrows(t, query, 9, mum, SIZE_MAX, &single);
    ASSERT_GT(one.size(), 20000u);
    for (Uint threads : {1u, 4u})
      for (Uint walks : {1u, 3u})
        for (Sint spare : {0, 700, 20000}) {
          SCOPED_TRACE(std::to_string(threads) + " threads " + std::to_string(walks) + " walks " +
                       std::to_string(spare) + " spare" + (mum ? " mum" : " max"));
          Scanoptions options{threads, 500, 0, walks, nullptr};
          ASSERT_EQ(sparerows(t, query, 9, mum, SIZE_MAX, options, spare), one);
          size_t k = r.below(Uint(one.size()));
          ASSERT_EQ(sparerows(t, query, 9, mum, k, options, spare),
                    std::vector<Match>(one.begin(), one.begin() + k));
        }
  }
}

// Between refills a scan's threads stay parked. Ending the scan there
// joins them and releases every block; haltscanthreads, which an exit
// between rows calls, stops those of every open scan, and a scan whose
// threads it stopped goes on with new ones to the rows of one walk.
TEST(MatchscanThreads, ParkedThreadsStopBetweenRefills)
{
  Randomtext r(1111);
  std::string text = r.make(50000, 4);
  std::string query = r.make(100000, 4);
  for (Uint k = 0; k < 100; k++) // shared pieces all along the query
    query.replace(k * 1000, 60, text, r.below(49000), 60);
  Tree t(text);
  Scanoptions single{1, 0, 0, 1, nullptr};
  std::vector<Match> all = scanrows(t, query, 20, false, SIZE_MAX, &single);
  ASSERT_GT(all.size(), 50u);
  Scanoptions options{4, 1000, 0, 4, nullptr};       // 100 slices, the first refill with 3 threads
  scanrows(t, query, 20, false, SIZE_MAX, &options); // a sanitizer may start a thread
  Uint threadsbefore = processthreads(), blocksbefore = liveblocks();
  Matchscan ended, halted;
  std::vector<Match> rows(1);
  for (Matchscan *scan : {&ended, &halted}) {
    startmatchscan(scan, &t.stree, bytes(query), Uint(query.size()), 20, false, &options);
    ASSERT_TRUE(nextmatchscan(scan, &rows[0]));
  }
  Uint parked = processthreads();
  EXPECT_GT(parked, threadsbefore) << "threads are parked between refills";
  endmatchscan(&ended);
  EXPECT_LT(processthreads(), parked);
  haltscanthreads();
  EXPECT_EQ(processthreads(), threadsbefore);
  haltscanthreads(); // nothing left to stop
  Match m;
  while (nextmatchscan(&halted, &m))
    rows.push_back(m);
  EXPECT_EQ(rows, all);
  endmatchscan(&halted);
  EXPECT_EQ(processthreads(), threadsbefore);
  EXPECT_EQ(liveblocks(), blocksbefore);
}

// The calling thread's interrupt check leaves a threaded scan by
// longjmp, as a host's cancel does; endmatchscan then stops and joins
// the threads and releases every block. A host that exits instead halts
// the threads from inside the check first.
std::jmp_buf cancelled;
Uint checksleft;
bool haltinside;       // the check halts the threads before it leaves
Uint threadsafterhalt; // and counts the process's threads then
Matchscan interrupted; // survives the longjmp

// Runs a threaded scan whose interrupt check leaves by longjmp on its
// checks-th call; the scan is left open.
void rununtilinterrupted(const Tree &t, const std::string &query, Uint checks)
{
  checksleft = checks;
  Interrupthandler previous = setinterrupthandler([] {
    if (--checksleft != 0)
      return;
    if (haltinside) {
      haltscanthreads();
      threadsafterhalt = processthreads();
      haltscanthreads(); // a second call finds no refill
    }
    std::longjmp(cancelled, 1);
  });
  Scanoptions options{4, 1000, 0, 0, nullptr};
  if (setjmp(cancelled) == 0) {
    startmatchscan(&interrupted, &t.stree, bytes(query), Uint(query.size()), 12, false, &options);
    Match m;
    while (nextmatchscan(&interrupted, &m)) {
    }
    ADD_FAILURE() << "the scan ended without an interrupt";
  }
  setinterrupthandler(previous);
}

TEST(MatchscanThreads, LeavingFromTheInterruptCheckJoinsTheThreads)
{
  Randomtext r(808);
  Tree t(r.make(200000, 4));
  std::string query = r.make(4 * INTERRUPTWORK * 8, 2); // long slices, few rows
  // A finished threaded scan first: a sanitizer's runtime may start a
  // thread of its own at the first thread created.
  Scanoptions options{4, 1000, 0, 1, nullptr}; // one walk per thread: 8 slices, 4 threads
  scanrows(t, query.substr(0, 8000), 12, false, SIZE_MAX, &options);
  Uint threadsbefore = processthreads(), blocksbefore = liveblocks();
  haltscanthreads(); // outside a refill: nothing to halt
  for (bool halt : {false, true})
    for (Uint checks : {1u, 3u}) {
      haltinside = halt;
      threadsafterhalt = 0;
      rununtilinterrupted(t, query, checks);
      if (halt) {
        EXPECT_EQ(threadsafterhalt, threadsbefore) << "halted inside check " << checks;
      }
      endmatchscan(&interrupted);
      EXPECT_EQ(liveblocks(), blocksbefore);
      EXPECT_EQ(processthreads(), threadsbefore);
    }
}

// A thread that runs out of memory hands the failure back: the calling
// thread raises it as exhausted memory once every thread is joined, and
// ending the scan leaves no thread and no block. Only the later slices,
// which threads fill, have rows (thousands per position with minimal
// length 1 on a binary text), so the buffers that outgrow the space
// limit are those of threads.
std::jmp_buf exhausted;
Enginefailure raised;

TEST(MatchscanThreads, MemoryFailureInAThreadIsRaisedByTheCaller)
{
  Randomtext r(909);
  Tree t(r.make(20000, 2));
  const Uint slices = 4, slicelength = 50000;
  std::string query(slices * slicelength, 'z');
  for (Uint i = 1; i < slices; i++)
    query.replace(i * slicelength, 200, r.make(200, 2));
  Scanoptions options{slices, slicelength, 0, 1, nullptr}; // one slice per thread
  Scanoptions warm{2, 1000, 0, 1, nullptr}; // threads over a piece without rows, as above
  scanrows(t, query.substr(0, 8000), 1, false, SIZE_MAX, &warm);
  Uint threadsbefore = processthreads(), blocksbefore = liveblocks();
  Fatalhandler previous = setfatalhandler([](Enginefailure failure, const char *) {
    raised = failure;
    std::longjmp(exhausted, 1);
  });
  raised = Enginefailure::internal;
  startmatchscan(&interrupted, &t.stree, bytes(query), Uint(query.size()), 1, false, &options);
  // Room for the threads' records, not for the rows they find.
  std::uint64_t oldlimit = setspacelimit(getspaceusage().bytes + 128 * 1024);
  static Uint delivered; // survives the longjmp
  delivered = 0;
  if (setjmp(exhausted) == 0) {
    Match m;
    while (nextmatchscan(&interrupted, &m))
      delivered++;
    ADD_FAILURE() << "the scan ended without running out of memory";
  }
  EXPECT_EQ(delivered, 0u) << "the first refill raises the failure, before any row";
  setspacelimit(oldlimit);
  setfatalhandler(previous);
  EXPECT_EQ(raised, Enginefailure::nomemory);
  endmatchscan(&interrupted);
  EXPECT_EQ(liveblocks(), blocksbefore);
  EXPECT_EQ(processthreads(), threadsbefore);
}

} // namespace
