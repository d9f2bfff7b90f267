// Element writes and deletes: every change builds a complete new copy of the session stream in
// fresh pages and only then switches the index to it, so the old copy stays in force until the
// switch is durable.
#include <cstring>

#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if_int.h"

namespace {

// Rewrites a session stream when one element is added, replaced or deleted. The first piece of an
// element plans the new length, reserves pages and copies the old stream up to the element; later
// pieces append their data, and the last one brings over the rest and commits through the shared
// alloc_blk_map. Progress sits in g_txn and the staging page, so there is one open transaction at
// a time, its pieces must arrive in order of offset, and a piece at offset 0 starts again from the
// beginning.
struct txn_state {
  bool open;
  bool broken;  // a flash read or write failed: the copy must not be committed
  e_kzr_oem_update_session_info_type plan;
  // Set by kzr_oem_parti_get_update_session_info rather than by begin_transaction, so txn_clear
  // has to come before that call.
  uint16 old_ele_cnt;
  uint32 total_len;  // the element's whole length in this transaction
  s_kzr_oem_parti_addr from;
  s_kzr_oem_parti_addr to;
  uint32 new_len;
  uint32 rd_pos;  // in the old stream
  uint32 wr_pos;  // in the new stream
  // Position in the new stream just behind the element header; adding a piece's offset gives the
  // place where it must land.
  uint32 ele_data_start;
};

txn_state g_txn;
// The new page being assembled. It has a buffer of its own so that reads between the pieces of
// a write cannot disturb it.
uint8 g_stage_buf[2048];

// The addresses become 0xFFFF because block 0, page 0 is a usable address.
void txn_clear() {
  memset(&g_txn, 0, sizeof g_txn);
  g_txn.from = {0xFFFF, 0xFFFF};
  g_txn.to = {0xFFFF, 0xFFFF};
}

s_kzr_oem_parti_addr session_start(uint16 session_id) {
  const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[session_id];
  return {a.blk, a.page_start};
}

// Takes the position of the last byte, not wr_pos itself: after a full first page wr_pos is 2048,
// which already belongs to the second page, while 2047 still names the first.
[[nodiscard]] int flush_stage(const s_kzr_oem_parti_addr* to, uint32 last_byte_pos) {
  uint16 page =
      find_phy_addr_in_session_offset(const_cast<s_kzr_oem_parti_addr*>(to), last_byte_pos);
  if (page == 0xFFFF || !kzr_oem_parti_flash_write_page(page, g_stage_buf)) {
    KZR_TRACE("kzr_parti: write element page data failed. page addr %d, reamin size %u", page,
              g_txn.new_len - g_txn.wr_pos);
    // Marks the copy as lost for good, since wr_pos has moved past the data and the piece cannot
    // be repeated.
    g_txn.broken = true;
    return -1;
  }
  return 0;
}

// Appends bytes to the new stream, writing each page as it fills.
[[nodiscard]] int stage_put(const s_kzr_oem_parti_addr* to, const uint8* data, uint32 len) {
  while (len > 0) {
    uint32 in_page = g_txn.wr_pos % KZR_PAGE;
    // Bytes the last page never receives stay 0xFF, the erased state of flash.
    if (in_page == 0) memset(g_stage_buf, 0xFF, sizeof g_stage_buf);
    // With wr_pos at 2040 and 20 bytes to add, 8 complete the page, which is written, and 12 open
    // the next.
    uint32 n = KZR_PAGE - in_page;
    if (n > len) n = len;
    memcpy(g_stage_buf + in_page, data, n);
    g_txn.wr_pos += n;
    data += n;
    len -= n;
    if (g_txn.wr_pos % KZR_PAGE == 0 && flush_stage(to, g_txn.wr_pos - 1) != 0) return -1;
  }
  return 0;
}

// Writes the partly filled last page, its tail left 0xFF.
[[nodiscard]] int stage_finish(const s_kzr_oem_parti_addr* to) {
  // On a page boundary stage_put has already written the last page.
  if (g_txn.wr_pos % KZR_PAGE == 0) return 0;
  KZR_TRACE("kzr_parti: write element left page data, blk %d, page %u, offset in page %u.", to->blk,
            to->page, g_txn.wr_pos % KZR_PAGE);
  return flush_stage(to, g_txn.wr_pos - 1);
}

// Copies `len` bytes of the old stream from the read position to the new stream.
[[nodiscard]] int copy_old(const s_kzr_oem_parti_addr* from, const s_kzr_oem_parti_addr* to,
                           uint32 len) {
  while (len > 0) {
    uint16 page =
        find_phy_addr_in_session_offset(const_cast<s_kzr_oem_parti_addr*>(from), g_txn.rd_pos);
    if (page == 0xFFFF || kzr_oem_parti_swap_read(page) != 0) {
      KZR_TRACE("kzr_parti: element update error. failed to read page(%d)", page);
      g_txn.broken = true;
      return -1;
    }
    uint32 in_page = g_txn.rd_pos % KZR_PAGE;
    // Cut at the old page's end only; stage_put cuts again at the new page's end, because the two
    // positions need not share an alignment.
    uint32 n = KZR_PAGE - in_page;
    if (n > len) n = len;
    if (stage_put(to, g_kzr_parti_swap_buf + in_page, n) != 0) return -1;
    g_txn.rd_pos += n;
    len -= n;
  }
  return 0;
}

[[nodiscard]] int put_session_header(const s_kzr_oem_parti_addr* to, uint16 session_id,
                                     uint16 ele_cnt, uint32 len) {
  s_kzr_oem_rc_session_hd hd = {session_id, ele_cnt, len};
  return stage_put(to, reinterpret_cast<const uint8*>(&hd), sizeof hd);
}

// The old stream up to the element, under a new session header.
[[nodiscard]] int copy_head(const s_kzr_oem_parti_addr* from, const s_kzr_oem_parti_addr* to,
                            const e_kzr_oem_update_session_info_type* plan, uint16 ele_cnt) {
  // The old header is skipped because its count and length no longer hold.
  g_txn.rd_pos = sizeof(s_kzr_oem_rc_session_hd);
  g_txn.wr_pos = 0;
  if (put_session_header(to, plan->session_id, ele_cnt, plan->update_size) != 0) return -1;
  // update_offset points at the element's header, or behind the last element when it is new, so
  // the copy stops where the change belongs. It is at least 8, so the subtraction cannot wrap.
  return copy_old(from, to, plan->update_offset - g_txn.rd_pos);
}

// Walks the element headers of a stored session; stops at `element_id` or the stream's end.
[[nodiscard]] int find_element(uint16 session_id, uint32 element_id,
                               const s_kzr_oem_sess_info* sess, uint32* offset, uint32* len,
                               bool* found) {
  const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[session_id];
  uint32 limit = uint32(a.page_cnt) * KZR_PAGE;
  // A length beyond the session's own pages or shorter than its header means a damaged stream.
  if (sess->sess_data_len < sizeof(s_kzr_oem_rc_session_hd) || sess->sess_data_len > limit)
    return -1;
  s_kzr_oem_element_large_addr w = {session_id, element_id, a.blk, a.page_start, 0, 16};
  uint32 pos = sizeof(s_kzr_oem_rc_session_hd);
  *found = false;
  for (uint32 i = 0; i < sess->ele_cnt; i++) {
    s_kzr_oem_rc_element_hd hd;
    uint8* p = reinterpret_cast<uint8*>(&hd);
    // pos never passes sess_data_len, so neither subtraction wraps: with a length of 100 and pos
    // 80, a header fits and its element may hold at most 12 bytes.
    if (sess->sess_data_len - pos < sizeof hd || read_data_from_unit(&w, pos, sizeof hd, &p) != 8 ||
        hd.len > sess->sess_data_len - pos - sizeof hd)
      return -1;
    if (hd.id == element_id) {
      *offset = pos;
      *len = hd.len;
      *found = true;
      return 0;
    }
    pos += sizeof hd + hd.len;
  }
  *offset = pos;
  // Not finding the element still counts as success, with the offset left at the place to append.
  return 0;
}

}  // namespace

// Plans the change without writing to flash: finds the element in the stored stream and works out
// the new stream's length, where a total_data_len of 0 means a deletion.
int kzr_oem_parti_get_update_session_info(s_kzr_oem_element_info* p_elem_info,
                                          e_kzr_oem_update_session_info_type* update_info) {
  if (!p_elem_info || !update_info) return -1;
  s_kzr_oem_element_info* q = p_elem_info;
  e_kzr_oem_update_session_info_type* u = update_info;
  memset(u, 0, sizeof *u);
  u->session_id = q->session_id;
  u->element_id = q->element_id;
  uint32 n = q->total_data_len;
  bool del = n == 0;
  if (!kzr_session_has_data(q->session_id)) {
    g_txn.old_ele_cnt = 0;
    // Session header and element header take 8 bytes each, so 30 bytes of data make a stream of
    // 46.
    u->update_size = del ? 0 : n + 16;
    KZR_TRACE("kzr_parti: session area is new, with 0 element. intialize... update_size %u",
              u->update_size);
    return 0;
  }
  s_kzr_oem_sess_info* sess = nullptr;
  kzr_oem_parti_cache_reset();
  if (kzr_oem_parti_rc_session_one_page_read(q->session_id, &sess) != E_KZR_OEM_ERROR_NONE) {
    const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[q->session_id];
    KZR_TRACE("kzr_parti: read session info, read flash page error. blk(%d), page(%d)", a.blk,
              a.page_start);
    return -1;
  }
  u->session_size = sess->sess_data_len;
  g_txn.old_ele_cnt = sess->ele_cnt;
  bool found = false;
  if (find_element(q->session_id, q->element_id, sess, &u->update_offset, &u->element_len,
                   &found) != 0) {
    KZR_TRACE("kzr_parti: read session info, broken session %d", q->session_id);
    return -1;
  }
  u->ele_id_exist = found;
  if (found) {
    uint32 old = u->session_size, m = u->element_len;
    // From 100 bytes, replacing a 20-byte element by 30 bytes gives 110; deleting it gives 72,
    // since its header goes too. Deleting the only element gives 0, which begin_transaction turns
    // into deleting the session.
    u->update_size = del ? (sess->ele_cnt == 1 ? 0 : old - m - 8) : old - m + n;
    KZR_TRACE(
        "kzr_parti: old session, ele id exist, update_size %u, old session size %u, new element "
        "len %u",
        u->update_size, old, n);
  } else {
    // Appending 30 bytes to 100 gives 138. For a deletion the size is left as it was, and
    // begin_transaction stops on ele_id_exist before using it.
    u->update_size = del ? u->session_size : u->session_size + n + 8;
    KZR_TRACE(
        "kzr_parti: old session, ele id not exist, session len %u, update_size %u, element len %u",
        u->session_size, u->update_size, n);
  }
  return 0;
}

// Handles one piece. The first also writes both headers and the old stream before the element, the
// last also the old stream behind it; in between, a partly filled page waits in the staging
// buffer.
int update_element_data_in_session(s_kzr_oem_parti_addr* p_session_from_addr,
                                   s_kzr_oem_parti_addr* p_session_to_addr,
                                   s_kzr_oem_element_info* p_element_info,
                                   e_kzr_oem_update_session_info_type* p_update_info) {
  s_kzr_oem_parti_addr* from = p_session_from_addr;
  s_kzr_oem_parti_addr* to = p_session_to_addr;
  s_kzr_oem_element_info* q = p_element_info;
  e_kzr_oem_update_session_info_type* u = p_update_info;
  if (!from || !to || !q || !u) return -1;
  // Comparing against the difference avoids an overflow of offset + data_len: of 10 bytes, a
  // 4-byte piece may start at 6 at the latest.
  if (q->data_len > q->total_data_len || q->offset > q->total_data_len - q->data_len) {
    KZR_TRACE(
        "kzr_parti: Invalid element transfer ending segment. element totallen(%u), offset(%u), "
        "seglen(%u)",
        q->total_data_len, q->offset, q->data_len);
    return -1;
  }
  if (q->offset == 0) {
    if (u->session_size == 0) {
      g_txn.rd_pos = 0;
      g_txn.wr_pos = 0;
      if (put_session_header(to, u->session_id, 1, u->update_size) != 0) return -1;
      KZR_TRACE("kzr_parti: first session element write. ssid %d, eleid %u, wr_pos %u",
                u->session_id, u->element_id, g_txn.wr_pos);
    } else {
      uint16 cnt = uint16(g_txn.old_ele_cnt + (u->ele_id_exist ? 0 : 1));
      if (copy_head(from, to, u, cnt) != 0) return -1;
      // Steps over the old element, header and data, so that the final copy continues with the one
      // after it.
      if (u->ele_id_exist) g_txn.rd_pos += 8 + u->element_len;
    }
    // The header goes out before the data and carries the whole length, so total_data_len must be
    // known with the first piece and stay the same.
    s_kzr_oem_rc_element_hd hd = {q->element_id, q->total_data_len};
    if (KZR_PAGE - g_txn.wr_pos % KZR_PAGE < sizeof hd)
      KZR_TRACE("kzr_parti: element_hd devide into 2 pages, %u",
                KZR_PAGE - g_txn.wr_pos % KZR_PAGE);
    if (stage_put(to, reinterpret_cast<const uint8*>(&hd), sizeof hd) != 0) return -1;
    g_txn.ele_data_start = g_txn.wr_pos;
    KZR_TRACE("kzr_parti: write element hd. eleid %u, write page offset %u, wr_pos %u",
              q->element_id, g_txn.wr_pos % KZR_PAGE, g_txn.wr_pos);
  }
  // Refuses gaps and repeats: with ele_data_start 24 and wr_pos 124, only offset 100 is taken.
  // Nothing of a refused piece has been written, so the transaction stays open and the right piece
  // can still follow.
  if (g_txn.ele_data_start + q->offset != g_txn.wr_pos) {
    KZR_TRACE(
        "kzr_parti: A broken element data transection! exit. ele_offset(%u), ele_start_pos(%u), "
        "data_write_pos(%u)",
        q->offset, g_txn.ele_data_start, g_txn.wr_pos);
    // Tells the caller that none of the piece was taken.
    q->data_len = 0;
    return -1;
  }
  if (stage_put(to, q->data_buf, q->data_len) != 0) return -1;
  if (q->offset + q->data_len != q->total_data_len) return 0;
  KZR_TRACE(
      "kzr_parti: element transection end found, element total len %u, offset %u, fragment data "
      "len %u",
      q->total_data_len, q->offset, q->data_len);
  // A new session has size 0 and so nothing to bring over.
  if (u->session_size > g_txn.rd_pos && copy_old(from, to, u->session_size - g_txn.rd_pos) != 0)
    return -1;
  return stage_finish(to);
}

int delete_element_data_in_session(s_kzr_oem_parti_addr* p_session_from_addr,
                                   s_kzr_oem_parti_addr* p_session_to_addr,
                                   s_kzr_oem_element_info* p_element_info,
                                   e_kzr_oem_update_session_info_type* p_update_info) {
  s_kzr_oem_parti_addr* from = p_session_from_addr;
  s_kzr_oem_parti_addr* to = p_session_to_addr;
  e_kzr_oem_update_session_info_type* u = p_update_info;
  if (!from || !to || !p_element_info || !u) return -1;
  // At least one element remains: deleting a session's only element goes through
  // kzr_oem_parti_rc_delete_session instead.
  if (copy_head(from, to, u, uint16(g_txn.old_ele_cnt - 1)) != 0) return -1;
  g_txn.rd_pos += 8 + u->element_len;
  KZR_TRACE("kzr_parti: read jump to pos after delete element. read_pos %u, page_offset %u",
            g_txn.rd_pos, g_txn.rd_pos % KZR_PAGE);
  if (u->session_size > g_txn.rd_pos && copy_old(from, to, u->session_size - g_txn.rd_pos) != 0)
    return -1;
  return stage_finish(to);
}

// Releases the old copy's pages in memory and leaves the session address and the storing to the
// caller. On -1 the pages passed so far may already be released.
int old_session_idx_data_cleanup(uint16 session_id) {
  if (session_id >= E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX) {
    KZR_TRACE("invalid session id %d", session_id);
    return -1;
  }
  if (!kzr_session_has_data(session_id)) {
    KZR_TRACE("first time to write session %d, no need to cleanup old data.", session_id);
    return 0;
  }
  const s_kzr_oem_session_logic_addr a = g_kzr_parti_addr_info.sess_addr[session_id];
  uint32 blk = a.blk, page = a.page_start;
  for (uint32 i = 0; i < a.page_cnt; i++) {
    // The link is followed only when another page is due, so a copy ending on page 63 needs no
    // next block.
    if (page == KZR_PAGES_PER_BLK) {
      uint16 next = kzr_blk(blk).next_block;
      kzr_blk(blk).next_block = KZR_OEM_PARTI_INVALID;
      if (!kzr_is_data_blk(next)) return -1;
      blk = next;
      page = 0;
    }
    s_kzr_oem_phy_block_data_type& d = kzr_blk(blk).data;
    // Another decrement would take the count below zero.
    if (d.valid_cnt == 0) {
      KZR_TRACE("invalid block %u valid_cnt param", blk);
      return -1;
    }
    // page_map keeps its bit, so the page is not given out again before its block is erased.
    kzr_page_bit_clear(d.page_data_map, page);
    d.valid_cnt--;
    page++;
  }
  return 0;
}

int kzr_oem_parti_rc_delete_session(uint16 session_id) {
  if (session_id >= E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX) {
    KZR_TRACE("kzr_parti: Session id out of range. %d", session_id);
    return -1;
  }
  s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[session_id];
  kzr_oem_parti_cache_reset();
  if (!kzr_session_has_data(session_id)) {
    KZR_TRACE("kzr_parti: Session has no data, deleted.");
    a = {KZR_OEM_PARTI_INVALID, KZR_OEM_PARTI_INVALID, KZR_OEM_PARTI_INVALID};
    return 0;
  }
  KZR_TRACE("kzr_parti: Delete session info: blk(%d), page_start(%d), page_cnt(%d).", a.blk,
            a.page_start, a.page_cnt);
  // Restored on a broken chain or a failed store, so that the index in memory never shows half a
  // deletion afterwards.
  s_kzr_oem_parti_addr_info before = g_kzr_parti_addr_info;
  uint32 blk = a.blk, page = a.page_start, left = a.page_cnt;
  while (left > 0) {
    s_kzr_oem_phy_block_map_type& m = kzr_blk(blk);
    // 10 pages from page 60 are cleared as 60 to 63 here and 0 to 5 in the next block.
    uint32 here = KZR_PAGES_PER_BLK - page;
    if (here > left) here = left;
    for (uint32 p = page; p < page + here; p++) kzr_page_bit_clear(m.data.page_data_map, p);
    m.data.valid_cnt = uint16(m.data.valid_cnt > here ? m.data.valid_cnt - here : 0);
    left -= here;
    if (left == 0) break;
    uint16 next = m.next_block;
    if (!kzr_is_data_blk(next)) {
      KZR_TRACE(
          "kzr_parti: delete session error. go block(%u)next but NULL, page_cnt left(%u), "
          "mismatch.",
          blk, left);
      g_kzr_parti_addr_info = before;
      return -1;
    }
    m.next_block = KZR_OEM_PARTI_INVALID;
    blk = next;
    page = 0;
  }
  a = {KZR_OEM_PARTI_INVALID, KZR_OEM_PARTI_INVALID, KZR_OEM_PARTI_INVALID};
  if (!kzr_oem_parti_idx_store_inf()) {
    g_kzr_parti_addr_info = before;
    return E_KZR_OEM_ERROR_OP;
  }
  return 0;
}

namespace {

// Pages already reserved stay marked used but not live, so they become available when their block
// is erased.
[[nodiscard]] int abandon(int result) {
  txn_clear();
  return result;
}

// Makes the finished copy current: its pages go live, the old copy's pages are released, and
// the index names the new copy. On a failed store the index in memory goes back to what the
// flash holds, so later writes never reuse pages the flash still calls live.
[[nodiscard]] int finish_transaction() {
  KZR_TRACE("kzr_parti: do element write finalization...");
  // Read first, because txn_clear wipes the plan.
  uint16 session_id = g_txn.plan.session_id;
  txn_clear();
  s_kzr_oem_parti_addr_info before = g_kzr_parti_addr_info;
  for (uint32 i = 0; i < alloc_blk_map.addr_info.block_cover_cnt; i++) {
    const s_kzr_oem_phy_block_map_type& e = alloc_blk_map.alloc_chain[i];
    KZR_TRACE("kzr_parti: update from alloc_blk_map page_map to idx page_data_map. phy_block(%d) ",
              e.phy_block);
    s_kzr_oem_phy_block_data_type& d = kzr_blk(e.phy_block).data;
    // Merges instead of assigning, as the block may hold live pages of other sessions.
    for (uint32 b = 0; b < sizeof d.page_data_map; b++) d.page_data_map[b] |= e.data.page_map[b];
    d.valid_cnt = uint16(d.valid_cnt + e.data.valid_cnt);
  }
  // A damaged chain of the old copy releases what it can: the new copy is whole and takes its
  // place, so the session heals rather than staying unwritable.
  if (old_session_idx_data_cleanup(session_id) != 0)
    KZR_TRACE("kzr_parti: old copy of session %u released in part", session_id);
  const s_kzr_oem_phy_alloc_info_type& n = alloc_blk_map.addr_info;
  // Must follow the cleanup, which finds the old pages through this entry.
  g_kzr_parti_addr_info.sess_addr[session_id] = {n.blk, n.page_start, n.page_cnt};
  kzr_oem_parti_cache_reset();
  if (!kzr_oem_parti_idx_store_inf()) {
    g_kzr_parti_addr_info = before;
    return E_KZR_OEM_ERROR_OP;
  }
  return E_KZR_OEM_ERROR_NONE;
}

// The first piece: plan, pages for the new copy, and the addresses to copy between.
[[nodiscard]] int begin_transaction(s_kzr_oem_element_info* q, bool* done) {
  *done = false;
  // An unfinished transaction is dropped here; its session still points to the old copy.
  if (g_txn.open) KZR_TRACE("kzr_parti: Element data transection logic error. open");
  txn_clear();
  g_txn.open = true;
  if (kzr_oem_parti_get_update_session_info(q, &g_txn.plan) != 0) {
    KZR_TRACE("kzr_parti: can't get session update info. return.");
    return abandon(E_KZR_OEM_ERROR_CMN);
  }
  g_txn.total_len = q->total_data_len;
  g_txn.new_len = g_txn.plan.update_size;
  if (q->total_data_len == 0) {
    KZR_TRACE("kzr_parti: element deletion cmd detected, ssid %d, eleid %u.", q->session_id,
              q->element_id);
    // Deleting an element that is not there succeeds without reserving pages.
    if (!g_txn.plan.ele_id_exist) {
      KZR_TRACE("kzr_parti: element not found in session to delete.");
      *done = true;
      return abandon(E_KZR_OEM_ERROR_NONE);
    }
    if (g_txn.plan.update_size == 0) {
      KZR_TRACE("kzr_parti: only this element found in session, delete session %d", q->session_id);
      *done = true;
      return abandon(kzr_oem_parti_rc_delete_session(q->session_id));
    }
  } else if (!g_txn.plan.ele_id_exist && g_txn.old_ele_cnt == 0xFFFF) {
    // One more element would wrap the 16-bit count to 0.
    KZR_TRACE("kzr_parti: session %d holds the most elements it can count", q->session_id);
    return abandon(E_KZR_OEM_ERROR_CMN);
  }
  // Copied by value, because the allocator's result lives in one shared variable.
  s_kzr_oem_parti_addr to = *kzr_oem_parti_get_session_free_addr(g_txn.new_len);
  if (to.blk == 0xFFFF) {
    KZR_TRACE("kzr_parti: can't alloc enough page for element write. return. update_size %u",
              g_txn.new_len);
    return abandon(E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL);
  }
  // Pages must be known to be taken before anything is written into them.
  if (!kzr_oem_parti_idx_store_inf()) return abandon(E_KZR_OEM_ERROR_OP);
  // Read only after the allocation, which may have moved this session to another block. The plan
  // is unaffected, as it holds positions in the stream and not pages.
  g_txn.from = session_start(q->session_id);
  g_txn.to = to;
  return E_KZR_OEM_ERROR_NONE;
}

}  // namespace

int kzr_oem_parti_rc_element_write(s_kzr_oem_element_info* p_elem_info) {
  s_kzr_oem_element_info* q = p_elem_info;
  // A buffer is required even for a deletion, which does not read it.
  if (!q || !q->data_buf) {
    KZR_TRACE("kzr_parti: write element, NULL point input ptr error");
    return E_KZR_OEM_ERROR_CMN;
  }
  if (q->data_len >= KZR_OEM_PARTI_MAX_ELEMENT_LEN ||
      q->total_data_len >= KZR_OEM_PARTI_MAX_ELEMENT_LEN) {
    KZR_TRACE("kzr_parti: write element, element lenght(%u) overflow", q->total_data_len);
    return E_KZR_OEM_ERROR_CMN;
  }
  if (q->session_id >= E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX)
    return E_KZR_OEM_ERROR_INVLD_SESS;
  // Pages may have been erased and rewritten since the last call, so one cached by its number
  // could be out of date.
  kzr_oem_parti_swap_forget();
  if (q->offset == 0) {
    bool done = false;
    int r = begin_transaction(q, &done);
    // A deletion can already be complete at this point, with no copy left to build.
    if (done || r != E_KZR_OEM_ERROR_NONE) return r;
  }
  // Pieces belong to the open transaction only; anything else must not advance or commit it.
  if (!g_txn.open || q->session_id != g_txn.plan.session_id ||
      q->element_id != g_txn.plan.element_id || q->total_data_len != g_txn.total_len) {
    KZR_TRACE("kzr_parti: Element data transection logic error. close");
    return E_KZR_OEM_ERROR_CMN;
  }
  int r = q->total_data_len
              ? update_element_data_in_session(&g_txn.from, &g_txn.to, q, &g_txn.plan)
              : delete_element_data_in_session(&g_txn.from, &g_txn.to, q, &g_txn.plan);
  // A piece refused for its offset or length leaves the transaction open; a failed flash read or
  // write closes it.
  if (r != 0) {
    KZR_TRACE("kzr_parti: can't update element data in session.");
    KZR_TRACE("kzr_parti: update fali info: from blk(%d), page(%d)", g_txn.from.blk,
              g_txn.from.page);
    KZR_TRACE("kzr_parti: update fali info: to blk(%d), page(%d)", g_txn.to.blk, g_txn.to.page);
    KZR_TRACE("kzr_parti: update fali info: offset(%u), data_len(%u), totallen(%u)", q->offset,
              q->data_len, q->total_data_len);
    // A copy that lost a page is never committed; the old copy stays in force.
    if (g_txn.broken) txn_clear();
    return E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL;
  }
  KZR_TRACE("kzr_parti: compare element transection end: totallen %u, offset %u, data_len %u.",
            q->total_data_len, q->offset, q->data_len);
  // A deletion from kzr_oem_parti_rc_delete_element has 0 for all three and so commits in the same
  // call.
  if (q->offset + q->data_len != q->total_data_len) return r;
  return finish_transaction();
}

int kzr_oem_parti_rc_delete_element(uint16 session_id, uint32 element_id) {
  if (session_id >= E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX) {
    KZR_TRACE("kzr_parti: Session id out of range. %d", session_id);
    return -1;
  }
  if (!kzr_session_has_data(session_id)) {
    KZR_TRACE("kzr_parti: Session has no data, deleted.");
    return 0;
  }
  uint8 dummy = 0;
  // The zeros make the total length 0, which kzr_oem_parti_rc_element_write takes as a deletion;
  // the dummy byte only satisfies its pointer check.
  s_kzr_oem_element_info q = {session_id, element_id, 0, 0, 0, &dummy};
  // A delete that found no room for the shortened copy left the element in place.
  return kzr_oem_parti_rc_element_write(&q);
}
