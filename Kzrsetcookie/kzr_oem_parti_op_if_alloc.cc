// Pages for new session copies: handed out from the block being filled, from fresh blocks, from
// the youngest block once erase counts drift apart, or from a compacted block when none is free.
#include <algorithm>
#include <cstring>

#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if_int.h"

// Reserves flash pages for a new copy of a session stream and collects the blocks it takes in one
// shared map, alloc_blk_map. Small requests look at the block being filled first, whole-block
// requests go straight to the searches: by spread of erase counts, then for blocks without live
// data. A small request turns last to compacting a partly used block. Reserved pages are marked
// used in the index but not live, because the writer's commit does that from the same map. So the
// map must stay untouched between an allocation and its commit, and one allocation can be pending
// at a time.
s_kzr_oem_phy_block_alloc_type alloc_blk_map;

namespace {

// Gap between the highest and lowest erase count at which the youngest block is put to use: ages 5
// and 105 trigger it, 5 and 104 do not.
const uint32 kAgeSpread = 100;
const uint32 kReserveBlocks = 3;
// Storage behind the returned pointer. The next allocation overwrites it, so a caller that keeps
// the address has to copy it.
s_kzr_oem_parti_addr g_alloc_addr;

s_kzr_oem_parti_addr_info& idx() { return g_kzr_parti_addr_info; }
uint16 ring_next(uint32 blk) { return uint16((blk + 1) % KZR_OEM_PARTI_DATA_BLOCKS); }

// Judged by live pages alone. A block whose pages were used and then released counts as blank
// although its page_map is still set, so whoever takes one has to erase it first.
[[nodiscard]] bool is_blank(uint32 blk) {
  return kzr_blk(blk).data.valid_cnt == 0 && !kzr_blk(blk).bad_mark;
}

// A freshly taken block still has no live pages and so looks blank; this test keeps it from being
// taken twice in one allocation.
[[nodiscard]] bool in_chain(uint32 blk) {
  for (uint32 i = 0; i < alloc_blk_map.addr_info.block_cover_cnt; i++)
    if (alloc_blk_map.alloc_chain[i].phy_block == blk) return true;
  return false;
}

void chain_clear() { memset(&alloc_blk_map, 0, sizeof alloc_blk_map); }

void chain_append(uint16 blk) {
  s_kzr_oem_phy_block_map_type& e =
      alloc_blk_map.alloc_chain[alloc_blk_map.addr_info.block_cover_cnt++];
  memset(&e, 0, sizeof e);
  e.phy_block = blk;
  e.next_block = KZR_OEM_PARTI_INVALID;
}

// A block just erased to take new data.
void take_erased(uint16 blk) {
  s_kzr_oem_phy_block_map_type& m = kzr_blk(blk);
  m.next_block = KZR_OEM_PARTI_INVALID;
  m.data.age++;
  memset(m.data.page_map, 0, sizeof m.data.page_map);
  memset(m.data.page_data_map, 0, sizeof m.data.page_data_map);
  m.data.valid_cnt = 0;
}

void mark_bad(uint16 blk) {
  kzr_blk(blk).bad_mark = 1;
  kzr_blk(blk).data.age++;
  kzr_oem_parti_flash_mark_block_bad(blk);
}

// Hands out pages [first, first + count) of the chain's entry `slot`.
void mark_pages(uint32 slot, uint32 first, uint32 count) {
  s_kzr_oem_phy_block_map_type& e = alloc_blk_map.alloc_chain[slot];
  for (uint32 p = first; p < first + count; p++) {
    kzr_page_bit_set(kzr_blk(e.phy_block).data.page_map, p);
    kzr_page_bit_set(e.data.page_map, p);
  }
  // Only the chain entry gets the count. The index's own valid_cnt and page_data_map wait for
  // finish_transaction, so an abandoned copy leaves no live pages behind.
  e.data.valid_cnt = uint16(count);
}

void record(uint16 blk, uint16 first, uint16 count, uint16 blocks) {
  alloc_blk_map.addr_info.blk = blk;
  alloc_blk_map.addr_info.page_start = first;
  alloc_blk_map.addr_info.page_cnt = count;
  alloc_blk_map.addr_info.block_cover_cnt = blocks;
}

// Pages are handed out strictly in order, so the pages from the free page on must all be unused:
// a block reused while it was current may hold newer pages there.
[[nodiscard]] bool current_block_has_room(uint32 pages) {
  const s_kzr_oem_parti_addr& cur = idx().free_sess_addr;
  if (!kzr_is_data_blk(cur.blk) || kzr_blk(cur.blk).bad_mark ||
      cur.page + pages > KZR_PAGES_PER_BLK)
    return false;
  for (uint32 p = cur.page; p < cur.page + pages; p++)
    if (kzr_page_bit(kzr_blk(cur.blk).data.page_map, p)) return false;
  return true;
}

// The first time the data area is used, block 0 is erased and filled first.
void first_use() {
  s_kzr_oem_parti_addr_info& x = idx();
  if (x.sess_next_free_blk != 0 || x.free_sess_addr.blk != 0 || x.free_sess_addr.page != 0) return;
  kzr_oem_parti_flash_block_erase(0);
  kzr_blk(0).data.age = 1;
  x.sess_next_free_blk = 1;
  if (!kzr_oem_parti_flash_bad_block_check(0)) {
    kzr_blk(0).bad_mark = 1;
    kzr_oem_parti_flash_mark_block_bad(0);
    x.free_sess_addr.page = KZR_PAGES_PER_BLK;
  }
  KZR_TRACE(
      "kzr_parti: First time to write SESSION area, earase 1 block initialize... ssblk %d, sspage "
      "%d, nextblk %d",
      x.free_sess_addr.blk, x.free_sess_addr.page, x.sess_next_free_blk);
}

s_kzr_oem_parti_addr* alloc_failed() {
  g_alloc_addr = {0xFFFF, 0xFFFF};
  return &g_alloc_addr;
}

// Tries the current block, then a freshly erased one, then compaction. Success leaves one chain
// entry in slot 0 and free_sess_addr just behind the pages given out, where the next small request
// continues.
s_kzr_oem_parti_addr* alloc_in_one_block(uint32 size, uint32 pages) {
  s_kzr_oem_parti_addr_info& x = idx();
  if (current_block_has_room(pages)) {
    uint16 blk = x.free_sess_addr.blk, first = x.free_sess_addr.page;
    chain_append(blk);
    mark_pages(0, first, pages);
    record(blk, first, uint16(pages), 1);
    x.free_sess_addr.page = uint16(first + pages);
    kzr_oem_parti_idx_store_inf();
    KZR_TRACE("kzr_parti: Find a new session addr in current block. blk(%d), page(%d)", blk, first);
    g_alloc_addr = {blk, first};
    return &g_alloc_addr;
  }
  int b = kzr_oem_parti_find_writable_session_block(KZR_OEM_PARTI_BLOCK_SIZE);
  if (b >= 0) {
    uint16 blk = uint16(b);
    mark_pages(0, 0, pages);
    record(blk, 0, uint16(pages), 1);
    x.free_sess_addr = {blk, uint16(pages)};
    x.sess_next_free_blk = ring_next(blk);
    kzr_blk(blk).next_block = KZR_OEM_PARTI_INVALID;
    kzr_oem_parti_idx_store_inf();
    KZR_TRACE("kzr_parti: Find a new session addr in new block. blk(%d), page(%d)", blk, 0);
    g_alloc_addr = {blk, 0};
    return &g_alloc_addr;
  }
  KZR_TRACE("kzr_parti: No blank block avialable, search for writable block...");
  // The compaction fills alloc_blk_map and moves the cursor itself, so only the address is read
  // back here. The new page marks reach flash with the store in begin_transaction.
  if (find_writable_pages_in_session_block(size) < 0) {
    KZR_TRACE("kzr_parti: fail to search a writable block.");
    return alloc_failed();
  }
  g_alloc_addr = {alloc_blk_map.addr_info.blk, alloc_blk_map.addr_info.page_start};
  KZR_TRACE("kzr_parti: success to search a writable block. blk(%d), page(%d)", g_alloc_addr.blk,
            g_alloc_addr.page);
  return &g_alloc_addr;
}

s_kzr_oem_parti_addr* alloc_in_blocks(uint32 size, uint32 pages) {
  // Rounds up: 130 pages need 3 blocks, holding 64, 64 and 2 pages; 128 pages need 2, the last one
  // full.
  uint32 blocks = (pages + KZR_PAGES_PER_BLK - 1) / KZR_PAGES_PER_BLK;
  if (kzr_oem_parti_find_writable_session_block(size) < 0) {
    KZR_TRACE("kzr_parti: can not alloc blocks in OEM partition. block cnt: %u", blocks);
    return alloc_failed();
  }
  for (uint32 i = 0; i < blocks; i++) {
    bool last = i + 1 == blocks;
    uint32 count = last ? pages - KZR_PAGES_PER_BLK * (blocks - 1) : KZR_PAGES_PER_BLK;
    mark_pages(i, 0, count);
    uint16 next = last ? KZR_OEM_PARTI_INVALID : alloc_blk_map.alloc_chain[i + 1].phy_block;
    alloc_blk_map.alloc_chain[i].next_block = next;
    // The link goes into the index as well, since walking a stored session follows block_map and
    // not the chain.
    kzr_blk(alloc_blk_map.alloc_chain[i].phy_block).next_block = next;
  }
  uint16 first = alloc_blk_map.alloc_chain[0].phy_block;
  record(first, 0, uint16(pages), uint16(blocks));
  kzr_oem_parti_idx_store_inf();
  KZR_TRACE("kzr_parti: Find required new session addrs. start: blk(%d), page(%d), block cnt: %u",
            first, 0, blocks);
  g_alloc_addr = {first, 0};
  return &g_alloc_addr;
}

}  // namespace

s_kzr_oem_parti_addr* kzr_oem_parti_get_session_free_addr(uint32 size) {
  // Drops the entries of an earlier allocation; leftovers would shift the slots and be committed
  // with the new copy.
  chain_clear();
  uint32 pages = kzr_pages_for(size);
  if (pages == 0 || size >= KZR_OEM_PARTI_MAX_ELEMENT_LEN) return alloc_failed();
  first_use();
  if (pages < KZR_PAGES_PER_BLK) return alloc_in_one_block(size, pages);
  return alloc_in_blocks(size, pages);
}

int kzr_oem_parti_find_writable_session_block(uint32 size) {
  uint32 blocks = (kzr_pages_for(size) + KZR_PAGES_PER_BLK - 1) / KZR_PAGES_PER_BLK;
  int aged = find_new_session_block_by_age();
  // For several blocks the aged one stays as slot 0 of the chain, and the search below adds what
  // is missing: 2 more when 3 are needed.
  if (aged >= 0 && blocks == 1) {
    KZR_TRACE("kzr_parti: find new phy block by min age, %d", aged);
    return aged;
  }
  int b = find_new_session_block_by_blank(blocks - alloc_blk_map.addr_info.block_cover_cnt, 0);
  // A chain shorter than asked for would hand out pages of blocks it never took.
  if (b < 0 || alloc_blk_map.addr_info.block_cover_cnt < blocks) {
    KZR_TRACE("kzr_parti: can't find a block for new page write.");
    return -1;
  }
  KZR_TRACE("kzr_parti: find new phy block by blank block, %d", b);
  return b;
}

// Evens out wear: when the youngest block lags far enough behind the oldest, its data goes to a
// spare, and it is erased and offered for new data. On -1 the caller goes on to blank blocks.
int find_new_session_block_by_age() {
  int youngest = -1;
  uint32 min_age = 0, max_age = 0;
  for (uint16 b = 0; b < KZR_OEM_PARTI_DATA_BLOCKS; b++) {
    if (kzr_blk(b).bad_mark) {
      KZR_TRACE("kzr_parti: bad phy block found. %d", b);
      continue;
    }
    if (b == idx().free_sess_addr.blk) {
      KZR_TRACE("kzr_parti: skip current operating block. %d", b);
      continue;
    }
    uint32 age = kzr_blk(b).data.age;
    if (youngest < 0 || age < min_age) {
      youngest = b;
      min_age = age;
    }
    if (age > max_age) max_age = age;
  }
  if (youngest < 0 || max_age - min_age < kAgeSpread) return -1;
  uint16 young = uint16(youngest);
  // A youngest block without live data needs no move, only the erase below.
  if (!is_blank(young)) {
    int spare = find_new_session_block_by_blank(1, 0);
    if (spare < 0) {
      KZR_TRACE("kzr_parti: Alloc age balance blcok failed: no blank block find.");
      chain_clear();
      return -1;
    }
    // The move stores the index before it reports success, so the erase below runs only once the
    // flash names the spare as the home of the data. Erasing earlier could lose the sessions in
    // this block.
    if (kzr_oem_parti_rc_move_update(uint16(spare), young) != 0) {
      KZR_TRACE("kzr_parti: alloc age balance blcok failed: move and update data failed.");
      chain_clear();
      return -1;
    }
  }
  // The spare now holds live sessions and must not be handed out; only the erased block goes into
  // the chain.
  chain_clear();
  kzr_oem_parti_flash_block_erase(young);
  if (!kzr_oem_parti_flash_bad_block_check(young)) {
    mark_bad(young);
    KZR_TRACE("kzr_parti: alloc age balance blcok failed: age block erase failed. %d", young);
    return -1;
  }
  take_erased(young);
  KZR_TRACE("kzr_parti: clear page_map, page_data_map in age blk found, unit(%d)", young);
  chain_append(young);
  return young;
}

// Walks the ring at most once from sess_next_free_blk, erasing and chaining blank blocks until
// block_cnt are taken. It can return a block with fewer taken, so a caller that needs several has
// to compare block_cover_cnt with its own number.
int find_new_session_block_by_blank(uint32 block_cnt, uint8 reserve_swap) {
  uint16 start = idx().sess_next_free_blk % KZR_OEM_PARTI_DATA_BLOCKS;
  KZR_TRACE("kzr_parti: start searching for blank phy block, start %d, end %d", start,
            (start + KZR_OEM_PARTI_DATA_BLOCKS - 1) % KZR_OEM_PARTI_DATA_BLOCKS);
  uint32 taken = 0;
  uint16 b = start;
  for (uint32 i = 0; i < KZR_OEM_PARTI_DATA_BLOCKS && taken < block_cnt; i++, b = ring_next(b)) {
    if (!is_blank(b) || in_chain(b)) continue;
    kzr_oem_parti_flash_block_erase(b);
    if (!kzr_oem_parti_flash_bad_block_check(b)) {
      mark_bad(b);
      continue;
    }
    chain_append(b);
    take_erased(b);
    taken++;
  }
  uint32 left = 0;
  for (uint16 x = 0; x < KZR_OEM_PARTI_DATA_BLOCKS; x++)
    if (is_blank(x) && !in_chain(x)) left++;
  if (reserve_swap && left < kReserveBlocks) {
    KZR_TRACE("kzr_parti: available blank phy block not left enough after alloc, abort. %u, %u",
              taken, left);
    return -1;
  }
  if (taken == 0) {
    KZR_TRACE("kzr_parti: no available blank phy block, abort. %u, %u", taken, left);
    return -1;
  }
  return alloc_blk_map.alloc_chain[0].phy_block;
}

int find_writable_pages_in_session_block(uint32 size) {
  if (size >= KZR_OEM_PARTI_BLOCK_SIZE) {
    KZR_TRACE("kzr_parti: Required size larger than 1 block in a writable block malloc. %u", size);
    return -1;
  }
  uint32 pages = kzr_pages_for(size);
  uint16 start = idx().sess_next_free_blk % KZR_OEM_PARTI_DATA_BLOCKS;
  KZR_TRACE("kzr_parti: start searching for writable phy block, start %d, end %d", start,
            (start + KZR_OEM_PARTI_DATA_BLOCKS - 1) % KZR_OEM_PARTI_DATA_BLOCKS);
  int found = -1;
  uint16 b = start;
  for (uint32 i = 0; i < KZR_OEM_PARTI_DATA_BLOCKS; i++, b = ring_next(b)) {
    // Live pages are among the used ones, so a block with 30 pages used has room for 34 more once
    // its live data is packed at the front of another block.
    if (kzr_blk(b).data.valid_cnt > 0 && !kzr_blk(b).bad_mark &&
        kzr_oem_parti_count_writable_page(b) >= int(pages)) {
      found = b;
      break;
    }
  }
  if (found < 0) return -1;
  chain_clear();
  int spare = find_new_session_block_by_blank(1, 0);
  if (spare < 0 || kzr_oem_parti_rc_move_update(uint16(spare), uint16(found)) != 0) {
    chain_clear();
    return -1;
  }
  uint16 n = uint16(spare);
  // The moved data sits at the front of the new block; the new copy goes behind it.
  uint32 first = 0;
  for (uint32 p = 0; p < KZR_PAGES_PER_BLK; p++)
    if (kzr_page_bit(kzr_blk(n).data.page_map, p)) first = p + 1;
  // A session that runs on into another block keeps its pages up to 63, which makes first 64, so
  // the request fails here. Otherwise live pages up to 9 give first 10, and 20 new pages take 10
  // to 29.
  if (first + pages > KZR_PAGES_PER_BLK) {
    chain_clear();
    return -1;
  }
  chain_clear();
  // The entry must hold the new copy's pages alone: copy_page has already counted the moved ones,
  // and the commit adds the entry's count on top.
  chain_append(n);
  mark_pages(0, first, pages);
  record(n, uint16(first), uint16(pages), 1);
  // The move copied the old block's link. Page 63 was unused before the new copy was placed, so no
  // session runs on from here and the link can go.
  kzr_blk(n).next_block = KZR_OEM_PARTI_INVALID;
  idx().free_sess_addr = {n, uint16(first + pages)};
  idx().sess_next_free_blk = ring_next(n);
  return n;
}

namespace {

// Where one session's copy lies in a block: pages [first, first + count).
struct block_run {
  uint16 session_id;
  uint16 first;
  uint16 count;
  bool starts_here;
  bool continues;  // runs on into the next block
};

// The runs of every stored session in `blk`, found by walking each session's chain.
uint32 runs_in_block(uint16 blk, block_run* runs, uint32 max_runs) {
  uint32 n = 0;
  for (uint16 s = 0; s < E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX; s++) {
    if (!kzr_session_has_data(s)) continue;
    const s_kzr_oem_session_logic_addr& a = idx().sess_addr[s];
    uint32 b = a.blk, page = a.page_start, left = a.page_cnt;
    // The hop limit ends the walk if damaged links form a loop.
    for (uint32 hop = 0; left > 0 && kzr_is_data_blk(b) && hop < KZR_OEM_PARTI_DATA_BLOCKS; hop++) {
      uint32 here = KZR_PAGES_PER_BLK - page;
      if (here > left) here = left;
      if (b == blk && n < max_runs)
        runs[n++] = {s, uint16(page), uint16(here), hop == 0, left > here};
      left -= here;
      b = kzr_blk(b).next_block;
      page = 0;
    }
  }
  return n;
}

[[nodiscard]] int copy_page(uint16 from_blk, uint32 from_page, uint16 to_blk, uint32 to_page) {
  // Flash pages are numbered across blocks: block 2, page 5 is page 133.
  uint32 to = uint32(to_blk) * KZR_PAGES_PER_BLK + to_page;
  if (kzr_oem_parti_swap_read(uint16(from_blk * KZR_PAGES_PER_BLK + from_page)) != 0 ||
      !kzr_oem_parti_flash_write_page(to, g_kzr_parti_swap_buf)) {
    KZR_TRACE("kzr_parti: move update block data, write page data error. page(%u)", to);
    return -1;
  }
  s_kzr_oem_phy_block_data_type& d = kzr_blk(to_blk).data;
  kzr_page_bit_set(d.page_map, to_page);
  kzr_page_bit_set(d.page_data_map, to_page);
  d.valid_cnt++;
  return 0;
}

// Works in two passes, because the runs with fixed places decide what space is left for the
// others. With one run ending at page 5 and another starting at page 60, next_free is 6 and limit
// 60, and a 10-page session goes to pages 6 to 15.
[[nodiscard]] int move_runs(uint16 n, uint16 o) {
  block_run runs[E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_ID_MAX * 2];
  uint32 count = runs_in_block(o, runs, sizeof runs / sizeof runs[0]);
  // A run that continues from the block before begins at page 0, and one that runs on into the
  // next block ends at page 63: both keep their pages, or the stream offsets would shift.
  uint32 next_free = 0, limit = KZR_PAGES_PER_BLK;
  for (uint32 i = 0; i < count; i++) {
    const block_run& r = runs[i];
    if (r.starts_here && !r.continues) continue;
    for (uint32 p = r.first; p < uint32(r.first) + r.count; p++)
      if (copy_page(o, p, n, p) != 0) return -1;
    if (!r.starts_here) next_free = std::max<uint32>(next_free, r.first + r.count);
    if (r.continues) limit = std::min<uint32>(limit, r.first);
    // Only the block changes, as the page stays. A run that began elsewhere is reached through the
    // previous block's link, which the caller redirects.
    if (r.starts_here) idx().sess_addr[r.session_id].blk = n;
  }
  // Sessions wholly inside the block are packed behind.
  for (uint32 i = 0; i < count; i++) {
    const block_run& r = runs[i];
    if (!r.starts_here || r.continues) continue;
    if (next_free + r.count > limit) return -1;
    for (uint32 p = 0; p < r.count; p++)
      if (copy_page(o, r.first + p, n, next_free + p) != 0) return -1;
    idx().sess_addr[r.session_id].blk = n;
    idx().sess_addr[r.session_id].page_start = uint16(next_free);
    next_free += r.count;
  }
  return 0;
}

}  // namespace

int kzr_oem_parti_rc_move_update(uint16 new_block, uint16 old_block) {
  if (!kzr_is_data_blk(new_block) || !kzr_is_data_blk(old_block) || new_block == old_block)
    return -1;
  // Snapshot of the whole index: move_runs rewrites session addresses as it goes, and a failure
  // halfway must put them back.
  s_kzr_oem_parti_addr_info before = idx();
  kzr_oem_parti_swap_forget();
  kzr_oem_parti_cache_reset();
  if (move_runs(new_block, old_block) != 0) {
    idx() = before;
    return -1;
  }
  // A session entering from another block must now find its continuation in the new block.
  for (uint16 b = 0; b < KZR_OEM_PARTI_DATA_BLOCKS; b++)
    if (kzr_blk(b).next_block == old_block) kzr_blk(b).next_block = new_block;
  kzr_blk(new_block).next_block = kzr_blk(old_block).next_block;
  s_kzr_oem_phy_block_data_type& od = kzr_blk(old_block).data;
  // page_map is kept, so the old pages stay unusable until the block is erased, while the zero
  // count makes the block blank to the searches.
  memset(od.page_data_map, 0, sizeof od.page_data_map);
  od.valid_cnt = 0;
  kzr_blk(old_block).next_block = KZR_OEM_PARTI_INVALID;
  if (!kzr_oem_parti_idx_store_inf()) {
    idx() = before;
    return -1;
  }
  return 0;
}

int kzr_oem_parti_count_writable_page(uint16 phy_block_num) {
  if (!kzr_is_data_blk(phy_block_num)) {
    KZR_TRACE("kzr_parti: invalid phy block number request. %d", phy_block_num);
    return -1;
  }
  int used = 0;
  // Counts pages given out, live or not, since a released page needs an erase before it is written
  // again: 40 bits set leave 24.
  for (uint8 byte : kzr_blk(phy_block_num).data.page_map) used += __builtin_popcount(byte);
  return int(KZR_PAGES_PER_BLK) - used;
}
