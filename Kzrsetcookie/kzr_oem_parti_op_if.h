// The record store in the "oem" partition: numbered elements grouped into eleven sessions, kept
// copy-on-write in 17 data blocks, located through an index record logged page by page into 15
// index blocks. Every step prints a trace line ("kzr_parti...") on standard output.
#pragma once

#include <bit>

#include "kzr_oem_comdef.h"

// The stored records are laid out as the CPU holds them; both are little-endian.
static_assert(std::endian::native == std::endian::little);

// Partition division: blocks 0..16 hold data, blocks 17..31 the index log (used 31 down to 17).
#define KZR_OEM_PARTI_PAGES_PER_BLOCK 64
#define KZR_OEM_PARTI_BLOCK_SIZE (KZR_OEM_PARTI_PAGES_PER_BLOCK * 2048)
#define KZR_OEM_PARTI_DATA_BLOCKS 17
#define KZR_OEM_PARTI_IDX_FIRST_BLK 17
#define KZR_OEM_PARTI_IDX_LAST_BLK 31
#define KZR_OEM_PARTI_IDX_BLOCKS 15
#define KZR_OEM_PARTI_IDX_FLAG 0x5A4B5132u
#define KZR_OEM_PARTI_INVALID 0xFFFF
#define KZR_OEM_PARTI_MAX_ELEMENT_LEN (KZR_OEM_PARTI_DATA_BLOCKS * KZR_OEM_PARTI_BLOCK_SIZE)
#define KZR_OEM_PARTI_READ_ALL 0xFFFFFFFFu

enum e_kzr_oem_parti_session_id {
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_GSM_NV24972 = 0,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_FIRST = 0,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_GSM_NV24973 = 1,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_GSM_NV24974 = 2,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_GSM_NV24975_RES_NV = 3,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_WCDMA_NV = 4,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_LTE_4BANDS_NV = 5,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_LTE_RES_BANDS_NV = 6,
  E_KZR_OEM_PARTI_RC_MISC_SESSION_COMM = 7,
  E_KZR_OEM_PARTI_RC_MISC_SESSION_FIRST = 7,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_ID_MAX = 7,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_GSM = 8,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_FIRST = 8,
  E_KZR_OEM_PARTI_RC_MISC_SESSION_ID_MAX = 8,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_WCDMA = 9,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_LTE = 10,
  E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX = 11,
};

enum e_kzr_oem_parti_misc_element_id {
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BAT0 = 0,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_FIRST = 0,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BAT1 = 1,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BAT2 = 2,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BAT3 = 3,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BAT4 = 4,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_POWERUP_PIC = 5,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_DASHBOARD_VER = 7,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_FOTA_FLAG_VER = 8,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_USER_MODE = 9,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BACKUP_RESTORE_BIN = 11,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_BACKUP_RESTORE_FLAG = 12,
  E_KZR_OEM_PARTI_RC_MISC_ELEMENT_NUM = 13,
};

enum e_kzr_oem_error {
  E_KZR_OEM_ERROR_CMN = -1,
  E_KZR_OEM_ERROR_NONE = 0,
  E_KZR_OEM_ERROR_INVLD_SESS = 1,
  E_KZR_OEM_ERROR_INVLD_ELEM = 2,
  E_KZR_OEM_ERROR_OP = 3,
  E_KZR_OEM_ERROR_NO_MATCH = 4,
  E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL = 5,
  E_KZR_OEM_ERROR_MAX = 6,
};

// Records stored in flash: packed, little-endian.
#pragma pack(push, 1)
struct s_kzr_oem_parti_addr {
  uint16 blk;
  uint16 page;
};

struct s_kzr_oem_session_logic_addr {
  uint16 blk;
  uint16 page_start;
  uint16 page_cnt;
};

struct s_kzr_oem_phy_block_data_type {
  uint32 age;
  uint8 page_map[8];
  uint8 page_data_map[8];
  uint16 valid_cnt;
};

struct s_kzr_oem_phy_block_map_type {
  uint16 next_block;
  uint16 phy_block;
  uint8 bad_mark;
  s_kzr_oem_phy_block_data_type data;
};

struct s_kzr_oem_parti_addr_info {
  uint32 idx_flag;
  uint16 idx_next_free_blk;
  uint16 sess_next_free_blk;
  s_kzr_oem_parti_addr free_idx_addr;
  s_kzr_oem_parti_addr free_sess_addr;
  s_kzr_oem_session_logic_addr sess_addr[E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX];
  s_kzr_oem_phy_block_map_type block_map[KZR_OEM_PARTI_DATA_BLOCKS];
};

struct s_kzr_oem_rc_session_hd {
  uint16 session_id;
  uint16 ele_cnt;
  uint32 sess_data_len;
};

struct s_kzr_oem_rc_element_hd {
  uint32 id;
  uint32 len;
};
#pragma pack(pop)

static_assert(sizeof(s_kzr_oem_parti_addr) == 4);
static_assert(sizeof(s_kzr_oem_session_logic_addr) == 6);
static_assert(sizeof(s_kzr_oem_phy_block_data_type) == 22);
static_assert(sizeof(s_kzr_oem_phy_block_map_type) == 27);
static_assert(sizeof(s_kzr_oem_parti_addr_info) == 541);
static_assert(sizeof(s_kzr_oem_rc_session_hd) == 8);
static_assert(sizeof(s_kzr_oem_rc_element_hd) == 8);

// Records exchanged in memory.
struct s_kzr_oem_element_info {
  uint16 session_id;
  uint32 element_id;
  uint32 offset;          // of this piece within the element's data
  uint32 data_len;        // bytes in this piece; on reads wanted, then delivered
  uint32 total_data_len;  // the whole element; 0 in a write deletes it
  uint8* data_buf;
};

struct s_kzr_oem_sess_info {
  uint16 session_id;
  uint16 ele_cnt;
  uint32 sess_data_len;
  uint8* sess_data_buf;  // a page image
};

// A read window into a session stream. Offsets and the read limit are 32-bit so that elements
// longer than 64 KiB read whole.
struct s_kzr_oem_element_large_addr {
  uint16 session_id;
  uint32 ele_id;
  uint16 blk;
  uint16 page_start;
  uint32 page_offset;
  uint32 ele_byte;
};

struct s_kzr_oem_phy_alloc_info_type {
  uint16 blk;
  uint16 page_start;
  uint16 page_cnt;
  uint16 block_cover_cnt;
};

struct s_kzr_oem_phy_block_alloc_type {
  s_kzr_oem_phy_alloc_info_type addr_info;
  s_kzr_oem_phy_block_map_type alloc_chain[KZR_OEM_PARTI_DATA_BLOCKS];
};

struct e_kzr_oem_update_session_info_type {
  uint16 session_id;
  uint32 element_id;
  boolean ele_id_exist;
  uint32 session_size;   // old session length
  uint32 update_size;    // new session length
  uint32 update_offset;  // stream offset of the element's header
  uint32 element_len;    // old element length
};

// Index and reads.
void kzr_oem_parti_idx_init(void* param);
void kzr_oem_parti_idx_deinit(void* param);
boolean kzr_oem_parti_idx_store_inf();
s_kzr_oem_parti_addr* kzr_oem_parti_get_idx_free_addr();
[[nodiscard]] int kzr_oem_parti_find_idx_writable_block();
uint16 find_phy_addr_in_session_offset(s_kzr_oem_parti_addr* p_session_addr,
                                       uint32 offset_in_session);
[[nodiscard]] int read_data_from_unit(s_kzr_oem_element_large_addr* unit_start_addr,
                                      uint32 read_offset, uint32 read_len, uint8** data_buff);
uint32 kzr_oem_parti_rc_get_session_phy_addr(uint16 session_id);
[[nodiscard]] int kzr_oem_parti_rc_session_one_page_read(uint16 session_id,
                                                         s_kzr_oem_sess_info** pp_sess_info);
[[nodiscard]] int kzr_oem_parti_rc_element_read(s_kzr_oem_element_info* p_elem_info);
boolean kzr_oem_parti_check_misc_sess_valid();

// Writes and deletes.
[[nodiscard]] int kzr_oem_parti_rc_element_write(s_kzr_oem_element_info* p_elem_info);
[[nodiscard]] int kzr_oem_parti_rc_delete_element(uint16 session_id, uint32 element_id);
[[nodiscard]] int kzr_oem_parti_rc_delete_session(uint16 session_id);
[[nodiscard]] int kzr_oem_parti_get_update_session_info(
    s_kzr_oem_element_info* p_elem_info, e_kzr_oem_update_session_info_type* update_info);
[[nodiscard]] int update_element_data_in_session(s_kzr_oem_parti_addr* p_session_from_addr,
                                                 s_kzr_oem_parti_addr* p_session_to_addr,
                                                 s_kzr_oem_element_info* p_element_info,
                                                 e_kzr_oem_update_session_info_type* p_update_info);
[[nodiscard]] int delete_element_data_in_session(s_kzr_oem_parti_addr* p_session_from_addr,
                                                 s_kzr_oem_parti_addr* p_session_to_addr,
                                                 s_kzr_oem_element_info* p_element_info,
                                                 e_kzr_oem_update_session_info_type* p_update_info);
[[nodiscard]] int old_session_idx_data_cleanup(uint16 session_id);

// Block allocation and wear levelling.
s_kzr_oem_parti_addr* kzr_oem_parti_get_session_free_addr(uint32 size);
[[nodiscard]] int kzr_oem_parti_find_writable_session_block(uint32 size);
[[nodiscard]] int find_new_session_block_by_age();
[[nodiscard]] int find_new_session_block_by_blank(uint32 block_cnt, uint8 reserve_swap);
[[nodiscard]] int find_writable_pages_in_session_block(uint32 size);
[[nodiscard]] int kzr_oem_parti_rc_move_update(uint16 new_block, uint16 old_block);
[[nodiscard]] int kzr_oem_parti_count_writable_page(uint16 phy_block_num);

// Module state, shared by the record store's files.
extern s_kzr_oem_parti_addr_info g_kzr_parti_addr_info;
extern uint8 g_kzr_parti_read_buf[2048];
extern uint8 g_kzr_parti_swap_buf[2048];
extern s_kzr_oem_sess_info g_kzr_oem_session_cach;
extern s_kzr_oem_sess_info* p_kzr_oem_session_cach;
extern s_kzr_oem_phy_block_alloc_type alloc_blk_map;
