// The record store's index (found in or formatted into the index log, stored page by page) and
// element reads.
#include <cstring>

#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if_int.h"

s_kzr_oem_parti_addr_info g_kzr_parti_addr_info;
uint8 g_kzr_parti_read_buf[2048];
uint8 g_kzr_parti_swap_buf[2048];
s_kzr_oem_sess_info g_kzr_oem_session_cach;
s_kzr_oem_sess_info* p_kzr_oem_session_cach = &g_kzr_oem_session_cach;

namespace {

const uint16 kNoPage = 0xFFFF;
uint16 g_swap_page = kNoPage;
s_kzr_oem_parti_addr g_idx_free_addr;

uint16 idx_ring_next(uint16 blk) {
  return blk == KZR_OEM_PARTI_IDX_FIRST_BLK ? KZR_OEM_PARTI_IDX_LAST_BLK : blk - 1;
}
[[nodiscard]] bool is_idx_blk(uint32 blk) {
  return blk >= KZR_OEM_PARTI_IDX_FIRST_BLK && blk <= KZR_OEM_PARTI_IDX_LAST_BLK;
}

// The one rule for which index blocks are part of the log, in every run whatever the bad-block
// query answers from run to run: every block the driver does not call bad. A query that fails
// for a while leaves the block in the log, so the writer never passes over a block that still
// reads and keeps an earlier round's copies there, and the search, which reads every block that
// reads, meets in each block what the writer last left.
[[nodiscard]] bool idx_blk_counts(uint16 blk) { return !kzr_oem_parti_flash_block_said_bad(blk); }

[[nodiscard]] bool page_erased(const uint8* page) {
  for (uint32 i = 0; i < KZR_PAGE; i++)
    if (page[i] != 0xFF) return false;
  return true;
}

uint32 first_word(const uint8* page) {
  uint32 w;
  memcpy(&w, page, sizeof w);
  return w;
}

// 0 when the page brought data back. A page the ECC could not correct holds no copy, as a torn
// one does: its first word is left neither the magic nor erased.
[[nodiscard]] int read_page_cleared(uint32 page) {
  memset(g_kzr_parti_read_buf, 0, sizeof(uint32));
  kzr_page_read r = kzr_oem_parti_flash_read_page_ecc(page, g_kzr_parti_read_buf);
  if (r == KZR_PAGE_UNCORRECTABLE) memset(g_kzr_parti_read_buf, 0, sizeof(uint32));
  return r == KZR_PAGE_UNREADABLE ? 1 : 0;
}

void load_index_copy() {
  memcpy(&g_kzr_parti_addr_info, g_kzr_parti_read_buf, sizeof g_kzr_parti_addr_info);
}

// A session never spans more pages than the data blocks hold. Reads bound every stream offset by
// the session's pages, so no element read from flash is longer than the longest element a buffer
// is sized for.
const uint32 kMaxSessionPages = KZR_OEM_PARTI_DATA_BLOCKS * KZR_PAGES_PER_BLK;
static_assert(kMaxSessionPages * KZR_PAGE == KZR_OEM_PARTI_MAX_ELEMENT_LEN);

// A copy that passed the magic may still be torn or foreign; every block and page number it
// holds is used as an array index later, and every count bounds a walk.
[[nodiscard]] bool index_is_sane(const s_kzr_oem_parti_addr_info& idx) {
  if (idx.idx_flag != KZR_OEM_PARTI_IDX_FLAG) return false;
  if (!is_idx_blk(idx.free_idx_addr.blk) || idx.free_idx_addr.page > KZR_PAGES_PER_BLK)
    return false;
  if (!kzr_is_data_blk(idx.sess_next_free_blk) || !kzr_is_data_blk(idx.free_sess_addr.blk) ||
      idx.free_sess_addr.page > KZR_PAGES_PER_BLK)
    return false;
  for (const auto& s : idx.sess_addr) {
    if (s.page_cnt == KZR_OEM_PARTI_INVALID) continue;
    if (!kzr_is_data_blk(s.blk) || s.page_start >= KZR_PAGES_PER_BLK || s.page_cnt == 0 ||
        s.page_cnt > kMaxSessionPages)
      return false;
  }
  for (uint32 b = 0; b < KZR_OEM_PARTI_DATA_BLOCKS; b++) {
    const auto& m = idx.block_map[b];
    if (m.next_block != KZR_OEM_PARTI_INVALID && !kzr_is_data_blk(m.next_block)) return false;
    if (m.data.valid_cnt > KZR_PAGES_PER_BLK) return false;
  }
  return true;
}

// A page holding a usable copy: the magic, and numbers that stay inside the tables. A copy that
// fails is passed over like any other foreign page, so the copy before it stays in force.
[[nodiscard]] bool page_holds_copy() {
  if (first_word(g_kzr_parti_read_buf) != KZR_OEM_PARTI_IDX_FLAG) return false;
  s_kzr_oem_parti_addr_info copy;
  memcpy(&copy, g_kzr_parti_read_buf, sizeof copy);
  return index_is_sane(copy);
}

// Walks the index log from block 31 down; true when the newest copy was reached.
[[nodiscard]] bool find_newest_index() {
  bool loaded = false;
  for (int b = KZR_OEM_PARTI_IDX_LAST_BLK; b >= KZR_OEM_PARTI_IDX_FIRST_BLK; b--) {
    uint32 base = uint32(b) * KZR_PAGES_PER_BLK;
    if (read_page_cleared(base) != 0) {
      KZR_TRACE("kzr_parti recovery: find bad block(%d), skip to next block searching", b);
      continue;
    }
    uint32 flag = first_word(g_kzr_parti_read_buf);
    KZR_TRACE("kzr_parti recovery: blk(%d) page 0 read flag(0x%x)", b, flag);
    if (flag == 0xFFFFFFFFu) {
      if (loaded) {
        KZR_TRACE("kzr_parti recovery: current page erased. find prev is the last page.");
        return true;
      }
      KZR_TRACE(
          "kzr_parti recovery: current page erased with no valid page before. skip and keep "
          "looking.");
      continue;
    }
    if (page_holds_copy()) {
      load_index_copy();
      loaded = true;
    } else {
      KZR_TRACE("kzr_parti recovery: blk(%d) page 0 flag error(0x%x)", b, flag);
    }
    if (read_page_cleared(base + 63) == 0 && page_holds_copy()) {
      load_index_copy();
      loaded = true;
      continue;
    }
    for (uint32 p = 1; p < KZR_PAGES_PER_BLK; p++) {
      if (read_page_cleared(base + p) != 0) continue;
      uint32 word = first_word(g_kzr_parti_read_buf);
      if (page_holds_copy()) {
        load_index_copy();
        loaded = true;
      } else if (word == 0xFFFFFFFFu) {
        // As on page 0: before any copy, an erased page ends only this block, whose first copy
        // a cut left torn; the newest copy is further on.
        if (loaded) {
          KZR_TRACE("kzr_parti recovery: current page erased. judge if prev is the last page.");
          return true;
        }
        KZR_TRACE("kzr_parti recovery: page(%u) erased with no valid page before. keep looking.",
                  p);
        break;
      } else {
        KZR_TRACE("kzr_parti: invalid data in page(%u), when searching 1-63page, skip to coninue",
                  p);
      }
    }
  }
  // The newest copy filled the last block of the walk that reads, so no erased page follows it.
  if (loaded)
    KZR_TRACE("kzr_parti recovery: the last good index block is full, its last copy is in force.");
  return loaded;
}

// The next good block after `blk` in the order the index moves; `blk` when no other is good.
uint16 idx_next_good(uint16 blk) {
  for (uint16 b = idx_ring_next(blk); b != blk; b = idx_ring_next(b))
    if (idx_blk_counts(b)) return b;
  return blk;
}

// Every page of the block reads as erased.
[[nodiscard]] bool idx_block_blank(uint16 blk) {
  uint8 page[KZR_PAGE];
  for (uint32 p = 0; p < KZR_PAGES_PER_BLK; p++) {
    if (kzr_oem_parti_flash_read_page(uint32(blk) * KZR_PAGES_PER_BLK + p, page) != 0 ||
        !page_erased(page))
      return false;
  }
  return true;
}

// The page brings data back, and not as erased or not such as the ECC corrects: a program that
// failed there left it torn.
[[nodiscard]] bool idx_page_torn(uint32 page_addr) {
  uint8 page[KZR_PAGE];
  kzr_page_read r = kzr_oem_parti_flash_read_page_ecc(page_addr, page);
  return r == KZR_PAGE_UNCORRECTABLE || (r == KZR_PAGE_READ && !page_erased(page));
}

// The search at start takes the last copy before the first erased page in its walk. Before the
// copy that fills `blk` is written, the next good block must therefore be erased, or the walk
// would run on from the full block into that block's older copies. With no other good block
// the full block ends the walk, which then takes its last copy.
[[nodiscard]] bool idx_gap_ready(uint16 blk) {
  uint16 next = idx_next_good(blk);
  if (next == blk || idx_block_blank(next)) return true;
  if (kzr_oem_parti_flash_block_erase(next)) return true;
  KZR_TRACE("kzr_parti: idx blk(%d) after the filling one cannot be erased: write refused", next);
  return false;
}

void format_index() {
  for (int b = KZR_OEM_PARTI_IDX_LAST_BLK; b >= KZR_OEM_PARTI_IDX_FIRST_BLK; b--) {
    KZR_TRACE("kzr_parti: erasing legacy or invalid block(%d)", b);
    kzr_oem_parti_flash_block_erase(uint16(b));
  }
  s_kzr_oem_parti_addr_info& idx = g_kzr_parti_addr_info;
  memset(&idx, 0, sizeof idx);
  idx.idx_flag = KZR_OEM_PARTI_IDX_FLAG;
  idx.idx_next_free_blk = KZR_OEM_PARTI_IDX_LAST_BLK;
  idx.free_idx_addr = {KZR_OEM_PARTI_IDX_LAST_BLK, 0};
  idx.free_sess_addr = {0, 0};
  idx.sess_next_free_blk = 0;
  for (auto& s : idx.sess_addr)
    s = {KZR_OEM_PARTI_INVALID, KZR_OEM_PARTI_INVALID, KZR_OEM_PARTI_INVALID};
  for (uint16 b = 0; b < KZR_OEM_PARTI_DATA_BLOCKS; b++) {
    idx.block_map[b].next_block = KZR_OEM_PARTI_INVALID;
    idx.block_map[b].phy_block = b;
  }
}

void print_index_summary() {
  const s_kzr_oem_parti_addr_info& idx = g_kzr_parti_addr_info;
  KZR_TRACE("kzr_parti: free idx addr: blk(%d), page(%d)", idx.free_idx_addr.blk,
            idx.free_idx_addr.page);
  KZR_TRACE("kzr_parti: free sess addr: blk(%d), page(%d), flag(0x%x)", idx.free_sess_addr.blk,
            idx.free_sess_addr.page, idx.idx_flag);
  for (int s = 0; s < E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX; s++)
    KZR_TRACE("kzr_parti: session(%d): blk(%d), page(%d)", s, idx.sess_addr[s].blk,
              idx.sess_addr[s].page_start);
}

}  // namespace

void kzr_oem_parti_cache_reset() {
  g_kzr_oem_session_cach.session_id = 0xFFFF;
  g_kzr_oem_session_cach.ele_cnt = 0;
  g_kzr_oem_session_cach.sess_data_len = 0;
  g_kzr_oem_session_cach.sess_data_buf = g_kzr_parti_read_buf;
}

void kzr_oem_parti_swap_forget() { g_swap_page = kNoPage; }

int kzr_oem_parti_swap_read(uint16 page) {
  if (page == g_swap_page) return 0;
  g_swap_page = kNoPage;
  memset(g_kzr_parti_swap_buf, 0, sizeof g_kzr_parti_swap_buf);
  if (kzr_oem_parti_flash_read_page(page, g_kzr_parti_swap_buf) != 0) return -1;
  g_swap_page = page;
  return 0;
}

void kzr_oem_parti_idx_init(void*) {
  kzr_oem_parti_cache_reset();
  kzr_oem_parti_swap_forget();
  memset(&g_kzr_parti_addr_info, 0, sizeof g_kzr_parti_addr_info);
  KZR_TRACE("kzr_parti: OEM partition init...");
  if (!kzr_oem_parti_flash_open()) {
    KZR_TRACE("kzr_parti: Can't open OEM partition!");
    return;
  }
  KZR_TRACE(
      "kzr_parti: KZR_OEM_PARTI_IDX_FLAG(0x%x), FS_DEVICE_FAIL_PAGE_ERASED(%d), FS_DEVICE_OK(%d)",
      KZR_OEM_PARTI_IDX_FLAG, -5, 0);
  bool found = find_newest_index();
  if (!found || !index_is_sane(g_kzr_parti_addr_info)) {
    KZR_TRACE("kzr_parti: idx_found(%d), idx_tb->idx_flag(0x%x)", found,
              g_kzr_parti_addr_info.idx_flag);
    format_index();
  }
  print_index_summary();
}

void kzr_oem_parti_idx_deinit(void*) {
  kzr_oem_parti_flash_close();
  kzr_oem_parti_cache_reset();
  kzr_oem_parti_swap_forget();
}

// The index moves only into a blank block; one an older run left written is erased first. Its
// copies are older than the one in force, which stays where it is until the new block holds a
// newer one. A single good block has nowhere to move: the write is refused.
int kzr_oem_parti_find_idx_writable_block() {
  uint16 current = g_kzr_parti_addr_info.free_idx_addr.blk;
  if (!is_idx_blk(current)) return -1;
  uint16 next = idx_next_good(current);
  if (next == current) {
    KZR_TRACE("kzr_parti: idx blk(%d) is full and no other good idx block is left: write refused",
              current);
    return -1;
  }
  if (!idx_block_blank(next) && !kzr_oem_parti_flash_block_erase(next)) {
    KZR_TRACE("kzr_parti: idx blk(%d) cannot be erased: write refused", next);
    return -1;
  }
  return next;
}

s_kzr_oem_parti_addr* kzr_oem_parti_get_idx_free_addr() {
  s_kzr_oem_parti_addr_info& idx = g_kzr_parti_addr_info;
  if (idx.idx_next_free_blk == KZR_OEM_PARTI_IDX_LAST_BLK &&
      idx.free_idx_addr.blk == KZR_OEM_PARTI_IDX_LAST_BLK && idx.free_idx_addr.page == 0) {
    kzr_oem_parti_flash_block_erase(KZR_OEM_PARTI_IDX_LAST_BLK);
    idx.idx_next_free_blk = KZR_OEM_PARTI_IDX_LAST_BLK - 1;
    kzr_oem_parti_flash_block_erase(KZR_OEM_PARTI_IDX_LAST_BLK - 1);
    KZR_TRACE(
        "kzr_parti: First time to write IDX area, initialize... freeblk(%d), freepage(%d), "
        "netblk(%d)",
        idx.free_idx_addr.blk, idx.free_idx_addr.page, idx.idx_next_free_blk);
  }
  if (idx.free_idx_addr.page < KZR_PAGES_PER_BLK && !idx_blk_counts(idx.free_idx_addr.blk)) {
    KZR_TRACE("kzr_parti: idx blk(%d) is not a good block: the index moves on",
              idx.free_idx_addr.blk);
    idx.free_idx_addr.page = KZR_PAGES_PER_BLK;
  }
  if (idx.free_idx_addr.page == KZR_PAGES_PER_BLK - 1 && !idx_gap_ready(idx.free_idx_addr.blk)) {
    g_idx_free_addr = {0xFFFF, 0xFFFF};
    return &g_idx_free_addr;
  }
  if (idx.free_idx_addr.page < KZR_PAGES_PER_BLK) {
    g_idx_free_addr = idx.free_idx_addr;
    idx.free_idx_addr.page++;
    return &g_idx_free_addr;
  }
  int blk = kzr_oem_parti_find_idx_writable_block();
  if (blk < 0) {
    KZR_TRACE("kzr_parti: Failed to find a new idx block.");
    g_idx_free_addr = {0xFFFF, 0xFFFF};
    return &g_idx_free_addr;
  }
  g_idx_free_addr = {uint16(blk), 0};
  idx.free_idx_addr = {uint16(blk), 1};
  return &g_idx_free_addr;
}

boolean kzr_oem_parti_idx_store_inf() {
  for (int attempt = 0; attempt < KZR_OEM_PARTI_IDX_BLOCKS; attempt++) {
    s_kzr_oem_parti_addr addr = *kzr_oem_parti_get_idx_free_addr();
    if (addr.blk == 0xFFFF) return 0;
    kzr_oem_parti_swap_forget();
    memset(g_kzr_parti_swap_buf, 0xFF, sizeof g_kzr_parti_swap_buf);
    memcpy(g_kzr_parti_swap_buf, &g_kzr_parti_addr_info, sizeof g_kzr_parti_addr_info);
    if (kzr_oem_parti_flash_write_page(uint32(addr.blk) * KZR_PAGES_PER_BLK + addr.page,
                                       g_kzr_parti_swap_buf)) {
      KZR_TRACE("kzr_parti: write idx to flash sucess, blk(%d), page(%d)", addr.blk, addr.page);
      return 1;
    }
    KZR_TRACE("kzr_parti: write idx to flash error, blk(%d), page(%d)", addr.blk, addr.page);
    // A page a cut left torn holds no copy and is passed over, here as in the search: leaving the
    // block would leave its erased pages to end the search before the copies written elsewhere.
    if (idx_page_torn(uint32(addr.blk) * KZR_PAGES_PER_BLK + addr.page)) continue;
    kzr_oem_parti_flash_mark_block_bad(addr.blk);
    g_kzr_parti_addr_info.free_idx_addr.page = KZR_PAGES_PER_BLK;
  }
  return 0;
}

uint16 find_phy_addr_in_session_offset(s_kzr_oem_parti_addr* p_session_addr,
                                       uint32 offset_in_session) {
  if (!p_session_addr || !kzr_is_data_blk(p_session_addr->blk) ||
      p_session_addr->page >= KZR_PAGES_PER_BLK) {
    KZR_TRACE("can not find the physical offset page addr in session.");
    return 0xFFFF;
  }
  uint32 first_bytes = (KZR_PAGES_PER_BLK - p_session_addr->page) * KZR_PAGE;
  if (offset_in_session < first_bytes)
    return uint16(p_session_addr->blk * KZR_PAGES_PER_BLK + p_session_addr->page +
                  offset_in_session / KZR_PAGE);
  uint32 rest = offset_in_session - first_bytes;
  uint16 blk = p_session_addr->blk;
  while (true) {
    uint16 next = kzr_blk(blk).next_block;
    if (!kzr_is_data_blk(next)) {
      KZR_TRACE(
          "kzr_parti: find_phy_addr_in_session_offset fatal error! block chain next interrupt. "
          "block %d",
          blk);
      return 0xFFFF;
    }
    blk = next;
    if (rest < KZR_OEM_PARTI_BLOCK_SIZE) break;
    rest -= KZR_OEM_PARTI_BLOCK_SIZE;
  }
  KZR_TRACE("kzr_parti: find phy page address: blk %d, page %u", blk, rest / KZR_PAGE);
  return uint16(blk * KZR_PAGES_PER_BLK + rest / KZR_PAGE);
}

int read_data_from_unit(s_kzr_oem_element_large_addr* unit_start_addr, uint32 read_offset,
                        uint32 read_len, uint8** data_buff) {
  if (!unit_start_addr || !data_buff || !*data_buff || read_len == 0) {
    KZR_TRACE("kzr_parti: read_data_from_unit param null. %d, %d, %u", unit_start_addr != nullptr,
              data_buff != nullptr, read_len);
    return -1;
  }
  if (read_len > unit_start_addr->ele_byte) {
    KZR_TRACE("kzr_parti: Element read out of range. read_offset %u, read_len %u, ele_size %u",
              read_offset, read_len, unit_start_addr->ele_byte);
    return -1;
  }
  s_kzr_oem_parti_addr start = {unit_start_addr->blk, unit_start_addr->page_start};
  uint32 pos = read_offset + unit_start_addr->page_offset;
  uint32 done = 0;
  while (done < read_len) {
    uint16 page = find_phy_addr_in_session_offset(&start, pos);
    if (page == 0xFFFF || kzr_oem_parti_swap_read(page) != 0) {
      KZR_TRACE("kzr_parti: read session uint, read flash page error %d", page);
      return int(done);
    }
    uint32 in_page = pos % KZR_PAGE;
    uint32 n = KZR_PAGE - in_page;
    if (n > read_len - done) n = read_len - done;
    memcpy(*data_buff + done, g_kzr_parti_swap_buf + in_page, n);
    done += n;
    pos += n;
  }
  return int(read_len);
}

uint32 kzr_oem_parti_rc_get_session_phy_addr(uint16 session_id) {
  if (session_id >= E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX) return 0xFFFF;
  const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[session_id];
  // A session without a page count has no stream, whatever its other fields say.
  if (!kzr_session_has_data(session_id) || a.blk == 0xFFFF || a.page_start == 0xFFFF ||
      !kzr_is_data_blk(a.blk))
    return 0xFFFF;
  return uint32(a.blk) * KZR_PAGES_PER_BLK + a.page_start;
}

int kzr_oem_parti_rc_session_one_page_read(uint16 session_id, s_kzr_oem_sess_info** pp_sess_info) {
  if (!pp_sess_info) {
    KZR_TRACE("kzr_parti: read session, NULL point input error");
    return E_KZR_OEM_ERROR_CMN;
  }
  if (session_id >= E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX) return E_KZR_OEM_ERROR_INVLD_SESS;
  if (g_kzr_oem_session_cach.session_id == session_id) {
    *pp_sess_info = p_kzr_oem_session_cach;
    return E_KZR_OEM_ERROR_NONE;
  }
  uint32 page = kzr_oem_parti_rc_get_session_phy_addr(session_id);
  if (page == 0xFFFF) {
    KZR_TRACE("kzr_parti: read session, phy address error");
    kzr_oem_parti_cache_reset();
    memset(g_kzr_parti_read_buf, 0, sizeof g_kzr_parti_read_buf);
    *pp_sess_info = p_kzr_oem_session_cach;
    return E_KZR_OEM_ERROR_NO_MATCH;
  }
  kzr_oem_parti_cache_reset();
  if (kzr_oem_parti_flash_read_page(page, g_kzr_parti_read_buf) != 0) return E_KZR_OEM_ERROR_OP;
  s_kzr_oem_rc_session_hd hd;
  memcpy(&hd, g_kzr_parti_read_buf, sizeof hd);
  g_kzr_oem_session_cach.session_id = hd.session_id;
  g_kzr_oem_session_cach.ele_cnt = hd.ele_cnt;
  g_kzr_oem_session_cach.sess_data_len = hd.sess_data_len;
  *pp_sess_info = p_kzr_oem_session_cach;
  return E_KZR_OEM_ERROR_NONE;
}

namespace {

// A raw page of the partition: the first 2048 bytes of the caller's 4096, the rest 0xFF.
[[nodiscard]] int read_raw_page(s_kzr_oem_element_info* q) {
  memset(q->data_buf, 0xFF, 2 * KZR_PAGE);
  int ret = kzr_oem_parti_flash_read_page(q->offset, q->data_buf);
  KZR_TRACE("kzr_parti: enter oempg test, page(%u), read ret(%d)", q->offset, ret);
  return E_KZR_OEM_ERROR_NONE;
}

}  // namespace

int kzr_oem_parti_rc_element_read(s_kzr_oem_element_info* p_elem_info) {
  s_kzr_oem_element_info* q = p_elem_info;
  if (!q || !q->data_buf) {
    KZR_TRACE("kzr_parti: read element, NULL point input ptr error");
    return E_KZR_OEM_ERROR_CMN;
  }
  if (q->session_id == E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_LTE && q->element_id == 14)
    return read_raw_page(q);
  kzr_oem_parti_swap_forget();
  s_kzr_oem_sess_info* sess = nullptr;
  int ret = kzr_oem_parti_rc_session_one_page_read(q->session_id, &sess);
  if (ret != E_KZR_OEM_ERROR_NONE) {
    KZR_TRACE("kzr_parti: read sess err(%d), sess_id(%d),elem_id(%u)", ret, q->session_id,
              q->element_id);
    return ret;
  }
  const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[q->session_id];
  s_kzr_oem_element_large_addr w = {q->session_id, q->element_id, a.blk, a.page_start, 0, 8};
  // Lengths come from flash: the walk stays inside the stream the index gives the session.
  uint32 limit = sess->sess_data_len;
  if (limit > uint32(a.page_cnt) * KZR_PAGE) limit = uint32(a.page_cnt) * KZR_PAGE;
  uint32 pos = sizeof(s_kzr_oem_rc_session_hd);
  uint32 i = 0;
  for (; i < sess->ele_cnt; i++) {
    s_kzr_oem_rc_element_hd hd;
    uint8* p = reinterpret_cast<uint8*>(&hd);
    w.ele_byte = sizeof hd;
    if (pos > limit || limit - pos < sizeof hd ||
        read_data_from_unit(&w, pos, sizeof hd, &p) != 8 || hd.len > limit - pos - sizeof hd) {
      KZR_TRACE("kzr_parti: read element err(%d), broken session at %u", E_KZR_OEM_ERROR_OP, pos);
      return E_KZR_OEM_ERROR_OP;
    }
    if (hd.id != q->element_id) {
      pos += sizeof hd + hd.len;
      continue;
    }
    w.ele_byte = hd.len;
    if (q->data_len == KZR_OEM_PARTI_READ_ALL && q->total_data_len == KZR_OEM_PARTI_READ_ALL) {
      q->data_len = hd.len;
      q->total_data_len = hd.len;
    }
    // A window into the element never reaches past its end, whatever the offset.
    if (q->offset > hd.len || q->data_len > hd.len - q->offset) {
      KZR_TRACE("kzr_parti: Element read out of range. read_offset %u, read_len %u, ele_size %u",
                q->offset, q->data_len, hd.len);
    } else {
      int got = read_data_from_unit(&w, pos + sizeof hd + q->offset, q->data_len, &q->data_buf);
      if (got >= 0) q->data_len = uint32(got);
    }
    KZR_TRACE("kzr_parti: get element data success, id(%u) offset(%u), data_len(%u)", q->element_id,
              q->offset, q->data_len);
    return E_KZR_OEM_ERROR_NONE;
  }
  q->data_len = 0;
  KZR_TRACE("kzr_parti: read element err(%d), sess_ele_cnt(%d),i=(%u)", E_KZR_OEM_ERROR_NO_MATCH,
            sess->ele_cnt, i);
  return E_KZR_OEM_ERROR_NO_MATCH;
}

boolean kzr_oem_parti_check_misc_sess_valid() {
  s_kzr_oem_sess_info* sess = nullptr;
  return kzr_oem_parti_rc_session_one_page_read(E_KZR_OEM_PARTI_RC_MISC_SESSION_COMM, &sess) !=
         E_KZR_OEM_ERROR_INVLD_SESS;
}
