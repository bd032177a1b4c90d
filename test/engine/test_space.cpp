// Space manager, error buffer and host hooks.
#include "brute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Let huge requests fail with a null result instead of an ASan report.
extern "C" const char *__asan_default_options()
{
  // The sanitizer runtime reads these options at startup, so they already hold when a test asks
  // for SIZE_MAX / 4 bytes and needs a null result, not an abort.
  return "allocator_may_return_null=1";
}

namespace {

// The class and diagnostic caught by the capturing fatal handler.
std::jmp_buf fataljump;
// Holds a copy of the diagnostic, so the text outlives the jump. fatalof returns a pointer to it,
// and the next fatalof call overwrites it.
char caught[4096];
// Written only by capturefatal. After a body that returns normally it still holds the class of an
// earlier failure.
Enginefailure caughtfailure;

// Must not return, so it leaves by longjmp. It may run only while the fatalof frame that called
// setjmp is still active. Both results are stored before the jump.
[[noreturn]] void capturefatal(Enginefailure failure, const char *diagnostic)
{
  caughtfailure = failure;
  std::snprintf(caught, sizeof caught, "%s", diagnostic);
  std::longjmp(fataljump, 1);
}

// Runs body(arg) with the capturing handler; returns the diagnostic,
// or "returned" when body returned normally. No C++ object lives in
// this frame across the jump.
const char *fatalof(void (*body)(void *), void *arg)
{
  // Set before setjmp and not changed afterwards, so its value is still defined when longjmp comes
  // back here.
  Fatalhandler previous = setfatalhandler(capturefatal);
  std::strcpy(caught, "returned");
  if (setjmp(fataljump) == 0)
    body(arg);
  // Reached both after a normal return and after the jump, so the capturing handler never stays
  // installed beyond this call.
  setfatalhandler(previous);
  return caught;
}

// Escapes a string into an anchored regular expression matching it.
std::string exactly(const std::string &s)
{
  // Death tests search for the pattern anywhere in the child's standard error. The anchors turn
  // that into a comparison with the whole output, and the escapes make x.c match only a literal
  // dot.
  std::string re = "^";
  for (char c : s) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
      re += '\\';
    re += c;
  }
  return re + "$";
}

class Space : public Leakcheck {};

// The blocks take slots 0, 1 and 2. Freeing b empties slot 1, and d, allocated next, must appear
// there and not in slot 3.
TEST_F(Space, ReleasedSlotsAreReusedLowestFirst)
{
  void *a = allocandusespaceviaptr("a.c", 1, nullptr, 4, 10);
  void *b = allocandusespaceviaptr("b.c", 2, nullptr, 4, 10);
  void *c = allocandusespaceviaptr("c.c", 3, nullptr, 4, 10);
  freespaceviaptr("b.c", 4, b);
  void *d = allocandusespaceviaptr("d.c", 5, nullptr, 1, 7);
  testing::internal::CaptureStderr();
  activeblocks();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "# active block 0: allocated in file \"a.c\", line 1\n"
            "# active block 1: allocated in file \"d.c\", line 5\n"
            "# active block 2: allocated in file \"c.c\", line 3\n");
  EXPECT_EQ(getspaceusage().blocks, 3U);
  // 4 * 10 for a, 4 * 10 for c and 1 * 7 for d; the 40 bytes of b are gone.
  EXPECT_EQ(getspaceusage().bytes, 87U);
  for (void *p : {a, c, d})
    freespaceviaptr("x.c", 6, p);
}

TEST_F(Space, ResizeKeepsContentsAndAccountsTheDifference)
{
  Uint *p = static_cast<Uint *>(allocandusespaceviaptr("a.c", 1, nullptr, 4, 4));
  for (Uint i = 0; i < 4; i++)
    p[i] = 100 + i;
  // A non-null third argument asks for a resize. The block may move, so p must be replaced by the
  // result.
  p = static_cast<Uint *>(allocandusespaceviaptr("grow.c", 9, p, 4, 1000));
  for (Uint i = 0; i < 4; i++)
    EXPECT_EQ(p[i], 100 + i);
  EXPECT_EQ(getspaceusage().bytes, 4000U);
  EXPECT_EQ(getspaceusage().blocks, 1U);
  // The peak is 4000 and not 4016: a resize counts as the new size replacing the old 16 bytes, not
  // as two blocks live together.
  EXPECT_EQ(getspacepeak(), 4000U);
  testing::internal::CaptureStderr();
  activeblocks();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "# active block 0: allocated in file \"grow.c\", line 9\n");
  // Two cells of 4 bytes remain, so p[1] is the last word that may still be read. The block
  // shrinks to 8 bytes while the peak stays.
  p = static_cast<Uint *>(allocandusespaceviaptr("shrink.c", 10, p, 4, 2));
  EXPECT_EQ(p[1], 101U);
  EXPECT_EQ(getspaceusage().bytes, 8U);
  EXPECT_EQ(getspacepeak(), 4000U);
  FREESPACE(p);
  // FREESPACE also sets its argument to null, so it needs a variable and not a mere expression.
  EXPECT_EQ(p, nullptr);
}

// Large blocks are mapped on their own and grow by moving their pages:
// the contents survive every kind of resize (heap to mapped, in place,
// moved past a neighbour, shrunk, back to the heap), and mapped blocks
// start on a 2 MB boundary.
TEST_F(Space, LargeBlocksKeepContentsAcrossEveryResize)
{
  constexpr std::size_t MB = std::size_t(1) << 20;
  const std::size_t sizes[] = {MB, 3 * MB, 9 * MB, 40 * MB, 5 * MB, 2 * MB, MB / 2, 7 * MB};
  Uint *p = nullptr;
  Uint *neighbour = nullptr;
  std::size_t filled = 0; // words holding their pattern
  for (std::size_t bytes : sizes) {
    SCOPED_TRACE("bytes " + std::to_string(bytes));
    std::size_t words = bytes / sizeof(Uint);
    p = ALLOCSPACE(p, Uint, words);
    // The 1 MB and half MB blocks are below the limit, so no alignment is expected of them.
    if (bytes >= 2 * MB) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * MB), 0U);
    }
    // After a shrink only the words that still fit can be checked. Going from 40 MB to 5 MB cuts
    // filled down to the words of 5 MB.
    filled = std::min(filled, words);
    // Checks a sample to stay quick. The multiplier is odd, so no two word indexes below 2^32
    // share a pattern, and a page that landed in the wrong place shows up.
    for (std::size_t i = 0; i < filled; i += 4093) {
      ASSERT_EQ(p[i], Uint(i * 2654435761U)) << "word " << i;
    }
    // The stride usually misses the last surviving word, the one a copy that is too short would
    // lose.
    if (filled > 0) {
      ASSERT_EQ(p[filled - 1], Uint((filled - 1) * 2654435761U));
    }
    // Writes only the words beyond the old contents. Rewriting the rest would hide damage done by
    // an earlier resize.
    for (std::size_t i = filled; i < words; i++)
      p[i] = Uint(i * 2654435761U);
    filled = words;
    // Allocated once, in the 3 MB round, so it is live during the growth to 9 MB and 40 MB and
    // counts in the peak below.
    if (neighbour == nullptr && bytes >= 2 * MB) // a mapping that growth may have to pass
      neighbour = ALLOCSPACE(nullptr, Uint, 2 * MB / sizeof(Uint));
  }
  EXPECT_EQ(getspaceusage().bytes, 7 * MB + 2 * MB);
  EXPECT_EQ(getspacepeak(), 40 * MB + 2 * MB);
  FREESPACE(p);
  FREESPACE(neighbour);
}

TEST_F(Space, TableGrowsBy64Slots)
{
  // 130 is two groups of 64 and two more, so the table has to grow past both slot 64 and slot 128.
  void *blocks[130];
  for (int i = 0; i < 130; i++)
    blocks[i] = ALLOCSPACE(nullptr, char, 1);
  EXPECT_EQ(getspaceusage().blocks, 130U);
  testing::internal::CaptureStderr();
  activeblocks();
  std::string listing = testing::internal::GetCapturedStderr();
  EXPECT_NE(listing.find("# active block 64: "), std::string::npos);
  EXPECT_NE(listing.find("# active block 129: "), std::string::npos);
  for (void *b : blocks)
    freespaceviaptr(__FILE__, __LINE__, b);
}

TEST_F(Space, PeakShowAndLeakCheckReset)
{
  void *a = ALLOCSPACE(nullptr, Uint, 10);
  void *b = ALLOCSPACE(nullptr, std::uint64_t, 5);
  FREESPACE(a);
  FREESPACE(b);
  // 10 * 4 and 5 * 8 bytes were live together; freeing them does not lower the peak.
  EXPECT_EQ(getspacepeak(), 80U);
  testing::internal::CaptureStderr();
  showspace();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "# space peak in megabytes: 0.00\n");
  // With no block live this returns normally and sets the peak back to 0. With a live block it
  // would end in the fatal handler.
  checkspaceleak();
  EXPECT_EQ(getspacepeak(), 0U);
  // 3145725 bytes, three short of 3 * 2^20, which two decimals show as 3.00.
  void *big = ALLOCSPACE(nullptr, char, 1048575 * 3);
  testing::internal::CaptureStderr();
  showspace();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "# space peak in megabytes: 3.00\n");
  FREESPACE(big);
}

TEST_F(Space, DupOfTheEmptyString)
{
  char *s = DYNAMICSTRDUP("");
  EXPECT_EQ(s[0], '\0');
  EXPECT_EQ(getspaceusage().bytes, 1U);
  char *t = DYNAMICSTRDUP("acgt");
  EXPECT_STREQ(t, "acgt");
  FREESPACE(s);
  FREESPACE(t);
}

TEST_F(Space, WrapspaceReleasesEverythingButKeepsThePeak)
{
  // The results are dropped on purpose: wrapspace must find the blocks through the manager's own
  // table.
  ALLOCSPACE(nullptr, char, 10);
  ALLOCSPACE(nullptr, char, 20);
  wrapspace();
  EXPECT_EQ(getspaceusage().blocks, 0U);
  EXPECT_EQ(getspaceusage().bytes, 0U);
  EXPECT_EQ(getspacepeak(), 30U);
}

TEST_F(Space, OwnersReleaseOnlyTheirOwnBlocks)
{
  static char first, second; // addresses serve as owner tags
  setspaceowner(&first);
  void *a = ALLOCSPACE(nullptr, char, 10);
  ALLOCSPACE(nullptr, char, 20);
  EXPECT_EQ(setspaceowner(&second), &first);
  void *c = ALLOCSPACE(nullptr, char, 40);
  // The current owner is second here, yet the new size counts for first: 15 + 20 = 35 bytes.
  a = ALLOCSPACE(a, char, 15); // a resize keeps the first owner
  EXPECT_EQ(getspaceowner(), &second);
  EXPECT_EQ(getownerspaceusage(&first).blocks, 2U);
  EXPECT_EQ(getownerspaceusage(&first).bytes, 35U);
  // Returns the number of blocks released, so a repeated call yields 0. From here on a points to
  // released memory and must not be used.
  EXPECT_EQ(wrapspaceowner(&first), 2U);
  EXPECT_EQ(wrapspaceowner(&first), 0U);
  EXPECT_EQ(getspaceusage().blocks, 1U);
  EXPECT_EQ(getspaceusage().bytes, 40U);
  EXPECT_EQ(getownerspaceusage(nullptr).blocks, 0U);
  FREESPACE(c);
}

// Random allocations, resizes, frees and owner releases, the table
// growing to hundreds of slots and emptying again in waves, against a
// model of the live blocks: every count, byte total and release agrees,
// and every block keeps its contents.
TEST_F(Space, RandomTrafficMatchesAModelOfTheLiveBlocks)
{
  // One live block of the model. Its first byte holds char(bytes), which shows whether the
  // contents survived.
  struct Live {
    char *block;
    const void *owner;
    std::size_t bytes;
  };
  static char owners[3];
  std::vector<Live> live;
  // A fixed seed makes each run perform the same operations, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245U + 12345U;
    // Drops the low 8 bits, which repeat with short periods in a generator modulo 2^32. The bound
    // must not be 0.
    return (seed >> 8) % bound;
  };
  // An ASSERT leaves only this lambda, so the loop must ask for a fatal failure itself after each
  // call.
  auto check = [&live] {
    std::size_t bytes = 0;
    for (const Live &l : live) {
      bytes += l.bytes;
      ASSERT_EQ(l.block[0], char(l.bytes)) << "contents of a live block";
    }
    ASSERT_EQ(getspaceusage().blocks, live.size());
    ASSERT_EQ(getspaceusage().bytes, bytes);
    for (const char &o : owners) {
      Uint count = Uint(
          std::count_if(live.begin(), live.end(), [&o](const Live &l) { return l.owner == &o; }));
      ASSERT_EQ(getownerspaceusage(&o).blocks, count);
    }
  };
  for (Uint step = 0; step < 6000; step++) {
    bool growing = step / 1000 % 2 == 0;
    Uint op = next(10);
    // Out of ten draws, six allocate in a growing wave and two in a shrinking one. An empty model
    // always allocates, so the branches below never draw with bound 0.
    if (live.empty() || op < (growing ? 6U : 2U)) {
      const void *owner = owners + next(3);
      setspaceowner(owner);
      std::size_t bytes = 1 + next(100);
      char *block = ALLOCSPACE(nullptr, char, bytes);
      block[0] = char(bytes);
      live.push_back({block, owner, bytes});
    } else if (op < 8) {
      Live &l = live[next(Uint(live.size()))];
      char mark = l.block[0];
      l.bytes = 1 + next(100);
      l.block = ALLOCSPACE(l.block, char, l.bytes); // keeps its first owner
      // The old mark is compared before the new one is written. Sizes are at least 1, so the first
      // byte survives any shrink.
      ASSERT_EQ(l.block[0], mark) << "contents of a resized block";
      l.block[0] = char(l.bytes);
    } else if (op < 9 || next(20) != 0) {
      // Reached for op 8 and for 19 of 20 draws with op 9. The remaining draws, about one step in
      // 200, release a whole owner.
      std::size_t k = next(Uint(live.size()));
      FREESPACE(live[k].block);
      live.erase(live.begin() + std::ptrdiff_t(k));
    } else {
      const void *owner = owners + next(3);
      auto gone = std::remove_if(live.begin(), live.end(),
                                 [owner](const Live &l) { return l.owner == owner; });
      // Counted before the erase, which invalidates gone. The manager must then report the same
      // number of released blocks.
      Uint count = Uint(live.end() - gone);
      live.erase(gone, live.end());
      ASSERT_EQ(wrapspaceowner(owner), count);
    }
    check();
    if (testing::Test::HasFatalFailure())
      return;
  }
  for (Live &l : live)
    FREESPACE(l.block);
  // Later allocations should not carry the tag of one of these owners.
  setspaceowner(nullptr);
}

// Failing calls and their diagnostics, caught by a host handler.
void resizeunknown(void *)
{
  // A valid address that the space manager never handed out, so the lookup in its table must fail.
  static int x;
  allocandusespaceviaptr("x.c", 7, &x, 4, 10);
}
void freenull(void *)
{
  freespaceviaptr("x.c", 8, nullptr);
}
void freeunknown(void *)
{
  static int x;
  freespaceviaptr("x.c", 9, &x);
}
void overflow(void *)
{
  // The product of cell size and count does not fit in size_t. This must be reported as lack of
  // memory, not passed on as a wrapped size.
  allocandusespaceviaptr("x.c", 10, nullptr, SIZE_MAX / 2, 4);
}
void hugegrow(void *p)
{
  // With cell size 1 the product fits, so here the allocator itself has to refuse. p must be a
  // live block.
  allocandusespaceviaptr("x.c", 11, p, 1, SIZE_MAX / 4);
}
void longmessage(void *)
{
  // The width pads the empty string to 1024 characters. With the terminating zero that is one more
  // than the 1024 bytes of the buffer.
  formaterrorstree("m.c", 12, "%1024s", "");
}
void fitmessage(void *)
{
  // 1023 characters and the terminating zero fill the buffer exactly, so this call returns.
  formaterrorstree("m.c", 13, "%1023s", "");
}

// A failing call, its class and its diagnostic.
struct Fatalcase {
  void (*body)(void *);
  Enginefailure failure;
  std::string diagnostic;
};

// Shared by the host handler test and the death test, so both expect the same texts. hugegrow is
// left out because it needs a live block, fitmessage because it does not fail.
std::vector<Fatalcase> fatalcases()
{
  return {
      {resizeunknown, Enginefailure::internal,
       "file \"x.c\", line 7:  allocandusespaceviaptr(4,10) failed:cannot find space block\n"},
      {freenull, Enginefailure::internal,
       "freespaceviaptr(file=x.c,line=8): Cannot free NULL-ptr\n"},
      {freeunknown, Enginefailure::internal,
       "freespaceviaptr(file=x.c,line=9):  cannot find space block\n"},
      {overflow, Enginefailure::nomemory,
       "file \"x.c\", line 10:  allocandusespaceviaptr(" + std::to_string(SIZE_MAX / 2) +
           ",4) failed:not enough memory\n"},
      {longmessage, Enginefailure::internal,
       "file m.c, line 12: space for errormessage too small\n"},
  };
}

TEST_F(Space, FatalDiagnosticsReachTheHostHandler)
{
  for (const Fatalcase &c : fatalcases()) {
    EXPECT_STREQ(fatalof(c.body, nullptr), c.diagnostic.c_str());
    EXPECT_EQ(caughtfailure, c.failure) << c.diagnostic;
  }
  EXPECT_STREQ(fatalof(fitmessage, nullptr), "returned");
  EXPECT_EQ(std::strlen(messagespace()), 1023U);
  EXPECT_EQ(maxerrormsg(), 1024U);
  // A failing request must not leave a slot or bytes behind in the accounting.
  EXPECT_EQ(getspaceusage().blocks, 0U);
}

TEST_F(Space, FailedGrowthLeavesBlockAndAccountingIntact)
{
  char *p = ALLOCSPACE(nullptr, char, 16);
  std::strcpy(p, "kept");
  EXPECT_STREQ(fatalof(hugegrow, p), ("file \"x.c\", line 11:  allocandusespaceviaptr(1," +
                                      std::to_string(SIZE_MAX / 4) + ") failed:not enough memory\n")
                                         .c_str());
  EXPECT_EQ(caughtfailure, Enginefailure::nomemory);
  // A failed resize keeps the old block valid and at its old address, so the caller still owns it
  // and must free it.
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(getspaceusage().blocks, 1U);
  EXPECT_EQ(getspaceusage().bytes, 16U);
  FREESPACE(p);
}

TEST(ErrorCode, SetGetReset)
{
  seterror(-2);
  EXPECT_EQ(geterror(), -2);
  reseterror();
  EXPECT_EQ(geterror(), 0);
}

Uint interrupts = 0;
void countinterrupt()
{
  interrupts++;
}

TEST(Interrupt, ConstructionChecksEvery65536Characters)
{
  // Three full stretches of INTERRUPTWORK characters and five more, hence the lower bound of 3
  // calls below.
  std::string t(3 * INTERRUPTWORK + 5, 'a');
  for (size_t i = 0; i < t.size(); i++)
    t[i] = "acgt"[(i * 7 + i / 3) % 4];
  for (Childfinding childfinding : {Childfinding::index, Childfinding::lists}) {
    interrupts = 0;
    // The setter returns the handler it replaces; null shows that none was installed before.
    EXPECT_EQ(setinterrupthandler(countinterrupt), nullptr);
    Suffixtree st{};
    ASSERT_EQ(constructwithstree(&st, reinterpret_cast<const Uchar *>(t.data()), Uint(t.size()),
                                 {.childfinding = childfinding}),
              0);
    freestree(&st);
    EXPECT_EQ(setinterrupthandler(nullptr), countinterrupt);
    EXPECT_GE(interrupts, 3U); // at least one check per INTERRUPTWORK characters
  }
  // This test does not use the Space fixture, so it checks for leftover blocks itself.
  checkspaceleak();
}

std::jmp_buf interruptjump;
const void *cancelledowner = nullptr;
// Leaves by longjmp once the construction's three tables exist.
void cancelinterrupt()
{
  // Returning lets the construction go on. Waiting for three live blocks makes sure the jump
  // leaves something behind to release.
  if (getownerspaceusage(cancelledowner).blocks >= 3)
    std::longjmp(interruptjump, 1);
}

// Starts a construction that the interrupt check leaves by longjmp;
// returns whether it was left that way.
bool constructioncancelled(Suffixtree *st, const Uchar *text, Uint n)
{
  Interrupthandler previous = setinterrupthandler(cancelinterrupt);
  if (setjmp(interruptjump) == 0) {
    constructwithstree(st, text, n, {.childfinding = Childfinding::index});
    setinterrupthandler(previous);
    return false;
  }
  // Must happen before this function returns: once its frame is gone, another call of
  // cancelinterrupt would jump to a dead setjmp.
  setinterrupthandler(previous);
  return true;
}

TEST(Interrupt, CancelledConstructionIsReleasedByItsOwner)
{
  static char scan, other;
  setspaceowner(&other);
  void *kept = ALLOCSPACE(nullptr, char, 64);
  // Set before the construction starts, so that its blocks carry this tag and cancelinterrupt can
  // count them.
  setspaceowner(&scan);
  cancelledowner = &scan;
  std::string t(2 * INTERRUPTWORK, 'a');
  for (size_t i = 0; i < t.size(); i++)
    t[i] = "acgt"[(i * i + i / 5) % 4];
  Suffixtree st{};
  EXPECT_TRUE(
      constructioncancelled(&st, reinterpret_cast<const Uchar *>(t.data()), Uint(t.size())));
  setspaceowner(nullptr);
  // Read before the release, because the usage of this owner is 0 afterwards. The tree is not
  // passed to freestree; its blocks go by owner.
  Uint live = getownerspaceusage(&scan).blocks; // the tables, the build's index
  EXPECT_GE(live, 3U);
  EXPECT_EQ(wrapspaceowner(&scan), live);
  EXPECT_EQ(getspaceusage().blocks, 1U);
  EXPECT_EQ(getownerspaceusage(&other).bytes, 64U);
  FREESPACE(kept);
  checkspaceleak();
}

// The default handler: message on standard error, exit status 1.
using SpaceDeathTest = Space;

TEST_F(SpaceDeathTest, DefaultHandlerExitsWithStatusOne)
{
  // In this style the child runs the test binary anew, so the statement starts with an empty space
  // table.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Fatalcase &c : fatalcases())
    EXPECT_EXIT(c.body(nullptr), testing::ExitedWithCode(1), exactly(c.diagnostic));
  // first takes slot 0 and is freed, so the leak is reported for block 1. The arguments 8, 3 mean
  // 3 cells of size 8.
  EXPECT_EXIT(
      {
        void *first = allocandusespaceviaptr("z.c", 1, nullptr, 1, 1);
        allocandusespaceviaptr("leak.c", 42, nullptr, 8, 3);
        freespaceviaptr("z.c", 2, first);
        checkspaceleak();
      },
      testing::ExitedWithCode(1),
      exactly("space leak: main memory for block 1 not freed\n3 cells of size 8\n"
              "allocated: file \"leak.c\", line 42\n"));
  // A null file name leaves no place to report, which selects the other ending of the message.
  EXPECT_EXIT(
      {
        allocandusespaceviaptr(nullptr, 0, nullptr, 2, 5);
        checkspaceleak();
      },
      testing::ExitedWithCode(1),
      exactly("space leak: main memory for block 0 not freed\n5 cells of size 2\n"
              "allocated: cannot identify\n"));
}

} // namespace
