// References of any size the engine takes. reference_add builds a tree
// once and stores it in one value when it fits in one chunk
// (seqmora.reference_chunk_size), otherwise cut into chunk rows of
// seqmora_reference_chunk beside its reference row. A search copies the
// chunks, read under its snapshot, into one mapping that the engine
// searches as any stored tree; the copy is keyed on the reference's
// identifier, which is never reused.
#include "stree/stree.h"
// The engine header comes before any server header.
#include "intervals/intinterval.h"
#include "stree/chunks.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "access/detoast.h"
#include "catalog/pg_type_d.h"
#include "commands/trigger.h"
#include "executor/spi.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/datum.h"
#include "utils/guc.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/syscache.h"
}

// seqmora.reference_chunk_size, in kilobytes. 64 MB chunks store and
// fetch at the speed of larger ones; a chunk's hex form (pg_dump's COPY
// line) must stay under 1 GB, hence the 256 MB cap.
static int chunksizekb = 64 * 1024;
constexpr int MAXCHUNKKB = 256 * 1024;

void definechunksettings()
{
  DefineCustomIntVariable("seqmora.reference_chunk_size",
                          "Size of the chunks of a reference's stored tree.",
                          "reference_add stores a tree of at most this size in one value and "
                          "a larger one in chunks of this size.",
                          &chunksizekb, chunksizekb, 1, MAXCHUNKKB, PGC_USERSET, GUC_UNIT_KB,
                          nullptr, nullptr, nullptr);
}

// ===================================================================
// Names of the extension's objects
// ===================================================================

// The qualified name of object name of schema, quoted.
static const char *qualified(Oid schema, const char *name)
{
  return quote_qualified_identifier(get_namespace_name(schema), name);
}

// The type name of schema; its array type when array.
static Oid schematype(Oid schema, const char *name, bool array)
{
  Oid type = GetSysCacheOid2(TYPENAMENSP, Anum_pg_type_oid, CStringGetDatum(name),
                             ObjectIdGetDatum(schema));
  return array ? get_array_type(type) : type;
}

static void checkspi(int result, int expected, const char *what)
{
  if (result != expected)
    ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR), errmsg("could not %s", what),
                    errdetail("SPI returned %s.", SPI_result_code_string(result))));
}

// ===================================================================
// Storing
// ===================================================================

namespace {

// A reference being stored, and the statements that store it.
struct Referencestore {
  Oid schema;          // the extension's schema
  text *name;          // its name
  ArrayType *records;  // record names
  Datum spans;         // record map, int_interval[]
  Uint length;         // length of the joined records
  std::uint64_t chunk; // chunk size in bytes
};

} // namespace

// Inserts the reference row, tree NULL for a chunked tree; its identifier.
static int64 insertreference(const Referencestore *store, varlena *tree, std::uint64_t bytes)
{
  const char *sql = psprintf("INSERT INTO %s (name, tree, records, spans, treebytes, length) "
                             "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                             qualified(store->schema, "seqmora_reference"));
  Oid types[6] = {TEXTOID,      schematype(store->schema, "stree", false),
                  TEXTARRAYOID, schematype(store->schema, "int_interval", true),
                  INT8OID,      INT8OID};
  Datum values[6] = {PointerGetDatum(store->name),    PointerGetDatum(tree),
                     PointerGetDatum(store->records), store->spans,
                     Int64GetDatum(int64(bytes)),     Int64GetDatum(int64(store->length))};
  char nulls[7] = "      ";
  if (tree == nullptr)
    nulls[1] = 'n';
  checkspi(SPI_execute_with_args(sql, 6, types, values, nulls, false, 0), SPI_OK_INSERT_RETURNING,
           "store the reference");
  bool isnull;
  return DatumGetInt64(SPI_getbinval(SPI_tuptable->vals[0], SPI_tuptable->tupdesc, 1, &isnull));
}

// Inserts the chunks of a finished tree's stored value after its header.
static void insertchunks(const Suffixtree *stree, const Referencestore *store, int64 reference)
{
  const char *sql = psprintf("INSERT INTO %s (reference, chunk, bytes) VALUES ($1, $2, $3)",
                             qualified(store->schema, "seqmora_reference_chunk"));
  std::uint64_t chunk = store->chunk;
  Oid types[3] = {INT8OID, INT4OID, BYTEAOID};
  SPIPlanPtr plan = SPI_prepare(sql, 3, types);
  if (plan == nullptr)
    checkspi(SPI_result, SPI_OK_INSERT, "prepare the chunk insert");
  std::uint64_t body = storedbytes(stree) - VARHDRSZ;
  bytea *bytes = static_cast<bytea *>(palloc(VARHDRSZ + std::min(chunk, body)));
  for (std::uint64_t offset = 0, k = 0; offset < body; offset += chunk, k++) {
    std::uint64_t length = std::min(chunk, body - offset);
    copystoredbytes(stree, VARHDRSZ + offset, length, VARDATA(bytes));
    SET_VARSIZE(bytes, VARHDRSZ + length);
    Datum values[3] = {Int64GetDatum(reference), Int32GetDatum(int32(k)), PointerGetDatum(bytes)};
    checkspi(SPI_execute_plan(plan, values, nullptr, false, 0), SPI_OK_INSERT, "store a chunk");
    CHECK_FOR_INTERRUPTS();
  }
  pfree(bytes);
  SPI_freeplan(plan);
}

// Whether this backend writes chunks in reference_add, which alone may
// (with superusers): searches follow a stored tree's references
// unchecked, and chunks, unlike stree values, are not checked on input.
static bool writingchunks = false;

// Stores a finished tree: one value when it fits in one chunk, chunks
// otherwise.
static void storereference(const Suffixtree *stree, void *arg)
{
  const Referencestore *store = static_cast<const Referencestore *>(arg);
  std::uint64_t bytes = storedbytes(stree);
  if (bytes <= store->chunk) {
    varlena *value = storedvalue(stree);
    insertreference(store, value, bytes);
    pfree(value);
    return;
  }
  int64 reference = insertreference(store, nullptr, bytes);
  writingchunks = true;
  PG_TRY();
  {
    insertchunks(stree, store, reference);
  }
  PG_FINALLY();
  {
    writingchunks = false;
  }
  PG_END_TRY();
}

// Refuses a chunk written other than by reference_add, unless by a
// superuser (a restore, a repair).
SQL_FUNCTION_INFO(reference_chunk_guard)
extern "C" Datum reference_chunk_guard(PG_FUNCTION_ARGS)
{
  if (!CALLED_AS_TRIGGER(fcinfo))
    ereport(ERROR, (errcode(ERRCODE_E_R_I_E_TRIGGER_PROTOCOL_VIOLATED),
                    errmsg("reference_chunk_guard is a trigger function")));
  if (!writingchunks && !superuser())
    ereport(ERROR, (errcode(ERRCODE_INSUFFICIENT_PRIVILEGE),
                    errmsg("chunks of stored trees are written by reference_add alone"),
                    errdetail("Searches read a stored tree unchecked; only superusers may "
                              "write its chunks otherwise.")));
  TriggerData *trigger = reinterpret_cast<TriggerData *>(fcinfo->context);
  HeapTuple row =
      TRIGGER_FIRED_BY_UPDATE(trigger->tg_event) ? trigger->tg_newtuple : trigger->tg_trigtuple;
  return PointerGetDatum(row);
}

static void checkrecordnames(const text *name, ArrayType *records, ArrayType *seqs)
{
  int names = ArrayGetNItems(ARR_NDIM(records), ARR_DIMS(records));
  int count = ArrayGetNItems(ARR_NDIM(seqs), ARR_DIMS(seqs));
  if (names == 0 || names != count)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("reference \"%s\" needs one name per record", text_to_cstring(name)),
                    errdetail("%d record names for %d sequences.", names, count)));
}

// Stores a reference of records named records with sequences seqs,
// building its tree once; returns its length.
SQL_FUNCTION_INFO(reference_add)
extern "C" Datum reference_add(PG_FUNCTION_ARGS)
{
  text *name = PG_GETARG_TEXT_PP(0);
  ArrayType *records = PG_GETARG_ARRAYTYPE_P(1);
  ArrayType *seqs = PG_GETARG_ARRAYTYPE_P(2);
  checkrecordnames(name, records, seqs);
  Joinedrecords joined = joinrecords(seqs);
  Oid schema = get_func_namespace(fcinfo->flinfo->fn_oid);
  Datum spans = iintarray(joined.spans, joined.count, schematype(schema, "int_interval", false));
  Referencestore store{schema, name,          records,
                       spans,  joined.length, std::uint64_t(chunksizekb) * 1024};
  SPI_connect();
  buildanystree("reference_add", joined.text, joined.length, storereference, &store);
  SPI_finish();
  pfree(joined.text);
  PG_RETURN_INT32(int32(joined.length));
}

// ===================================================================
// Reading
// ===================================================================

[[noreturn]] static void brokenchunks(int64 reference, const char *why)
{
  ereport(ERROR, (errcode(ERRCODE_DATA_CORRUPTED),
                  errmsg("stored tree of reference %lld is incomplete", (long long)reference),
                  errdetail("%s", why)));
}

// Copies chunk k, the stored bytes raw, to body[offset ..], which holds
// bodylen bytes; its length.
static std::uint64_t copychunk(int64 reference, varlena *raw, char *body, std::uint64_t offset,
                               std::uint64_t bodylen)
{
  std::uint64_t length;
  if (VARATT_IS_EXTERNAL_ONDISK(raw)) {
    varatt_external pointer;
    VARATT_EXTERNAL_GET_POINTER(pointer, raw);
    length = std::uint64_t(pointer.va_rawsize) - VARHDRSZ;
  } else {
    raw = pg_detoast_datum(raw);
    length = VARSIZE_ANY_EXHDR(raw);
  }
  if (length > bodylen - offset)
    brokenchunks(reference, "Its chunks hold more bytes than the tree.");
  // The fetch writes after a header, which the bytes before offset hold.
  varlena *dest = reinterpret_cast<varlena *>(body + offset - VARHDRSZ);
  if (VARATT_IS_EXTERNAL_ONDISK(raw))
    fetchvalue(raw, dest, length + VARHDRSZ);
  else
    std::memcpy(body + offset, VARDATA_ANY(raw), length);
  return length;
}

void fetchchunks(const Treekey *key, varlena *tree)
{
  int64 reference = key->reference;
  std::size_t bytes = key->bytes;
  Oid chunks = key->toastrelid;
  SPI_connect();
  const char *sql = psprintf("SELECT c.chunk, c.bytes FROM %s AS c WHERE c.reference "
                             "OPERATOR(pg_catalog.=) $1 ORDER BY c.chunk",
                             qualified(get_rel_namespace(chunks), get_rel_name(chunks)));
  Oid types[1] = {INT8OID};
  Datum values[1] = {Int64GetDatum(reference)};
  Portal portal = SPI_cursor_open_with_args(nullptr, sql, 1, types, values, nullptr, true, 0);
  char *body = VARDATA(tree);
  std::uint64_t bodylen = bytes - VARHDRSZ, offset = 0;
  for (int32 k = 0;; k++) {
    SPI_cursor_fetch(portal, true, 1);
    if (SPI_processed == 0)
      break;
    HeapTuple row = SPI_tuptable->vals[0];
    bool isnull;
    if (DatumGetInt32(SPI_getbinval(row, SPI_tuptable->tupdesc, 1, &isnull)) != k)
      brokenchunks(reference, psprintf("Chunk %d is missing.", k));
    varlena *raw = reinterpret_cast<varlena *>(
        DatumGetPointer(SPI_getbinval(row, SPI_tuptable->tupdesc, 2, &isnull)));
    offset += copychunk(reference, raw, body, offset, bodylen);
    SPI_freetuptable(SPI_tuptable);
    CHECK_FOR_INTERRUPTS();
  }
  SPI_cursor_close(portal);
  SPI_finish();
  if (offset != bodylen)
    brokenchunks(reference, "Its chunks hold fewer bytes than the tree.");
  SET_VARSIZE(tree, 0);
  if (bytes <= MaxAllocSize)
    SET_VARSIZE(tree, bytes);
}

// The key of a chunked tree from its reference's lookup row: the chunk
// table, chunk 0's tuple id and xmin, identifier and size in columns 5
// to 8 and 4.
static Treekey chunkedkey(HeapTuple row, TupleDesc desc, int64 reference)
{
  Treekey key;
  std::memset(&key, 0, sizeof key);
  bool isnull;
  key.database = MyDatabaseId;
  key.reference = reference;
  key.bytes = uint64(DatumGetInt64(SPI_getbinval(row, desc, 4, &isnull)));
  key.toastrelid = DatumGetObjectId(SPI_getbinval(row, desc, 5, &isnull));
  if (isnull)
    brokenchunks(reference, "Chunk 0 is missing.");
  key.chunk = *reinterpret_cast<ItemPointer>(DatumGetPointer(SPI_getbinval(row, desc, 6, &isnull)));
  key.chunkxmin = DatumGetTransactionId(SPI_getbinval(row, desc, 7, &isnull));
  return key;
}

// Column k of row as a copy in context.
static Datum copiedcolumn(HeapTuple row, TupleDesc desc, int k, MemoryContext context)
{
  bool isnull;
  Datum value = SPI_getbinval(row, desc, k, &isnull);
  if (isnull)
    return Datum(0);
  MemoryContext previous = MemoryContextSwitchTo(context);
  Datum copy = PointerGetDatum(PG_DETOAST_DATUM_COPY(value));
  MemoryContextSwitchTo(previous);
  return copy;
}

// A stored tree as a copy in context: out of line, its toast pointer
// alone, since the tree cache fetches the value; otherwise the value.
static varlena *copiedtree(Datum tree, MemoryContext context)
{
  MemoryContext previous = MemoryContextSwitchTo(context);
  varlena *copy = VARATT_IS_EXTERNAL_ONDISK(DatumGetPointer(tree))
                      ? reinterpret_cast<varlena *>(DatumGetPointer(datumCopy(tree, false, -1)))
                      : PG_DETOAST_DATUM_COPY(tree);
  MemoryContextSwitchTo(previous);
  return copy;
}

Storedreference lookupreference(Oid schema, const text *name)
{
  MemoryContext caller = CurrentMemoryContext;
  SPI_connect();
  const char *sql = psprintf(
      "SELECT r.tree, r.records, r.spans, r.treebytes, c.tableoid, c.ctid, c.xmin, r.id "
      "FROM %s AS r LEFT JOIN %s AS c ON c.reference OPERATOR(pg_catalog.=) r.id "
      "AND c.chunk OPERATOR(pg_catalog.=) 0 WHERE r.name OPERATOR(pg_catalog.=) $1",
      qualified(schema, "seqmora_reference"), qualified(schema, "seqmora_reference_chunk"));
  Oid types[1] = {TEXTOID};
  Datum values[1] = {PointerGetDatum(name)};
  checkspi(SPI_execute_with_args(sql, 1, types, values, nullptr, true, 1), SPI_OK_SELECT,
           "look up the reference");
  if (SPI_processed == 0)
    ereport(ERROR, (errcode(ERRCODE_UNDEFINED_OBJECT),
                    errmsg("reference \"%s\" does not exist", text_to_cstring(name)),
                    errhint("reference_list() lists the references held.")));
  HeapTuple row = SPI_tuptable->vals[0];
  TupleDesc desc = SPI_tuptable->tupdesc;
  Storedreference ref{};
  bool isnull;
  Datum tree = SPI_getbinval(row, desc, 1, &isnull);
  if (!isnull)
    ref.tree = copiedtree(tree, caller);
  else
    ref.key = chunkedkey(row, desc, DatumGetInt64(SPI_getbinval(row, desc, 8, &isnull)));
  ref.records = DatumGetArrayTypeP(copiedcolumn(row, desc, 2, caller));
  ref.spans = DatumGetArrayTypeP(copiedcolumn(row, desc, 3, caller));
  SPI_finish();
  return ref;
}
