/*
 * Checks how the store finds, writes and recovers its index on flash, and how it reads elements
 * through that index. Tests put raw bytes into the image with Poke, open the store, then compare
 * the in-memory g_kzr_parti_addr_info, the read results and the image. Index copies are planted
 * while the store is closed, because opening is what searches for them; sessions are planted after
 * opening, because Plant also edits the in-memory index. A block is 64 pages of 2048 bytes, and
 * the index log runs downward from block 31 to block 17.
 */
#include <cstring>
#include <utility>

#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if.h"
#include "nand_fixture.h"

namespace {

constexpr uint32_t kFlag = 0x5A4B5132;

class Index : public NandRoot {
 protected:
  // An index page as the store writes it, told apart by the age of data block 16.
  Bytes IndexPage(uint32_t marker) {
    s_kzr_oem_parti_addr_info rec = formatted_;
    rec.block_map[16].data.age = marker;
    Bytes page(2048, 0xFF);
    memcpy(page.data(), &rec, sizeof rec);
    return page;
  }
  // Page p gets the marker blk * 100 + p, so page 9 of block 17 carries 1709 and a loaded index
  // shows which copy it came from. Pages stay below 100, so markers do not collide.
  void FillLog(int blk, int pages) {
    Bytes all;
    for (int p = 0; p < pages; p++) {
      Bytes page = IndexPage(uint32_t(blk * 100 + p));
      all.insert(all.end(), page.begin(), page.end());
    }
    Poke(uint64_t(blk) * 64 * 2048, all);
  }
  // A session stream of the given elements, planted at {blk, page} with a chain of blocks.
  void Plant(uint16_t sid, uint16_t blk, uint16_t page,
             const std::vector<std::pair<uint32_t, Bytes>>& elements,
             const std::vector<uint16_t>& chain = {}) {
    // Room for the stream header, filled in last because the element count and total length are
    // known only then.
    Bytes s(8);
    for (const auto& [id, data] : elements) {
      Bytes hd(8);
      uint32_t len = uint32_t(data.size());
      memcpy(hd.data(), &id, 4);
      memcpy(hd.data() + 4, &len, 4);
      s.insert(s.end(), hd.begin(), hd.end());
      s.insert(s.end(), data.begin(), data.end());
    }
    uint16_t cnt = uint16_t(elements.size());
    uint32_t len = uint32_t(s.size());
    memcpy(s.data(), &sid, 2);
    memcpy(s.data() + 2, &cnt, 2);
    memcpy(s.data() + 4, &len, 4);
    // Rounds up to whole pages. The header's length was taken before the 0xFF padding, so a
    // 26-byte stream says 26 though it fills one page.
    uint32_t pages = uint32_t((s.size() + 2047) / 2048);
    s.resize(pages * 2048, 0xFF);
    std::vector<uint16_t> blocks = {blk};
    blocks.insert(blocks.end(), chain.begin(), chain.end());
    size_t done = 0, b = 0;
    uint32_t p = page;
    // After page 63 writing goes on at page 0 of the next block, so the caller must pass a chain
    // long enough for the stream.
    while (done < s.size()) {
      Poke((uint64_t(blocks[b]) * 64 + p) * 2048, Bytes(s.begin() + done, s.begin() + done + 2048));
      done += 2048;
      if (++p == 64) {
        p = 0;
        b++;
      }
    }
    // The links and the session address go into memory, not flash, so Plant has to follow Open,
    // which loads or formats the index.
    for (size_t i = 0; i + 1 < blocks.size(); i++)
      g_kzr_parti_addr_info.block_map[blocks[i]].next_block = blocks[i + 1];
    g_kzr_parti_addr_info.sess_addr[sid] = {blk, page, uint16_t(pages)};
  }
  uint32_t LoadedMarker() { return g_kzr_parti_addr_info.block_map[16].data.age; }

  // Opens the blank partition once to capture a freshly formatted index, the template for
  // IndexPage.
  void SetUp() override {
    NandRoot::SetUp();
    Open();
    formatted_ = g_kzr_parti_addr_info;
    Close();
  }
  s_kzr_oem_parti_addr_info formatted_;
};

TEST_F(Index, AFreshPartitionIsFormattedAndTheFirstStoreWritesTheRecordBytes) {
  Open();
  const s_kzr_oem_parti_addr_info& idx = g_kzr_parti_addr_info;
  // The unary plus passes a copy: EXPECT_EQ takes references, which cannot bind to fields of a
  // packed record.
  EXPECT_EQ(+idx.idx_flag, kFlag);
  EXPECT_EQ(+idx.idx_next_free_blk, 31);
  EXPECT_EQ(+idx.free_idx_addr.blk, 31);
  EXPECT_EQ(+idx.free_idx_addr.page, 0);
  {
    Quiet q;
    ASSERT_TRUE(kzr_oem_parti_idx_store_inf());
  }
  Bytes page = Page(31 * 64);
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 4), (Bytes{0x32, 0x51, 0x4B, 0x5A}));
  EXPECT_EQ(Half(page, 4), 30);  // idx_next_free_blk once the log is in use
  EXPECT_EQ(Half(page, 6), 0);   // sess_next_free_blk
  EXPECT_EQ(Half(page, 8), 31);  // free_idx_addr: the next page after this one
  EXPECT_EQ(Half(page, 10), 1);
  EXPECT_EQ(Word(page, 12), 0u);  // free_sess_addr {0, 0}
  for (int i = 16; i < 82; i++) EXPECT_EQ(page[i], 0xFF) << i;
  for (int b = 0; b < 17; b++) {
    // Entries are 27 bytes: next_block (0xFFFF for none), the block's own number, then 23 zero
    // bytes. The 17 entries end at 82 + 17 * 27 = 541, where the page padding starts.
    size_t at = 82 + size_t(b) * 27;
    EXPECT_EQ(Half(page, at), 0xFFFF);
    EXPECT_EQ(Half(page, at + 2), b);
    for (size_t i = at + 4; i < at + 27; i++) EXPECT_EQ(page[i], 0) << b;
  }
  EXPECT_EQ(Bytes(page.begin() + 541, page.end()), Bytes(2048 - 541, 0xFF));

  int rc = 0;
  Read(7, 8, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH);
  Reopen();  // the stored copy is found again
  EXPECT_EQ(+g_kzr_parti_addr_info.free_idx_addr.page, 1);
  EXPECT_EQ(+g_kzr_parti_addr_info.idx_next_free_blk, 30);
}

TEST_F(Index, TheNewestCopyIsTheLastBeforeTheFirstErasedPage) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> filled;  // {block, pages with a copy}
    uint32_t newest;
  };
  const Case cases[] = {
      {"partly filled block 17", {}, 17 * 100 + 9},
      {"all full down to 17", {}, 17 * 100 + 63},
      {"wrapped to block 31", {{31, 5}, {29, 64}, {28, 64}}, 31 * 100 + 4},
  };
  for (int c = 0; c < 3; c++) {
    SCOPED_TRACE(cases[c].name);
    Poke(17 * 64 * 2048, Bytes(15 * 64 * 2048, 0xFF));
    // The first two cases leave block 31 erased and fill 30 down to 18, so the newest copy lies in
    // block 17: page 9 of 10, or page 63 when full. The third has wrapped, and its full blocks 29
    // and 28 hold older copies that must lose to block 31.
    if (c < 2) {
      for (int b = 30; b >= 18; b--) FillLog(b, 64);
      FillLog(17, c == 0 ? 10 : 64);
    } else {
      for (auto [b, n] : cases[c].filled) FillLog(b, n);
    }
    Open();
    EXPECT_EQ(LoadedMarker(), cases[c].newest);
    Close();
  }
}

TEST_F(Index, ACopyWithNumbersOutsideTheTablesIsPassedOver) {
  FillLog(31, 3);
  Bytes broken = IndexPage(3102);
  // Changes the low byte of the block number from 31 to 99. The newest copy, 3102, is then
  // rejected and the search falls back to 3101.
  broken[8] = 99;  // free_idx_addr names no index block
  Poke((31 * 64 + 2) * 2048, broken);
  Open();
  EXPECT_EQ(LoadedMarker(), 3101u);
  Close();
  Poke(31 * 64 * 2048, broken);
  Poke((31 * 64 + 1) * 2048, broken);
  Open();  // nothing usable is left: formatted
  EXPECT_EQ(LoadedMarker(), 0u);
  EXPECT_EQ(+g_kzr_parti_addr_info.free_idx_addr.blk, 31);
  EXPECT_EQ(Page(31 * 64), Bytes(2048, 0xFF));
}

// The store that fills a block first erases the next good one, which the next store moves to.
TEST_F(Index, TheStoreThatFillsABlockErasesTheNextGoodOneAndTheNextMovesThere) {
  const struct {
    const char* bad;
    int next;
  } cases[] = {{nullptr, 30}, {"bad 30", 29}};
  // The case without a bad block runs first, since AddSidecar only appends and its line would stay
  // in force for later cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad ? c.bad : "no bad block");
    Poke(17 * 64 * 2048, Bytes(15 * 64 * 2048, 0xFF));
    if (c.bad) AddSidecar(c.bad);
    Open();
    Quiet q;
    // Fills pages 0 to 62, so that the next store takes page 63, the last of block 31.
    for (int i = 0; i < 63; i++) ASSERT_TRUE(kzr_oem_parti_idx_store_inf());
    // Planted just before the 64th store, so finding the page all 0xFF afterwards shows that this
    // store did the erase. The free page then reads 64, one past the block, until the 65th store
    // moves on.
    Poke((uint64_t(c.next) * 64 + 5) * 2048, Bytes(16, 0));  // an older copy's remains
    ASSERT_TRUE(kzr_oem_parti_idx_store_inf());
    EXPECT_EQ(Word(Page(31 * 64 + 63), 0), kFlag);
    EXPECT_EQ(Page(uint32_t(c.next) * 64 + 5), Bytes(2048, 0xFF));
    EXPECT_EQ(+g_kzr_parti_addr_info.free_idx_addr.page, 64);
    ASSERT_TRUE(kzr_oem_parti_idx_store_inf());
    EXPECT_EQ(Word(Page(uint32_t(c.next) * 64), 0), kFlag);
    EXPECT_EQ(+g_kzr_parti_addr_info.free_idx_addr.blk, c.next);
    EXPECT_EQ(+g_kzr_parti_addr_info.free_idx_addr.page, 1);
    Close();
  }
}

TEST_F(Index, StreamOffsetsFollowTheBlockChain) {
  Open();
  g_kzr_parti_addr_info.block_map[2].next_block = 5;
  g_kzr_parti_addr_info.block_map[5].next_block = 9;
  s_kzr_oem_parti_addr start = {2, 60};
  // From page 60, block 2 holds 4 pages or 8192 bytes, so offset 8191 is its last byte and 8192
  // opens block 5. Block 5 adds 131072 bytes, up to 139264. One block further the chain ends after
  // block 9, giving 0xFFFF.
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0, 2 * 64 + 60},          {8191, 2 * 64 + 63},   {8192, 5 * 64},
      {8192 + 2048, 5 * 64 + 1}, {139263, 5 * 64 + 63}, {139264, 9 * 64},
      {139264 + 131072, 0xFFFF},
  };
  Quiet q;
  for (auto [offset, page] : cases)
    EXPECT_EQ(find_phy_addr_in_session_offset(&start, offset), page) << offset;
  EXPECT_EQ(find_phy_addr_in_session_offset(nullptr, 0), 0xFFFF);
}

TEST_F(Index, ElementReadsAtAndPastTheirLength) {
  Open();
  Bytes forty = Pattern(40, 1), big = Pattern(140000, 2);
  // The stream is 8 + 13 + 48 + 140008 = 140077 bytes, or 69 pages: 2 in block 3, 64 in block 6
  // and 3 in block 4.
  Plant(7, 3, 62, {{8, Pattern(5, 9)}, {9, forty}, {11, big}}, {6, 4});
  EXPECT_EQ(Read(7, 9), forty);
  EXPECT_EQ(Read(7, 11), big);  // longer than 64 KiB, across two block boundaries

  struct Case {
    uint32_t offset, len;
    int data_len;  // after the read; -1: untouched
    Bytes data;
  };
  const Case cases[] = {
      {0, 40, 40, forty},
      {0, 41, 41, {}},  // refused: the length is left, nothing is copied
      {10, 30, 30, Bytes(forty.begin() + 10, forty.end())},
      {10, 31, 31, {}},  // refused: the window ends past the element
      {40, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // A refused read also returns 0, so the 0xEE fill is what shows whether bytes were copied, or
    // written past the requested window.
    Bytes buf(64, 0xEE);
    s_kzr_oem_element_info q = {7, 9, c.offset, c.len, 40, buf.data()};
    {
      Quiet quiet;
      EXPECT_EQ(kzr_oem_parti_rc_element_read(&q), 0);
    }
    EXPECT_EQ(int(q.data_len), c.data_len) << c.offset << "+" << c.len;
    Bytes expect = c.data;
    expect.resize(64, 0xEE);
    EXPECT_EQ(buf, expect) << c.offset << "+" << c.len;
  }
  int rc = 0;
  // Three different misses: a stored session without that element, a session number out of range,
  // and a valid session number with nothing stored.
  Read(7, 12, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH);
  Read(11, 1, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_INVLD_SESS);
  Read(3, 1, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH);
}

TEST_F(Index, AnElementLengthPastTheSessionIsABrokenSession) {
  Open();
  Plant(4, 1, 0, {{1, Pattern(10, 1)}});
  // Offset 12 skips the 8-byte session header and the 4-byte element id. The read asks for element
  // 2, so it has to step over element 1 by this length, which leads past the session's end.
  Poke(1 * 64 * 2048 + 12, {0xFF, 0xFF, 0, 0});  // element length 65535 in an 26-byte stream
  int rc = 0;
  Read(4, 2, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_OP);
}

TEST_F(Index, RawPageReadFillsTheFirstHalf) {
  Bytes data = Pattern(2048, 5);
  Poke(5 * 2048, data);
  Open();
  Bytes buf(4096, 0);
  // Session 10 with element 14 reads a raw page, and the offset field is then a page number: 5
  // matches the Poke at 5 * 2048. The buffer starts as zeros, so the 0xFF second half was written
  // by the read.
  s_kzr_oem_element_info q = {10,        14, 5, KZR_OEM_PARTI_READ_ALL, KZR_OEM_PARTI_READ_ALL,
                              buf.data()};
  {
    Quiet quiet;
    EXPECT_EQ(kzr_oem_parti_rc_element_read(&q), 0);
  }
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2048), data);
  EXPECT_EQ(Bytes(buf.begin() + 2048, buf.end()), Bytes(2048, 0xFF));
  EXPECT_EQ(q.data_len, KZR_OEM_PARTI_READ_ALL);
}

TEST_F(Index, WithoutThePartitionReadsFailThroughTheFlashLayer) {
  std::string table = root_ + "/proc/mtd";
  ASSERT_EQ(remove(table.c_str()), 0);
  // SetUp has already scanned the table, so a new scan is needed for its removal to take effect.
  ASSERT_EQ(mtd_scan_partitions(), -1);
  Open();
  int rc = 0;
  Read(7, 8, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_OP);  // the zeroed index leads to a flash read that fails
}

}  // namespace
