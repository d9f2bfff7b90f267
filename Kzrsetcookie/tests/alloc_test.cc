/*
 * Writes and deletes go through the store's own calls, and the tests then look into the live index
 * in memory to see which block and page each copy was given. Most then reopen the store and read
 * back, which shows that the index saved on the flash leads to the same data. Blocks 0 to 16 hold
 * the data, 64 pages of 2048 bytes each. Some tests set the free position or block ages by hand
 * after opening, to reach states that would take very many writes.
 */
#include "kzr_oem_parti_op_if.h"
#include "nand_fixture.h"

namespace {

class Alloc : public NandRoot {
 protected:
  s_kzr_oem_parti_addr_info& Idx() { return g_kzr_parti_addr_info; }
  // The unary plus before these fields in the checks hands gtest a promoted copy instead of a
  // reference into the index, and prints small fields as numbers.
  s_kzr_oem_phy_block_map_type& Blk(int b) { return g_kzr_parti_addr_info.block_map[b]; }
};

TEST_F(Alloc, TheFirstCopyErasesBlockZeroAndSmallCopiesFillIt) {
  Poke(10 * 2048, Bytes(16, 0));  // left-overs in block 0 are erased before use
  Open();
  ASSERT_EQ(Write(7, 9, {0}), 0);
  EXPECT_EQ(Page(10), Bytes(2048, 0xFF));
  EXPECT_EQ(+Blk(0).data.age, 1u);
  EXPECT_EQ(+Idx().sess_next_free_blk, 1);
  // With the write above this makes 64 one-page copies, so the free page ends at 64, one past the
  // block's last page. The next block is taken only by the following write. Each copy replaces the
  // one before, hence a single valid page.
  for (int i = 1; i < 64; i++) ASSERT_EQ(Write(7, 9, {uint8_t(i)}), 0);
  EXPECT_EQ(+Idx().free_sess_addr.blk, 0);
  EXPECT_EQ(+Idx().free_sess_addr.page, 64);
  EXPECT_EQ(+Blk(0).data.valid_cnt, 1);
  ASSERT_EQ(Write(7, 9, {64}), 0);
  EXPECT_EQ(+Idx().sess_addr[7].blk, 1);
  EXPECT_EQ(+Idx().free_sess_addr.blk, 1);
  EXPECT_EQ(+Idx().free_sess_addr.page, 1);
  EXPECT_EQ(+Idx().sess_next_free_blk, 2);
  EXPECT_EQ(+Blk(0).data.valid_cnt, 0);  // blank again
  Reopen();
  EXPECT_EQ(Read(7, 9), Bytes{64});
}

TEST_F(Alloc, ALargeCopyIsChainedOverBlocks) {
  Open();
  // The 16 bytes left out are the headers before the data, so the copy fills exactly 130 pages: 64
  // + 64 + 2 over three blocks.
  Bytes big = Pattern(130 * 2048 - 16, 4);  // a 130-page session
  ASSERT_EQ(Write(0, 1, big), 0);
  const s_kzr_oem_session_logic_addr& a = Idx().sess_addr[0];
  EXPECT_EQ(+a.blk, 1);
  EXPECT_EQ(+a.page_start, 0);
  EXPECT_EQ(+a.page_cnt, 130);
  EXPECT_EQ(+Blk(1).next_block, 2);
  EXPECT_EQ(+Blk(2).next_block, 3);
  EXPECT_EQ(+Blk(3).next_block, 0xFFFF);
  EXPECT_EQ(+Blk(1).data.valid_cnt, 64);
  EXPECT_EQ(+Blk(2).data.valid_cnt, 64);
  EXPECT_EQ(+Blk(3).data.valid_cnt, 2);
  Reopen();
  EXPECT_EQ(Read(0, 1), big);
  ASSERT_EQ(Write(0, 1, {1}), 0);  // the old chain is released
  EXPECT_EQ(+Blk(1).next_block, 0xFFFF);
  EXPECT_EQ(+Blk(1).data.valid_cnt + Blk(2).data.valid_cnt + Blk(3).data.valid_cnt, 0);
}

TEST_F(Alloc, AWriteThatFindsTooFewBlocksFailsAndKeepsTheStore) {
  Open();
  // This fills 15 of the 17 data blocks to the last byte, leaving two. With its headers, 300000
  // bytes need 147 pages, so three blocks, and fail; 200000 need 98 pages, which fit in two.
  Bytes huge = Pattern(15 * 131072 - 16, 5);
  ASSERT_EQ(Write(0, 1, huge), 0);
  EXPECT_EQ(Write(1, 1, Pattern(300000, 6)), E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL);
  EXPECT_EQ(+Idx().sess_addr[1].page_cnt, 0xFFFF);
  ASSERT_EQ(Write(1, 1, Pattern(200000, 6)), 0);
  Reopen();
  EXPECT_EQ(Read(0, 1), huge);
  EXPECT_EQ(Read(1, 1), Pattern(200000, 6));
}

TEST_F(Alloc, ADeleteWithoutRoomForTheShortenedCopyFailsAndKeepsTheElement) {
  Open();
  ASSERT_EQ(Write(0, 1, Pattern(15 * 131072 - 16, 5)), 0);
  ASSERT_EQ(Write(2, 1, Pattern(120000, 1)), 0);  // 59 pages of block 0
  ASSERT_EQ(Write(1, 1, Pattern(60000, 2)), 0);   // block 16, the last blank one
  ASSERT_EQ(Write(1, 2, {7}), 0);                 // its pages 30 to 59
  // A delete writes the session again without the element. That copy needs 30 pages, but block 16
  // has 4 left and block 0 has 5, and neither can be erased while it holds live pages.
  EXPECT_EQ(Delete(1, 2), E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL);
  Reopen();
  EXPECT_EQ(Read(1, 1), Pattern(60000, 2));
  EXPECT_EQ(Read(1, 2), Bytes{7});
}

// Session 1 lies alone in block 0; block 1 is full and current; the next copy needs a block.
TEST_F(Alloc, TheYoungestBlockIsReusedOnceAgesDriftAHundredApart) {
  for (uint32_t spread : {99u, 100u}) {
    SCOPED_TRACE(spread);
    Poke(0, Bytes(32 * 131072, 0xFF));
    Open();
    ASSERT_EQ(Write(1, 1, {'c', 'o', 'l', 'd'}), 0);
    // A free page of 64 makes the block look full, so the next write must take another one.
    Idx().free_sess_addr.page = 64;
    ASSERT_EQ(Write(3, 1, {'h'}), 0);
    ASSERT_EQ(+Idx().free_sess_addr.blk, 1);
    Idx().free_sess_addr.page = 64;
    // Only the gap between block 0 and the rest matters: 5 against 104 leaves the cold session in
    // place, 5 against 105 moves it.
    for (int b = 0; b < 17; b++) Blk(b).data.age = b == 0 ? 5 : 5 + spread;
    ASSERT_EQ(Write(2, 1, {'n', 'e', 'w'}), 0);
    if (spread == 99) {
      EXPECT_EQ(+Idx().sess_addr[1].blk, 0);
      EXPECT_EQ(+Idx().sess_addr[2].blk, 2);
    } else {
      EXPECT_EQ(+Idx().sess_addr[1].blk, 2);  // the cold data moved to a blank block
      EXPECT_EQ(+Idx().sess_addr[2].blk, 0);  // and the youngest block took the new copy
      EXPECT_EQ(+Blk(0).data.age, 6u);
    }
    Reopen();
    EXPECT_EQ(Read(1, 1), (Bytes{'c', 'o', 'l', 'd'}));
    EXPECT_EQ(Read(2, 1), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(Read(3, 1), Bytes{'h'});
    Close();
  }
}

TEST_F(Alloc, ABadBlockZeroIsPassedOverFromTheFirstCopy) {
  AddSidecar("bad 0");
  Open();
  ASSERT_EQ(Write(7, 9, {1}), 0);
  EXPECT_EQ(+Blk(0).bad_mark, 1);
  EXPECT_EQ(+Idx().sess_addr[7].blk, 1);
  Reopen();
  EXPECT_EQ(Read(7, 9), Bytes{1});
}

TEST_F(Alloc, BadBlocksAreNeverChosen) {
  AddSidecar("bad 1");
  AddSidecar("bad 2");
  Open();
  // The first 64 copies fill block 0; the 65th needs a new block and has to step over 1 and 2 to
  // reach 3.
  for (int i = 0; i < 65; i++) ASSERT_EQ(Write(7, 9, {uint8_t(i)}), 0);
  EXPECT_EQ(+Idx().sess_addr[7].blk, 3);
  EXPECT_EQ(+Blk(1).bad_mark, 1);
  EXPECT_EQ(+Blk(2).bad_mark, 1);
  EXPECT_EQ(+Blk(1).data.age, 1u);
  // Bad blocks are the youngest by far, yet balancing passes them by.
  for (int b = 0; b < 17; b++) Blk(b).data.age = 300;
  Blk(1).data.age = Blk(2).data.age = 0;
  // Block 5 is 150 younger than the other good blocks, past the gap of a hundred that starts
  // balancing, so it is taken ahead of block 4.
  Blk(5).data.age = 150;
  Idx().free_sess_addr.page = 64;
  ASSERT_EQ(Write(7, 9, {99}), 0);
  EXPECT_EQ(+Idx().sess_addr[7].blk, 5);
  Reopen();
  EXPECT_EQ(Read(7, 9), Bytes{99});
  EXPECT_EQ(+Blk(1).bad_mark, 1);
}

}  // namespace
