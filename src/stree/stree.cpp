// The stree SQL type: a stored suffix tree, its layout, construction,
// binary check, I/O and casts.
#include "stree/stree.h"

#include "frame/progress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

extern "C" {
#include "libpq/pqformat.h"
#include "utils/memutils.h"
}

static_assert(std::endian::native == std::endian::little,
              "stored trees are little-endian words read in place");

// ===================================================================
// Alphabet
// ===================================================================

// Whether c is a lower-case IUPAC nucleotide code (a b c d g h k m n r s
// t v w y).
static constexpr bool isnucleotide(Uchar c)
{
  constexpr Uint ALPHABETMASK = 0x16E34CF; // bit k: 'a' + k belongs
  Uint k = Uint(c) - Uint('a');
  return k <= 24 && (ALPHABETMASK & (Uint(1) << k)) != 0;
}

static constexpr std::array<Uchar, 256> nucleotidetable()
{
  std::array<Uchar, 256> table{};
  for (Uint c = 0; c < 256; c++)
    table[c] = isnucleotide(Uchar(c)) ? 1 : 0;
  return table;
}

// 1 for the bytes that are nucleotide codes, else 0.
static constexpr std::array<Uchar, 256> NUCLEOTIDE = nucleotidetable();

// Index of the first byte of seq[0 .. len - 1] that is no nucleotide
// code, or len. Every search checks its query: whole blocks are checked
// without a branch per byte, four chains of table look-ups at a time
// (about a third of the time of a byte loop on a genome); the block
// with an invalid byte is searched again byte by byte.
static Uint firstinvalid(const Uchar *seq, Uint len)
{
  constexpr Uint BLOCK = 64;
  Uint i = 0;
  for (; i + BLOCK <= len; i += BLOCK) {
    const Uchar *block = seq + i;
    Uchar all[4] = {1, 1, 1, 1};
    for (Uint k = 0; k < BLOCK; k += 4)
      for (Uint j = 0; j < 4; j++)
        all[j] &= NUCLEOTIDE[block[k + j]];
    if ((all[0] & all[1] & all[2] & all[3]) == 0)
      break;
  }
  while (i < len && NUCLEOTIDE[seq[i]] != 0)
    i++;
  return i;
}

// Whether seq[0 .. len - 1] is a valid sequence: not empty, every byte a
// nucleotide code.
static bool isseqvalid(const Uchar *seq, Uint len)
{
  return len > 0 && firstinvalid(seq, len) == len;
}

void checksequence(const Uchar *seq, Uint len, int sqlstate)
{
  Uint at = firstinvalid(seq, len);
  if (len > 0 && at == len)
    return;
  if (len == 0)
    ereport(ERROR, (errcode(sqlstate), errmsg("invalid symbol or empty sequence"),
                    errdetail("The sequence is empty.")));
  Uchar c = seq[at];
  char shown[8];
  if (c >= 0x20 && c < 0x7F)
    snprintf(shown, sizeof shown, "%c", c);
  else
    snprintf(shown, sizeof shown, "\\x%02x", Uint(c));
  ereport(ERROR, (errcode(sqlstate), errmsg("invalid symbol or empty sequence"),
                  errdetail("Byte \"%s\" at position %u is not a nucleotide code.", shown, at + 1),
                  c >= 'A' && c <= 'Z'
                      ? errhint("Sequences are lower-case IUPAC codes; lower() converts them.")
                      : 0));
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

namespace {

// Byte offsets of the regions of a value, header included.
struct Streelayout {
  std::uint64_t leafoffset;   // leafarray
  std::uint64_t rootoffset;   // rootsuccs
  std::uint64_t branchoffset; // brancharray
  std::uint64_t size;         // total size
};

} // namespace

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
void initstree(Suffixtree *stree, const varlena *value)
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
// Building and checking stored values
// ===================================================================

// Compressing a value with lz4 allocates its worst-case output, size +
// size / 255 + 16 bytes, plus an 8-byte header, and no allocation may
// exceed MaxAllocSize: the largest tree accepted must still compress and
// store.
static_assert(MAXSTOREDBYTES + MAXSTOREDBYTES / 255 + 16 + 8 <= MaxAllocSize);

// Branch words that the tree of textlen bases may take without its
// stored value exceeding MAXSTOREDBYTES; 0 when the rest alone exceeds it.
static Uint maxbranchwords(Uint textlen)
{
  std::uint64_t rest = streelayout(textlen, 0).size;
  if (rest >= MAXSTOREDBYTES)
    return 0;
  return Uint(std::min<std::uint64_t>((MAXSTOREDBYTES - rest) / sizeof(Uint), MAXBRANCHWORDS));
}

[[noreturn]] static void refusetoolong(Uint textlen, const char *why)
{
  ereport(ERROR,
          (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
           errmsg("suffix tree of %u bases exceeds the maximum stored size of %llu bytes", textlen,
                  static_cast<unsigned long long>(MAXSTOREDBYTES)),
           errdetail("%s", why),
           errhint("Stored trees take 16.4 to 17 bytes per base: sequences up to about 62 to 65 "
                   "million bases fit.")));
}

namespace {

// A construction and what is done with the finished tree before its
// tables are released.
struct Buildjob {
  const Uchar *text;                           // the sequence
  Uint textlen;                                // its length
  void (*use)(const Suffixtree *, Buildjob *); // reads the finished tree
  varlena *value;                              // the stored value written or checked
  const char *mismatch;                        // what differs from the value, or null
  bool onevalue;                               // the tree must fit in MAXSTOREDBYTES
  bool toolong;                                // it did not
  Progressreport progress;                     // the build's progress notices
  Treeuse external;                            // the use of buildanystree, or null
  void *externalarg;                           // its argument
};

} // namespace

// A job over seq[0 .. len - 1] for the SQL function caller, whose tree
// must fit in one value.
static Buildjob buildjob(const char *caller, const Uchar *seq, Uint len,
                         void (*use)(const Suffixtree *, Buildjob *), varlena *value)
{
  Buildjob job{seq, len, use, value, nullptr, true, false, Progressreport{}, nullptr, nullptr};
  startprogress(&job.progress, caller, len);
  return job;
}

// Builds the tree of the job's text, within the stored size limit, and
// hands it to the job's use.
static void runbuild(void *arg)
{
  Buildjob *job = static_cast<Buildjob *>(arg);
  // Zeroed, so that words construction leaves unset (newestdepth of a
  // text without branch nodes) are stored and compared as zero.
  Suffixtree stree{};
  // Built from the suffix array: the same tables as the online
  // construction in about half its time and two thirds of its space.
  Constructoptions options{.method = Constructmethod::suffixarray,
                           .service = Constructservice::progress,
                           .maxbranchwords = job->onevalue ? maxbranchwords(job->textlen) : MAXBRANCHWORDS,
                           .progress = buildprogress,
                           .finalprogress = buildfinalprogress,
                           .progressinfo = &job->progress};
  if (constructwithstree(&stree, job->text, job->textlen, options) != 0) {
    job->toolong = true;
    return;
  }
  job->use(&stree, job);
  freestree(&stree);
}

// Runs a build job; refuses with 54000 a tree that does not fit, before
// building where its length alone decides it.
static void runbuildjob(Buildjob *job)
{
  if (job->onevalue && maxbranchwords(job->textlen) == 0)
    refusetoolong(job->textlen, "Its text and leaf table alone exceed that size.");
  runengine(job, runbuild, job);
  if (job->toolong)
    refusetoolong(job->textlen, messagespace());
}

std::uint64_t storedbytes(const Suffixtree *stree)
{
  return streelayout(stree->textlen, stree->branchcapacity).size;
}

namespace {

// A region of a stored value: length bytes at offset, copied from from,
// or zeros when from is null.
struct Storedpart {
  std::uint64_t offset; // where it starts in the value
  std::uint64_t length; // its bytes
  const void *from;     // its source, or null for zeros
};

} // namespace

void copystoredbytes(const Suffixtree *stree, std::uint64_t offset, std::uint64_t length,
                     char *dest)
{
  char record[RECORDBYTES] = {};
  setrecordword(record, WORDTEXTLEN, stree->textlen);
  setrecordword(record, WORDLEAFSINSERTED, stree->leafsinserted);
  setrecordword(record, WORDBRANCHWORDSUSED, stree->branchwordsused);
  setrecordword(record, WORDNEWESTDEPTH, stree->newestdepth);
  setrecordword(record, WORDBRANCHCAPACITY, stree->branchcapacity);
  Streelayout at = streelayout(stree->textlen, stree->branchcapacity);
  std::uint64_t leafbytes = sizeof(Uint) * (std::uint64_t(stree->textlen) + 1);
  std::uint64_t branchbytes = sizeof(Uint) * std::uint64_t(stree->branchwordsused);
  const Storedpart parts[] = {
      {0, VARHDRSZ, nullptr},
      {VARHDRSZ, RECORDBYTES, record},
      {TEXTOFFSET, stree->textlen, stree->text},
      {TEXTOFFSET + stree->textlen, at.leafoffset - TEXTOFFSET - stree->textlen, nullptr},
      {at.leafoffset, leafbytes, stree->leafarray},
      {at.leafoffset + leafbytes, at.rootoffset - at.leafoffset - leafbytes, nullptr},
      {at.rootoffset, ROOTSUCCBYTES, stree->rootsuccs},
      {at.branchoffset, branchbytes, stree->brancharray},
      {at.branchoffset + branchbytes, at.size - at.branchoffset - branchbytes, nullptr}};
  for (const Storedpart &part : parts) {
    std::uint64_t from = std::max(offset, part.offset);
    std::uint64_t to = std::min(offset + length, part.offset + part.length);
    if (from >= to)
      continue;
    char *out = dest + (from - offset);
    if (part.from == nullptr)
      std::memset(out, 0, to - from);
    else
      std::memcpy(out, static_cast<const char *>(part.from) + (from - part.offset), to - from);
  }
}

varlena *storedvalue(const Suffixtree *stree)
{
  std::uint64_t size = storedbytes(stree);
  char *v = static_cast<char *>(palloc(size));
  copystoredbytes(stree, 0, size, v);
  SET_VARSIZE(v, size);
  return reinterpret_cast<varlena *>(v);
}

// Writes the stored value of a finished tree in the current memory context.
static void writestree(const Suffixtree *stree, Buildjob *job)
{
  job->value = storedvalue(stree);
}

// Hands a finished tree to the use of buildanystree.
static void useexternal(const Suffixtree *stree, Buildjob *job)
{
  job->external(stree, job->externalarg);
}

void buildanystree(const char *caller, const Uchar *seq, Uint len, Treeuse use, void *arg)
{
  checksequence(seq, len, ERRCODE_INVALID_TEXT_REPRESENTATION);
  Buildjob job = buildjob(caller, seq, len, useexternal, nullptr);
  job.onevalue = false;
  job.external = use;
  job.externalarg = arg;
  runbuildjob(&job);
}

varlena *buildstree(const char *caller, const Uchar *seq, Uint len)
{
  checksequence(seq, len, ERRCODE_INVALID_TEXT_REPRESENTATION);
  Buildjob job = buildjob(caller, seq, len, writestree, nullptr);
  runbuildjob(&job);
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
  if (!isseqvalid(reinterpret_cast<const Uchar *>(body + RECORDBYTES), textlen))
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

// Writes zeros into every region that the layout ignores when read, as
// construction writes them: the record words other than the meaningful
// ones, the filler after the text, the last leaf word and the unused
// branch slots. Values sent with noise there are then stored as this
// extension writes them.
static void canonicalstree(varlena *value)
{
  char *v = reinterpret_cast<char *>(value);
  char *record = v + VARHDRSZ;
  Uint textlen = recordword(record, WORDTEXTLEN);
  Uint branchcapacity = recordword(record, WORDBRANCHCAPACITY);
  Uint branchwordsused = recordword(record, WORDBRANCHWORDSUSED);
  Uint leafsinserted = recordword(record, WORDLEAFSINSERTED);
  Uint newestdepth = recordword(record, WORDNEWESTDEPTH);
  std::memset(record, 0, RECORDBYTES);
  setrecordword(record, WORDTEXTLEN, textlen);
  setrecordword(record, WORDLEAFSINSERTED, leafsinserted);
  setrecordword(record, WORDBRANCHWORDSUSED, branchwordsused);
  setrecordword(record, WORDNEWESTDEPTH, newestdepth);
  setrecordword(record, WORDBRANCHCAPACITY, branchcapacity);
  Streelayout layout = streelayout(textlen, branchcapacity);
  std::memset(v + TEXTOFFSET + textlen, 0, layout.leafoffset - TEXTOFFSET - textlen);
  std::memset(v + layout.leafoffset + sizeof(Uint) * (std::uint64_t(textlen) + 1), 0, sizeof(Uint));
  std::memset(v + layout.branchoffset + sizeof(Uint) * std::uint64_t(branchwordsused), 0,
              sizeof(Uint) * std::uint64_t(branchcapacity - branchwordsused));
}

// Refuses a value (4-byte header, word aligned) that construction would
// not have written, and stores what it accepts canonical. The searches
// follow its references unchecked, so every meaningful word is compared
// with a rebuild, made for the SQL function caller. O(textlen).
static void checkstreevalue(const char *caller, varlena *value)
{
  checkstreelayout(VARDATA(value), VARSIZE(value) - VARHDRSZ);
  Suffixtree stored;
  initstree(&stored, value);
  Buildjob job = buildjob(caller, stored.text, stored.textlen, comparestree, value);
  runbuildjob(&job);
  if (job.mismatch != nullptr)
    refusestree(job.mismatch);
  canonicalstree(value);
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

// Builds the tree of a sequence given in the type's text form.
SQL_FUNCTION_INFO(stree_in)
extern "C" Datum stree_in(PG_FUNCTION_ARGS)
{
  const char *seq = PG_GETARG_CSTRING(0);
  PG_RETURN_POINTER(
      buildstree("stree_in", reinterpret_cast<const Uchar *>(seq), Uint(std::strlen(seq))));
}

// The indexed sequence as the type's text form.
SQL_FUNCTION_INFO(stree_out)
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

// Receives the binary form, refusing what construction would not write.
SQL_FUNCTION_INFO(stree_recv)
extern "C" Datum stree_recv(PG_FUNCTION_ARGS)
{
  StringInfo buf = reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  std::size_t bodylen = std::size_t(buf->len - buf->cursor);
  checkstreelayout(buf->data + buf->cursor, bodylen);
  varlena *value = static_cast<varlena *>(palloc(bodylen + VARHDRSZ));
  SET_VARSIZE(value, bodylen + VARHDRSZ);
  pq_copymsgbytes(buf, VARDATA(value), int(bodylen));
  checkstreevalue("stree_recv", value);
  PG_RETURN_POINTER(value);
}

// Sends the stored layout after its header, words unchanged.
SQL_FUNCTION_INFO(stree_send)
extern "C" Datum stree_send(PG_FUNCTION_ARGS)
{
  varlena *value = PG_GETARG_VARLENA_P(0);
  StringInfoData buf;
  pq_begintypsend(&buf);
  pq_sendbytes(&buf, VARDATA(value), int(VARSIZE(value) - VARHDRSZ));
  PG_RETURN_BYTEA_P(pq_endtypsend(&buf));
}

// Casts a bytea holding the binary form to stree, checked as on receive.
SQL_FUNCTION_INFO(stree_bytea)
extern "C" Datum stree_bytea(PG_FUNCTION_ARGS)
{
  varlena *value = PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(0));
  checkstreevalue("stree_bytea", value);
  PG_RETURN_POINTER(value);
}

// Builds the tree of the sequence held in a text value.
SQL_FUNCTION_INFO(stree_build)
extern "C" Datum stree_build(PG_FUNCTION_ARGS)
{
  text *seq = PG_GETARG_TEXT_PP(0);
  PG_RETURN_POINTER(buildstree("stree_build", reinterpret_cast<const Uchar *>(VARDATA_ANY(seq)),
                               Uint(VARSIZE_ANY_EXHDR(seq))));
}

// The indexed sequence as text.
SQL_FUNCTION_INFO(stree_text)
extern "C" Datum stree_text(PG_FUNCTION_ARGS)
{
  Datum value = PG_GETARG_DATUM(0);
  PG_RETURN_TEXT_P(streetext(value, 0, streetextlen(value)));
}

static void checksubtextbounds(int32 start, int32 length)
{
  if (start <= 0 || length <= 0)
    ereport(ERROR,
            (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("non-positive start or length"),
             errdetail("The start is %d and the length %d; both count from 1.", start, length)));
}

// A piece of the sequence from a 1-based start, clamped at its end.
SQL_FUNCTION_INFO(stree_subtext)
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
