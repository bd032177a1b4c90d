// gff3_features and gff3_sequences: the features of a GFF3 file as rows
// with an int_interval span and jsonb attributes, and the sequences of
// its ##FASTA section; to_gff3, the columns of a feature line.
#include "intervals/intinterval.h"
#include "readers/textinput.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "access/htup_details.h"
#include "utils/builtins.h"
#include "utils/float.h"
#include "utils/jsonb.h"
}

namespace {

constexpr const char *GFF = "GFF3";
constexpr int COLUMNS = 9;

// The value of a hexadecimal digit, or -1.
int hexvalue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// field with its %XX escapes decoded, in a new string.
StringInfo decoded(const Line *field, int64 lineno)
{
  StringInfo out = makeStringInfo();
  for (int k = 0; k < field->len; k++) {
    char c = field->start[k];
    if (c == '%') {
      int hi = k + 2 < field->len ? hexvalue(field->start[k + 1]) : -1;
      int lo = hi >= 0 ? hexvalue(field->start[k + 2]) : -1;
      if (lo < 0)
        inputerror(GFF, lineno, "A '%%' is not followed by two hexadecimal digits.");
      c = char(hi * 16 + lo);
      k += 2;
    }
    appendStringInfoChar(out, c);
  }
  return out;
}

// The text datum of a field, percent-decoded.
Datum decodedtext(const Line *field, int64 lineno)
{
  StringInfo s = decoded(field, lineno);
  return textdatum(s->data, s->len);
}

// Splits line, which holds count - 1 separators, into count fields.
void splitfields(const Line *line, char separator, Line *fields, int count)
{
  const char *p = line->start, *end = line->start + line->len;
  for (int n = 0; n < count; n++) {
    const char *q = static_cast<const char *>(memchr(p, separator, size_t(end - p)));
    const char *stop = q != nullptr ? q : end;
    fields[n] = Line{p, int(stop - p)};
    p = stop + 1;
  }
}

bool isdot(const Line *field)
{
  return field->len == 1 && field->start[0] == '.';
}

// A 1-based coordinate column.
int32 coordinate(const Line *field, const char *what, int64 lineno)
{
  char buf[16];
  if (field->len == 0 || field->len >= int(sizeof buf))
    inputerror(GFF, lineno, "The %s \"%.*s\" is not a position.", what, field->len, field->start);
  memcpy(buf, field->start, size_t(field->len));
  buf[field->len] = '\0';
  char *stop;
  long v = strtol(buf, &stop, 10);
  if (*stop != '\0' || v < 1 || v > PG_INT32_MAX)
    inputerror(GFF, lineno, "The %s \"%s\" is not a position.", what, buf);
  return int32(v);
}

// The attributes column "key=value,value;key=value" as a jsonb object:
// a key with one value maps to a string, one with several to an array.
Datum attributes(const Line *field, int64 lineno)
{
  StringInfoData json;
  initStringInfo(&json);
  appendStringInfoChar(&json, '{');
  const char *p = field->start, *end = field->start + field->len;
  bool first = true;
  while (p < end) {
    const char *q = static_cast<const char *>(memchr(p, ';', size_t(end - p)));
    Line pair{p, int((q != nullptr ? q : end) - p)};
    p = q != nullptr ? q + 1 : end;
    while (pair.len > 0 && pair.start[0] == ' ') {
      pair.start++;
      pair.len--;
    }
    if (pair.len == 0)
      continue;
    const char *eq = static_cast<const char *>(memchr(pair.start, '=', size_t(pair.len)));
    if (eq == nullptr)
      inputerror(GFF, lineno, "The attribute \"%.*s\" has no '='.", pair.len, pair.start);
    Line key{pair.start, int(eq - pair.start)};
    Line value{eq + 1, int(pair.start + pair.len - eq - 1)};
    StringInfo k = decoded(&key, lineno);
    if (!first)
      appendStringInfoChar(&json, ',');
    first = false;
    appendjsonstring(&json, k->data, k->len);
    appendStringInfoChar(&json, ':');
    bool several = memchr(value.start, ',', size_t(value.len)) != nullptr;
    if (several)
      appendStringInfoChar(&json, '[');
    const char *v = value.start, *vend = value.start + value.len;
    for (;;) {
      const char *c = static_cast<const char *>(memchr(v, ',', size_t(vend - v)));
      Line one{v, int((c != nullptr ? c : vend) - v)};
      StringInfo s = decoded(&one, lineno);
      appendjsonstring(&json, s->data, s->len);
      if (c == nullptr)
        break;
      appendStringInfoChar(&json, ',');
      v = c + 1;
    }
    if (several)
      appendStringInfoChar(&json, ']');
  }
  appendStringInfoChar(&json, '}');
  return jsonbdatum(&json);
}

// The row of a feature line: seqid, source, type, span, score, strand,
// phase, attributes.
void featurerow(const Line *line, int64 lineno, Rowsink *sink)
{
  int tabs = 0;
  for (int k = 0; k < line->len; k++)
    tabs += line->start[k] == '\t';
  if (tabs != COLUMNS - 1)
    inputerror(GFF, lineno, "A feature line has %d tab-separated columns, not 9.", tabs + 1);
  Line f[COLUMNS];
  splitfields(line, '\t', f, COLUMNS);
  Datum values[COLUMNS];
  bool nulls[COLUMNS] = {};
  int32 start = coordinate(&f[3], "start", lineno), end = coordinate(&f[4], "end", lineno);
  if (start > end)
    inputerror(GFF, lineno, "The start %d lies after the end %d.", start, end);
  values[0] = decodedtext(&f[0], lineno);
  values[1] = decodedtext(&f[1], lineno);
  values[2] = decodedtext(&f[2], lineno);
  values[3] = iintdatum(start, end);
  nulls[4] = isdot(&f[5]);
  if (!nulls[4]) {
    char *score = pnstrdup(f[5].start, f[5].len), *stop;
    double v = strtod(score, &stop);
    if (f[5].len == 0 || *stop != '\0')
      inputerror(GFF, lineno, "The score \"%s\" is not a number.", score);
    values[4] = Float8GetDatum(v);
  }
  if (f[6].len != 1 || strchr("+-.?", f[6].start[0]) == nullptr)
    inputerror(GFF, lineno, "The strand \"%.*s\" is not one of + - . ?", f[6].len, f[6].start);
  values[5] = textdatum(f[6].start, 1);
  nulls[6] = isdot(&f[7]);
  if (!nulls[6]) {
    if (f[7].len != 1 || f[7].start[0] < '0' || f[7].start[0] > '2')
      inputerror(GFF, lineno, "The phase \"%.*s\" is not one of 0 1 2 .", f[7].len, f[7].start);
    values[6] = Int32GetDatum(f[7].start[0] - '0');
  }
  nulls[7] = isdot(&f[8]) || f[8].len == 0;
  values[7] = nulls[7] ? Datum(0) : attributes(&f[8], lineno);
  putrow(sink, values, nulls);
}

bool isfastaline(const Line *line)
{
  return linestarts(line, "##FASTA");
}

} // namespace

// The feature lines of a GFF3 file, up to its ##FASTA section.
SQL_FUNCTION_INFO(gff3_features)
extern "C" Datum gff3_features(PG_FUNCTION_ARGS)
{
  Textlines lines = inputlines(fcinfo, 0);
  Rowsink sink = materialise(fcinfo);
  MemoryContext rowcontext =
      AllocSetContextCreate(CurrentMemoryContext, "gff3_features row", ALLOCSET_DEFAULT_SIZES);
  Line line;
  while (nextline(&lines, &line) && !isfastaline(&line)) {
    if (isblankline(&line) || line.start[0] == '#')
      continue;
    MemoryContext previous = MemoryContextSwitchTo(rowcontext);
    featurerow(&line, lines.lineno, &sink);
    MemoryContextSwitchTo(previous);
    MemoryContextReset(rowcontext);
  }
  MemoryContextDelete(rowcontext);
  return Datum(0);
}

// The sequences of the ##FASTA section of a GFF3 file, as fasta_records.
SQL_FUNCTION_INFO(gff3_sequences)
extern "C" Datum gff3_sequences(PG_FUNCTION_ARGS)
{
  Textlines lines = inputlines(fcinfo, 0);
  Rowsink sink = materialise(fcinfo);
  Line line;
  while (nextline(&lines, &line))
    if (isfastaline(&line)) {
      readfasta(&lines, PG_GETARG_BOOL(1), GFF, &sink);
      break;
    }
  return Datum(0);
}

namespace {

// What a column of a feature line escapes beside '%' and control
// characters: a seqid all but [a-zA-Z0-9.:^*$@!+_?|-] (so that a line
// never starts with '#' or '>'), an attribute key or value the
// separators ";=&,".
enum class Escape { column, seqid, attribute };

bool needsescape(unsigned char c, Escape what)
{
  if (c == '%' || c < 0x20 || c == 0x7f)
    return true;
  switch (what) {
  case Escape::seqid:
    return !(isalnum(c) || strchr(".:^*$@!+_?|-", c) != nullptr);
  case Escape::attribute:
    return strchr(";=&,", c) != nullptr;
  default:
    return false;
  }
}

// Appends the len bytes at start to out, %XX-escaped as what needs.
void appendescaped(StringInfo out, const char *start, int len, Escape what)
{
  for (int k = 0; k < len; k++) {
    auto c = static_cast<unsigned char>(start[k]);
    if (needsescape(c, what))
      appendStringInfo(out, "%%%02X", c);
    else
      appendStringInfoChar(out, char(c));
  }
}

Datum escapedtext(const text *value, Escape what)
{
  StringInfoData out;
  initStringInfo(&out);
  appendescaped(&out, VARDATA_ANY(value), int(VARSIZE_ANY_EXHDR(value)), what);
  return textdatum(out.data, out.len);
}

[[noreturn]] void badfeature(const char *message, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message),
                  errdetail("%s", detail)));
}

[[noreturn]] void nestedattribute(const char *key)
{
  badfeature("a GFF3 attribute value is a string, number, boolean or an array of them",
             psprintf("The attribute \"%s\" holds a null or a nested array or object.", key));
}

// Appends a scalar of the attributes as text: a string as it is, a
// number or boolean as jsonb prints it.
void appendscalar(StringInfo out, const JsonbValue *v, const char *key)
{
  if (v->type == jbvString)
    appendescaped(out, v->val.string.val, v->val.string.len, Escape::attribute);
  else if (v->type == jbvNumeric)
    appendStringInfoString(
        out, DatumGetCString(DirectFunctionCall1(numeric_out, NumericGetDatum(v->val.numeric))));
  else if (v->type == jbvBool)
    appendStringInfoString(out, v->val.boolean ? "true" : "false");
  else
    nestedattribute(key);
}

// The attributes column "key=value,value;key=value" of a jsonb object
// whose values are scalars or arrays of scalars (the form gff3_features
// and genbank_features give); "." for no attributes.
Datum attributescolumn(Jsonb *attributes)
{
  if (!JB_ROOT_IS_OBJECT(attributes))
    badfeature("GFF3 attributes are a jsonb object", "The attributes are a JSON array or scalar.");
  StringInfoData out;
  initStringInfo(&out);
  JsonbIterator *it = JsonbIteratorInit(&attributes->root);
  JsonbValue v;
  const char *key = "";
  int depth = 0;      // 1 in the object, 2 in a key's array
  bool first = false; // the next value is the first of its key
  for (JsonbIteratorToken t; (t = JsonbIteratorNext(&it, &v, false)) != WJB_DONE;) {
    if (t == WJB_BEGIN_OBJECT || t == WJB_BEGIN_ARRAY) {
      if (++depth > (t == WJB_BEGIN_OBJECT ? 1 : 2))
        nestedattribute(key);
    } else if (t == WJB_END_OBJECT || t == WJB_END_ARRAY) {
      depth--;
    } else if (t == WJB_KEY) {
      if (out.len > 0)
        appendStringInfoChar(&out, ';');
      key = pnstrdup(v.val.string.val, v.val.string.len);
      appendescaped(&out, v.val.string.val, v.val.string.len, Escape::attribute);
      appendStringInfoChar(&out, '=');
      first = true;
    } else {
      if (!first)
        appendStringInfoChar(&out, ',');
      first = false;
      appendscalar(&out, &v, key);
    }
  }
  if (out.len == 0)
    return textdatum(".", 1);
  return textdatum(out.data, out.len);
}

} // namespace

// The nine columns of a GFF3 feature line: seqid, source ('.' when
// NULL), type, start and end (span, 1-based closed as GFF3 counts),
// score, strand, phase ('.' when NULL) and the attributes, escaped as
// GFF3 escapes them, so that gff3_features reads the line back.
SQL_FUNCTION_INFO(to_gff3)
extern "C" Datum to_gff3(PG_FUNCTION_ARGS)
{
  if (PG_ARGISNULL(0) || PG_ARGISNULL(2) || PG_ARGISNULL(3))
    ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                    errmsg("a GFF3 feature line needs a seqid, a type and a span")));
  const text *seqid = PG_GETARG_TEXT_PP(0), *type = PG_GETARG_TEXT_PP(2);
  const Iint *span = iintarg(fcinfo, 3);
  if (VARSIZE_ANY_EXHDR(seqid) == 0 || VARSIZE_ANY_EXHDR(type) == 0)
    badfeature("a GFF3 seqid and type must not be empty",
               psprintf("The seqid is \"%s\", the type \"%s\".", text_to_cstring(seqid),
                        text_to_cstring(type)));
  if (span->low < 1 || span->low > span->high)
    badfeature("a GFF3 feature spans positions from 1 with its start at most its end",
               psprintf("The span is (%d,%d).", span->low, span->high));
  Datum values[COLUMNS];
  bool nulls[COLUMNS] = {};
  values[0] = escapedtext(seqid, Escape::seqid);
  values[1] =
      PG_ARGISNULL(1) ? textdatum(".", 1) : escapedtext(PG_GETARG_TEXT_PP(1), Escape::column);
  values[2] = escapedtext(type, Escape::column);
  values[3] = Int32GetDatum(span->low);
  values[4] = Int32GetDatum(span->high);
  if (PG_ARGISNULL(4)) {
    values[5] = textdatum(".", 1);
  } else {
    double score = PG_GETARG_FLOAT8(4);
    if (!std::isfinite(score))
      badfeature("a GFF3 score must be a finite number", psprintf("The score is %g.", score));
    values[5] = CStringGetTextDatum(float8out_internal(score));
  }
  const text *strand = PG_ARGISNULL(5) ? nullptr : PG_GETARG_TEXT_PP(5);
  if (strand != nullptr &&
      (VARSIZE_ANY_EXHDR(strand) != 1 || strchr("+-.?", VARDATA_ANY(strand)[0]) == nullptr))
    badfeature("a GFF3 strand is one of + - . ?",
               psprintf("The strand is \"%s\".", text_to_cstring(strand)));
  values[6] = strand != nullptr ? PointerGetDatum(strand) : textdatum(".", 1);
  int32 phase = PG_ARGISNULL(6) ? 0 : PG_GETARG_INT32(6);
  if (phase < 0 || phase > 2)
    badfeature("a GFF3 phase is 0, 1 or 2", psprintf("The phase is %d.", phase));
  values[7] = PG_ARGISNULL(6) ? textdatum(".", 1) : CStringGetTextDatum(psprintf("%d", phase));
  values[8] = PG_ARGISNULL(7) ? textdatum(".", 1) : attributescolumn(PG_GETARG_JSONB_P(7));
  TupleDesc desc;
  if (get_call_result_type(fcinfo, nullptr, &desc) != TYPEFUNC_COMPOSITE)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("to_gff3 must be called where a composite result is accepted")));
  return HeapTupleGetDatum(heap_form_tuple(BlessTupleDesc(desc), values, nulls));
}
