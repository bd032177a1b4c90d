// The identity of a stored tree and its fetch, which the backend cache
// and the shared cache both use.
#include "stree/treekey.h"

#include <cstring>

extern "C" {
#include "access/detoast.h"
#include "access/genam.h"
#include "access/table.h"
#include "access/tableam.h"
#include "access/toast_internals.h"
#include "miscadmin.h"
#include "utils/fmgroids.h"
#include "utils/rel.h"
}

bool sametree(const Treekey *a, const Treekey *b)
{
  return a->database == b->database && a->toastrelid == b->toastrelid && a->valueid == b->valueid &&
         ItemPointerEquals(const_cast<ItemPointer>(&a->chunk),
                           const_cast<ItemPointer>(&b->chunk)) &&
         a->chunkxmin == b->chunkxmin && a->rawsize == b->rawsize && a->extinfo == b->extinfo &&
         a->reference == b->reference && a->bytes == b->bytes;
}

// Sets key->chunk and key->chunkxmin from chunk 0 of the value, looked up
// in the toast relation's index; both stay invalid when it is missing
// (the fetch then fails as for any broken value). One index probe.
static void findfirstchunk(Relation toastrel, Treekey *key)
{
  Relation *indexes;
  int indexcount;
  int valid = toast_open_indexes(toastrel, AccessShareLock, &indexes, &indexcount);
  ScanKeyData scankeys[2];
  ScanKeyInit(&scankeys[0], 1, BTEqualStrategyNumber, F_OIDEQ, ObjectIdGetDatum(key->valueid));
  ScanKeyInit(&scankeys[1], 2, BTEqualStrategyNumber, F_INT4EQ, Int32GetDatum(0));
  SnapshotData snapshot;
  init_toast_snapshot(&snapshot);
  SysScanDesc scan = systable_beginscan_ordered(toastrel, indexes[valid], &snapshot, 2, scankeys);
  HeapTuple chunk = systable_getnext_ordered(scan, ForwardScanDirection);
  ItemPointerSetInvalid(&key->chunk);
  key->chunkxmin = InvalidTransactionId;
  if (chunk != nullptr) {
    key->chunk = chunk->t_self;
    key->chunkxmin = HeapTupleHeaderGetRawXmin(chunk->t_data);
  }
  systable_endscan_ordered(scan);
  toast_close_indexes(indexes, indexcount, AccessShareLock);
}

Treekey treekey(varlena *raw)
{
  varatt_external pointer;
  VARATT_EXTERNAL_GET_POINTER(pointer, raw);
  Treekey key;
  std::memset(&key, 0, sizeof key);
  key.database = MyDatabaseId;
  key.toastrelid = pointer.va_toastrelid;
  key.valueid = pointer.va_valueid;
  key.rawsize = pointer.va_rawsize;
  key.extinfo = int32(pointer.va_extinfo);
  key.bytes = uint64(pointer.va_rawsize);
  Relation toastrel = table_open(pointer.va_toastrelid, AccessShareLock);
  findfirstchunk(toastrel, &key);
  table_close(toastrel, AccessShareLock);
  return key;
}

// Copies the bytes of raw, a value stored out of line, after the
// header of dest, which holds rawsize bytes with it.
void fetchvalue(varlena *raw, varlena *dest, std::size_t rawsize)
{
  varatt_external pointer;
  VARATT_EXTERNAL_GET_POINTER(pointer, raw);
  if (VARATT_EXTERNAL_IS_COMPRESSED(pointer)) {
    varlena *plain = detoast_attr(raw);
    std::memcpy(VARDATA(dest), VARDATA(plain), rawsize - VARHDRSZ);
    pfree(plain);
    return;
  }
  // Uncompressed chunks go straight into the copy.
  int32 size = int32(rawsize - VARHDRSZ);
  Relation toastrel = table_open(pointer.va_toastrelid, AccessShareLock);
  table_relation_fetch_toast_slice(toastrel, pointer.va_valueid, size, 0, size, dest);
  table_close(toastrel, AccessShareLock);
}

void fetchtree(const Treekey *key, varlena *raw, varlena *tree)
{
  if (raw == nullptr) {
    fetchchunks(key, tree);
    return;
  }
  SET_VARSIZE(tree, key->bytes);
  fetchvalue(raw, tree, key->bytes);
}
