// Helpers shared by the record store's files (index and reads, writes, allocation).
#pragma once

#include <cstdio>

#include "kzr_oem_parti_op_if.h"

#define KZR_PAGE 2048u
#define KZR_PAGES_PER_BLK 64u

// One trace line of the record store on standard output.
#define KZR_TRACE(...)   \
  do {                   \
    printf(__VA_ARGS__); \
    putchar('\n');       \
  } while (0)

[[nodiscard]] inline bool kzr_page_bit(const uint8* map, uint32 page) {
  return (map[page / 8] >> (page % 8)) & 1;
}
inline void kzr_page_bit_set(uint8* map, uint32 page) { map[page / 8] |= uint8(1u << (page % 8)); }
inline void kzr_page_bit_clear(uint8* map, uint32 page) {
  map[page / 8] &= uint8(~(1u << (page % 8)));
}
inline uint32 kzr_pages_for(uint32 bytes) { return (bytes + KZR_PAGE - 1) / KZR_PAGE; }
[[nodiscard]] inline bool kzr_is_data_blk(uint32 blk) { return blk < KZR_OEM_PARTI_DATA_BLOCKS; }
inline s_kzr_oem_phy_block_map_type& kzr_blk(uint32 blk) {
  return g_kzr_parti_addr_info.block_map[blk];
}
[[nodiscard]] inline bool kzr_session_has_data(uint16 session_id) {
  return g_kzr_parti_addr_info.sess_addr[session_id].page_cnt != KZR_OEM_PARTI_INVALID;
}

// Empties the session-header cache; its page buffer is also the write staging page.
void kzr_oem_parti_cache_reset();
// The swap buffer no longer holds the page the copy last read into it.
void kzr_oem_parti_swap_forget();
// Reads a session stream's page through the swap buffer (cached by page): 0, or -1.
[[nodiscard]] int kzr_oem_parti_swap_read(uint16 page);
