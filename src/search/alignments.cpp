// stree_alignments and stree_paf: the chains of stree_chains aligned
// base by base (the engine fills the gaps between anchors), one row per
// alignment, as columns of their own or as the typed columns of a PAF
// line.
#include "search/chaining.h"

#include "intervals/intinterval.h"

extern "C" {
#include "catalog/pg_type.h"
#include "lib/stringinfo.h"
#include "utils/builtins.h"
#include "utils/tuplestore.h"
}

namespace {

// A gap's traceback, one byte per cell, stays below this.
constexpr std::uint64_t MAXTRACEBACK = std::uint64_t(1) << 30;

// PAF's mapping quality when none is estimated.
constexpr int32 NOMAPQ = 255;

[[noreturn]] void badalignargument(const char *message, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message),
                  errdetail("%s", detail)));
}

// maxgap and band 0 or more, their traceback below MAXTRACEBACK.
Alignoptions alignarguments(int32 maxgap, int32 band)
{
  if (maxgap < 0)
    badalignargument("invalid maximal gap",
                     psprintf("The maximal gap is %d; it must be 0 or more.", maxgap));
  if (band < 0)
    badalignargument("invalid alignment band",
                     psprintf("The band is %d; it must be 0 or more.", band));
  std::uint64_t cells = (std::uint64_t(maxgap) + 1) * (2 * std::uint64_t(band) + 1);
  if (cells >= MAXTRACEBACK)
    badalignargument("alignment band too large for the maximal gap",
                     psprintf("A gap would take (maxgap + 1) * (2 * band + 1) = %llu bytes of "
                              "traceback; the limit is %llu.",
                              static_cast<unsigned long long>(cells),
                              static_cast<unsigned long long>(MAXTRACEBACK)));
  return Alignoptions{Uint(maxgap), Uint(band)};
}

// The names of the count records of one side, from a text[].
const char **recordnames(ArrayType *names, Uint count, const char *side)
{
  Datum *elems;
  bool *nulls;
  int n;
  if (ARR_NDIM(names) > 1)
    badalignargument(psprintf("invalid %s names", side),
                     psprintf("The %s names are a one-dimensional text[].", side));
  deconstruct_array(names, TEXTOID, -1, false, TYPALIGN_INT, &elems, &nulls, &n);
  if (Uint(n) != count)
    badalignargument(psprintf("invalid %s names", side),
                     psprintf("The %s map has %u records and %d names.", side, count, n));
  const char **result = static_cast<const char **>(palloc(sizeof(char *) * std::size_t(n)));
  for (int k = 0; k < n; k++) {
    if (nulls[k])
      badalignargument(psprintf("invalid %s names", side),
                       psprintf("The name of %s record %d is NULL.", side, k + 1));
    result[k] = TextDatumGetCString(elems[k]);
  }
  return result;
}

struct Alignjob;

// Stores the row of one alignment.
using Alignmentwriter = void (*)(const Alignjob *job, const Taggedanchor *group,
                                 const Alignmentset *set, const Alignment *alignment);

// The alignment of every chain of the groups a chaining search hands on.
struct Alignjob {
  const Searchrequest *request; // the search, for the records' bases
  Alignoptions options;         // maxgap and band
  ReturnSetInfo *rsinfo;        // receives the rows
  Alignmentwriter writer;       // their form
  const char **names;           // reference record names (PAF), or null
  const char **querynames;      // query record names (PAF), or null
};

std::uint64_t columnsof(const Alignment *a)
{
  return a->matches + a->mismatches + a->insertions + a->deletions;
}

std::uint64_t editdistanceof(const Alignment *a)
{
  return a->mismatches + a->insertions + a->deletions;
}

// The CIGAR of an alignment after prefix.
char *cigartext(const Alignmentset *set, const Alignment *a, const char *prefix)
{
  StringInfoData s;
  initStringInfo(&s);
  appendStringInfoString(&s, prefix);
  for (Uint k = 0; k < a->cigarcount; k++) {
    Uint op = set->cigar[a->cigarfirst + k];
    appendStringInfo(&s, "%u%c", cigarlengthstree(op), "MID"[cigarcodestree(op)]);
  }
  return s.data;
}

Uint recordlength(const Recordmap *map, Uint record)
{
  return map->ends[record] - map->starts[record] + 1;
}

// The columns of stree_alignments: positions 1-based within the records.
void writealignment(const Alignjob *job, const Taggedanchor *group, const Alignmentset *set,
                    const Alignment *a)
{
  std::uint64_t columns = columnsof(a);
  Datum values[10] = {Int32GetDatum(int32(group->record + 1)),
                      PointerGetDatum(newiint(int32(a->refstart + 1), int32(a->refend))),
                      Int32GetDatum(int32(group->queryrecord + 1)),
                      PointerGetDatum(newiint(int32(a->querystart + 1), int32(a->queryend))),
                      CStringGetTextDatum(group->strand == 0 ? "+" : "-"),
                      Int64GetDatum(int64(a->matches)),
                      Int64GetDatum(int64(columns)),
                      Float8GetDatum(double(a->matches) / double(columns)),
                      Int64GetDatum(int64(editdistanceof(a))),
                      CStringGetTextDatum(cigartext(set, a, ""))};
  bool nulls[10] = {};
  tuplestore_putvalues(job->rsinfo->setResult, job->rsinfo->setDesc, values, nulls);
}

// Gap-compressed divergence as minimap2's de:f: a run of I or D counts
// as one difference.
double divergence(const Alignment *a)
{
  double differences = double(a->mismatches + a->gapopens);
  return differences / (double(a->matches) + differences);
}

// The columns of a PAF line: 0-based half-open positions, the query's
// forward on both strands, the reference as target.
void writepaf(const Alignjob *job, const Taggedanchor *group, const Alignmentset *set,
              const Alignment *a)
{
  const Searchrequest *r = job->request;
  Datum values[16] = {CStringGetTextDatum(job->querynames[group->queryrecord]),
                      Int32GetDatum(int32(recordlength(&r->querymaps[0], group->queryrecord))),
                      Int32GetDatum(int32(a->querystart)),
                      Int32GetDatum(int32(a->queryend)),
                      CStringGetTextDatum(group->strand == 0 ? "+" : "-"),
                      CStringGetTextDatum(job->names[group->record]),
                      Int32GetDatum(int32(recordlength(&r->map, group->record))),
                      Int32GetDatum(int32(a->refstart)),
                      Int32GetDatum(int32(a->refend)),
                      Int64GetDatum(int64(a->matches)),
                      Int64GetDatum(int64(columnsof(a))),
                      Int32GetDatum(NOMAPQ),
                      CStringGetTextDatum("tp:A:P"),
                      CStringGetTextDatum(psprintf(
                          "NM:i:%llu", static_cast<unsigned long long>(editdistanceof(a)))),
                      CStringGetTextDatum(psprintf("de:f:%.4f", divergence(a))),
                      CStringGetTextDatum(cigartext(set, a, "cg:Z:"))};
  bool nulls[16] = {};
  tuplestore_putvalues(job->rsinfo->setResult, job->rsinfo->setDesc, values, nulls);
}

// Aligns each chain of a group between its two records and writes the
// rows of its alignments.
void aligngroup(void *info, const Taggedanchor *group, const Anchor *anchors,
                const Chainset *chains)
{
  const Alignjob *job = static_cast<const Alignjob *>(info);
  const Searchrequest *r = job->request;
  Uint refstart = r->map.starts[group->record];
  Uint reflen = recordlength(&r->map, group->record);
  Uint querylen = recordlength(&r->querymaps[0], group->queryrecord);
  // The reverse strand reads the record's reverse complement, which
  // starts where the forward record ends, mirrored.
  Uint querystart = group->strand == 0 ? r->querymaps[0].starts[group->queryrecord]
                                       : r->querylen - 1 - r->querymaps[0].ends[group->queryrecord];
  Alignmentset set{};
  for (Uint c = 0; c < chains->count; c++) {
    const Chain *chain = &chains->chains[c];
    alignchainstree(r->stree.text + refstart, reflen, r->strands[group->strand] + querystart,
                    querylen, group->strand == 1, anchors, chains->members + chain->first,
                    chain->count, &job->options, &set);
    for (Uint k = 0; k < set.count; k++)
      job->writer(job, group, &set, &set.alignments[k]);
  }
  freealignmentsstree(&set);
}

// Reads the arguments of an alignment function whose kind is argument
// first and whose maxgap and band follow the chaining's, and runs it.
void runalignments(FunctionCallInfo fcinfo, const char *caller, int first, Alignjob *job)
{
  Chainsearch search;
  readchainsearch(fcinfo, caller, first, &search);
  job->request = &search.request;
  job->options = alignarguments(PG_GETARG_INT32(first + 5), PG_GETARG_INT32(first + 6));
  if (job->writer == writepaf) {
    job->names = recordnames(PG_GETARG_ARRAYTYPE_P(4), search.request.map.count, "reference");
    job->querynames =
        recordnames(PG_GETARG_ARRAYTYPE_P(5), search.request.querymaps[0].count, "query");
  }
  InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
  job->rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  if (search.possible)
    runchainsearch(&search, aligngroup, job);
}

} // namespace

// The chains between a reference's records and a query's, aligned base
// by base, one row per alignment, materialised.
SQL_FUNCTION_INFO(stree_alignments)
extern "C" Datum stree_alignments(PG_FUNCTION_ARGS)
{
  Alignjob job{};
  job.writer = writealignment;
  runalignments(fcinfo, "stree_alignments", 4, &job);
  return Datum(0);
}

// The same alignments as the typed columns of PAF lines, materialised.
SQL_FUNCTION_INFO(stree_paf)
extern "C" Datum stree_paf(PG_FUNCTION_ARGS)
{
  Alignjob job{};
  job.writer = writepaf;
  runalignments(fcinfo, "stree_paf", 6, &job);
  return Datum(0);
}
