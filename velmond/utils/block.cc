/*
 * Serves requests from the free list of their size class first and cuts new blocks from the arena
 * only when that list is empty. Freeing pushes a block onto its list; nothing goes back to the
 * arena, so space once cut stays with its class. Handle lists are ordinary blocks with a small
 * header of their own before the slots. All of it works on one shared state, which callers must
 * not use from two threads at once.
 */
#include "utils/block.h"

#include <cstdlib>
#include <cstring>

namespace {

struct block_state {
  uint8_t* arena;
  uint8_t* next;  // next unused byte of the arena
  int32_t left;   // bytes left after next
  void* free_list[KZR_BLOCK_CLASSES];
};
block_state bs;

kzr_block_hdr* header_of(void* p) { return reinterpret_cast<kzr_block_hdr*>(p) - 1; }

// Runs once: the arena is kept for the life of the process. After a failed malloc the next request
// tries again.
[[nodiscard]] int block_open() {
  bs.arena = static_cast<uint8_t*>(malloc(KZR_BLOCK_ARENA_SIZE));
  if (!bs.arena) return -1;
  bs.next = bs.arena;
  bs.left = KZR_BLOCK_ARENA_SIZE;
  return 0;
}

// Gives the smallest class that holds size. 16 gives 15 / 16 = 0 and class 0; 17 gives 1 and class
// 1; 33 gives 2, two shifts, and class 2 with 64 bytes. A size of 0 also gets class 0.
[[nodiscard]] int block_class(int32_t size) {
  int q = 0;
  for (int32_t n = size > 0 ? (size - 1) / 16 : 0; n > 0; n >>= 1) q++;
  return q;
}

// Header and payload of a slot list: {u32 length, u32 slots in use}, then the slots.
struct handle_hdr {
  uint32_t length;
  uint32_t used;
};
// The slots start right behind the header, so its size must keep them aligned for pointers.
static_assert(sizeof(handle_hdr) % sizeof(void*) == 0);

handle_hdr* handle_hdr_of(void** slots) { return reinterpret_cast<handle_hdr*>(slots) - 1; }

void** handle_list_alloc(uint32_t length) {
  auto* h = static_cast<handle_hdr*>(
      blockAlloc(static_cast<int32_t>(sizeof(handle_hdr) + length * sizeof(void*))));
  if (!h) return nullptr;
  h->length = length;
  h->used = 0;
  void** slots = reinterpret_cast<void**>(h + 1);
  // A recycled block still holds old bytes, and a slot that is not 0 would count as taken.
  memset(slots, 0, length * sizeof(void*));
  return slots;
}

}  // namespace

void* blockAlloc(int32_t size) {
  if (size < 0) return nullptr;
  if (!bs.arena && block_open() < 0) return nullptr;
  int q = block_class(size);
  if (q >= KZR_BLOCK_CLASSES) return nullptr;
  uint32_t capacity = 1u << (4 + q);
  void* payload = bs.free_list[q];
  if (payload) {
    // Unlinks the first free block: its first word holds the next one, which becomes the head.
    memcpy(&bs.free_list[q], payload, sizeof(void*));
  } else {
    int32_t need = static_cast<int32_t>(capacity + sizeof(kzr_block_hdr));
    // An exact fit is refused too. Smaller classes may still fit, and freed blocks are still
    // reused.
    if (need >= bs.left) return nullptr;  // the arena is used up for this class
    payload = bs.next + sizeof(kzr_block_hdr);
    bs.next += need;
    bs.left -= need;
  }
  kzr_block_hdr* h = header_of(payload);
  h->size = capacity;
  h->flags = KZR_BLOCK_IN_USE;
  return payload;
}

void blockFree(void* p) {
  if (!p) return;
  kzr_block_hdr* h = header_of(p);
  if ((h->flags & 0x0ffff000u) != KZR_BLOCK_IN_USE) return;  // not ours, or freed already
  // The stored size is the capacity, a power of two, so it leads back to the class the block came
  // from: 32 gives class 1.
  int q = block_class(static_cast<int32_t>(h->size));
  h->flags = KZR_BLOCK_FREED;
  memcpy(p, &bs.free_list[q], sizeof(void*));
  bs.free_list[q] = p;
}

void* blockRealloc(void* p, int32_t size) {
  if (!p) return blockAlloc(size);
  uint32_t capacity = header_of(p)->size;
  // A block never shrinks or moves while its capacity is enough.
  if (size >= 0 && static_cast<uint32_t>(size) <= capacity) return p;
  void* n = blockAlloc(size);
  // The old block is still valid and still the caller's.
  if (!n) return nullptr;
  memcpy(n, p, capacity);
  blockFree(p);
  return n;
}

char* blockStrdup(const char* s) {
  if (!s) s = "";
  size_t len = strlen(s);
  if (len >= static_cast<size_t>(INT32_MAX)) return nullptr;
  char* d = static_cast<char*>(blockAlloc(static_cast<int32_t>(len + 1)));
  if (d) memcpy(d, s, len + 1);
  return d;
}

int32_t handleAlloc(void*** list) {
  if (!*list) {
    *list = handle_list_alloc(KZR_HANDLE_GROW);
    if (!*list) return -1;
  }
  void** slots = *list;
  handle_hdr* h = handle_hdr_of(slots);
  uint32_t handle = 0;
  while (handle < h->length && slots[handle]) handle++;
  // All slots are taken, so the handle equals the old length, the first slot of the added part: 16
  // in a list of 16. Growing moves the slots, so pointers into the old list are no longer valid.
  if (handle == h->length) {
    void** grown = handle_list_alloc(h->length + KZR_HANDLE_GROW);
    if (!grown) return -1;
    memcpy(grown, slots, h->length * sizeof(void*));
    handle_hdr_of(grown)->used = h->used;
    blockFree(h);
    *list = slots = grown;
    h = handle_hdr_of(grown);
  }
  // The slot itself is still 0. The caller must store a pointer there before the next call, which
  // would otherwise hand out the same handle.
  h->used++;
  return static_cast<int32_t>(handle);
}

int32_t handleFree(void*** list, int32_t handle) {
  void** slots = *list;
  if (!slots) return 0;
  handle_hdr* h = handle_hdr_of(slots);
  // A handle out of range or already free changes nothing, so the count of used slots stays right.
  if (handle >= 0 && static_cast<uint32_t>(handle) < h->length && slots[handle]) {
    slots[handle] = nullptr;
    h->used--;
  }
  // With slots 0 and 2 in use, freeing 2 gives 1, and freeing 0 instead gives 3.
  int32_t top = static_cast<int32_t>(h->length);
  while (top > 0 && !slots[top - 1]) top--;
  if (h->used == 0) {
    blockFree(h);
    *list = nullptr;
  }
  return top;
}
