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
#include "common/pg_lzcompress.h"
#include "miscadmin.h"
#include "utils/fmgroids.h"
#include "utils/rel.h"
}

#ifdef USE_LZ4
// liblz4's block decompression, which the server links for lz4 toast
// compression; its header is not installed with the server's.
extern "C" int LZ4_decompress_safe(const char *source, char *dest, int compressedsize,
                                   int capacity);
#endif

bool sametree(const Treekey *a, const Treekey *b)
{
  return a->database == b->database && a->toastrelid == b->toastrelid && a->valueid == b->valueid &&
         ItemPointerEquals(const_cast<ItemPointer>(&a->chunk),
                           const_cast<ItemPointer>(&b->chunk)) &&
         a->chunkxmin == b->chunkxmin && a->rawsize == b->rawsize && a->extinfo == b->extinfo &&
         a->part == b->part && a->bytes == b->bytes;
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

// Decompresses source (sourcesize bytes, compressed by method) into
// plain, which holds plainsize bytes; the bytes written, or -1 when the
// data are corrupt or the method unknown here.
static int32 decompress(ToastCompressionId method, const char *source, int32 sourcesize,
                        char *plain, int32 plainsize)
{
  if (method == TOAST_PGLZ_COMPRESSION_ID)
    return pglz_decompress(source, sourcesize, plain, plainsize, true);
#ifdef USE_LZ4
  if (method == TOAST_LZ4_COMPRESSION_ID)
    return LZ4_decompress_safe(source, plain, sourcesize, plainsize);
#endif
  return -1;
}

// The compressed chunks of a stored tree, then decompressed straight into
// the copy: the server's detoasting would decompress into memory of its
// own and leave a copy of rawsize bytes to make, fresh pages touched
// twice; most of the time of a first fetch went there, not to the
// decompression.
static void fetchcompressed(const varatt_external *pointer, varlena *tree, std::size_t rawsize)
{
  int32 extsize = VARATT_EXTERNAL_GET_EXTSIZE(*pointer);
  // The chunks hold the value past its length word: the compression
  // method word and the compressed data.
  varlena *compressed =
      static_cast<varlena *>(MemoryContextAllocHuge(CurrentMemoryContext, extsize + VARHDRSZ));
  SET_VARSIZE_COMPRESSED(compressed, extsize + VARHDRSZ);
  Relation toastrel = table_open(pointer->va_toastrelid, AccessShareLock);
  table_relation_fetch_toast_slice(toastrel, pointer->va_valueid, extsize, 0, extsize, compressed);
  table_close(toastrel, AccessShareLock);
  int32 plainsize = int32(rawsize - VARHDRSZ);
  int32 written =
      decompress(ToastCompressionId(VARATT_EXTERNAL_GET_COMPRESS_METHOD(*pointer)),
                 reinterpret_cast<char *>(compressed) + VARHDRSZ_COMPRESSED,
                 extsize + VARHDRSZ - int32(VARHDRSZ_COMPRESSED), VARDATA(tree), plainsize);
  pfree(compressed);
  if (written != plainsize)
    ereport(ERROR, (errcode(ERRCODE_DATA_CORRUPTED), errmsg("compressed stored tree is corrupt"),
                    errdetail("It decompressed to %d of its %d bytes.", written, plainsize)));
  SET_VARSIZE(tree, rawsize);
}

// Copies the bytes of raw, a value stored out of line, after the
// header of dest, which holds rawsize bytes with it.
void fetchvalue(varlena *raw, varlena *dest, std::size_t rawsize)
{
  varatt_external pointer;
  VARATT_EXTERNAL_GET_POINTER(pointer, raw);
  if (VARATT_EXTERNAL_IS_COMPRESSED(pointer)) {
    fetchcompressed(&pointer, dest, rawsize);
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
