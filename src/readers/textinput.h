// Shared by the units that read sequence and annotation files given as
// text (FASTA, FASTQ, GFF3, GenBank): a line reader that counts lines,
// the sequence-line cleaner, the input error naming the line, and the
// materialised result set all of them fill.
#pragma once
#include "frame/sqlfunction.h"

extern "C" {
#include "funcapi.h"
#include "lib/stringinfo.h"
}

// The lines of a text, read front to back.
struct Textlines {
  const char *next; // first byte of the next line
  const char *end;  // end of the text
  int64 lineno;     // number of the line last read, 1-based
};

// One line without its line end ("\n" or "\r\n").
struct Line {
  const char *start; // first byte
  int len;           // bytes before the line end
};

// A reader over the text value data.
Textlines textlines(const text *data);

// The next line into *line; false at the end of the text. O(line length).
bool nextline(Textlines *lines, Line *line);

// Whether line holds only spaces and tabs.
bool isblankline(const Line *line);

// Whether line starts with prefix.
bool linestarts(const Line *line, const char *prefix);

// Raises 22P02 "invalid FORMAT input at line N" with the reason as detail.
[[noreturn]] void inputerror(const char *format, int64 lineno, const char *reason, ...)
    __attribute__((format(printf, 3, 4)));

// Appends the sequence characters of line to seq: spaces, tabs, and
// digits when skipdigits (GenBank's position column), are dropped;
// letters are folded to lower case unless keepcase; a byte that is
// neither a letter nor a gap symbol (- . *) is an input error.
void appendsequence(StringInfo seq, const Line *line, bool keepcase, bool skipdigits,
                    const char *format, int64 lineno);

// A text datum of len bytes at start.
Datum textdatum(const char *start, int len);

// The result set of a materialised set-returning function.
struct Rowsink {
  Tuplestorestate *store; // rows go here
  TupleDesc desc;         // their descriptor
};

// Sets fcinfo up to return its rows at once, in a tuple store.
Rowsink materialise(FunctionCallInfo fcinfo);

// Appends one row; nulls[k] marks a NULL column.
void putrow(Rowsink *sink, Datum *values, bool *nulls);

// Appends str (len bytes) to buf as a JSON string literal.
void appendjsonstring(StringInfo buf, const char *str, int len);

// The jsonb value of the JSON text in buf.
Datum jsonbdatum(StringInfo buf);

// Reads FASTA records from lines until their end into sink as rows
// (ordinal, name, description, seq); errors name format.
void readfasta(Textlines *lines, bool keepcase, const char *format, Rowsink *sink);
