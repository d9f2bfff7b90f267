// Block allocator and handle lists of the web parsers' symbol tables. Blocks come in power-of-two
// size classes (16 to 65536 bytes of payload) cut from one process-wide arena that is opened on
// first use; a freed block waits on its class's free list for the next request of that class.
// No lock: the tables are built on the main thread at start-up and only read afterwards.
#pragma once

#include <cstdint>

#include "kzr_result.h"

constexpr int32_t KZR_BLOCK_ARENA_SIZE = 131072;
constexpr int KZR_BLOCK_CLASSES = 13;  // class q holds 2^(4+q) payload bytes
constexpr uint32_t KZR_BLOCK_IN_USE = 0x08124000;
constexpr uint32_t KZR_BLOCK_FREED = 0x77777777;

// Header in front of every payload. While a block is free its payload's first word links it into
// its class's free list (a whole pointer: the header's 32-bit words cannot hold one on a PC).
struct kzr_block_hdr {
  uint32_t size;  // payload capacity
  uint32_t flags;
};
static_assert(sizeof(kzr_block_hdr) == 8);

void* blockAlloc(int32_t size);
void blockFree(void* p);
void* blockRealloc(void* p, int32_t size);
char* blockStrdup(const char* s);

// Handle lists: a block of slots addressed by small integers; the owner keeps a pointer to the
// first slot, and a slot holding 0 is free. The slot count grows by 16 at a time.
constexpr int32_t KZR_HANDLE_GROW = 16;
[[nodiscard]] int32_t handleAlloc(void*** list);
// The slots up to the last one still used, after the free.
KZR_VALUE int32_t handleFree(void*** list, int32_t handle);
