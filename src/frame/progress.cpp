// Progress of long builds and searches as NOTICE lines, in place of the
// engine's default report on standard error.
#include "frame/progress.h"

#include <cstdio>

extern "C" {
#include "utils/guc.h"
}

static bool progressnotices = false; // seqmora.progress

void defineprogresssettings()
{
  DefineCustomBoolVariable("seqmora.progress",
                           "Reports the progress of long builds and searches as notices.",
                           "Builds and searches of 100,000 bases or more send a NOTICE about "
                           "every 10 %.",
                           &progressnotices, false, PGC_USERSET, 0, nullptr, nullptr, nullptr);
}

constexpr Uint PROGRESSMINIMUM = 100000; // shortest sequence that reports
constexpr Uint NOTHINGMORE = 11;         // nexttenth of a silent or finished report

// n with a comma between groups of three digits.
static void formatcount(char *out, std::size_t size, Uint n)
{
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%u", n);
  std::size_t at = 0;
  for (int i = 0; i < length && at + 1 < size; i++) {
    if (i > 0 && (length - i) % 3 == 0)
      out[at++] = ',';
    out[at++] = digits[i];
  }
  out[at] = '\0';
}

void startprogress(Progressreport *report, const char *caller, Uint total)
{
  bool reporting = progressnotices && total >= PROGRESSMINIMUM;
  *report = Progressreport{caller, total, reporting ? 1 : NOTHINGMORE};
}

void reportprogress(Progressreport *report, Uint done)
{
  if (report->nexttenth == NOTHINGMORE ||
      std::uint64_t(done) * 10 < std::uint64_t(report->total) * report->nexttenth)
    return;
  Uint tenth = Uint(std::uint64_t(done) * 10 / report->total);
  report->nexttenth = tenth >= 10 ? NOTHINGMORE : tenth + 1;
  char total[16];
  formatcount(total, sizeof total, report->total);
  ereport(NOTICE,
          (errmsg("%s: %u %% of %s bases", report->caller, 10 * (tenth > 10 ? 10 : tenth), total)));
}

Sint buildprogress(Uint counter, void *report)
{
  reportprogress(static_cast<Progressreport *>(report), counter);
  return 0;
}

Sint buildfinalprogress(void *report)
{
  Progressreport *r = static_cast<Progressreport *>(report);
  reportprogress(r, r->total);
  return 0;
}
