// What the two constructions share: the growth rule of the branch
// table, the refusal message and the hooks of the services; and the
// construction from a suffix array (bottomup.cpp), which the options'
// method selects.
#pragma once

#include "suffixtree.h"

#include <cstdio>

constexpr Uint SMALLTEXT = 15;           // table sizes at or below: 48 words
constexpr Uint SMALLTABLE = 48;          // words for small texts
constexpr Uint PROGRESSMINIMUM = 100000; // shortest text with progress reports
constexpr Uint PROGRESSPARTS = 100;      // reports per text

// Initial size of the branch table. O(1).
Uint initialbranchwords(Uint textlen);

// Growth step of the branch table. O(1).
Uint branchincrement(Uint textlen);

// Whether a construction refuses textlen at once: too long, or its first
// branch table larger than maxbranchwords; then with its message. O(1).
bool refusedtext(Uint textlen, Uint maxbranchwords);

// The message of a construction whose branch table would exceed
// maxbranchwords words. O(1).
void tablelimitmessage(Uint textlen, Uint maxbranchwords);

// No hooks: the plain construction.
struct Plainhooks {
  static constexpr bool markslinks = false;
  void step(Suffixtree *)
  {
  }
  void head(Suffixtree *)
  {
  }
  void finish(Suffixtree *)
  {
  }
};

// Progress reports at every hundredth of the text.
struct Progresshooks : Plainhooks {
  Progressfunction progress;           // report function, or null for dots
  Finalprogressfunction finalprogress; // end function, or null for newline
  void *progressinfo;                  // passed to both
  Uint partsize;                       // steps per report
  Uint counter;                        // steps begun
  Uint nextreport;                     // counter of the next report
  bool reporting;                      // text long enough for reports
  bool reported;                       // a report was made

  void step(Suffixtree *)
  {
    if (counter == nextreport) {
      report();
      nextreport += partsize;
    }
    counter++;
  }
  // Makes the reports due up to counter target, for a construction
  // that counts its steps in bulk. O(reports made).
  void advanceto(Uint target)
  {
    while (nextreport <= target) {
      counter = nextreport;
      report();
      nextreport += partsize;
    }
    if (target > counter)
      counter = target;
  }
  void report()
  {
    if (progress != nullptr) {
      progress(counter, progressinfo);
      return;
    }
    if (!reported)
      std::fputc('#', stderr);
    reported = true;
    std::fputc('.', stderr);
    std::fflush(stderr);
  }
  void finish(Suffixtree *)
  {
    if (!reporting)
      return;
    if (finalprogress != nullptr)
      finalprogress(progressinfo);
    else
      std::fputc('\n', stderr);
  }
};

// Marks the suffix link targets of large nodes in nonmaximal.
struct Markhooks : Plainhooks {
  static constexpr bool markslinks = true;
  void marklink(Suffixtree *stree, Uint headposition)
  {
    stree->nonmaximal[headposition >> 5] |= 0x80000000U >> (headposition & 31);
  }
};

// The part of a construction's progress counter that one stage of the
// construction from a suffix array advances over.
struct Stageprogress {
  Progresshooks *hooks; // null: no reports
  Uint base;            // counter at the stage's start
  Uint portion;         // counter units of the whole stage
};

// Reports the stage done parts of total. O(reports made).
inline void stagereport(const Stageprogress *stage, Uint done, Uint total)
{
  if (stage->hooks != nullptr && total > 0)
    stage->hooks->advanceto(stage->base + Uint(std::uint64_t(done) * stage->portion / total));
}

// suffixarraystree with its progress; returns the block of textlen + 1
// bytes that holds the text in ranks of its bytes (their order
// reversed), which the caller frees. Its bytes are equal where the
// text's are: the lcp computation can compare them instead, in a block
// backed by huge pages, and then write the lcp table over them.
Uchar *suffixarrayranks(const Uchar *text, Uint textlen, Uint *sa, const Stageprogress *stage);

// lcptablestree with its progress, with textlen + 1 words of work space
// at work and the textlen + 1 bytes of the table at bytes, which lcp
// then owns; bytes may be text's own block.
void lcptablestage(const Uchar *text, Uint textlen, const Uint *sa, Uchar *bytes, Lcptable *lcp,
                   Uint *work, const Stageprogress *stage);

// Runs body(i) for i from first up to end - 1 (forblocks) or down from
// end - 1 to first (forblocksdown), counting each INTERRUPTWORK of them
// as work: a loop over the text checks for interrupts as often as the
// others. O(end - first) calls of body.
template<typename Body>
inline void forblocks(Uint first, Uint end, Body body)
{
  while (first < end) {
    Uint stop = end - first > INTERRUPTWORK ? first + INTERRUPTWORK : end;
    for (Uint i = first; i < stop; i++)
      body(i);
    countworkstree(stop - first);
    first = stop;
  }
}

template<typename Body>
inline void forblocksdown(Uint first, Uint end, Body body)
{
  while (end > first) {
    Uint stop = end - first > INTERRUPTWORK ? end - INTERRUPTWORK : first;
    for (Uint i = end; i-- > stop;)
      body(i);
    countworkstree(end - stop);
    end = stop;
  }
}

// Asks the kernel to back the block at p of bytes bytes with huge pages
// where it is large enough: the constructions from the suffix array
// reach their arrays at random, and a miss of the translation buffer on
// every access costs as much as the access. O(1).
void advisehugepages(void *p, std::size_t bytes);

// Builds the tree of text[0 .. textlen - 1] from its suffix array, with
// the tables the online construction writes: progress (or null) gets
// its reports, marks says whether nonmaximal (allocated by the caller)
// gets the suffix link targets. 0, or -1 with a message as there.
// O(textlen).
Sint constructbottomup(Suffixtree *stree, const Uchar *text, Uint textlen, Progresshooks *progress,
                       bool marks, Uint maxbranchwords);
