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

} // namespace
