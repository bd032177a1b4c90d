// The identity of a stored tree and its fetch, which the backend cache
// and the shared cache both use.
#include "stree/treekey.h"
#include "stree/pglz.h"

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

// Decompresses the lz4 chunks of a stored tree straight into the copy:
// the server's detoasting would decompress into memory of its own and
// leave a copy of rawsize bytes to make, fresh pages touched twice; most
// of the time of a first fetch went there, not to the decompression.
static void fetchlz4(Relation toastrel, const varatt_external *pointer, char *plain,
                     int32 plainsize)
{
#ifdef USE_LZ4
  int32 extsize = VARATT_EXTERNAL_GET_EXTSIZE(*pointer);
  // The chunks hold the value past its length word: the compression
  // method word and the compressed data.
  varlena *compressed =
      static_cast<varlena *>(MemoryContextAllocHuge(CurrentMemoryContext, extsize + VARHDRSZ));
  table_relation_fetch_toast_slice(toastrel, pointer->va_valueid, extsize, 0, extsize, compressed);
  int32 written =
      LZ4_decompress_safe(reinterpret_cast<char *>(compressed) + VARHDRSZ_COMPRESSED, plain,
                          extsize + VARHDRSZ - int32(VARHDRSZ_COMPRESSED), plainsize);
  pfree(compressed);
  if (written == plainsize)
    return;
#endif
  ereport(ERROR, (errcode(ERRCODE_DATA_CORRUPTED), errmsg("compressed stored tree is corrupt"),
                  errdetail("It did not decompress to its %d bytes.", plainsize)));
}

// Compressed bytes read and decoded at a time: the piece stays in the
// processor's caches between its read and its decoding.
constexpr int32 PGLZPIECE = 1 << 20;

// Decodes the pglz chunks of a stored tree straight into the copy, piece
// by piece as they are read (pglz.h), so that the compressed value is
// never held whole. Cancel is checked between pieces.
static void fetchpglz(Relation toastrel, const varatt_external *pointer, char *plain,
                      int32 plainsize)
{
  int32 extsize = VARATT_EXTERNAL_GET_EXTSIZE(*pointer);
  // The piece's buffer: the bytes a group left undecoded, then the next
  // slice of the chunks, which the fetch writes after a length word it
  // neither reads nor writes, here the buffer's bytes before it.
  char *buffer = static_cast<char *>(palloc(VARHDRSZ + PGLZGROUPBYTES + PGLZPIECE));
  char *data = buffer + VARHDRSZ;
  Pglzstream stream = {reinterpret_cast<unsigned char *>(plain), plainsize, 0};
  // The chunks start with the compression method word.
  int32 skip = int32(VARHDRSZ_COMPRESSED - VARHDRSZ), kept = 0;
  bool sound = true;
  for (int32 at = 0; sound && at < extsize;) {
    int32 slice = Min(PGLZPIECE, extsize - at);
    table_relation_fetch_toast_slice(toastrel, pointer->va_valueid, extsize, at, slice,
                                     reinterpret_cast<varlena *>(data + kept - VARHDRSZ));
    at += slice;
    int32 size = kept + slice - skip;
    int32 used =
        pglzdecode(&stream, reinterpret_cast<unsigned char *>(data + skip), size, at == extsize);
    kept = size - used;
    // Undecoded bytes are fewer than a group, and only before the end.
    sound = used >= 0 && (kept == 0 || (at < extsize && stream.written < plainsize));
    if (sound)
      std::memmove(data, data + skip + used, kept);
    skip = 0;
    CHECK_FOR_INTERRUPTS();
  }
  pfree(buffer);
  if (!sound || stream.written != plainsize)
    ereport(ERROR,
            (errcode(ERRCODE_DATA_CORRUPTED), errmsg("compressed stored tree is corrupt"),
             errdetail("It decompressed to %d of its %d bytes.", stream.written, plainsize)));
}

// Decompresses the chunks of a compressed stored tree into tree, which
// holds rawsize bytes with its header, and sets the header.
static void fetchcompressed(const varatt_external *pointer, varlena *tree, std::size_t rawsize)
{
  int32 plainsize = int32(rawsize - VARHDRSZ);
  Relation toastrel = table_open(pointer->va_toastrelid, AccessShareLock);
  if (VARATT_EXTERNAL_GET_COMPRESS_METHOD(*pointer) == TOAST_PGLZ_COMPRESSION_ID)
    fetchpglz(toastrel, pointer, VARDATA(tree), plainsize);
  else
    fetchlz4(toastrel, pointer, VARDATA(tree), plainsize);
  table_close(toastrel, AccessShareLock);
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
