// genbank_records and genbank_features: the records of a GenBank flat
// file with their sequences, and their features with the location as an
// int_interval span, a strand and the parts of join(...) and order(...).
#include "intinterval.h"
#include "textinput.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "utils/lsyscache.h"
}

namespace {

constexpr const char *GENBANK = "GenBank";
constexpr int FEATURECOLUMN = 21; // where locations and qualifiers start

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

void location(Locparser *lp, bool complement)
{
  if (accept(lp, "complement(")) {
    location(lp, !complement);
    expect(lp, ")");
  } else if (accept(lp, "join(") || accept(lp, "order(")) {
    do
      location(lp, complement);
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
  location(&lp, false);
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

// The first word after column 12 of a header line.
void firstword(StringInfo out, const Line *line)
{
  int k = 12;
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

void featureline(Genbankreader *r, const Line *line)
{
  Feature *f = &r->feature;
  bool keyline = line->len > 5 && line->start[5] != ' ';
  Qualifier *last = f->count > 0 ? &f->qualifiers[f->count - 1] : nullptr;
  if (keyline) {
    emitfeature(r);
    Line key{line->start + 5, 0};
    while (5 + key.len < line->len && key.start[key.len] != ' ')
      key.len++;
    appendBinaryStringInfo(f->type, key.start, key.len);
    appendtrimmed(f->location, line, 5 + key.len, false);
    f->lineno = r->lines.lineno;
    return;
  }
  if (f->type->len == 0)
    inputerror(GENBANK, r->lines.lineno, "A feature line comes before the first feature key.");
  int k = FEATURECOLUMN;
  while (k < line->len && line->start[k] == ' ')
    k++;
  if (last != nullptr && quoteopen(last->raw)) {
    appendtrimmed(last->raw, line, k, !last->translation);
  } else if (k < line->len && line->start[k] == '/') {
    if (f->count == f->capacity) {
      f->capacity *= 2;
      f->qualifiers = static_cast<Qualifier *>(
          repalloc(f->qualifiers, sizeof(Qualifier) * size_t(f->capacity)));
    }
    Qualifier *q = &f->qualifiers[f->count++];
    MemoryContext previous = MemoryContextSwitchTo(r->scratch);
    q->raw = makeStringInfo();
    MemoryContextSwitchTo(previous);
    appendtrimmed(q->raw, line, k + 1, false);
    q->translation = strncmp(q->raw->data, "translation=", 12) == 0;
  } else if (last == nullptr) {
    appendtrimmed(f->location, line, k, false);
  } else {
    appendtrimmed(last->raw, line, k, true);
  }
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

// One line of a record.
void recordline(Genbankreader *r, const Line *line)
{
  bool keyword = line->len > 0 && line->start[0] != ' ';
  if (keyword) {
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
      appendtrimmed(r->definition, line, 12, true);
      r->lastkeyword = &r->definition;
    }
    return;
  }
  if (r->section == 'O') {
    if (!r->features)
      appendsequence(r->seq, line, r->keepcase, true, GENBANK, r->lines.lineno);
  } else if (r->section == 'F') {
    if (r->features)
      featureline(r, line);
  } else if (r->lastkeyword != nullptr) {
    appendtrimmed(*r->lastkeyword, line, 12, true);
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
  r->lines = textlines(PG_GETARG_TEXT_PP(0));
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
