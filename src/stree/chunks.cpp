// References of any size. reference_add splits the records into parts
// (seqmora.reference_part_limit); a reference of one part keeps its
// tree in its row whenever one value holds it (up to
// seqmora.reference_value_limit), and otherwise, as each part of a
// larger reference, has a part row (seqmora_reference_part) whose tree
// is one value or NULL, cut into chunk rows of
// seqmora.reference_chunk_size in seqmora_reference_chunk. A search
// copies a part's chunks, read under its snapshot, into one mapping that
// the engine searches as any stored tree; the copy is keyed on the
// part's identifier, which is never reused.
#include "stree/stree.h"
// The engine header comes before any server header.
#include "intervals/intinterval.h"
#include "stree/chunks.h"
#include "stree/parts.h"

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

// seqmora.reference_value_limit, in kilobytes: at its default and
// highest, every tree that one value holds is stored in one, where the
// 1.1 searches over a reference's tree find it.
constexpr int MAXVALUEKB = 1024 * 1024;
static int valuelimitkb = MAXVALUEKB;

void definechunksettings()
{
  definepartlimit();
  DefineCustomIntVariable("seqmora.reference_chunk_size",
                          "Size of the chunks of a reference's stored tree.",
                          "reference_add cuts a tree above seqmora.reference_value_limit into "
                          "chunks of this size.",
                          &chunksizekb, chunksizekb, 1, MAXCHUNKKB, PGC_USERSET, GUC_UNIT_KB,
                          nullptr, nullptr, nullptr);
  DefineCustomIntVariable("seqmora.reference_value_limit",
                          "Largest tree reference_add stores in one value.",
                          "A larger tree is stored in chunks; the default is the most one value "
                          "holds.",
                          &valuelimitkb, valuelimitkb, 1, MAXVALUEKB, PGC_USERSET, GUC_UNIT_KB,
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

// The records of one call of a storing function, checked, and the parts
// they go into.
struct Recordbatch {
  text *name;           // the reference's name
  ArrayType *names;     // record names
  const text **seqs;    // their sequences
  int count;            // records
  int32 *parts;         // part of each, from 0 for the call's first
  int partcount;        // parts
  Datum spans;          // each record's span in its part's text, int_interval[]
  std::uint64_t length; // the parts' lengths + (parts - 1)
};

// A part being stored, and the statements that store it.
struct Partstore {
  Oid schema;               // the extension's schema
  const Recordbatch *batch; // its records
  int64 reference;          // the reference row's identifier; 0: a reference of this one
                            // part, whose row its store inserts
  int32 part;               // its number
  int first;                // its first record in the batch, 0-based
  int records;              // its records
  int32 firstrecord;        // its first record in the reference row, 1-based
  Uint length;              // its text's length
  std::uint64_t chunk;      // chunk size in bytes
  std::uint64_t value;      // largest tree stored in one value, in bytes
};

} // namespace

// Runs sql with arguments; its single result value (bigint), or 0
// without one.
static int64 runstatement(const char *sql, int count, Oid *types, Datum *values, const char *nulls,
                          int expected, const char *what)
{
  checkspi(SPI_execute_with_args(sql, count, types, values, nulls, false, 0), expected, what);
  if (SPI_processed == 0 || SPI_tuptable == nullptr)
    return 0;
  bool isnull;
  Datum result = SPI_getbinval(SPI_tuptable->vals[0], SPI_tuptable->tupdesc, 1, &isnull);
  return isnull ? 0 : DatumGetInt64(result);
}

// Inserts the reference row of the batch, its tree given (or NULL, for
// a tree in parts); its identifier.
static int64 insertreference(Oid schema, const Recordbatch *batch, varlena *tree,
                             std::uint64_t bytes)
{
  const char *sql = psprintf("INSERT INTO %s (name, tree, records, spans, treebytes, length) "
                             "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                             qualified(schema, "seqmora_reference"));
  Oid types[6] = {TEXTOID,      schematype(schema, "stree", false),
                  TEXTARRAYOID, schematype(schema, "int_interval", true),
                  INT8OID,      INT8OID};
  Datum values[6] = {PointerGetDatum(batch->name),  PointerGetDatum(tree),
                     PointerGetDatum(batch->names), batch->spans,
                     Int64GetDatum(int64(bytes)),   Int64GetDatum(int64(batch->length))};
  char nulls[7] = "      ";
  if (tree == nullptr)
    nulls[1] = 'n';
  return runstatement(sql, 6, types, values, nulls, SPI_OK_INSERT_RETURNING, "store the reference");
}

// Inserts the part row, its tree given or NULL for chunks; its identifier.
static int64 insertpart(const Partstore *store, int64 reference, varlena *tree, std::uint64_t bytes)
{
  const char *sql = psprintf("INSERT INTO %s (reference, part, tree, firstrecord, records, "
                             "treebytes, length) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
                             qualified(store->schema, "seqmora_reference_part"));
  Oid types[7] = {INT8OID, INT4OID, schematype(store->schema, "stree", false), INT4OID, INT4OID,
                  INT8OID, INT8OID};
  Datum values[7] = {Int64GetDatum(reference),
                     Int32GetDatum(store->part),
                     PointerGetDatum(tree),
                     Int32GetDatum(store->firstrecord),
                     Int32GetDatum(store->records),
                     Int64GetDatum(int64(bytes)),
                     Int64GetDatum(int64(store->length))};
  char nulls[8] = "       ";
  if (tree == nullptr)
    nulls[2] = 'n';
  return runstatement(sql, 7, types, values, nulls, SPI_OK_INSERT_RETURNING, "store a part");
}

// Inserts the chunks of a finished tree's stored value after its header.
static void insertchunks(const Suffixtree *stree, const Partstore *store, int64 part)
{
  const char *sql = psprintf("INSERT INTO %s (part, chunk, bytes) VALUES ($1, $2, $3)",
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
    Datum values[3] = {Int64GetDatum(part), Int32GetDatum(int32(k)), PointerGetDatum(bytes)};
    checkspi(SPI_execute_plan(plan, values, nullptr, false, 0), SPI_OK_INSERT, "store a chunk");
    CHECK_FOR_INTERRUPTS();
  }
  pfree(bytes);
  SPI_freeplan(plan);
}

// Whether this backend writes chunks in a storing function, which alone
// may (with superusers): searches follow a stored tree's references
// unchecked, and chunks, unlike stree values, are not checked on input.
static bool writingchunks = false;

static void writechunks(const Suffixtree *stree, const Partstore *store, int64 part)
{
  writingchunks = true;
  PG_TRY();
  {
    insertchunks(stree, store, part);
  }
  PG_FINALLY();
  {
    writingchunks = false;
  }
  PG_END_TRY();
}

// Stores a finished tree: one value when it fits within the value
// limit, chunks otherwise; in the reference row for a reference of one
// part, in a part row otherwise.
static void storepart(const Suffixtree *stree, void *arg)
{
  const Partstore *store = static_cast<const Partstore *>(arg);
  std::uint64_t bytes = storedbytes(stree);
  varlena *value = bytes <= store->value ? storedvalue(stree) : nullptr;
  int64 reference = store->reference;
  if (reference == 0) {
    reference = insertreference(store->schema, store->batch, value, bytes);
    if (value != nullptr) {
      pfree(value);
      return;
    }
  }
  int64 part = insertpart(store, reference, value, bytes);
  if (value != nullptr)
    pfree(value);
  else
    writechunks(stree, store, part);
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
                    errmsg("chunks of stored trees are written by the reference functions alone"),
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

// The records of a call (name, records, seqs in arguments 0, k and
// k + 1), checked, split into parts by the part limit or, unless split,
// all in one part, each span in its part's text.
static Recordbatch readbatch(FunctionCallInfo fcinfo, int k, bool split)
{
  Recordbatch batch{};
  batch.name = PG_GETARG_TEXT_PP(0);
  batch.names = PG_GETARG_ARRAYTYPE_P(k);
  ArrayType *seqs = PG_GETARG_ARRAYTYPE_P(k + 1);
  checkrecordnames(batch.name, batch.names, seqs);
  batch.seqs = checkedrecords(seqs, &batch.count);
  std::uint64_t *lengths =
      static_cast<std::uint64_t *>(palloc(sizeof(std::uint64_t) * std::size_t(batch.count)));
  for (int r = 0; r < batch.count; r++)
    lengths[r] = VARSIZE_ANY_EXHDR(batch.seqs[r]);
  batch.parts = static_cast<int32 *>(palloc0(sizeof(int32) * std::size_t(batch.count)));
  batch.partcount = split ? splitparts(lengths, batch.count, referencepartlimit(), batch.parts) : 1;
  Datum *spans = static_cast<Datum *>(palloc(sizeof(Datum) * std::size_t(batch.count)));
  std::uint64_t offset = 0; // where the record starts in its part's text
  for (int r = 0; r < batch.count; r++) {
    if (r > 0 && batch.parts[r] != batch.parts[r - 1])
      offset = 0;
    spans[r] = iintdatum(int32(offset + 1), int32(offset + lengths[r]));
    offset += lengths[r] + 1;
    batch.length += lengths[r] + (r > 0 ? 1 : 0);
  }
  Oid schema = get_func_namespace(fcinfo->flinfo->fn_oid);
  batch.spans = iintarray(spans, batch.count, schematype(schema, "int_interval", false));
  return batch;
}

// A store for the parts of batch in the reference row reference (0: a
// reference of one part, not yet stored), numbered from firstpart, its
// records after firstrecord - 1 records of the row.
static Partstore newstore(FunctionCallInfo fcinfo, const Recordbatch *batch, int64 reference,
                          int32 firstpart, int32 firstrecord)
{
  Partstore store{};
  store.schema = get_func_namespace(fcinfo->flinfo->fn_oid);
  store.batch = batch;
  store.reference = reference;
  store.part = firstpart;
  store.firstrecord = firstrecord;
  store.chunk = std::uint64_t(chunksizekb) * 1024;
  store.value = std::min(std::uint64_t(valuelimitkb) * 1024, MAXSTOREDBYTES);
  return store;
}

// Builds and stores each part of the batch in turn, one tree in memory
// at a time, for the SQL function caller.
static void storeparts(const char *caller, Partstore *store)
{
  const Recordbatch *batch = store->batch;
  int32 firstpart = store->part, firstrecord = store->firstrecord;
  for (int first = 0, p = 0; p < batch->partcount; p++) {
    int end = first;
    while (end < batch->count && batch->parts[end] == p)
      end++;
    store->part = firstpart + p;
    store->first = first;
    store->records = end - first;
    store->firstrecord = firstrecord + first;
    Joinedrecords joined = joinrecordtexts(batch->seqs + first, end - first);
    store->length = joined.length;
    buildanystree(caller, joined.text, joined.length, storepart, store);
    pfree(joined.text);
    first = end;
  }
}

// Sets the tree bytes and length of reference row reference from its
// parts; its length.
static int64 updatetotals(Oid schema, int64 reference)
{
  const char *parts = qualified(schema, "seqmora_reference_part");
  const char *sql = psprintf(
      "UPDATE %s AS r SET treebytes = t.bytes, length = t.length FROM "
      "(SELECT pg_catalog.sum(p.treebytes) AS bytes, pg_catalog.sum(p.length) "
      "OPERATOR(pg_catalog.+) pg_catalog.count(*) OPERATOR(pg_catalog.-) 1 AS length FROM %s AS p "
      "WHERE p.reference OPERATOR(pg_catalog.=) $1) AS t WHERE r.id OPERATOR(pg_catalog.=) $1 "
      "RETURNING r.length",
      qualified(schema, "seqmora_reference"), parts);
  Oid types[1] = {INT8OID};
  Datum values[1] = {Int64GetDatum(reference)};
  return runstatement(sql, 1, types, values, nullptr, SPI_OK_UPDATE_RETURNING,
                      "update the reference");
}

namespace {

// A reference row locked for adding parts.
struct Heldreference {
  int64 id;       // its identifier, 0 when absent
  int32 nextpart; // the number after its last part's
  int32 records;  // records it holds
};

} // namespace

// The reference row of name locked for an update; a tree held in the row
// moves into its part 0 first.
static Heldreference lockreference(Oid schema, const text *name)
{
  const char *refs = qualified(schema, "seqmora_reference");
  const char *parts = qualified(schema, "seqmora_reference_part");
  const char *sql = psprintf(
      "SELECT r.id, r.tree IS NOT NULL, pg_catalog.cardinality(r.records), "
      "(SELECT pg_catalog.max(p.part) FROM %s AS p WHERE p.reference OPERATOR(pg_catalog.=) r.id) "
      "FROM %s AS r WHERE r.name OPERATOR(pg_catalog.=) $1 FOR UPDATE OF r",
      parts, refs);
  Oid types[1] = {TEXTOID};
  Datum values[1] = {PointerGetDatum(name)};
  checkspi(SPI_execute_with_args(sql, 1, types, values, nullptr, false, 0), SPI_OK_SELECT,
           "look up the reference");
  Heldreference held{0, 0, 0};
  if (SPI_processed == 0)
    return held;
  HeapTuple row = SPI_tuptable->vals[0];
  TupleDesc desc = SPI_tuptable->tupdesc;
  bool isnull;
  held.id = DatumGetInt64(SPI_getbinval(row, desc, 1, &isnull));
  bool inrow = DatumGetBool(SPI_getbinval(row, desc, 2, &isnull));
  held.records = DatumGetInt32(SPI_getbinval(row, desc, 3, &isnull));
  Datum last = SPI_getbinval(row, desc, 4, &isnull);
  held.nextpart = isnull ? 0 : DatumGetInt32(last) + 1;
  if (inrow) {
    const char *move = psprintf(
        "WITH moved AS (INSERT INTO %s (reference, part, tree, firstrecord, records, treebytes, "
        "length) SELECT r.id, 0, r.tree, 1, pg_catalog.cardinality(r.records), "
        "COALESCE(r.treebytes, pg_catalog.octet_length(%s(r.tree)) OPERATOR(pg_catalog.+) 4), "
        "COALESCE(r.length, pg_catalog.octet_length(%s(r.tree))) FROM %s AS r "
        "WHERE r.id OPERATOR(pg_catalog.=) $1 RETURNING treebytes, length) "
        "UPDATE %s AS r SET tree = NULL, treebytes = m.treebytes, length = m.length FROM moved AS "
        "m "
        "WHERE r.id OPERATOR(pg_catalog.=) $1",
        parts, qualified(schema, "stree_send"), qualified(schema, "stree_text"), refs, refs);
    Oid idtype[1] = {INT8OID};
    Datum id[1] = {Int64GetDatum(held.id)};
    runstatement(move, 1, idtype, id, nullptr, SPI_OK_UPDATE, "move the reference's tree");
    held.nextpart = 1;
  }
  return held;
}

// Adds the batch's records to the arrays of reference row reference; the
// 1-based row number of its first.
static int32 appendrecords(Oid schema, const Recordbatch *batch, int64 reference)
{
  const char *sql =
      psprintf("UPDATE %s AS r SET records = r.records OPERATOR(pg_catalog.||) $2, "
               "spans = r.spans OPERATOR(pg_catalog.||) $3 WHERE r.id OPERATOR(pg_catalog.=) $1 "
               "RETURNING pg_catalog.cardinality(r.records)",
               qualified(schema, "seqmora_reference"));
  Oid types[3] = {INT8OID, TEXTARRAYOID, schematype(schema, "int_interval", true)};
  Datum values[3] = {Int64GetDatum(reference), PointerGetDatum(batch->names), batch->spans};
  int64 records =
      runstatement(sql, 3, types, values, nullptr, SPI_OK_UPDATE_RETURNING, "add the records");
  return int32(records) - batch->count + 1;
}

// Stores the batch as a new reference: one tree stored as 1.1 stores it
// when it is one part, otherwise a row and its parts. Its length.
static int64 addreference(FunctionCallInfo fcinfo, const char *caller, const Recordbatch *batch)
{
  Partstore store = newstore(fcinfo, batch, 0, 0, 1);
  if (batch->partcount > 1)
    store.reference = insertreference(store.schema, batch, nullptr, 0);
  storeparts(caller, &store);
  return batch->partcount > 1 ? updatetotals(store.schema, store.reference) : int64(batch->length);
}

// Stores a reference of records named records with sequences seqs, in
// parts under the part limit, building each tree once; returns its
// length.
SQL_FUNCTION_INFO(reference_add)
extern "C" Datum reference_add(PG_FUNCTION_ARGS)
{
  Recordbatch batch = readbatch(fcinfo, 1, true);
  SPI_connect();
  int64 length = addreference(fcinfo, "reference_add", &batch);
  SPI_finish();
  PG_RETURN_INT32(int32(length));
}

// Adds records to a reference as further parts (creating it when
// absent); returns its new length.
SQL_FUNCTION_INFO(reference_append)
extern "C" Datum reference_append(PG_FUNCTION_ARGS)
{
  Recordbatch batch = readbatch(fcinfo, 1, true);
  Oid schema = get_func_namespace(fcinfo->flinfo->fn_oid);
  SPI_connect();
  Heldreference held = lockreference(schema, batch.name);
  int64 length;
  if (held.id == 0) {
    length = addreference(fcinfo, "reference_append", &batch);
  } else {
    int32 firstrecord = appendrecords(schema, &batch, held.id);
    Partstore store = newstore(fcinfo, &batch, held.id, held.nextpart, firstrecord);
    storeparts("reference_append", &store);
    length = updatetotals(schema, held.id);
  }
  SPI_finish();
  PG_RETURN_INT64(length);
}

// 23505 when reference row reference has part part.
static void checknewpart(Oid schema, const text *name, int64 reference, int32 part)
{
  const char *sql = psprintf("SELECT 1 FROM %s AS p WHERE p.reference OPERATOR(pg_catalog.=) $1 "
                             "AND p.part OPERATOR(pg_catalog.=) $2",
                             qualified(schema, "seqmora_reference_part"));
  Oid types[2] = {INT8OID, INT4OID};
  Datum values[2] = {Int64GetDatum(reference), Int32GetDatum(part)};
  checkspi(SPI_execute_with_args(sql, 2, types, values, nullptr, false, 0), SPI_OK_SELECT,
           "look up the part");
  if (SPI_processed > 0)
    ereport(ERROR, (errcode(ERRCODE_UNIQUE_VIOLATION),
                    errmsg("reference \"%s\" already has part %d", text_to_cstring(name), part),
                    errdetail("reference_drop removes a reference with its parts.")));
}

// Stores records as part part of a reference, unsplit, creating the
// reference when absent; returns the part's length.
SQL_FUNCTION_INFO(reference_add_part)
extern "C" Datum reference_add_part(PG_FUNCTION_ARGS)
{
  int32 part = PG_GETARG_INT32(1);
  if (part < 0)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid part number"),
                    errdetail("The part is %d; parts are numbered from 0.", part)));
  Recordbatch batch = readbatch(fcinfo, 2, false);
  Oid schema = get_func_namespace(fcinfo->flinfo->fn_oid);
  SPI_connect();
  Heldreference held = lockreference(schema, batch.name);
  int32 firstrecord = 1;
  if (held.id == 0) {
    held.id = insertreference(schema, &batch, nullptr, 0);
  } else {
    checknewpart(schema, batch.name, held.id, part);
    firstrecord = appendrecords(schema, &batch, held.id);
  }
  Partstore store = newstore(fcinfo, &batch, held.id, part, firstrecord);
  storeparts("reference_add_part", &store);
  updatetotals(schema, held.id);
  SPI_finish();
  PG_RETURN_INT64(int64(batch.length));
}

// ===================================================================
// Reading
// ===================================================================

[[noreturn]] static void brokenchunks(int64 part, const char *why)
{
  ereport(ERROR, (errcode(ERRCODE_DATA_CORRUPTED),
                  errmsg("stored tree of part %lld is incomplete", (long long)part),
                  errdetail("%s", why)));
}

// Copies chunk k, the stored bytes raw, to body[offset ..], which holds
// bodylen bytes; its length.
static std::uint64_t copychunk(int64 part, varlena *raw, char *body, std::uint64_t offset,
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
    brokenchunks(part, "Its chunks hold more bytes than the tree.");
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
  int64 part = key->part;
  std::size_t bytes = key->bytes;
  Oid chunks = key->toastrelid;
  SPI_connect();
  const char *sql = psprintf("SELECT c.chunk, c.bytes FROM %s AS c WHERE c.part "
                             "OPERATOR(pg_catalog.=) $1 ORDER BY c.chunk",
                             qualified(get_rel_namespace(chunks), get_rel_name(chunks)));
  Oid types[1] = {INT8OID};
  Datum values[1] = {Int64GetDatum(part)};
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
      brokenchunks(part, psprintf("Chunk %d is missing.", k));
    varlena *raw = reinterpret_cast<varlena *>(
        DatumGetPointer(SPI_getbinval(row, SPI_tuptable->tupdesc, 2, &isnull)));
    offset += copychunk(part, raw, body, offset, bodylen);
    SPI_freetuptable(SPI_tuptable);
    CHECK_FOR_INTERRUPTS();
  }
  SPI_cursor_close(portal);
  SPI_finish();
  if (offset != bodylen)
    brokenchunks(part, "Its chunks hold fewer bytes than the tree.");
  SET_VARSIZE(tree, 0);
  if (bytes <= MaxAllocSize)
    SET_VARSIZE(tree, bytes);
}

// The key of a chunked tree from its part's lookup row: the chunk
// table, chunk 0's tuple id and xmin, and its size, in columns from k on
// (tableoid, ctid, xmin, treebytes).
static Treekey chunkedkey(HeapTuple row, TupleDesc desc, int k, int64 part)
{
  Treekey key;
  std::memset(&key, 0, sizeof key);
  bool isnull;
  key.database = MyDatabaseId;
  key.part = part;
  key.bytes = uint64(DatumGetInt64(SPI_getbinval(row, desc, k + 3, &isnull)));
  key.toastrelid = DatumGetObjectId(SPI_getbinval(row, desc, k, &isnull));
  if (isnull)
    brokenchunks(part, "Chunk 0 is missing.");
  key.chunk =
      *reinterpret_cast<ItemPointer>(DatumGetPointer(SPI_getbinval(row, desc, k + 1, &isnull)));
  key.chunkxmin = DatumGetTransactionId(SPI_getbinval(row, desc, k + 2, &isnull));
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

// The tree of a part or reference row (in column 1), into context: the
// stored value, or the key of its chunks from columns k on.
static void readparttree(Storedpart *part, HeapTuple row, TupleDesc desc, int k, int64 id,
                         MemoryContext context)
{
  bool isnull;
  Datum tree = SPI_getbinval(row, desc, 1, &isnull);
  if (!isnull)
    part->tree = copiedtree(tree, context);
  else
    part->key = chunkedkey(row, desc, k, id);
}

[[noreturn]] static void brokenparts(const text *name, const char *why)
{
  ereport(ERROR,
          (errcode(ERRCODE_DATA_CORRUPTED),
           errmsg("parts of reference \"%s\" do not match its records", text_to_cstring(name)),
           errdetail("%s", why)));
}

// The parts of reference row reference, which holds records records, in
// context, by part number.
static void readparts(Oid schema, const text *name, int64 reference, int records,
                      Storedreference *ref, MemoryContext context)
{
  const char *sql = psprintf(
      "SELECT p.tree, p.part, p.firstrecord, p.records, c.tableoid, c.ctid, c.xmin, p.treebytes, "
      "p.id FROM %s AS p LEFT JOIN %s AS c ON c.part OPERATOR(pg_catalog.=) p.id "
      "AND c.chunk OPERATOR(pg_catalog.=) 0 WHERE p.reference OPERATOR(pg_catalog.=) $1 "
      "ORDER BY p.part",
      qualified(schema, "seqmora_reference_part"), qualified(schema, "seqmora_reference_chunk"));
  Oid types[1] = {INT8OID};
  Datum values[1] = {Int64GetDatum(reference)};
  checkspi(SPI_execute_with_args(sql, 1, types, values, nullptr, true, 0), SPI_OK_SELECT,
           "look up the reference's parts");
  ref->partcount = int(SPI_processed);
  if (ref->partcount == 0)
    brokenparts(name, "It has neither a tree nor parts.");
  ref->parts = static_cast<Storedpart *>(
      MemoryContextAllocZero(context, sizeof(Storedpart) * std::size_t(ref->partcount)));
  for (int k = 0; k < ref->partcount; k++) {
    HeapTuple row = SPI_tuptable->vals[k];
    TupleDesc desc = SPI_tuptable->tupdesc;
    Storedpart *part = &ref->parts[k];
    bool isnull;
    part->part = DatumGetInt32(SPI_getbinval(row, desc, 2, &isnull));
    part->firstrecord = DatumGetInt32(SPI_getbinval(row, desc, 3, &isnull)) - 1;
    part->records = DatumGetInt32(SPI_getbinval(row, desc, 4, &isnull));
    if (part->firstrecord < 0 || part->records < 1 || part->records > records - part->firstrecord)
      brokenparts(name,
                  psprintf("Part %d takes records %d to %d of %d.", part->part,
                           part->firstrecord + 1, part->firstrecord + part->records, records));
    readparttree(part, row, desc, 5, DatumGetInt64(SPI_getbinval(row, desc, 9, &isnull)), context);
  }
}

Storedreference lookupreference(Oid schema, const text *name, bool missingok)
{
  MemoryContext caller = CurrentMemoryContext;
  SPI_connect();
  const char *sql = psprintf("SELECT r.tree, r.records, r.spans, r.id FROM %s AS r "
                             "WHERE r.name OPERATOR(pg_catalog.=) $1",
                             qualified(schema, "seqmora_reference"));
  Oid types[1] = {TEXTOID};
  Datum values[1] = {PointerGetDatum(name)};
  checkspi(SPI_execute_with_args(sql, 1, types, values, nullptr, true, 1), SPI_OK_SELECT,
           "look up the reference");
  Storedreference ref{};
  if (SPI_processed == 0) {
    SPI_finish();
    if (missingok)
      return ref;
    ereport(ERROR, (errcode(ERRCODE_UNDEFINED_OBJECT),
                    errmsg("reference \"%s\" does not exist", text_to_cstring(name)),
                    errhint("reference_list() lists the references held.")));
  }
  HeapTuple row = SPI_tuptable->vals[0];
  TupleDesc desc = SPI_tuptable->tupdesc;
  bool isnull;
  ref.records = DatumGetArrayTypeP(copiedcolumn(row, desc, 2, caller));
  ref.spans = DatumGetArrayTypeP(copiedcolumn(row, desc, 3, caller));
  int records = ArrayGetNItems(ARR_NDIM(ref.records), ARR_DIMS(ref.records));
  SPI_getbinval(row, desc, 1, &isnull);
  if (isnull) {
    readparts(schema, name, DatumGetInt64(SPI_getbinval(row, desc, 4, &isnull)), records, &ref,
              caller);
  } else {
    ref.parts = static_cast<Storedpart *>(MemoryContextAllocZero(caller, sizeof(Storedpart)));
    ref.partcount = 1;
    ref.parts[0].records = records;
    readparttree(&ref.parts[0], row, desc, 0, 0, caller);
  }
  SPI_finish();
  return ref;
}
