// Line reading, sequence cleaning, input errors and result sets shared by
// the FASTA, FASTQ, GFF3 and GenBank readers.
#include "readers/textinput.h"

#include <array>
#include <cstring>

extern "C" {
#include "utils/builtins.h"
#include "utils/json.h"
#include "utils/jsonb.h"
#include "utils/tuplestore.h"
}

Textlines textlines(const text *data)
{
  const char *start = VARDATA_ANY(data);
  return Textlines{start, start + VARSIZE_ANY_EXHDR(data), 0};
}

bool nextline(Textlines *lines, Line *line)
{
  if (lines->next >= lines->end)
    return false;
  const char *start = lines->next;
  const char *newline = static_cast<const char *>(memchr(start, '\n', size_t(lines->end - start)));
  const char *stop = newline != nullptr ? newline : lines->end;
  lines->next = newline != nullptr ? newline + 1 : lines->end;
  if (stop > start && stop[-1] == '\r')
    stop--;
  lines->lineno++;
  *line = Line{start, int(stop - start)};
  return true;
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
                    const char *format, int64 lineno)
{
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
