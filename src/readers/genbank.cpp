// genbank_records and genbank_features: the records of a GenBank flat
// file with their sequences, and their features with the location as an
// int_interval span, a strand and the parts of join(...) and order(...).
#include "intervals/intinterval.h"
#include "readers/textinput.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "utils/lsyscache.h"
}

namespace {

constexpr const char *GENBANK = "GenBank";
constexpr int KEYCOLUMN = 5;      // where feature keys start (0-based)
constexpr int FEATURECOLUMN = 21; // where locations and qualifiers start
// Real locations nest two or three levels (complement(join(...))); the
// bound keeps a crafted one from exhausting the stack, whatever
// max_stack_depth allows, and refuses it as malformed input.
constexpr int MAXNESTING = 100;

// A qualifier of the current feature: its text after the '/', which may
// run over several lines.
struct Qualifier {
  StringInfo raw;   // key, and '=' and the value when it has one
  bool translation; // /translation: its lines join without a space
};

// The feature being read.
struct Feature {
  StringInfo type;       // feature key: gene, CDS, ...
  StringInfo location;   // location, its lines joined
  Qualifier *qualifiers; // in file order
  int count, capacity;   // qualifiers in use and allocated
  int64 lineno;          // line of the feature key
};

// Where a location parse stands and the parts it found.
struct Locparser {
  const char *p, *end; // unread location text
  int64 lineno;        // line of the feature, for errors
  Datum *parts;        // intervals of the parts, in written order
  int count, capacity; // parts in use and allocated
  int plus, minus;     // parts on each strand
};

[[noreturn]] void locationerror(const Locparser *lp, const char *why)
{
  if (lp->p == lp->end)
    inputerror(GENBANK, lp->lineno, "The location has %s at its end.", why);
  inputerror(GENBANK, lp->lineno, "The location has %s at \"%.*s\".", why,
             int(lp->end - lp->p > 20 ? 20 : lp->end - lp->p), lp->p);
}

bool accept(Locparser *lp, const char *word)
{
  size_t n = strlen(word);
  if (size_t(lp->end - lp->p) < n || memcmp(lp->p, word, n) != 0)
    return false;
  lp->p += n;
  return true;
}

void expect(Locparser *lp, const char *word)
{
  if (!accept(lp, word))
    locationerror(lp, "a missing parenthesis or comma");
}

// A position, after an optional '<' or '>' (a partial end).
int32 position(Locparser *lp)
{
  if (lp->p < lp->end && (*lp->p == '<' || *lp->p == '>'))
    lp->p++;
  int64 v = 0;
  const char *start = lp->p;
  while (lp->p < lp->end && *lp->p >= '0' && *lp->p <= '9' && v <= PG_INT32_MAX)
    v = v * 10 + (*lp->p++ - '0');
  if (lp->p == start)
    locationerror(lp, "no position (references to other records are not read)");
  if (v < 1 || v > PG_INT32_MAX)
    locationerror(lp, "a position out of range");
  return int32(v);
}

// A part: "a", "a..b" or "a^b".
void range(Locparser *lp, bool complement)
{
  int32 low = position(lp), high = low;
  if (accept(lp, "..") || accept(lp, "^"))
    high = position(lp);
  if (lp->p < lp->end && *lp->p == ':')
    locationerror(lp, "a reference to another record");
  if (low > high)
    inputerror(GENBANK, lp->lineno, "The location's range %d..%d ends before it starts.", low,
               high);
  if (lp->count == lp->capacity) {
    lp->capacity *= 2;
    lp->parts = static_cast<Datum *>(repalloc(lp->parts, sizeof(Datum) * size_t(lp->capacity)));
  }
  lp->parts[lp->count++] = iintdatum(low, high);
  (complement ? lp->minus : lp->plus)++;
}

// A location inside depth enclosing operators.
void location(Locparser *lp, bool complement, int depth)
{
  if (depth > MAXNESTING)
    inputerror(GENBANK, lp->lineno, "The location nests operators more than %d levels deep.",
               MAXNESTING);
  if (accept(lp, "complement(")) {
    location(lp, !complement, depth + 1);
    expect(lp, ")");
  } else if (accept(lp, "join(") || accept(lp, "order(")) {
    do
      location(lp, complement, depth + 1);
    while (accept(lp, ","));
    expect(lp, ")");
  } else {
    range(lp, complement);
  }
}

// The columns of a feature row: record, ordinal, type, location, span,
// strand, parts, qualifiers.
constexpr int FEATURECOLUMNS = 8;

// The qualifiers as a jsonb object: a key written once maps to its value
// (true when it has none), a key written several times to an array.
Datum qualifiersjson(const Feature *f)
{
  StringInfoData json;
  initStringInfo(&json);
  appendStringInfoChar(&json, '{');
  bool *done = static_cast<bool *>(palloc0(sizeof(bool) * size_t(f->count + 1)));
  bool firstkey = true;
  for (int i = 0; i < f->count; i++) {
    if (done[i])
      continue;
    const char *raw = f->qualifiers[i].raw->data;
    int keylen = int(strcspn(raw, "="));
    int occurrences = 0;
    for (int j = i; j < f->count; j++) {
      const char *other = f->qualifiers[j].raw->data;
      if (int(strcspn(other, "=")) == keylen && memcmp(other, raw, size_t(keylen)) == 0)
        occurrences++;
    }
    appendStringInfoString(&json, firstkey ? "" : ",");
    firstkey = false;
    appendjsonstring(&json, raw, keylen);
    appendStringInfoString(&json, occurrences > 1 ? ":[" : ":");
    bool firstvalue = true;
    for (int j = i; j < f->count; j++) {
      const char *other = f->qualifiers[j].raw->data;
      if (int(strcspn(other, "=")) != keylen || memcmp(other, raw, size_t(keylen)) != 0)
        continue;
      done[j] = true;
      appendStringInfoString(&json, firstvalue ? "" : ",");
      firstvalue = false;
      const char *value = other + keylen;
      if (*value == '\0') {
        appendStringInfoString(&json, "true");
        continue;
      }
      value++;
      int len = int(strlen(value));
      StringInfoData unquoted;
      initStringInfo(&unquoted);
      if (len >= 2 && value[0] == '"' && value[len - 1] == '"') {
        for (int k = 1; k < len - 1; k++) {
          appendStringInfoChar(&unquoted, value[k]);
          if (value[k] == '"' && value[k + 1] == '"')
            k++;
        }
      } else {
        appendBinaryStringInfo(&unquoted, value, len);
      }
      appendjsonstring(&json, unquoted.data, unquoted.len);
    }
    if (occurrences > 1)
      appendStringInfoChar(&json, ']');
  }
  appendStringInfoChar(&json, '}');
  return jsonbdatum(&json);
}

// State of the reader over one file.
struct Genbankreader {
  Textlines lines;       // the file
  Rowsink sink;          // the rows
  bool features;         // feature rows rather than record rows
  bool keepcase;         // sequences as written
  Oid iinttype;          // element type of the parts column
  MemoryContext scratch; // the qualifiers and the row of a feature; reset after each
  // The current record.
  StringInfo name, accession, version, definition, seq;
  int ordinal;             // number of the record, 0 before the first
  int64 locusline;         // line of its LOCUS
  bool inrecord;           // between LOCUS and //
  bool hasorigin;          // its ORIGIN line was read
  int featurecount;        // features of the record so far
  Feature feature;         // the feature being read; type->len 0 when none
  char section;            // 'H' header, 'F' features, 'O' sequence
  StringInfo *lastkeyword; // header keyword that a continuation line extends
};

void emitfeature(Genbankreader *r)
{
  Feature *f = &r->feature;
  if (f->type->len == 0)
    return;
  MemoryContext previous = MemoryContextSwitchTo(r->scratch);
  Locparser lp{f->location->data,
               f->location->data + f->location->len,
               f->lineno,
               static_cast<Datum *>(palloc(sizeof(Datum) * 4)),
               0,
               4,
               0,
               0};
  location(&lp, false, 0);
  if (lp.p != lp.end)
    locationerror(&lp, "unexpected text");
  int32 low = PG_INT32_MAX, high = 0;
  for (int k = 0; k < lp.count; k++) {
    const Iint *part = DatumGetIint(lp.parts[k]);
    low = std::min(low, part->low);
    high = std::max(high, part->high);
  }
  Datum values[FEATURECOLUMNS];
  bool nulls[FEATURECOLUMNS] = {};
  values[0] = textdatum(r->name->data, r->name->len);
  values[1] = Int32GetDatum(++r->featurecount);
  values[2] = textdatum(f->type->data, f->type->len);
  values[3] = textdatum(f->location->data, f->location->len);
  values[4] = iintdatum(low, high);
  values[5] = textdatum(lp.minus == 0 ? "+" : lp.plus == 0 ? "-" : ".", 1);
  values[6] = iintarray(lp.parts, lp.count, r->iinttype);
  values[7] = qualifiersjson(f);
  putrow(&r->sink, values, nulls);
  MemoryContextSwitchTo(previous);
  MemoryContextReset(r->scratch);
  resetStringInfo(f->type);
  resetStringInfo(f->location);
  f->count = 0;
}

void emitrecord(Genbankreader *r)
{
  Datum values[6];
  bool nulls[6] = {};
  values[0] = Int32GetDatum(r->ordinal);
  values[1] = textdatum(r->name->data, r->name->len);
  StringInfo optional[3] = {r->accession, r->version, r->definition};
  for (int k = 0; k < 3; k++) {
    nulls[k + 2] = optional[k]->len == 0;
    values[k + 2] = nulls[k + 2] ? Datum(0) : textdatum(optional[k]->data, optional[k]->len);
  }
  nulls[5] = !r->hasorigin || r->seq->len == 0;
  values[5] = nulls[5] ? Datum(0) : textdatum(r->seq->data, r->seq->len);
  putrow(&r->sink, values, nulls);
}

// Where the keyword that starts a header line ends. Values are read from
// there rather than from column 13, so that a value written closer to its
// keyword is neither cut nor lost.
int afterkeyword(const Line *line)
{
  int k = 0;
  while (k < line->len && line->start[k] != ' ')
    k++;
  return k;
}

// The first word after the keyword of a header line.
void firstword(StringInfo out, const Line *line)
{
  int k = afterkeyword(line);
  while (k < line->len && line->start[k] == ' ')
    k++;
  int start = k;
  while (k < line->len && line->start[k] != ' ')
    k++;
  resetStringInfo(out);
  appendBinaryStringInfo(out, line->start + start, k - start);
}

// Appends the text of line from column from, trimmed, after a space when
// out is not empty.
void appendtrimmed(StringInfo out, const Line *line, int from, bool space)
{
  int s = from, e = line->len;
  while (s < e && line->start[s] == ' ')
    s++;
  while (e > s && line->start[e - 1] == ' ')
    e--;
  if (space && out->len > 0 && e > s)
    appendStringInfoChar(out, ' ');
  appendBinaryStringInfo(out, line->start + s, e - s);
}

// Whether the raw qualifier text ends inside an open quoted value.
bool quoteopen(const StringInfo raw)
{
  const char *eq = strchr(raw->data, '=');
  if (eq == nullptr || eq[1] != '"')
    return false;
  int quotes = 0;
  for (const char *c = eq + 1; *c != '\0'; c++)
    quotes += *c == '"';
  return quotes % 2 == 1;
}

// A line that starts a feature: its key in column 6, its location after.
void startfeature(Genbankreader *r, const Line *line)
{
  Feature *f = &r->feature;
  emitfeature(r);
  Line key{line->start + KEYCOLUMN, 0};
  while (KEYCOLUMN + key.len < line->len && key.start[key.len] != ' ')
    key.len++;
  appendBinaryStringInfo(f->type, key.start, key.len);
  appendtrimmed(f->location, line, KEYCOLUMN + key.len, false);
  f->lineno = r->lines.lineno;
}

// A line of the current feature whose text starts at column from: a new
// qualifier, or more of the location or of the last qualifier.
void continuefeature(Genbankreader *r, const Line *line, int from)
{
  Feature *f = &r->feature;
  Qualifier *last = f->count > 0 ? &f->qualifiers[f->count - 1] : nullptr;
  if (last != nullptr && quoteopen(last->raw)) {
    appendtrimmed(last->raw, line, from, !last->translation);
  } else if (line->start[from] == '/') {
    if (f->count == f->capacity) {
      f->capacity *= 2;
      f->qualifiers = static_cast<Qualifier *>(
          repalloc(f->qualifiers, sizeof(Qualifier) * size_t(f->capacity)));
    }
    Qualifier *q = &f->qualifiers[f->count++];
    MemoryContext previous = MemoryContextSwitchTo(r->scratch);
    q->raw = makeStringInfo();
    MemoryContextSwitchTo(previous);
    appendtrimmed(q->raw, line, from + 1, false);
    q->translation = strncmp(q->raw->data, "translation=", 12) == 0;
  } else if (last == nullptr) {
    appendtrimmed(f->location, line, from, false);
  } else {
    appendtrimmed(last->raw, line, from, true);
  }
}

// A non-blank line of the FEATURES section that does not start in column 1.
// Its column says what it is, so text in any other column is refused
// rather than read in part.
void featureline(Genbankreader *r, const Line *line)
{
  int indent = 0;
  while (indent < line->len && line->start[indent] == ' ')
    indent++;
  if (indent == KEYCOLUMN) {
    startfeature(r, line);
    return;
  }
  if (indent < FEATURECOLUMN)
    inputerror(GENBANK, r->lines.lineno,
               "The feature line starts in column %d; feature keys start in column %d, "
               "locations and qualifiers in column %d.",
               indent + 1, KEYCOLUMN + 1, FEATURECOLUMN + 1);
  if (r->feature.type->len == 0)
    inputerror(GENBANK, r->lines.lineno, "A feature line comes before the first feature key.");
  continuefeature(r, line, indent);
}

void endrecord(Genbankreader *r)
{
  if (r->features)
    emitfeature(r);
  else
    emitrecord(r);
  r->inrecord = false;
}

void startrecord(Genbankreader *r, const Line *line)
{
  if (r->inrecord)
    inputerror(GENBANK, r->lines.lineno, "A LOCUS line comes before the \"//\" of record \"%s\".",
               r->name->data);
  firstword(r->name, line);
  if (r->name->len == 0)
    inputerror(GENBANK, r->lines.lineno, "The LOCUS line has no name.");
  StringInfo clear[4] = {r->accession, r->version, r->definition, r->seq};
  for (StringInfo s : clear)
    resetStringInfo(s);
  r->ordinal++;
  r->locusline = r->lines.lineno;
  r->inrecord = true;
  r->hasorigin = false;
  r->featurecount = 0;
  r->section = 'H';
  r->lastkeyword = nullptr;
}

// A line of a record that starts in column 1: a keyword, which ends the
// section before it.
void keywordline(Genbankreader *r, const Line *line)
{
  if (line->start[0] < 'A' || line->start[0] > 'Z')
    inputerror(GENBANK, r->lines.lineno,
               "The line starts in column 1 but with no keyword (keywords are upper-case words "
               "such as FEATURES and ORIGIN).");
  if (r->section == 'O')
    inputerror(GENBANK, r->lines.lineno,
               "A keyword line comes after ORIGIN, which only sequence lines and \"//\" follow.");
  if (r->section == 'F' && r->features)
    emitfeature(r);
  r->lastkeyword = nullptr;
  r->section = 'H';
  if (linestarts(line, "FEATURES")) {
    r->section = 'F';
  } else if (linestarts(line, "ORIGIN")) {
    r->section = 'O';
    r->hasorigin = true;
  } else if (linestarts(line, "ACCESSION ")) {
    firstword(r->accession, line);
  } else if (linestarts(line, "VERSION ")) {
    firstword(r->version, line);
  } else if (linestarts(line, "DEFINITION ")) {
    appendtrimmed(r->definition, line, afterkeyword(line), true);
    r->lastkeyword = &r->definition;
  }
}

// One line of a record; blank ones carry nothing.
void recordline(Genbankreader *r, const Line *line)
{
  if (isblankline(line))
    return;
  if (line->start[0] != ' ') {
    keywordline(r, line);
  } else if (r->section == 'O') {
    if (!r->features)
      appendsequence(r->seq, line, r->keepcase, true, GENBANK, r->lines.lineno, r->name->data);
  } else if (r->section == 'F') {
    if (r->features)
      featureline(r, line);
  } else if (r->lastkeyword != nullptr) {
    appendtrimmed(*r->lastkeyword, line, 0, true);
  }
}

void readgenbank(Genbankreader *r)
{
  Line line;
  while (nextline(&r->lines, &line)) {
    if (linestarts(&line, "LOCUS") && (line.len == 5 || line.start[5] == ' '))
      startrecord(r, &line);
    else if (linestarts(&line, "//"))
      r->inrecord ? endrecord(r)
                  : inputerror(GENBANK, r->lines.lineno, "A \"//\" comes before any LOCUS line.");
    else if (r->inrecord)
      recordline(r, &line);
    else if (!isblankline(&line))
      inputerror(GENBANK, r->lines.lineno, "Text comes outside a record (LOCUS ... //).");
  }
  if (r->inrecord)
    inputerror(GENBANK, r->lines.lineno, "The record \"%s\" (line %lld) does not end with \"//\".",
               r->name->data, static_cast<long long>(r->locusline));
}

void startreader(Genbankreader *r, FunctionCallInfo fcinfo, bool features)
{
  *r = Genbankreader{};
  r->lines = inputlines(fcinfo, 0);
  r->sink = materialise(fcinfo);
  r->features = features;
  r->scratch = AllocSetContextCreate(CurrentMemoryContext, "genbank row", ALLOCSET_DEFAULT_SIZES);
  StringInfo *fields[] = {&r->name, &r->accession,    &r->version,         &r->definition,
                          &r->seq,  &r->feature.type, &r->feature.location};
  for (StringInfo *s : fields)
    *s = makeStringInfo();
  r->feature.capacity = 16;
  r->feature.qualifiers = static_cast<Qualifier *>(palloc(sizeof(Qualifier) * 16));
}

} // namespace

// The records of a GenBank file: ordinal, name, accession, version,
// definition and sequence.
SQL_FUNCTION_INFO(genbank_records)
extern "C" Datum genbank_records(PG_FUNCTION_ARGS)
{
  Genbankreader r;
  startreader(&r, fcinfo, false);
  r.keepcase = PG_GETARG_BOOL(1);
  readgenbank(&r);
  return Datum(0);
}

// The features of a GenBank file with their locations and qualifiers.
SQL_FUNCTION_INFO(genbank_features)
extern "C" Datum genbank_features(PG_FUNCTION_ARGS)
{
  Genbankreader r;
  startreader(&r, fcinfo, true);
  r.iinttype = get_element_type(TupleDescAttr(r.sink.desc, 6)->atttypid);
  readgenbank(&r);
  return Datum(0);
}
