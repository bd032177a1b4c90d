// fasta_records and fastq_records: sequence files given as text, one row
// per record, sequences without line breaks and folded to lower case.
#include "readers/textinput.h"

namespace {

// A header line ">name description" or "@name description" split after
// its marker: the name up to the first space or tab, the description
// after the spaces that follow (absent when empty).
struct Header {
  Line name;        // the record's name
  Line description; // the rest of the line; len 0 when none
};

Header splitheader(const Line *line, const char *format, int64 lineno)
{
  const char *p = line->start + 1, *end = line->start + line->len;
  const char *q = p;
  while (q < end && *q != ' ' && *q != '\t')
    q++;
  if (q == p)
    inputerror(format, lineno, "The header line \"%c\" has no name.", line->start[0]);
  const char *d = q;
  while (d < end && (*d == ' ' || *d == '\t'))
    d++;
  const char *e = end;
  while (e > d && (e[-1] == ' ' || e[-1] == '\t'))
    e--;
  return Header{Line{p, int(q - p)}, Line{d, int(e - d)}};
}

// The header of line kept in held, which later lines do not overwrite:
// the name (followed by a zero byte, so that it can name the record in
// errors), then the description.
Header keepheader(StringInfo held, const Line *line, const char *format, int64 lineno)
{
  Header split = splitheader(line, format, lineno);
  resetStringInfo(held);
  appendBinaryStringInfo(held, split.name.start, split.name.len);
  appendStringInfoChar(held, '\0');
  int description = held->len;
  appendBinaryStringInfo(held, split.description.start, split.description.len);
  return Header{Line{held->data, split.name.len},
                Line{held->data + description, split.description.len}};
}

// The columns ordinal, name and description of a record row.
void headervalues(int ordinal, const Header *header, Datum *values, bool *nulls)
{
  values[0] = Int32GetDatum(ordinal);
  values[1] = textdatum(header->name.start, header->name.len);
  nulls[2] = header->description.len == 0;
  values[2] = nulls[2] ? Datum(0) : textdatum(header->description.start, header->description.len);
}

// A record that ended without sequence.
[[noreturn]] void emptyrecord(const char *format, int64 lineno, const Header *header)
{
  inputerror(format, lineno, "The record \"%.*s\" has no sequence.", header->name.len,
             header->name.start);
}

} // namespace

void readfasta(Textlines *lines, bool keepcase, const char *format, Rowsink *sink)
{
  StringInfoData seq, held;
  initStringInfo(&seq);
  initStringInfo(&held);
  Header header{};
  int ordinal = 0;
  int64 headerline = 0;
  Datum values[4];
  bool nulls[4] = {false, false, false, false};
  Line line;
  auto flush = [&]() {
    if (ordinal == 0)
      return;
    if (seq.len == 0)
      emptyrecord(format, headerline, &header);
    headervalues(ordinal, &header, values, nulls);
    values[3] = textdatum(seq.data, seq.len);
    putrow(sink, values, nulls);
    resetStringInfo(&seq);
  };
  while (nextline(lines, &line)) {
    if (line.len > 0 && line.start[0] == '>') {
      flush();
      header = keepheader(&held, &line, format, lines->lineno);
      headerline = lines->lineno;
      ordinal++;
    } else if (isblankline(&line)) {
      continue;
    } else if (ordinal == 0) {
      inputerror(format, lines->lineno, "Sequence data comes before the first header line.");
    } else {
      appendsequence(&seq, &line, keepcase, false, format, lines->lineno, header.name.start);
    }
  }
  flush();
  pfree(seq.data);
  pfree(held.data);
}

// FASTA records as rows (ordinal, name, description, seq).
SQL_FUNCTION_INFO(fasta_records)
extern "C" Datum fasta_records(PG_FUNCTION_ARGS)
{
  Textlines lines = inputlines(fcinfo, 0);
  Rowsink sink = materialise(fcinfo);
  readfasta(&lines, PG_GETARG_BOOL(1), "FASTA", &sink);
  return Datum(0);
}

namespace {

// Appends the quality characters of line to quality; each must be a
// printable ASCII character other than space.
void appendquality(StringInfo quality, const Line *line, int64 lineno, const char *record)
{
  checkroom(quality, line->len, "FASTQ", record, "quality");
  for (int k = 0; k < line->len; k++) {
    unsigned char c = static_cast<unsigned char>(line->start[k]);
    if (c < '!' || c > '~')
      inputerror("FASTQ", lineno, "The quality line holds the byte 0x%02x (column %d).", c, k + 1);
  }
  appendBinaryStringInfo(quality, line->start, line->len);
}

} // namespace

// FASTQ records as rows (ordinal, name, description, seq, quality).
SQL_FUNCTION_INFO(fastq_records)
extern "C" Datum fastq_records(PG_FUNCTION_ARGS)
{
  Textlines lines = inputlines(fcinfo, 0);
  bool keepcase = PG_GETARG_BOOL(1);
  Rowsink sink = materialise(fcinfo);
  StringInfoData seq, quality, held;
  initStringInfo(&seq);
  initStringInfo(&quality);
  initStringInfo(&held);
  Datum values[5];
  bool nulls[5] = {false, false, false, false, false};
  int ordinal = 0;
  Line line;
  while (nextline(&lines, &line)) {
    if (isblankline(&line))
      continue;
    if (line.start[0] != '@')
      inputerror("FASTQ", lines.lineno, "A record must start with a line \"@name\".");
    Header header = keepheader(&held, &line, "FASTQ", lines.lineno);
    int64 headerline = lines.lineno;
    resetStringInfo(&seq);
    resetStringInfo(&quality);
    bool separator = false;
    while (!separator && nextline(&lines, &line)) {
      if (line.len > 0 && line.start[0] == '+')
        separator = true;
      else
        appendsequence(&seq, &line, keepcase, false, "FASTQ", lines.lineno, header.name.start);
    }
    if (!separator)
      inputerror("FASTQ", lines.lineno, "The record \"%.*s\" has no \"+\" line.", header.name.len,
                 header.name.start);
    if (seq.len == 0)
      emptyrecord("FASTQ", headerline, &header);
    while (quality.len < seq.len && nextline(&lines, &line))
      appendquality(&quality, &line, lines.lineno, header.name.start);
    if (quality.len != seq.len)
      inputerror("FASTQ", lines.lineno,
                 "The record \"%.*s\" has %d bases but %d quality characters.", header.name.len,
                 header.name.start, seq.len, quality.len);
    headervalues(++ordinal, &header, values, nulls);
    values[3] = textdatum(seq.data, seq.len);
    values[4] = textdatum(quality.data, quality.len);
    putrow(&sink, values, nulls);
  }
  return Datum(0);
}
