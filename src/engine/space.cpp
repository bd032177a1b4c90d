// Space manager: accounted blocks, on the C library heap or, when large,
// mapped on their own. One lock serialises all calls, so threads may
// allocate; it is released before any fatal diagnostic, whose handler
// may leave by longjmp.
#include "suffixtree.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Description of one block.
struct Blockspec {
  void *blockptr;            // start of the block, or null when free
  std::size_t cellsize;      // bytes per cell
  std::size_t cellcount;     // number of cells
  const char *fileallocated; // file of the last allocating call
  Uint lineallocated;        // line of that call
  const void *owner;         // owner tag at first allocation
};

constexpr Uint BLOCKSTEP = 64; // slots added when the table is full

Blockspec *blocks = nullptr;
Uint nextfreeblock = 0;  // slots in the table
Uint slotsinuse = 0;     // slots up to the last live block; the rest are free
Uint numberofblocks = 0; // live blocks
std::uint64_t currentspace = 0;
std::uint64_t spacepeak = 0;
const void *currentowner = nullptr;
std::uint64_t spacelimit = 0; // most bytes held at once, 0: no limit
pthread_mutex_t spacelock = PTHREAD_MUTEX_INITIALIZER;

void lockspace()
{
  pthread_mutex_lock(&spacelock);
}

void unlockspace()
{
  pthread_mutex_unlock(&spacelock);
}

// A diagnostic raised while the lock is held.
#define SPACEFATAL(...)       \
  do {                        \
    unlockspace();            \
    enginefatal(__VA_ARGS__); \
  } while (0)

// Blocks of this size or more are mapped on their own, start on a 2 MB
// boundary and are advised for transparent huge pages: a search through
// large tables then misses the TLB far less often. They grow by moving
// their pages (mremap), never by copying, so a growing table is neither
// copied nor faulted in afresh, and old and new never coexist.
constexpr std::size_t HUGEBLOCK = std::size_t(2) << 20;

// Bytes mapped for a huge block of bytes.
std::size_t hugespan(std::size_t bytes)
{
  return (bytes + HUGEBLOCK - 1) & ~(HUGEBLOCK - 1);
}

// Maps span bytes (a multiple of HUGEBLOCK) on a HUGEBLOCK boundary;
// null on failure.
void *maphuge(std::size_t span)
{
  if (span > SIZE_MAX - HUGEBLOCK)
    return nullptr;
  std::size_t reserved = span + HUGEBLOCK;
  void *raw = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return nullptr;
  std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(raw) + HUGEBLOCK - 1) & ~(HUGEBLOCK - 1);
  std::size_t head = start - reinterpret_cast<std::uintptr_t>(raw);
  if (head > 0)
    munmap(raw, head);
  if (reserved - head > span)
    munmap(reinterpret_cast<char *>(start) + span, reserved - head - span);
  void *block = reinterpret_cast<void *>(start);
  madvise(block, span, MADV_HUGEPAGE); // only advice: kernels without it are fine
  return block;
}

// Resizes the huge block old of oldspan mapped bytes to span; null on
// failure with the old block intact. In place when the addresses after
// it are free, else its pages move to a new aligned mapping.
void *remaphuge(void *old, std::size_t oldspan, std::size_t span)
{
  if (span <= oldspan) {
    if (span < oldspan)
      munmap(static_cast<char *>(old) + span, oldspan - span);
    return old;
  }
  if (mremap(old, oldspan, span, 0) != MAP_FAILED)
    return old;
  void *fresh = maphuge(span);
  if (fresh == nullptr)
    return nullptr;
  if (mremap(old, oldspan, oldspan, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) == MAP_FAILED) {
    munmap(fresh, span);
    return nullptr;
  }
  return fresh;
}

// Releases a block of bytes (null: none).
void releaseblock(void *block, std::size_t bytes)
{
  if (bytes >= HUGEBLOCK)
    munmap(block, hugespan(bytes));
  else
    std::free(block);
}

// Resizes a block of oldbytes (null: none) to bytes (> 0); null on
// failure with the old block intact.
void *resizeblock(void *old, std::size_t oldbytes, std::size_t bytes)
{
  bool washeap = old == nullptr || oldbytes < HUGEBLOCK;
  if (bytes < HUGEBLOCK && washeap)
    return std::realloc(old, bytes);
  if (!washeap && bytes >= HUGEBLOCK)
    return remaphuge(old, hugespan(oldbytes), hugespan(bytes));
  void *fresh = bytes >= HUGEBLOCK ? maphuge(hugespan(bytes)) : std::malloc(bytes);
  if (fresh == nullptr)
    return nullptr;
  if (old != nullptr) {
    std::memcpy(fresh, old, std::min(oldbytes, bytes));
    releaseblock(old, oldbytes);
  }
  return fresh;
}

// Called with the lock held.
[[noreturn]] void allocfailed(Enginefailure failure, const char *file, Uint line, std::size_t size,
                              std::size_t number, const char *why)
{
  SPACEFATAL(failure, "file \"%s\", line %lu:  allocandusespaceviaptr(%lu,%lu) failed:%s\n", file,
             static_cast<unsigned long>(line), static_cast<unsigned long>(size),
             static_cast<unsigned long>(number), why);
}

// First slot holding ptr (null: first free slot), or slotsinuse. Every
// search and sweep stops at slotsinuse, so that a table grown by one
// search with many blocks costs later calls nothing. O(slots in use).
Uint findslot(const void *ptr)
{
  Uint i = 0;
  while (i < slotsinuse && blocks[i].blockptr != ptr)
    i++;
  return i;
}

// Drops the free slots at the end of those in use. O(1) amortised.
void trimslots()
{
  while (slotsinuse > 0 && blocks[slotsinuse - 1].blockptr == nullptr)
    slotsinuse--;
}

// Adds BLOCKSTEP free slots. O(slots).
void growtable(const char *file, Uint line, std::size_t size, std::size_t number)
{
  Uint newcount = nextfreeblock + BLOCKSTEP;
  void *grown = std::realloc(blocks, sizeof(Blockspec) * newcount);
  if (grown == nullptr)
    allocfailed(Enginefailure::nomemory, file, line, size, number,
                "not enough space for the block descriptions available");
  blocks = static_cast<Blockspec *>(grown);
  std::memset(blocks + nextfreeblock, 0, sizeof(Blockspec) * BLOCKSTEP);
  nextfreeblock = newcount;
}

std::uint64_t blockbytes(const Blockspec &b)
{
  return static_cast<std::uint64_t>(b.cellsize) * b.cellcount;
}

// Frees the block of a slot and empties the slot. O(1).
void emptyslot(Blockspec &b)
{
  releaseblock(b.blockptr, blockbytes(b));
  b.blockptr = nullptr;
  currentspace -= blockbytes(b);
  b.cellsize = 0;
  b.cellcount = 0;
  b.lineallocated = 0;
  b.fileallocated = nullptr;
  b.owner = nullptr;
}

// Blocks and bytes of all slots for which pick is true. O(slots).
template<typename Pick>
Spaceusage usage(Pick pick)
{
  lockspace();
  Spaceusage u{0, 0};
  for (Uint i = 0; i < slotsinuse; i++) {
    if (blocks[i].blockptr != nullptr && pick(blocks[i])) {
      u.blocks++;
      u.bytes += blockbytes(blocks[i]);
    }
  }
  unlockspace();
  return u;
}

} // namespace

void *allocandusespaceviaptr(const char *file, Uint line, void *ptr, std::size_t size,
                             std::size_t number)
{
  lockspace();
  Uint slot = findslot(ptr);
  if (slot == slotsinuse) {
    if (ptr != nullptr)
      allocfailed(Enginefailure::internal, file, line, size, number, "cannot find space block");
    if (slot == nextfreeblock)
      growtable(file, line, size, number);
  }
  if (size != 0 && number > SIZE_MAX / size)
    allocfailed(Enginefailure::nomemory, file, line, size, number, "not enough memory");
  Blockspec &b = blocks[slot];
  const Blockspec old = b;
  const std::uint64_t oldspace = currentspace;
  currentspace = currentspace - blockbytes(b) + static_cast<std::uint64_t>(size) * number;
  if (currentspace > spacepeak)
    spacepeak = currentspace;
  b.cellsize = size;
  b.cellcount = number;
  b.fileallocated = file;
  b.lineallocated = line;
  if (b.blockptr == nullptr) {
    numberofblocks++;
    b.owner = currentowner;
  }
  // A zero-byte request still yields a block of its own; one beyond the
  // limit fails as one the heap refuses.
  void *moved =
      spacelimit != 0 && currentspace > spacelimit
          ? nullptr
          : resizeblock(b.blockptr, blockbytes(old), size * number == 0 ? 1 : size * number);
  if (moved == nullptr) {
    // A host handler may return control to the host: leave the
    // accounting as it was, the old block still being intact.
    if (old.blockptr == nullptr)
      numberofblocks--;
    b = old;
    currentspace = oldspace;
    allocfailed(Enginefailure::nomemory, file, line, size, number, "not enough memory");
  }
  b.blockptr = moved;
  slotsinuse = std::max(slotsinuse, slot + 1);
  unlockspace();
  return moved;
}

std::uint64_t setspacelimit(std::uint64_t bytes)
{
  lockspace();
  std::uint64_t previous = spacelimit;
  spacelimit = bytes;
  unlockspace();
  return previous;
}

char *dynamicstrdup(const char *file, Uint line, const char *s)
{
  std::size_t n = std::strlen(s) + 1;
  char *copy = static_cast<char *>(allocandusespaceviaptr(file, line, nullptr, 1, n));
  std::memcpy(copy, s, n);
  return copy;
}

void freespaceviaptr(const char *file, Uint line, void *ptr)
{
  if (ptr == nullptr)
    enginefatal(Enginefailure::internal,
                "freespaceviaptr(file=%s,line=%lu): Cannot free NULL-ptr\n", file,
                static_cast<unsigned long>(line));
  lockspace();
  Uint slot = findslot(ptr);
  if (slot == slotsinuse)
    SPACEFATAL(Enginefailure::internal,
               "freespaceviaptr(file=%s,line=%lu):  cannot find space block\n", file,
               static_cast<unsigned long>(line));
  emptyslot(blocks[slot]);
  trimslots();
  if (numberofblocks == 0)
    SPACEFATAL(Enginefailure::internal, "%s: line %lu: This case is not supposed to occur\n",
               __FILE__, static_cast<unsigned long>(__LINE__));
  numberofblocks--;
  unlockspace();
}

void wrapspace()
{
  lockspace();
  for (Uint i = 0; i < slotsinuse; i++)
    emptyslot(blocks[i]);
  slotsinuse = 0;
  numberofblocks = 0;
  unlockspace();
}

void activeblocks()
{
  lockspace();
  for (Uint i = 0; i < slotsinuse; i++) {
    if (blocks[i].blockptr != nullptr) {
      std::fprintf(stderr, "# active block %lu: ", static_cast<unsigned long>(i));
      std::fprintf(stderr, "allocated in file \"%s\", line %lu\n", blocks[i].fileallocated,
                   static_cast<unsigned long>(blocks[i].lineallocated));
    }
  }
  unlockspace();
}

void checkspaceleak()
{
  lockspace();
  for (Uint i = 0; i < slotsinuse; i++) {
    const Blockspec &b = blocks[i];
    if (b.blockptr == nullptr)
      continue;
    if (b.fileallocated != nullptr)
      SPACEFATAL(Enginefailure::internal,
                 "space leak: main memory for block %lu not freed\n"
                 "%lu cells of size %lu\nallocated: file \"%s\", line %lu\n",
                 static_cast<unsigned long>(i), static_cast<unsigned long>(b.cellcount),
                 static_cast<unsigned long>(b.cellsize), b.fileallocated,
                 static_cast<unsigned long>(b.lineallocated));
    SPACEFATAL(Enginefailure::internal,
               "space leak: main memory for block %lu not freed\n"
               "%lu cells of size %lu\nallocated: cannot identify\n",
               static_cast<unsigned long>(i), static_cast<unsigned long>(b.cellcount),
               static_cast<unsigned long>(b.cellsize));
  }
  if (numberofblocks != 0)
    SPACEFATAL(Enginefailure::internal, "space leak: number of blocks = %u\n", numberofblocks);
  std::free(blocks);
  blocks = nullptr;
  nextfreeblock = slotsinuse = 0;
  numberofblocks = 0;
  currentspace = 0;
  spacepeak = 0;
  unlockspace();
}

void showspace()
{
  std::fprintf(stderr, "# space peak in megabytes: %.2f\n",
               static_cast<double>(getspacepeak()) / 1048575.0);
}

std::uint64_t getspacepeak()
{
  lockspace();
  std::uint64_t peak = spacepeak;
  unlockspace();
  return peak;
}

const void *setspaceowner(const void *owner)
{
  lockspace();
  const void *previous = currentowner;
  currentowner = owner;
  unlockspace();
  return previous;
}

const void *getspaceowner()
{
  lockspace();
  const void *owner = currentowner;
  unlockspace();
  return owner;
}

Uint wrapspaceowner(const void *owner)
{
  lockspace();
  Uint released = 0;
  for (Uint i = 0; i < slotsinuse; i++) {
    if (blocks[i].blockptr != nullptr && blocks[i].owner == owner) {
      emptyslot(blocks[i]);
      numberofblocks--;
      released++;
    }
  }
  trimslots();
  unlockspace();
  return released;
}

Spaceusage getspaceusage()
{
  return usage([](const Blockspec &) { return true; });
}

Spaceusage getownerspaceusage(const void *owner)
{
  return usage([owner](const Blockspec &b) { return b.owner == owner; });
}
