// The stree SQL type (a stored suffix tree), its I/O and the maximal-match
// searches over it. The engine works on blocks of its own space manager;
// every block taken for a call or a scan carries an owner tag and is
// released when that call or scan ends, however it ends.
#include "engine/suffixtree.h"

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
#include "postgres.h"

#include "access/detoast.h"
#include "access/htup_details.h"
#include "fmgr.h"
#include "funcapi.h"
#include "libpq/pqformat.h"
#include "miscadmin.h"
#include "storage/proc.h"
#include "utils/tuplestore.h"
}

static_assert(std::endian::native == std::endian::little,
              "stored trees are little-endian words read in place");

// ===================================================================
// Alphabet
// ===================================================================

// len when len > 0 and every byte is a lower-case IUPAC nucleotide code
// (a b c d g h k m n r s t v w y), else 0.
static Uint isseqvalid(const Uchar *seq, Uint len)
{
  constexpr Uint ALPHABETMASK = 0x16E34CF; // bit k: 'a' + k belongs
  for (Uint i = 0; i < len; i++) {
    Uint k = Uint(seq[i]) - Uint('a');
    if (k > 24 || (ALPHABETMASK & (Uint(1) << k)) == 0)
      return 0;
  }
  return len;
}

static void checksequence(const Uchar *seq, Uint len)
{
  if (isseqvalid(seq, len) == 0)
    elog(ERROR, "invalid symbol or empty sequence");
}

// ===================================================================
// Stored layout
// ===================================================================

// The value: header, 32-word record, text, filler to a word boundary,
// leafarray (textlen + 2 words), rootsuccs (256), brancharray.
constexpr std::size_t RECORDBYTES = 128;
constexpr std::size_t TEXTOFFSET = VARHDRSZ + RECORDBYTES;
constexpr std::size_t ROOTSUCCBYTES = 256 * sizeof(Uint);

// Record words that carry meaning on disk.
constexpr Uint WORDTEXTLEN = 0;
constexpr Uint WORDLEAFSINSERTED = 6;
constexpr Uint WORDBRANCHWORDSUSED = 11;
constexpr Uint WORDNEWESTDEPTH = 13;
constexpr Uint WORDOPENCHAIN = 21;
constexpr Uint WORDBRANCHCAPACITY = 24;

// Byte offsets of the regions of a value, header included.
struct Streelayout {
  std::uint64_t leafoffset;   // leafarray
  std::uint64_t rootoffset;   // rootsuccs
  std::uint64_t branchoffset; // brancharray
  std::uint64_t size;         // total size
};

static Streelayout streelayout(Uint textlen, Uint branchcapacity)
{
  Streelayout layout;
  std::uint64_t padded = (std::uint64_t(textlen) + 3) & ~std::uint64_t(3);
  layout.leafoffset = TEXTOFFSET + padded;
  layout.rootoffset = layout.leafoffset + sizeof(Uint) * (std::uint64_t(textlen) + 2);
  layout.branchoffset = layout.rootoffset + ROOTSUCCBYTES;
  layout.size = layout.branchoffset + sizeof(Uint) * std::uint64_t(branchcapacity);
  return layout;
}

// Word k of a stored record (record = the value's bytes after the header).
static Uint recordword(const char *record, Uint k)
{
  Uint word;
  std::memcpy(&word, record + sizeof(Uint) * k, sizeof word);
  return word;
}

static void setrecordword(char *record, Uint k, Uint word)
{
  std::memcpy(record + sizeof(Uint) * k, &word, sizeof word);
}

// Loads a stored value into stree, which borrows the value's tables in
// place. The engine only reads them. O(1).
static void initstree(Suffixtree *stree, const varlena *value)
{
  const char *v = reinterpret_cast<const char *>(value);
  const char *record = v + VARHDRSZ;
  *stree = Suffixtree{};
  stree->textlen = recordword(record, WORDTEXTLEN);
  stree->branchcapacity = recordword(record, WORDBRANCHCAPACITY);
  stree->leafsinserted = recordword(record, WORDLEAFSINSERTED);
  stree->branchwordsused = recordword(record, WORDBRANCHWORDSUSED);
  stree->newestdepth = recordword(record, WORDNEWESTDEPTH);
  Streelayout layout = streelayout(stree->textlen, stree->branchcapacity);
  Uint *words = reinterpret_cast<Uint *>(const_cast<char *>(v));
  stree->text = reinterpret_cast<const Uchar *>(v + TEXTOFFSET);
  stree->textend = stree->text + stree->textlen;
  stree->leafarray = words + layout.leafoffset / sizeof(Uint);
  stree->rootsuccs = words + layout.rootoffset / sizeof(Uint);
  stree->brancharray = words + layout.branchoffset / sizeof(Uint);
  stree->nextbranchslot = stree->brancharray + stree->branchwordsused;
  if (recordword(record, WORDOPENCHAIN) != 0)
    stree->openchain = stree->nextbranchslot;
}

// ===================================================================
// Engine hooks
// ===================================================================

// The engine's fatal conditions become SQL errors; runengine releases
// the blocks of the operation that failed, other operations keep theirs.
static void raiseenginefatal(const char *diagnostic)
{
  int length = int(std::strcspn(diagnostic, "\n"));
  bool nomemory = std::strstr(diagnostic, "not enough memory") != nullptr ||
                  std::strstr(diagnostic, "not enough space") != nullptr;
  ereport(ERROR, (errcode(nomemory ? ERRCODE_OUT_OF_MEMORY : ERRCODE_INTERNAL_ERROR),
                  errmsg("%.*s", length, diagnostic)));
}

// Lets long engine loops honour cancel requests and statement_timeout.
static void checkserverinterrupts()
{
  CHECK_FOR_INTERRUPTS();
}

// Runs op(arg) with the engine's hooks pointed at the server and its new
// blocks tagged owner. An error on the way releases the owner's blocks
// before it goes on; op releases them itself on success.
static void runengine(const void *owner, void (*op)(void *), void *arg)
{
  setfatalhandler(raiseenginefatal);
  setinterrupthandler(checkserverinterrupts);
  const void *previous = setspaceowner(owner);
  PG_TRY();
  {
    op(arg);
  }
  PG_CATCH();
  {
    wrapspaceowner(owner);
    setspaceowner(previous);
    PG_RE_THROW();
  }
  PG_END_TRY();
  setspaceowner(previous);
}

// ===================================================================
// Building and checking stored values
// ===================================================================

// A construction and what is done with the finished tree before its
// tables are released.
struct Buildjob {
  const Uchar *text;                           // the sequence
  Uint textlen;                                // its length
  void (*use)(const Suffixtree *, Buildjob *); // reads the finished tree
  varlena *value;                              // the stored value written or checked
  const char *mismatch;                        // what differs from the value, or null
};

// Builds the tree of the job's text and hands it to the job's use.
static void runbuild(void *arg)
{
  Buildjob *job = static_cast<Buildjob *>(arg);
  // Zeroed, so that words construction leaves unset (newestdepth of a
  // text without branch nodes) are stored and compared as zero.
  Suffixtree stree{};
  if (constructprogressstree(&stree, job->text, job->textlen, nullptr, nullptr, nullptr) != 0)
    elog(ERROR, "error building suffix tree");
  job->use(&stree, job);
  freestree(&stree);
}

// Writes the stored value of a finished tree in the current memory context.
static void writestree(const Suffixtree *stree, Buildjob *job)
{
  Streelayout layout = streelayout(stree->textlen, stree->branchcapacity);
  char *v = static_cast<char *>(palloc0(layout.size));
  char *record = v + VARHDRSZ;
  SET_VARSIZE(v, layout.size);
  setrecordword(record, WORDTEXTLEN, stree->textlen);
  setrecordword(record, WORDLEAFSINSERTED, stree->leafsinserted);
  setrecordword(record, WORDBRANCHWORDSUSED, stree->branchwordsused);
  setrecordword(record, WORDNEWESTDEPTH, stree->newestdepth);
  setrecordword(record, WORDBRANCHCAPACITY, stree->branchcapacity);
  std::memcpy(v + TEXTOFFSET, stree->text, stree->textlen);
  std::memcpy(v + layout.leafoffset, stree->leafarray,
              sizeof(Uint) * (std::size_t(stree->textlen) + 1));
  std::memcpy(v + layout.rootoffset, stree->rootsuccs, ROOTSUCCBYTES);
  std::memcpy(v + layout.branchoffset, stree->brancharray,
              sizeof(Uint) * std::size_t(stree->branchwordsused));
  job->value = reinterpret_cast<varlena *>(v);
}

// The stored value of the suffix tree of seq[0 .. len - 1].
static varlena *buildstree(const Uchar *seq, Uint len)
{
  checksequence(seq, len);
  if (len > getmaxtextlenstree())
    elog(ERROR, "sequence too large for suffix tree construction");
  Buildjob job{seq, len, writestree, nullptr, nullptr};
  runengine(&job, runbuild, &job);
  return job.value;
}

[[noreturn]] static void refusestree(const char *what)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_BINARY_REPRESENTATION),
                  errmsg("invalid stree value: %s", what)));
}

// Checks what can be checked without a rebuild: sizes, counts and the
// text, on the value's bytes after its header (bodylen of them).
static void checkstreelayout(const char *body, std::size_t bodylen)
{
  if (bodylen < RECORDBYTES)
    refusestree("too short for its record");
  Uint textlen = recordword(body, WORDTEXTLEN);
  Uint branchcapacity = recordword(body, WORDBRANCHCAPACITY);
  if (textlen == 0 || textlen > getmaxtextlenstree())
    refusestree("textlen out of range");
  if (streelayout(textlen, branchcapacity).size != bodylen + VARHDRSZ)
    refusestree("size does not match textlen and branchcapacity");
  if (recordword(body, WORDBRANCHWORDSUSED) > branchcapacity)
    refusestree("branchwordsused exceeds branchcapacity");
  if (recordword(body, WORDOPENCHAIN) != 0)
    refusestree("open chain recorded");
  if (isseqvalid(reinterpret_cast<const Uchar *>(body + RECORDBYTES), textlen) == 0)
    refusestree("text byte outside the nucleotide alphabet");
}

static bool sametable(const Uint *stored, const Uint *built, std::size_t words)
{
  return std::memcmp(stored, built, sizeof(Uint) * words) == 0;
}

// Compares the meaningful words of the job's value with the tree that
// construction gives for its text.
static void comparestree(const Suffixtree *built, Buildjob *job)
{
  Suffixtree stored;
  initstree(&stored, job->value);
  if (stored.branchcapacity != built->branchcapacity)
    job->mismatch = "branchcapacity differs from the tree of its text";
  else if (stored.branchwordsused != built->branchwordsused)
    job->mismatch = "branchwordsused differs from the tree of its text";
  else if (stored.leafsinserted != built->leafsinserted)
    job->mismatch = "leafsinserted differs from the tree of its text";
  else if (stored.newestdepth != built->newestdepth)
    job->mismatch = "newestdepth differs from the tree of its text";
  else if (!sametable(stored.leafarray, built->leafarray, std::size_t(built->textlen) + 1))
    job->mismatch = "leafarray differs from the tree of its text";
  else if (!sametable(stored.rootsuccs, built->rootsuccs, 256))
    job->mismatch = "rootsuccs differs from the tree of its text";
  else if (!sametable(stored.brancharray, built->brancharray, built->branchwordsused))
    job->mismatch = "brancharray differs from the tree of its text";
}

// Refuses a value (4-byte header, word aligned) that construction would
// not have written. The searches follow its references unchecked, so
// every meaningful word is compared with a rebuild. O(textlen).
static void checkstreevalue(varlena *value)
{
  checkstreelayout(VARDATA(value), VARSIZE(value) - VARHDRSZ);
  Suffixtree stored;
  initstree(&stored, value);
  Buildjob job{stored.text, stored.textlen, comparestree, value, nullptr};
  runengine(&job, runbuild, &job);
  if (job.mismatch != nullptr)
    refusestree(job.mismatch);
}

// ===================================================================
// Type I/O and casts
// ===================================================================

// Bytes [offset, offset + length) of a stored value after its header,
// fetched without detoasting the rest; a text value.
static text *streeslice(Datum value, std::uint64_t offset, std::uint64_t length)
{
  return DatumGetTextPSlice(value, int32(offset), int32(length));
}

static Uint streetextlen(Datum value)
{
  text *record = streeslice(value, 0, sizeof(Uint));
  return recordword(VARDATA(record), WORDTEXTLEN);
}

static text *streetext(Datum value, std::uint64_t start, std::uint64_t length)
{
  return streeslice(value, RECORDBYTES + start, length);
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_in);
}
// Builds the tree of a sequence given in the type's text form.
extern "C" Datum stree_in(PG_FUNCTION_ARGS)
{
  const char *seq = PG_GETARG_CSTRING(0);
  PG_RETURN_POINTER(buildstree(reinterpret_cast<const Uchar *>(seq), Uint(std::strlen(seq))));
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_out);
}
// The indexed sequence as the type's text form.
extern "C" Datum stree_out(PG_FUNCTION_ARGS)
{
  Datum value = PG_GETARG_DATUM(0);
  Uint textlen = streetextlen(value);
  text *seq = streetext(value, 0, textlen);
  char *out = static_cast<char *>(palloc(std::size_t(textlen) + 1));
  std::memcpy(out, VARDATA(seq), textlen);
  out[textlen] = '\0';
  PG_RETURN_CSTRING(out);
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_recv);
}
// Receives the binary form, refusing what construction would not write.
extern "C" Datum stree_recv(PG_FUNCTION_ARGS)
{
  StringInfo buf = reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  std::size_t bodylen = std::size_t(buf->len - buf->cursor);
  checkstreelayout(buf->data + buf->cursor, bodylen);
  varlena *value = static_cast<varlena *>(palloc(bodylen + VARHDRSZ));
  SET_VARSIZE(value, bodylen + VARHDRSZ);
  pq_copymsgbytes(buf, VARDATA(value), int(bodylen));
  checkstreevalue(value);
  PG_RETURN_POINTER(value);
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_send);
}
// Sends the stored layout after its header, words unchanged.
extern "C" Datum stree_send(PG_FUNCTION_ARGS)
{
  varlena *value = PG_GETARG_VARLENA_P(0);
  StringInfoData buf;
  pq_begintypsend(&buf);
  pq_sendbytes(&buf, VARDATA(value), int(VARSIZE(value) - VARHDRSZ));
  PG_RETURN_BYTEA_P(pq_endtypsend(&buf));
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_bytea);
}
// Casts a bytea holding the binary form to stree, checked as on receive.
extern "C" Datum stree_bytea(PG_FUNCTION_ARGS)
{
  varlena *value = PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(0));
  checkstreevalue(value);
  PG_RETURN_POINTER(value);
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_build);
}
// Builds the tree of the sequence held in a text value.
extern "C" Datum stree_build(PG_FUNCTION_ARGS)
{
  text *seq = PG_GETARG_TEXT_PP(0);
  PG_RETURN_POINTER(
      buildstree(reinterpret_cast<const Uchar *>(VARDATA_ANY(seq)), Uint(VARSIZE_ANY_EXHDR(seq))));
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_text);
}
// The indexed sequence as text.
extern "C" Datum stree_text(PG_FUNCTION_ARGS)
{
  Datum value = PG_GETARG_DATUM(0);
  PG_RETURN_TEXT_P(streetext(value, 0, streetextlen(value)));
}

static void checksubtextbounds(int32 start, int32 length)
{
  if (start <= 0 || length <= 0)
    elog(ERROR, "non-positive start or length");
}

extern "C" {
PG_FUNCTION_INFO_V1(stree_subtext);
}
// A piece of the sequence from a 1-based start, clamped at its end.
extern "C" Datum stree_subtext(PG_FUNCTION_ARGS)
{
  int32 start = PG_GETARG_INT32(1);
  int32 length = PG_GETARG_INT32(2);
  checksubtextbounds(start, length);
  Datum value = PG_GETARG_DATUM(0);
  std::uint64_t textlen = streetextlen(value);
  std::uint64_t first = std::min<std::uint64_t>(std::uint64_t(start) - 1, textlen);
  std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(length), textlen - first);
  PG_RETURN_TEXT_P(streetext(value, first, count));
}

// ===================================================================
// Resumable maximal-match and MUM-candidate scans (maxmatch)
// ===================================================================

// One collected maximal match of the current query position.
struct Matchrow {
  Uint matchlength; // length of the match
  Uint refposition; // 0-based text position
  Uint queryoffset; // 0-based query position
};

// The matches of the current query position.
struct Matchrowarray {
  Matchrow *entries; // space-manager block, or null
  Uint capacity;     // entries allocated
  Uint count;        // entries in use
};

constexpr Uint ROWINCREMENT = 1024; // growth step of a Matchrowarray

// The state of one maxmatch scan; lives in the multi-call memory context
// next to the copy of the query, and the tree it reads lives as long.
struct Matchcursor {
  Suffixtree stree;           // loaded over the stored value
  Nodemarkarray marks;        // one mark per branch node on the traversal stack
  Patharray path;             // branch nodes of the current extension
  Treelocation matchend;      // end of the longest match at queryposition
  const Uchar *querystart;    // first query character
  const Uchar *queryposition; // start of the current query suffix
  Uint querylen;              // query length
  Uint minlength;             // minimal match length
  Uint previouslength;        // length of the last extension, for the rescan hint
  Matchrowarray rows;         // matches of the current query position
  const Matchrow *nextrow;    // next of them to return
  Treelocation location;      // longest match of the window or query suffix
  const Uchar *scanstop;      // result of the last scan (MUM candidates)
  const Uchar *windowend;     // last query character a scan may read
  bool mumcandidates;         // the mode
  bool pending;               // a row of this query position went out
  Uint steps;                 // loop passes, for the interrupt check
};

// Counts a loop pass and calls the interrupt check now and then.
static void countstep(Matchcursor *cursor)
{
  cursor->steps++;
  CHECKINTERRUPTSEVERY(cursor->steps);
}

static const Uchar *querylast(const Matchcursor *cursor)
{
  return cursor->querystart + cursor->querylen - 1;
}

static Sint collectleaf(Uint leafnumber, Uint *, void *info)
{
  Matchcursor *cursor = static_cast<Matchcursor *>(info);
  if (!leftmaximalstree(&cursor->stree, leafnumber, cursor->querystart, cursor->queryposition))
    return 0;
  Matchrowarray *rows = &cursor->rows;
  if (rows->count >= rows->capacity) {
    rows->capacity += ROWINCREMENT;
    rows->entries = ALLOCSPACE(rows->entries, Matchrow, rows->capacity);
  }
  rows->entries[rows->count++] = Matchrow{
      leafmatchlengthstree(&cursor->marks, &cursor->matchend, cursor->stree.leafarray + leafnumber),
      leafnumber, Uint(cursor->queryposition - cursor->querystart)};
  return 0;
}

static bool collectbranch1(Uint *node, void *info)
{
  Matchcursor *cursor = static_cast<Matchcursor *>(info);
  pushnodemarkstree(&cursor->marks, &cursor->path, &cursor->matchend, node, cursor->minlength);
  return true;
}

static Sint collectbranch2(Uint *, void *info)
{
  static_cast<Matchcursor *>(info)->marks.count--;
  return 0;
}

// Extends the window at queryposition and collects its maximal matches.
static void collectmaxmatches(Matchcursor *cursor)
{
  const Suffixtree *stree = &cursor->stree;
  Uint rescanlength = cursor->previouslength >= 2 ? cursor->previouslength - 1 : 0;
  cursor->path.count = 0;
  findprefixpathstree(stree, &cursor->path, &cursor->matchend, &cursor->location,
                      cursor->queryposition + cursor->minlength, querylast(cursor), rescanlength);
  cursor->marks.count = 0;
  cursor->previouslength = cursor->matchend.stringlength;
  cursor->rows.count = 0;
  const Noderef *lower = &cursor->location.lowernode;
  if (lower->toleaf) {
    collectleaf(Uint(lower->address - stree->leafarray), nullptr, cursor);
  } else {
    collectbranch1(lower->address, cursor);
    depthfirststree(stree, lower, collectleaf, collectbranch1, collectbranch2, nullptr, nullptr,
                    cursor);
  }
  cursor->nextrow = cursor->rows.entries;
}

// The next maximal match of the current query position into row; false
// when the position has no further one.
static bool processmaxmatches(Matchcursor *cursor, Matchrow *row)
{
  if (!cursor->pending)
    collectmaxmatches(cursor);
  if (cursor->nextrow < cursor->rows.entries + cursor->rows.count) {
    *row = *cursor->nextrow++;
    cursor->pending = true;
    return true;
  }
  cursor->pending = false;
  cursor->rows.count = 0;
  return false;
}

// Steps the maximal-match search to its next row; false at its end.
static bool nextmaxmatch(Matchcursor *cursor, Matchrow *row)
{
  const Suffixtree *stree = &cursor->stree;
  Treelocation *location = &cursor->location;
  while (cursor->windowend < querylast(cursor)) {
    countstep(cursor);
    if (location->stringlength >= cursor->minlength && processmaxmatches(cursor, row))
      return true;
    cursor->windowend++;
    const Uchar *next = cursor->queryposition + 1;
    if (location->stringlength == 0) {
      scanprefixfromnodestree(stree, location, stree->brancharray, next, cursor->windowend, 0);
    } else {
      linklocstree(stree, location, location);
      scanprefixstree(stree, location, location, next + location->stringlength, cursor->windowend,
                      0);
    }
    cursor->queryposition = next;
  }
  while (location->stringlength != 0 && location->stringlength >= cursor->minlength) {
    countstep(cursor);
    if (processmaxmatches(cursor, row))
      return true;
    linklocstree(stree, location, location);
    cursor->queryposition++;
  }
  return false;
}

// Whether the longest match at the current query position is a MUM candidate.
static bool ismumcandidate(const Matchcursor *cursor)
{
  return mumcandidatestree(&cursor->stree, &cursor->location, cursor->minlength, cursor->querystart,
                           cursor->queryposition);
}

// The candidate of the current query position, unless it went out on
// the previous call.
static bool processmumcand(Matchcursor *cursor, Matchrow *row)
{
  if (cursor->pending) {
    cursor->pending = false;
    return false;
  }
  *row = Matchrow{cursor->location.stringlength, cursor->location.stringstart,
                  Uint(cursor->queryposition - cursor->querystart)};
  cursor->pending = true;
  return true;
}

// Steps the MUM-candidate search to its next row; false at its end.
static bool nextmumcandidate(Matchcursor *cursor, Matchrow *row)
{
  const Suffixtree *stree = &cursor->stree;
  Treelocation *location = &cursor->location;
  while (cursor->scanstop != nullptr) {
    countstep(cursor);
    if (ismumcandidate(cursor) && processmumcand(cursor, row))
      return true;
    if (location->stringlength == 0) {
      cursor->scanstop = scanprefixfromnodestree(stree, location, stree->brancharray,
                                                 cursor->scanstop + 1, cursor->windowend, 0);
    } else {
      linklocstree(stree, location, location);
      cursor->scanstop =
          scanprefixstree(stree, location, location, cursor->scanstop, cursor->windowend, 0);
    }
    cursor->queryposition++;
  }
  while (location->stringlength != 0 && location->stringlength >= cursor->minlength) {
    countstep(cursor);
    if (ismumcandidate(cursor) && processmumcand(cursor, row))
      return true;
    linklocstree(stree, location, location);
    cursor->queryposition++;
  }
  return false;
}

// Sets a cursor over a stored tree and a query, both owned by the caller
// for the cursor's life, and locates the first window.
static void startcursor(Matchcursor *cursor, const varlena *tree, const text *query,
                        bool mumcandidates, Uint minlength)
{
  *cursor = Matchcursor{};
  initstree(&cursor->stree, tree);
  cursor->querystart = cursor->queryposition = reinterpret_cast<const Uchar *>(VARDATA(query));
  cursor->querylen = Uint(VARSIZE(query) - VARHDRSZ);
  cursor->minlength = minlength;
  cursor->mumcandidates = mumcandidates;
  cursor->windowend = mumcandidates ? querylast(cursor) : cursor->querystart + minlength - 1;
  cursor->scanstop =
      scanprefixfromnodestree(&cursor->stree, &cursor->location, cursor->stree.brancharray,
                              cursor->querystart, cursor->windowend, 0);
  cursor->previouslength = cursor->location.stringlength;
}

// ===================================================================
// Match search functions
// ===================================================================

static bool nulls[3] = {false, false, false};

// The SQL row of a match: length, 1-based reference and query positions.
static void matchvalues(Datum values[3], Uint length, Uint textposition, Uint queryposition)
{
  values[0] = Int32GetDatum(int32(length));
  values[1] = Int32GetDatum(int32(textposition + 1));
  values[2] = Int32GetDatum(int32(queryposition + 1));
}

// The query's characters after the alphabet check, and the minimal length
// after defaulting (0: the whole query).
struct Searchargs {
  const Uchar *query; // query characters
  Uint querylen;      // their number
  Uint minlength;     // minimal match length
  bool mum;           // MUM candidates rather than maximal matches
};

static Searchargs searchargs(const text *query, bool mum, int32 minlength)
{
  Searchargs args;
  args.query = reinterpret_cast<const Uchar *>(VARDATA_ANY(query));
  args.querylen = Uint(VARSIZE_ANY_EXHDR(query));
  checksequence(args.query, args.querylen);
  args.minlength = minlength == 0 ? args.querylen : Uint(minlength);
  args.mum = mum;
  return args;
}

// A query shorter than the minimal length (negative counts as huge) has
// no match.
static bool nomatchpossible(const Searchargs *args)
{
  return args->querylen < args->minlength;
}

// The last tree that a call site read from a table.
struct Treecache {
  varatt_external pointer;        // its toast pointer
  LocalTransactionId transaction; // the transaction that read it
  varlena *tree;                  // its plain form, or null
};

// The plain form of raw, a tree stored out of line, fetched into context
// unless cache holds it already: all the calls of one query in one
// transaction that read the same tree (every read of a table searched
// with one genome) fetch it once.
static const varlena *cachedtree(Treecache *cache, varlena *raw, MemoryContext context)
{
  varatt_external pointer;
  VARATT_EXTERNAL_GET_POINTER(pointer, raw);
  if (cache->tree != nullptr && cache->transaction == MyProc->lxid &&
      std::memcmp(&cache->pointer, &pointer, sizeof pointer) == 0)
    return cache->tree;
  MemoryContext previous = MemoryContextSwitchTo(context);
  varlena *tree = pg_detoast_datum(raw);
  MemoryContextSwitchTo(previous);
  if (cache->tree != nullptr)
    pfree(cache->tree);
  *cache = Treecache{pointer, MyProc->lxid, tree};
  return tree;
}

// The tree caches of call sites. They are kept in a list, not in
// fn_extra, which the multi-call protocol takes for maxmatch. An entry
// lives in, and leaves with, the memory context of its call site, which
// outlives every call and scan of the site.
struct Sitecache {
  const FmgrInfo *flinfo;       // the call site
  Treecache cache;              // its last tree
  Sitecache *next;              // the entry of another call site
  MemoryContextCallback forget; // unlinks this entry
};

static Sitecache *sitecaches = nullptr;

static void forgetsitecache(void *entry)
{
  for (Sitecache **link = &sitecaches; *link != nullptr; link = &(*link)->next)
    if (*link == entry) {
      *link = (*link)->next;
      return;
    }
}

static Sitecache *sitecache(FmgrInfo *flinfo)
{
  for (Sitecache *entry = sitecaches; entry != nullptr; entry = entry->next)
    if (entry->flinfo == flinfo)
      return entry;
  Sitecache *entry =
      static_cast<Sitecache *>(MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(Sitecache)));
  entry->flinfo = flinfo;
  entry->next = sitecaches;
  entry->forget.func = forgetsitecache;
  entry->forget.arg = entry;
  MemoryContextRegisterResetCallback(flinfo->fn_mcxt, &entry->forget);
  sitecaches = entry;
  return entry;
}

// The tree argument in plain form. A tree stored out of line comes from
// the call site's cache (a new scan of a site starts only after the
// previous one ended); any other is detoasted, into a copy when it must
// outlive the call (a maxmatch scan).
static const varlena *treeargument(FunctionCallInfo fcinfo, bool keep)
{
  varlena *raw = reinterpret_cast<varlena *>(PG_GETARG_POINTER(0));
  if (VARATT_IS_EXTERNAL_ONDISK(raw))
    return cachedtree(&sitecache(fcinfo->flinfo)->cache, raw, fcinfo->flinfo->fn_mcxt);
  return keep ? PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(0)) : pg_detoast_datum(raw);
}

// One findmaxmatches or findmumcandidates run over a stored tree.
struct Searchjob {
  Suffixtree stree;       // the loaded tree
  const Searchargs *args; // query, mode and minimal length
  Matchcallback callback; // receives the matches
  void *matchinfo;        // the callback's data
};

static void runsearch(void *arg)
{
  Searchjob *job = static_cast<Searchjob *>(arg);
  const Searchargs *args = job->args;
  (args->mum ? findmumcandidates : findmaxmatches)(&job->stree, args->minlength, job->callback,
                                                   job->matchinfo, args->query, args->querylen, 0);
}

static void searchstree(const varlena *tree, const Searchargs *args, Matchcallback callback,
                        void *matchinfo)
{
  Searchjob job;
  initstree(&job.stree, tree);
  job.args = args;
  job.callback = callback;
  job.matchinfo = matchinfo;
  runengine(&job, runsearch, &job);
}

// The counting state of maxmatchcount.
struct Matchcount {
  int32 count;      // matches so far
  bool stopatfirst; // end the search after the first
};

static Sint processmumcount(void *matchinfo, Uint, Uint, Uint, Uint)
{
  Matchcount *count = static_cast<Matchcount *>(matchinfo);
  count->count++;
  return count->stopatfirst ? 1 : 0;
}

// Where maxmatch0 puts its rows.
struct Rowsink {
  Tuplestorestate *store; // the result set
  TupleDesc desc;         // its row descriptor
};

static Sint processmum(void *matchinfo, Uint length, Uint textposition, Uint, Uint queryposition)
{
  Rowsink *sink = static_cast<Rowsink *>(matchinfo);
  Datum values[3];
  matchvalues(values, length, textposition, queryposition);
  tuplestore_putvalues(sink->store, sink->desc, values, nulls);
  return 0;
}

static void checkmaterialise(const ReturnSetInfo *rsinfo)
{
  if (rsinfo == nullptr || !IsA(rsinfo, ReturnSetInfo) ||
      (rsinfo->allowedModes & SFRM_Materialize) == 0 || rsinfo->expectedDesc == nullptr)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("set-valued function called in context that cannot accept a set")));
}

extern "C" {
PG_FUNCTION_INFO_V1(maxmatchcount);
}
// Number of matches, or 0/1 with stopatfirst.
extern "C" Datum maxmatchcount(PG_FUNCTION_ARGS)
{
  Searchargs args = searchargs(PG_GETARG_TEXT_PP(1), PG_GETARG_BOOL(2), PG_GETARG_INT32(3));
  Matchcount count{0, PG_GETARG_BOOL(4)};
  if (!nomatchpossible(&args))
    searchstree(treeargument(fcinfo, false), &args, processmumcount, &count);
  PG_RETURN_INT32(count.count);
}

extern "C" {
PG_FUNCTION_INFO_V1(maxmatch0);
}
// All matches at once, materialised in a tuple store.
extern "C" Datum maxmatch0(PG_FUNCTION_ARGS)
{
  ReturnSetInfo *rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  Searchargs args = searchargs(PG_GETARG_TEXT_PP(1), PG_GETARG_BOOL(2), PG_GETARG_INT32(3));
  if (nomatchpossible(&args)) {
    if (rsinfo != nullptr && IsA(rsinfo, ReturnSetInfo))
      rsinfo->isDone = ExprEndResult;
    PG_RETURN_NULL();
  }
  checkmaterialise(rsinfo);
  MemoryContext previous = MemoryContextSwitchTo(rsinfo->econtext->ecxt_per_query_memory);
  Rowsink sink{tuplestore_begin_heap(true, false, work_mem),
               CreateTupleDescCopy(rsinfo->expectedDesc)};
  MemoryContextSwitchTo(previous);
  rsinfo->returnMode = SFRM_Materialize;
  rsinfo->setResult = sink.store;
  rsinfo->setDesc = sink.desc;
  searchstree(treeargument(fcinfo, false), &args, processmum, &sink);
  return Datum(0);
}

// Releases the engine blocks of a maxmatch scan when its multi-call
// context goes: at end of set, LIMIT, a closed cursor or an error.
static void releasescan(void *cursor)
{
  Uint released = wrapspaceowner(cursor);
  elog(DEBUG1, "maxmatch scan released %u engine blocks, %u remain live", released,
       getspaceusage().blocks);
}

static void checkrecordresult(TypeFuncClass kind)
{
  if (kind != TYPEFUNC_COMPOSITE)
    elog(ERROR, "function returning record called in context that cannot accept type record");
}

// Starting a scan: the cursor, the tree it reads and its query.
struct Scanstart {
  Matchcursor *cursor;    // the cursor to set
  const varlena *tree;    // the stored tree, kept for the scan's life
  const text *query;      // copy of the query (4-byte header)
  const Searchargs *args; // mode and minimal length
};

static void runstart(void *arg)
{
  Scanstart *start = static_cast<Scanstart *>(arg);
  startcursor(start->cursor, start->tree, start->query, start->args->mum, start->args->minlength);
}

// Sets up a scan in the multi-call memory context; false when it has no row.
static bool beginmaxmatch(FunctionCallInfo fcinfo, FuncCallContext *funcctx)
{
  MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
  text *query = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(1)));
  Searchargs args = searchargs(query, PG_GETARG_BOOL(2), PG_GETARG_INT32(3));
  if (nomatchpossible(&args)) {
    MemoryContextSwitchTo(previous);
    return false;
  }
  TupleDesc desc;
  checkrecordresult(get_call_result_type(fcinfo, nullptr, &desc));
  funcctx->tuple_desc = BlessTupleDesc(desc);
  Matchcursor *cursor = static_cast<Matchcursor *>(palloc0(sizeof(Matchcursor)));
  MemoryContextCallback *release =
      static_cast<MemoryContextCallback *>(palloc0(sizeof(MemoryContextCallback)));
  release->func = releasescan;
  release->arg = cursor;
  MemoryContextRegisterResetCallback(funcctx->multi_call_memory_ctx, release);
  Scanstart start{cursor, treeargument(fcinfo, true), query, &args};
  runengine(cursor, runstart, &start);
  funcctx->user_fctx = cursor;
  MemoryContextSwitchTo(previous);
  return true;
}

// One step of a scan: the next row, if any.
struct Scanstep {
  Matchcursor *cursor; // the scan
  Matchrow row;        // the row found
  bool found;          // whether there was one
};

static void runstep(void *arg)
{
  Scanstep *step = static_cast<Scanstep *>(arg);
  Matchcursor *cursor = step->cursor;
  step->found = cursor->mumcandidates ? nextmumcandidate(cursor, &step->row)
                                      : nextmaxmatch(cursor, &step->row);
}

extern "C" {
PG_FUNCTION_INFO_V1(maxmatch);
}
// All matches, one row per call.
extern "C" Datum maxmatch(PG_FUNCTION_ARGS)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    if (!beginmaxmatch(fcinfo, funcctx))
      SRF_RETURN_DONE(funcctx);
  }
  funcctx = SRF_PERCALL_SETUP();
  Scanstep step{static_cast<Matchcursor *>(funcctx->user_fctx), Matchrow{}, false};
  runengine(step.cursor, runstep, &step);
  if (!step.found)
    SRF_RETURN_DONE(funcctx);
  Datum values[3];
  matchvalues(values, step.row.matchlength, step.row.refposition, step.row.queryoffset);
  HeapTuple tuple = heap_form_tuple(funcctx->tuple_desc, values, nulls);
  SRF_RETURN_NEXT(funcctx, HeapTupleGetDatum(tuple));
}
