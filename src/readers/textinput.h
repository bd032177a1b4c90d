// Shared by the units that read sequence and annotation files given as
// text or bytea (FASTA, FASTQ, GFF3, GenBank): a line reader that counts
// lines and reads a text value or a gzip stream alike, the sequence-line
// cleaner, the input error naming the line, and the materialised result
// set all of them fill.
#pragma once
#include "frame/sqlfunction.h"

extern "C" {
#include "funcapi.h"
#include "lib/stringinfo.h"
}

struct Gzipsource; // a gzip stream being inflated (textinput.cpp)

// The lines of a text, read front to back. The text is a value held
// whole, or the window of a gzip stream inflated so far.
struct Textlines {
  const char *next;   // first byte of the next line
  const char *end;    // end of the text (of the window)
  int64 lineno;       // number of the line last read, 1-based
  Gzipsource *gzip;   // the stream that refills the window; nullptr for a value
  bool checkencoding; // lines are checked against the server encoding (bytea input)
};

// One line without its line end ("\n" or "\r\n"). It stays valid only
// until the next call of nextline: keep a copy of what outlives it.
struct Line {
  const char *start; // first byte
  int len;           // bytes before the line end
};

// A reader over the text value data.
Textlines textlines(const text *data);

// A reader over argument argno of fcinfo: a text value, or a bytea that
// is a gzip stream (by its magic bytes 1f 8b; several members are read
// one after the other, as zcat reads them) or else text.
Textlines inputlines(FunctionCallInfo fcinfo, int argno);

// The next line into *line; false at the end of the text. O(line
// length); a gzip stream is inflated as its lines are read, in windows
// of a fixed size (larger only for a longer line). Raises 22P02 for a
// corrupt, truncated or trailing-garbage stream (naming the offset in the
// compressed bytes), 22021 for a bytea line that is not in the server
// encoding, 54000 for a line longer than a value can hold.
bool nextline(Textlines *lines, Line *line);

// The most bytes a text value can hold.
constexpr int MAXVALUE = int(MaxAllocSize) - VARHDRSZ - 1;

// Raises 54000 unless more bytes fit beside field's into one value;
// record names the record, what its field ("sequence", "quality").
void checkroom(StringInfo field, int more, const char *format, const char *record,
               const char *what);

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
// neither a letter nor a gap symbol (- . *) is an input error; a
// sequence longer than a value can hold is refused naming record.
void appendsequence(StringInfo seq, const Line *line, bool keepcase, bool skipdigits,
                    const char *format, int64 lineno, const char *record);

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
