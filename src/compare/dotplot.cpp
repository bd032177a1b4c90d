// dotplot_agg: an SVG dot plot of the rows that compare two assemblies
// (matches, chains or alignments), reference along x and query along y.
// Every row is drawn into a grid of pixels as it comes, so the state is
// as large as the picture whatever the number of rows; the final
// function traces the grid's diagonal runs into one path per strand and
// adds the record boundaries, names and a scale.
//
// The state is one flat varlena block (header, the two record maps, the
// names, the grid), so that serialising it for a parallel worker is a
// copy and combining two is an OR of their grids.
#include "frame/aggregate.h"
#include "intervals/intinterval.h"

#include <cmath>
#include <cstdlib>

extern "C" {
#include "catalog/pg_type.h"
#include "lib/stringinfo.h"
#include "mb/pg_wchar.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/memutils.h"
}

namespace {

// Grid bits of a pixel.
constexpr uint8 forwardbit = 1;
constexpr uint8 reversebit = 2;

// The plot's margins in pixels: names on the left, names and the axis
// title below, the legend and scale above.
constexpr int leftmargin = 150;
constexpr int bottommargin = 170;
// Characters of a record's name shown on an axis, and the pixels a
// record needs along its axis for its name to be shown.
constexpr int labelchars = 20;
constexpr int lineheight = 12;
constexpr int topmargin = 36;
constexpr int rightmargin = 24;

// Least and most pixels of the picture's longer side.
constexpr int32 leastsize = 64;
constexpr int32 mostsize = 4096;
constexpr int32 defaultsize = 800;

// The head of the state block; the maps, names and grid follow it.
struct Plothead {
  int32 vl_len_;    // varlena header
  int32 width;      // plot pixels along x
  int32 height;     // plot pixels along y
  int32 refcount;   // records of the reference map
  int32 querycount; // records of the query map
  int32 namebytes;  // bytes of the names, each ended by a zero byte
  double perpixel;  // bases per pixel, the same along both axes
  int64 reftotal;   // bases from the first record's start to the last one's end
  int64 querytotal; // the same for the query
};

// The parts of a state block.
struct Plot {
  Plothead *head;
  Iint *refmap;   // the reference's record map
  Iint *querymap; // the query's record map
  char *names;    // reference names, then query names
  uint8 *grid;    // width × height pixels, row 0 at the bottom
};

std::size_t alignedsize(std::size_t bytes)
{
  return MAXALIGN(bytes);
}

Plot plotparts(Plothead *head)
{
  char *p = reinterpret_cast<char *>(head) + alignedsize(sizeof(Plothead));
  Iint *refmap = reinterpret_cast<Iint *>(p);
  Iint *querymap = refmap + head->refcount;
  char *names = reinterpret_cast<char *>(querymap + head->querycount);
  uint8 *grid = reinterpret_cast<uint8 *>(names + head->namebytes);
  return Plot{head, refmap, querymap, names, grid};
}

std::size_t plotbytes(int32 refcount, int32 querycount, int32 namebytes, int32 width, int32 height)
{
  return alignedsize(sizeof(Plothead)) + sizeof(Iint) * std::size_t(refcount + querycount) +
         std::size_t(namebytes) + std::size_t(width) * std::size_t(height);
}

[[noreturn]] void badplot(const char *message, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message),
                  errdetail("%s", detail)));
}

// One side's record map and names from the arguments: a non-empty
// one-dimensional int_interval[] of ascending spans without NULLs, and
// NULL names or one per record.
struct Axisinput {
  const char *side; // "reference" or "query", for messages
  Datum *spans;     // the map's spans
  int count;        // records
  Datum *names;     // the names, or null
  bool *namenulls;  // which names are NULL
};

Axisinput axisinput(const char *side, ArrayType *map, ArrayType *names)
{
  Axisinput a{side, nullptr, 0, nullptr, nullptr};
  bool *nulls;
  if (ARR_NDIM(map) != 1)
    badplot("invalid record map for the dot plot",
            psprintf("The %s record map is a non-empty one-dimensional int_interval[].", side));
  deconstruct_array(map, ARR_ELEMTYPE(map), sizeof(Iint), false, TYPALIGN_INT, &a.spans, &nulls,
                    &a.count);
  for (int k = 0; k < a.count; k++) {
    const Iint *span = nulls[k] ? nullptr : DatumGetIint(a.spans[k]);
    if (span == nullptr || span->low < 1 || span->low > span->high ||
        (k > 0 && span->low <= DatumGetIint(a.spans[k - 1])->high))
      badplot("invalid record map for the dot plot",
              psprintf("Span %d of the %s record map is NULL, empty, before 1 or not after the "
                       "span before it.",
                       k + 1, side));
  }
  if (names == nullptr)
    return a;
  int namecount = 0;
  if (ARR_NDIM(names) == 1)
    deconstruct_array(names, TEXTOID, -1, false, TYPALIGN_INT, &a.names, &a.namenulls, &namecount);
  if (namecount != a.count)
    badplot("invalid record names for the dot plot",
            psprintf("The %s has %d records in its map and %d names.", side, a.count, namecount));
  return a;
}

// Bytes of one side's names with their zero bytes; a NULL name or a
// NULL array gives the record's number.
int32 namebytes(const Axisinput *a)
{
  std::size_t bytes = 0;
  for (int k = 0; k < a->count; k++)
    bytes += (a->names == nullptr || a->namenulls[k] ? 11 : VARSIZE_ANY_EXHDR(a->names[k])) + 1;
  if (bytes > MaxAllocSize / 2)
    badplot("record names too long for the dot plot", "The names take more than 512 MB.");
  return int32(bytes);
}

// Copies one side's map and names into the state; returns where its
// names end.
char *copyaxis(const Axisinput *a, Iint *map, char *names)
{
  for (int k = 0; k < a->count; k++) {
    map[k] = *DatumGetIint(a->spans[k]);
    if (a->names == nullptr || a->namenulls[k]) {
      names += pg_sprintf(names, "%d", k + 1) + 1;
      continue;
    }
    std::size_t len = VARSIZE_ANY_EXHDR(a->names[k]);
    memcpy(names, VARDATA_ANY(a->names[k]), len);
    names[len] = '\0';
    names += len + 1;
  }
  return names;
}

int64 axistotal(const Axisinput *a)
{
  return int64(DatumGetIint(a->spans[a->count - 1])->high) - DatumGetIint(a->spans[0])->low + 1;
}

// A new state in context, the grid empty: one scale for both axes, so
// that a match is a 45-degree diagonal, size pixels along the longer.
Plothead *newplot(MemoryContext context, const Axisinput *ref, const Axisinput *query, int32 size)
{
  if (size < leastsize || size > mostsize)
    badplot("invalid dot plot size", psprintf("The size is %d pixels; it must be from %d to %d.",
                                              size, leastsize, mostsize));
  int64 reftotal = axistotal(ref), querytotal = axistotal(query);
  double perpixel = double(std::max(reftotal, querytotal)) / size;
  int32 width = std::max(1, int32(std::ceil(double(reftotal) / perpixel)));
  int32 height = std::max(1, int32(std::ceil(double(querytotal) / perpixel)));
  int32 refnames = namebytes(ref), querynames = namebytes(query);
  std::size_t bytes = plotbytes(ref->count, query->count, refnames + querynames, width, height);
  Plothead *head = static_cast<Plothead *>(MemoryContextAllocHuge(context, bytes));
  memset(head, 0, bytes);
  SET_VARSIZE(head, bytes);
  *head = Plothead{head->vl_len_,         width,    height,   ref->count, query->count,
                   refnames + querynames, perpixel, reftotal, querytotal};
  Plot plot = plotparts(head);
  copyaxis(query, plot.querymap, copyaxis(ref, plot.refmap, plot.names));
  return head;
}

// The pixel of a base offset from the axis origin.
int32 pixelof(const Plothead *head, int64 offset, int32 pixels)
{
  return std::min(pixels - 1, int32(double(offset) / head->perpixel));
}

// The last pixel that base offset last covers: the one before where the
// next base starts (at most pixels apart from where it starts itself).
int32 lastpixelof(const Plothead *head, int64 last, int32 pixels)
{
  int32 end = int32(std::ceil(double(last + 1) / head->perpixel)) - 1;
  return std::max(pixelof(head, last, pixels), std::min(pixels - 1, end));
}

// The offsets from the axis origin of a span within record number
// record (1-based) of map; 22023 when the record or span is not there.
void spanoffsets(const char *side, const Iint *map, int32 count, int32 record, const Iint *span,
                 int64 *first, int64 *last)
{
  if (record < 1 || record > count)
    badplot(
        "record not in the dot plot's record map",
        psprintf("The row's %s record is %d; the map has records 1 to %d.", side, record, count));
  int64 length = int64(map[record - 1].high) - map[record - 1].low + 1;
  if (span->low < 1 || span->low > span->high || span->high > length)
    badplot("span not in its record",
            psprintf("The %s span (%d, %d) is not within record %d, of %lld bases.", side,
                     span->low, span->high, record, static_cast<long long>(length)));
  *first = int64(map[record - 1].low) - map[0].low + span->low - 1;
  *last = *first + (span->high - span->low);
}

// Sets bit along the pixels from (x0, y0) to (x1, y1): one step per
// pixel of the longer side, so a row costs what it covers of the grid.
void drawsegment(Plot *plot, int32 x0, int32 y0, int32 x1, int32 y1, uint8 bit)
{
  int32 steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int32 t = 0; t <= steps; t++) {
    int32 x = steps == 0 ? x0 : x0 + int32(std::lround(double(x1 - x0) * t / steps));
    int32 y = steps == 0 ? y0 : y0 + int32(std::lround(double(y1 - y0) * t / steps));
    plot->grid[std::size_t(y) * plot->head->width + x] |= bit;
  }
}

void addrow(Plot *plot, int32 record, const Iint *refspan, int32 queryrecord, const Iint *queryspan,
            bool reverse)
{
  const Plothead *h = plot->head;
  int64 a0, a1, b0, b1;
  spanoffsets("reference", plot->refmap, h->refcount, record, refspan, &a0, &a1);
  spanoffsets("query", plot->querymap, h->querycount, queryrecord, queryspan, &b0, &b1);
  int32 x0 = pixelof(h, a0, h->width), x1 = lastpixelof(h, a1, h->width);
  int32 y0 = pixelof(h, b0, h->height), y1 = lastpixelof(h, b1, h->height);
  if (reverse)
    std::swap(y0, y1);
  drawsegment(plot, x0, y0, x1, y1, reverse ? reversebit : forwardbit);
}

bool reversestrand(text *strand)
{
  const char *s = VARDATA_ANY(strand);
  if (VARSIZE_ANY_EXHDR(strand) == 1 && (s[0] == '+' || s[0] == '-'))
    return s[0] == '-';
  badplot("invalid strand for the dot plot",
          psprintf("The strand is \"%s\"; it must be + or -.", text_to_cstring(strand)));
}

// ---- the picture ----------------------------------------------------

// Appends the len bytes at s with the five XML specials escaped;
// control characters, which XML 1.0 cannot hold at all, become '?'.
void appendescaped(StringInfo out, const char *s, int len)
{
  for (const char *end = s + len; s < end; s++) {
    switch (*s) {
    case '&':
      appendStringInfoString(out, "&amp;");
      break;
    case '<':
      appendStringInfoString(out, "&lt;");
      break;
    case '>':
      appendStringInfoString(out, "&gt;");
      break;
    case '"':
      appendStringInfoString(out, "&quot;");
      break;
    case '\'':
      appendStringInfoString(out, "&apos;");
      break;
    default:
      appendStringInfoChar(out, (unsigned char)(*s) < 0x20 && *s != '\t' ? '?' : *s);
    }
  }
}

// Where pixel row y's top edge is in the picture (row 0 at the bottom).
int32 svgy(const Plothead *h, int32 y)
{
  return topmargin + h->height - y;
}

bool gridset(const Plot *plot, int32 x, int32 y, uint8 bit)
{
  const Plothead *h = plot->head;
  return x >= 0 && y >= 0 && x < h->width && y < h->height &&
         (plot->grid[std::size_t(y) * h->width + x] & bit) != 0;
}

// One path of the pixels of bit: each maximal run of them along a
// diagonal (up and right forward, down and right reverse) is one stroke.
void appendstrand(StringInfo out, const Plot *plot, uint8 bit, const char *colour)
{
  const Plothead *h = plot->head;
  int32 dy = bit == forwardbit ? 1 : -1;
  appendStringInfo(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" d=\"", colour);
  for (int32 y = 0; y < h->height; y++)
    for (int32 x = 0; x < h->width; x++) {
      if (!gridset(plot, x, y, bit) || gridset(plot, x - 1, y - dy, bit))
        continue;
      int32 run = 1;
      while (gridset(plot, x + run, y + run * dy, bit))
        run++;
      int32 top = dy == 1 ? svgy(h, y) : svgy(h, y) - 1;
      appendStringInfo(out, "M%d %dl%d %d", leftmargin + x, top, run, -run * dy);
    }
  appendStringInfoString(out, "\"/>\n");
}

// A record's name at (x, y), reading upwards below the x axis or
// leftwards of the y axis: its first labelchars characters shown, the
// whole name as the label's title.
void appendlabel(StringInfo out, const char *name, int32 x, int32 y, bool alongx)
{
  int len = int(strlen(name));
  int shown = pg_mbcharcliplen(name, len, labelchars);
  if (alongx)
    appendStringInfo(out,
                     "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" stroke=\"none\" "
                     "transform=\"rotate(-90 %d %d)\">",
                     x, y, x, y);
  else
    appendStringInfo(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" stroke=\"none\">", x, y);
  appendStringInfoString(out, "<title>");
  appendescaped(out, name, len);
  appendStringInfoString(out, "</title>");
  appendescaped(out, name, shown);
  appendStringInfoString(out, shown < len ? "...</text>\n" : "</text>\n");
}

// The record boundaries (a line where a record starts, one per pixel)
// and the names of the records wide enough for a line of text, along x
// or y.
void appendaxis(StringInfo out, const Plothead *h, const Iint *map, int32 count, const char *names,
                bool alongx)
{
  int32 pixels = alongx ? h->width : h->height;
  int32 last = 0;
  for (int32 k = 0; k < count; k++, names += strlen(names) + 1) {
    int32 from = pixelof(h, int64(map[k].low) - map[0].low, pixels);
    int32 to = lastpixelof(h, int64(map[k].high) - map[0].low, pixels) + 1;
    if (k > 0 && from > last) {
      if (alongx)
        appendStringInfo(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n",
                         leftmargin + from, topmargin, leftmargin + from, topmargin + h->height);
      else
        appendStringInfo(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", leftmargin,
                         svgy(h, from), leftmargin + h->width, svgy(h, from));
      last = from;
    }
    if (to - from < lineheight)
      continue;
    if (alongx)
      appendlabel(out, names, leftmargin + (from + to) / 2 + 4, topmargin + h->height + 4, true);
    else
      appendlabel(out, names, leftmargin - 4, svgy(h, (from + to) / 2) + 4, false);
  }
}

// The longest of 1, 2 and 5 times a power of ten bases that fits in
// a fifth of the longer axis, and its label.
void appendscale(StringInfo out, const Plothead *h)
{
  double fifth = double(std::max(h->reftotal, h->querytotal)) / 5;
  double bases = 1;
  while (bases * 10 <= fifth)
    bases *= 10;
  bases *= fifth >= 5 * bases ? 5 : fifth >= 2 * bases ? 2 : 1;
  int32 pixels = std::max(1, int32(std::lround(bases / h->perpixel)));
  int32 right = leftmargin + h->width;
  appendStringInfo(out,
                   "<line x1=\"%d\" y1=\"16\" x2=\"%d\" y2=\"16\" stroke=\"black\" "
                   "stroke-width=\"2\"/>\n",
                   right - pixels, right);
  const char *unit = bases >= 1e6 ? "Mb" : bases >= 1e3 ? "kb" : "bp";
  double shown = bases >= 1e6 ? bases / 1e6 : bases >= 1e3 ? bases / 1e3 : bases;
  appendStringInfo(out, "<text x=\"%d\" y=\"12\" text-anchor=\"middle\">%.0f %s</text>\n",
                   right - pixels / 2, shown, unit);
}

void appendlegend(StringInfo out)
{
  appendStringInfo(out,
                   "<line x1=\"%d\" y1=\"16\" x2=\"%d\" y2=\"16\" stroke=\"#1f5fbf\" "
                   "stroke-width=\"2\"/><text x=\"%d\" y=\"20\">forward</text>\n"
                   "<line x1=\"%d\" y1=\"16\" x2=\"%d\" y2=\"16\" stroke=\"#d0302a\" "
                   "stroke-width=\"2\"/><text x=\"%d\" y=\"20\">reverse</text>\n",
                   leftmargin, leftmargin + 16, leftmargin + 20, leftmargin + 80, leftmargin + 96,
                   leftmargin + 100);
}

text *plotsvg(const Plot *plot)
{
  const Plothead *h = plot->head;
  int32 width = leftmargin + h->width + rightmargin;
  int32 height = topmargin + h->height + bottommargin;
  StringInfoData out;
  initStringInfo(&out);
  appendStringInfo(&out,
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                   "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"11\">\n"
                   "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n",
                   width, height, width, height, width, height);
  appendlegend(&out);
  appendscale(&out, h);
  appendStringInfoString(&out, "<g stroke=\"#c8c8c8\" stroke-width=\"1\">\n");
  appendaxis(&out, h, plot->refmap, h->refcount, plot->names, true);
  const char *querynames = plot->names;
  for (int32 k = 0; k < h->refcount; k++)
    querynames += strlen(querynames) + 1;
  appendaxis(&out, h, plot->querymap, h->querycount, querynames, false);
  appendStringInfoString(&out, "</g>\n");
  appendstrand(&out, plot, forwardbit, "#1f5fbf");
  appendstrand(&out, plot, reversebit, "#d0302a");
  appendStringInfo(&out,
                   "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                   "stroke=\"black\"/>\n"
                   "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">reference</text>\n"
                   "<text x=\"12\" y=\"%d\" text-anchor=\"middle\" "
                   "transform=\"rotate(-90 12 %d)\">query</text>\n</svg>\n",
                   leftmargin, topmargin, h->width, h->height, leftmargin + h->width / 2,
                   topmargin + h->height + 160, topmargin + h->height / 2,
                   topmargin + h->height / 2);
  return cstring_to_text_with_len(out.data, out.len);
}

// A copy of a state block in context.
Plothead *copyplot(MemoryContext context, const Plothead *from)
{
  Plothead *head = static_cast<Plothead *>(MemoryContextAllocHuge(context, VARSIZE(from)));
  memcpy(head, from, VARSIZE(from));
  return head;
}

} // namespace

// Transition: the first row sets the maps, names and size; each row
// with its spans, records and strand all given is drawn.
SQL_FUNCTION_INFO(dotplot_step)
extern "C" Datum dotplot_step(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  Plothead *head = PG_ARGISNULL(0) ? nullptr : reinterpret_cast<Plothead *>(PG_GETARG_POINTER(0));
  if (head == nullptr) {
    if (PG_ARGISNULL(6) || PG_ARGISNULL(8) || (PG_NARGS() > 10 && PG_ARGISNULL(10)))
      badplot("missing argument of the dot plot", "Both record maps and the size must be given.");
    Axisinput ref = axisinput("reference", PG_GETARG_ARRAYTYPE_P(6),
                              PG_ARGISNULL(7) ? nullptr : PG_GETARG_ARRAYTYPE_P(7));
    Axisinput query = axisinput("query", PG_GETARG_ARRAYTYPE_P(8),
                                PG_ARGISNULL(9) ? nullptr : PG_GETARG_ARRAYTYPE_P(9));
    if (ref.count == 0 || query.count == 0)
      badplot("invalid record map for the dot plot", "A record map holds no record.");
    head = newplot(context, &ref, &query, PG_NARGS() > 10 ? PG_GETARG_INT32(10) : defaultsize);
  }
  for (int k = 1; k <= 5; k++)
    if (PG_ARGISNULL(k))
      PG_RETURN_POINTER(head);
  Plot plot = plotparts(head);
  addrow(&plot, PG_GETARG_INT32(1), iintarg(fcinfo, 2), PG_GETARG_INT32(3), iintarg(fcinfo, 4),
         reversestrand(PG_GETARG_TEXT_PP(5)));
  PG_RETURN_POINTER(head);
}

// Combine: the pixels of both; the maps must be the same.
SQL_FUNCTION_INFO(dotplot_combine)
extern "C" Datum dotplot_combine(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  if (PG_ARGISNULL(1))
    PG_RETURN_DATUM(PG_GETARG_DATUM(0));
  const Plothead *other = reinterpret_cast<const Plothead *>(PG_GETARG_POINTER(1));
  if (PG_ARGISNULL(0))
    PG_RETURN_POINTER(copyplot(context, other));
  Plothead *head = reinterpret_cast<Plothead *>(PG_GETARG_POINTER(0));
  Plot plot = plotparts(head);
  Plot with = plotparts(const_cast<Plothead *>(other));
  if (VARSIZE(head) != VARSIZE(other) ||
      memcmp(head, other, std::size_t(with.grid - reinterpret_cast<const uint8 *>(other))) != 0)
    badplot("different record maps in one dot plot",
            "Every row of a dot plot gives the same record maps, names and size.");
  for (std::size_t p = 0, n = std::size_t(head->width) * head->height; p < n; p++)
    plot.grid[p] |= with.grid[p];
  PG_RETURN_POINTER(head);
}

// The state as bytea, for a parallel worker to send: it is one already.
SQL_FUNCTION_INFO(dotplot_serialize)
extern "C" Datum dotplot_serialize(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  PG_RETURN_POINTER(
      copyplot(CurrentMemoryContext, reinterpret_cast<const Plothead *>(PG_GETARG_POINTER(0))));
}

// A state a worker sent, read back.
SQL_FUNCTION_INFO(dotplot_deserialize)
extern "C" Datum dotplot_deserialize(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  const bytea *b = PG_GETARG_BYTEA_P(0);
  if (VARSIZE(b) < alignedsize(sizeof(Plothead)))
    badplot("invalid dot plot state", "The state is shorter than its header.");
  // Read in an aligned copy.
  Plothead *head = copyplot(context, reinterpret_cast<const Plothead *>(b));
  if (VARSIZE(head) !=
      plotbytes(head->refcount, head->querycount, head->namebytes, head->width, head->height))
    badplot("invalid dot plot state", "The state's size disagrees with its header.");
  PG_RETURN_POINTER(head);
}

// The picture as SVG text; NULL over no rows.
SQL_FUNCTION_INFO(dotplot_final)
extern "C" Datum dotplot_final(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  Plot plot = plotparts(reinterpret_cast<Plothead *>(PG_GETARG_POINTER(0)));
  PG_RETURN_TEXT_P(plotsvg(&plot));
}
