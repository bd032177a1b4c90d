// The split of a reference into parts, written once: reference_add and
// reference_append store by it, and reference_split gives it to the
// proxy, which places each part on a shard.
#include "stree/parts.h"

extern "C" {
#include "catalog/pg_type_d.h"
#include "utils/array.h"
#include "utils/guc.h"
}

// seqmora.reference_part_limit, in bytes: at its default a part's tree
// (16 to 30 bytes a base) stays within a few GB of a server's memory.
static int partlimitbytes = 256 * 1024 * 1024;

void definepartlimit()
{
  DefineCustomIntVariable("seqmora.reference_part_limit",
                          "Largest text of one part of a reference stored in parts.",
                          "reference_add and reference_append split records into parts whose "
                          "records joined by n stay within it; a longer record is a part alone.",
                          &partlimitbytes, partlimitbytes, 1, int(MAXTEXTLEN), PGC_USERSET,
                          GUC_UNIT_BYTE, nullptr, nullptr, nullptr);
}

std::uint64_t referencepartlimit()
{
  return std::uint64_t(partlimitbytes);
}

// Refuses a record of length bases (record k, 0-based) that no tree holds.
static void checkrecordlength(int k, std::uint64_t length)
{
  if (length == 0)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("a record of a tree is empty"),
                    errdetail("Record %d has no base.", k + 1)));
  if (length > getmaxtextlenstree())
    ereport(ERROR,
            (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED), errmsg("record too long for one suffix tree"),
             errdetail("Record %d holds %llu bases; a tree holds at most %u.", k + 1,
                       static_cast<unsigned long long>(length), getmaxtextlenstree())));
}

int splitparts(const std::uint64_t *lengths, int count, std::uint64_t limit, int32 *parts)
{
  int32 part = -1;
  std::uint64_t used = 0; // text of the current part so far
  for (int k = 0; k < count; k++) {
    checkrecordlength(k, lengths[k]);
    if (part < 0 || used + 1 + lengths[k] > limit) {
      part++;
      used = lengths[k];
    } else {
      used += 1 + lengths[k];
    }
    parts[k] = part;
  }
  return part + 1;
}

// The part of each record of the given lengths, under the part limit
// given or, when NULL, the setting.
SQL_FUNCTION_INFO(reference_split)
extern "C" Datum reference_split(PG_FUNCTION_ARGS)
{
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  std::uint64_t limit = referencepartlimit();
  if (!PG_ARGISNULL(1)) {
    int64 given = PG_GETARG_INT64(1);
    if (given < 1)
      ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid part limit"),
                      errdetail("The part limit is %lld bytes; it must be 1 or more.",
                                static_cast<long long>(given))));
    limit = std::uint64_t(given);
  }
  Datum *elems;
  bool *nulls;
  int count;
  deconstruct_array(PG_GETARG_ARRAYTYPE_P(0), INT8OID, 8, true, TYPALIGN_DOUBLE, &elems, &nulls,
                    &count);
  std::uint64_t *lengths =
      static_cast<std::uint64_t *>(palloc(sizeof(std::uint64_t) * (count + 1)));
  for (int k = 0; k < count; k++) {
    if (nulls[k])
      ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("a record length is NULL"),
                      errdetail("Length %d of the array is NULL.", k + 1)));
    int64 length = DatumGetInt64(elems[k]);
    lengths[k] = length < 0 ? 0 : std::uint64_t(length);
  }
  int32 *parts = static_cast<int32 *>(palloc(sizeof(int32) * (count + 1)));
  splitparts(lengths, count, limit, parts);
  Datum *values = static_cast<Datum *>(palloc(sizeof(Datum) * (count + 1)));
  for (int k = 0; k < count; k++)
    values[k] = Int32GetDatum(parts[k]);
  PG_RETURN_ARRAYTYPE_P(construct_array(values, count, INT4OID, 4, true, TYPALIGN_INT));
}
