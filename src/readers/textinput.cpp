// Line reading (from a text value or a gzip stream), sequence cleaning,
// input errors and result sets shared by the FASTA, FASTQ, GFF3 and
// GenBank readers.
#include "readers/textinput.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

extern "C" {
#include "catalog/pg_type_d.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/json.h"
#include "utils/jsonb.h"
#include "utils/tuplestore.h"
}

// The inflation state of a gzip stream held whole in memory, and the
// window its text is inflated into. zlib allocates with palloc, so an
// error anywhere leaves nothing to free by hand.
struct Gzipsource {
  z_stream z;                 // zlib's state; next_in runs over the value
  const unsigned char *input; // the compressed bytes
  char *window;               // inflated text not yet read lies at its front
  size_t capacity;            // bytes of window
  bool ended;                 // the last member has ended
};

namespace {

// Bytes of text inflated per refill; the window grows only for a longer
// line.
constexpr size_t WINDOW = 256 * 1024;

voidpf zalloc(voidpf, uInt items, uInt size)
{
  return palloc(size_t(items) * size);
}

void zfree(voidpf, voidpf address)
{
  pfree(address);
}

[[noreturn]] void gziperror(const Gzipsource *g, const char *reason)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                  errmsg("invalid gzip input at byte %lld",
                         static_cast<long long>(g->z.next_in - g->input)),
                  errdetail("%s", reason)));
}

bool isgzip(const unsigned char *bytes, size_t len)
{
  return len >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

Gzipsource *opengzip(const unsigned char *bytes, size_t len)
{
  Gzipsource *g = static_cast<Gzipsource *>(palloc0(sizeof(Gzipsource)));
  g->input = bytes;
  g->z.next_in = const_cast<unsigned char *>(bytes);
  g->z.avail_in = uInt(len);
  g->z.zalloc = zalloc;
  g->z.zfree = zfree;
  // 16 + 15: a gzip wrapper (not zlib or raw deflate), a window of 32 KB.
  if (inflateInit2(&g->z, 16 + MAX_WBITS) != Z_OK)
    gziperror(g, g->z.msg != nullptr ? g->z.msg : "zlib could not start.");
  g->capacity = WINDOW;
  g->window = static_cast<char *>(palloc(WINDOW));
  return g;
}

// One call of inflate; at the end of a member, the next one starts (a
// member is known by its magic bytes; anything else after a member is
// refused, as is a stream that stops inside one).
void inflatestep(Gzipsource *g)
{
  int rc = inflate(&g->z, Z_NO_FLUSH);
  if (rc == Z_STREAM_END) {
    if (g->z.avail_in == 0)
      g->ended = true;
    else if (isgzip(g->z.next_in, g->z.avail_in))
      inflateReset(&g->z);
    else
      gziperror(g, "Bytes that are not a gzip member follow the end of a member.");
  } else if (rc == Z_DATA_ERROR) {
    gziperror(g, g->z.msg != nullptr ? g->z.msg : "The stream is corrupt.");
  } else if (rc == Z_BUF_ERROR || (rc == Z_OK && g->z.avail_in == 0 && g->z.avail_out > 0)) {
    gziperror(g, "The stream ends inside a member (it is truncated).");
  } else if (rc != Z_OK) {
    gziperror(g, g->z.msg != nullptr ? g->z.msg : "zlib failed.");
  }
}

// Moves the unread text of lines to the front of the window, growing the
// window when that text fills it, and inflates more behind it.
void refill(Textlines *lines)
{
  Gzipsource *g = lines->gzip;
  size_t held = size_t(lines->end - lines->next);
  memmove(g->window, lines->next, held);
  if (held == g->capacity) {
    if (g->capacity >= size_t(MAXVALUE))
      ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                      errmsg("line %lld is longer than a value can hold",
                             static_cast<long long>(lines->lineno + 1)),
                      errdetail("A line holds at most %d bytes.", MAXVALUE)));
    size_t grown = std::min(g->capacity * 2, size_t(MAXVALUE));
    g->window = static_cast<char *>(repalloc(g->window, grown));
    g->capacity = grown;
  }
  g->z.next_out = reinterpret_cast<unsigned char *>(g->window + held);
  g->z.avail_out = uInt(g->capacity - held);
  while (g->z.avail_out == g->capacity - held && !g->ended) {
    CHECK_FOR_INTERRUPTS();
    inflatestep(g);
  }
  lines->next = g->window;
  lines->end = g->window + (g->capacity - g->z.avail_out);
}

// Refuses a line of bytea input that is not text of the server encoding
// (a zero byte included).
void checkencoding(const Textlines *lines, const Line *line)
{
  if (!pg_verify_mbstr(GetDatabaseEncoding(), line->start, line->len, true))
    ereport(ERROR, (errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
                    errmsg("line %lld is not text", static_cast<long long>(lines->lineno)),
                    errdetail("The line holds a byte sequence that is invalid in encoding %s.",
                              GetDatabaseEncodingName())));
}

} // namespace

Textlines textlines(const text *data)
{
  const char *start = VARDATA_ANY(data);
  return Textlines{start, start + VARSIZE_ANY_EXHDR(data), 0, nullptr, false};
}

Textlines inputlines(FunctionCallInfo fcinfo, int argno)
{
  const varlena *data = PG_GETARG_VARLENA_PP(argno);
  // The declared type, which a call without an expression tree (a direct
  // call through the function manager) knows too.
  Oid *types;
  int nargs;
  get_func_signature(fcinfo->flinfo->fn_oid, &types, &nargs);
  if (types[argno] != BYTEAOID)
    return textlines(data);
  Textlines lines = textlines(data);
  lines.checkencoding = true;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(lines.next);
  size_t len = size_t(lines.end - lines.next);
  if (isgzip(bytes, len)) {
    lines.gzip = opengzip(bytes, len);
    lines.next = lines.end = lines.gzip->window;
  }
  return lines;
}

bool nextline(Textlines *lines, Line *line)
{
  const char *from = lines->next;
  const char *newline;
  while ((newline = static_cast<const char *>(memchr(from, '\n', size_t(lines->end - from)))) ==
             nullptr &&
         lines->gzip != nullptr && !lines->gzip->ended) {
    size_t scanned = size_t(lines->end - lines->next);
    refill(lines);
    from = lines->next + scanned;
  }
  if (lines->next >= lines->end)
    return false;
  const char *start = lines->next;
  const char *stop = newline != nullptr ? newline : lines->end;
  lines->next = newline != nullptr ? newline + 1 : lines->end;
  if (stop > start && stop[-1] == '\r')
    stop--;
  lines->lineno++;
  *line = Line{start, int(stop - start)};
  if (lines->checkencoding)
    checkencoding(lines, line);
  return true;
}

void checkroom(StringInfo field, int more, const char *format, const char *record, const char *what)
{
  if (more > MAXVALUE - field->len)
    ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                    errmsg("the %s of %s record \"%s\" is longer than a value can hold", what,
                           format, record),
                    errdetail("A value holds at most %d bytes.", MAXVALUE)));
}

bool isblankline(const Line *line)
{
  for (int k = 0; k < line->len; k++)
    if (line->start[k] != ' ' && line->start[k] != '\t')
      return false;
  return true;
}

bool linestarts(const Line *line, const char *prefix)
{
  size_t n = strlen(prefix);
  return size_t(line->len) >= n && memcmp(line->start, prefix, n) == 0;
}

void inputerror(const char *format, int64 lineno, const char *reason, ...)
{
  char detail[256];
  va_list args;
  va_start(args, reason);
  vsnprintf(detail, sizeof detail, reason, args);
  va_end(args);
  ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                  errmsg("invalid %s input at line %lld", format, static_cast<long long>(lineno)),
                  errdetail("%s", detail)));
}

namespace {

constexpr char SKIP = 1;   // dropped: a space or a tab
constexpr char DIGIT = 2;  // dropped where digits are skipped
constexpr char REFUSE = 0; // not a sequence character

// What a sequence byte becomes: itself (upper case folded), or a class.
constexpr std::array<char, 256> make_sequencemap()
{
  std::array<char, 256> map{};
  for (int c = 'a'; c <= 'z'; c++) {
    map[c] = char(c);
    map[c - 'a' + 'A'] = char(c);
  }
  map['-'] = '-';
  map['.'] = '.';
  map['*'] = '*';
  map[' '] = map['\t'] = SKIP;
  for (int c = '0'; c <= '9'; c++)
    map[c] = DIGIT;
  return map;
}

constexpr std::array<char, 256> SEQUENCEMAP = make_sequencemap();

} // namespace

void appendsequence(StringInfo seq, const Line *line, bool keepcase, bool skipdigits,
                    const char *format, int64 lineno, const char *record)
{
  checkroom(seq, line->len, format, record, "sequence");
  enlargeStringInfo(seq, line->len);
  char *out = seq->data + seq->len;
  for (int k = 0; k < line->len; k++) {
    unsigned char c = static_cast<unsigned char>(line->start[k]);
    char mapped = SEQUENCEMAP[c];
    if (mapped == SKIP || (mapped == DIGIT && skipdigits))
      continue;
    if (mapped == REFUSE || mapped == DIGIT) {
      seq->len = int(out - seq->data);
      if (c >= 0x20 && c < 0x7f)
        inputerror(format, lineno, "The sequence holds the character '%c' (column %d).", c, k + 1);
      inputerror(format, lineno, "The sequence holds the byte 0x%02x (column %d).", c, k + 1);
    }
    *out++ = keepcase ? char(c) : mapped;
  }
  seq->len = int(out - seq->data);
  seq->data[seq->len] = '\0';
}

Datum textdatum(const char *start, int len)
{
  return PointerGetDatum(cstring_to_text_with_len(start, len));
}

Rowsink materialise(FunctionCallInfo fcinfo)
{
  InitMaterializedSRF(fcinfo, 0);
  ReturnSetInfo *rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  return Rowsink{rsinfo->setResult, rsinfo->setDesc};
}

void putrow(Rowsink *sink, Datum *values, bool *nulls)
{
  tuplestore_putvalues(sink->store, sink->desc, values, nulls);
}

void appendjsonstring(StringInfo buf, const char *str, int len)
{
  char *copy = pnstrdup(str, len);
  escape_json(buf, copy);
  pfree(copy);
}

Datum jsonbdatum(StringInfo buf)
{
  return DirectFunctionCall1(jsonb_in, CStringGetDatum(buf->data));
}
