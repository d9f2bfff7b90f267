/*
 * Checks how writes, piecewise writes and deletes change a stored session, through the store's own
 * calls, its address table and the raw image. A session is one stream: an 8-byte header with the
 * total length at offset 4, then each element as id, length and data. SetUp opens the store, and
 * tests reopen it where a result must survive a restart.
 */
#include <string>

#include "kzr_oem_parti_op_if.h"
#include "nand_fixture.h"

namespace {

class Writes : public NandRoot {
 protected:
  void SetUp() override {
    NandRoot::SetUp();
    Open();
  }
  // Sends one piece of an element of `total` bytes; `out` gets the request as the library left it,
  // so a test can see what a refusal did to it.
  int Piece(uint16_t sid, uint32_t eid, uint32_t offset, Bytes* data, uint32_t total,
            s_kzr_oem_element_info* out = nullptr) {
    s_kzr_oem_element_info q = {sid, eid, offset, uint32_t(data->size()), total, data->data()};
    int r;
    {
      Quiet quiet;
      r = kzr_oem_parti_rc_element_write(&q);
    }
    if (out) *out = q;
    return r;
  }
  // The stored stream of a session that fits in one block.
  Bytes Stream(uint16_t sid) {
    // The session must be stored: a released one has 0xFFFF in blk and page_cnt.
    const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[sid];
    // A block is 64 pages of 2048 bytes, so block 1, page 3 starts at 67 * 2048 = 137216.
    Bytes s = ReadImage((uint64_t(a.blk) * 64 + a.page_start) * 2048, a.page_cnt * 2048u);
    // Cuts the padding after the last element; the length word counts the session header too.
    s.resize(Word(s, 4));
    return s;
  }
  std::vector<uint32_t> ElementOrder(uint16_t sid) {
    Bytes s = Stream(sid);
    std::vector<uint32_t> ids;
    // Each step covers an element's 8-byte header and its data: 3 bytes of data at position 8 put
    // the next element at 19.
    for (size_t pos = 8; pos < s.size(); pos += 8 + Word(s, pos + 4)) ids.push_back(Word(s, pos));
    return ids;
  }
};

TEST_F(Writes, OneUserModeByteMakesTheSeventeenByteSession) {
  ASSERT_EQ(Write(7, 9, {0}), 0);
  const s_kzr_oem_session_logic_addr& a = g_kzr_parti_addr_info.sess_addr[7];
  EXPECT_EQ(+a.blk, 0);
  EXPECT_EQ(+a.page_start, 0);
  EXPECT_EQ(+a.page_cnt, 1);
  Bytes page = Page(0);
  // Numbers are little-endian; the length 17 is 8 + 8 + 1, and the rest of the page stays 0xFF.
  Bytes expect = {7, 0, 1, 0, 17, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0};
  expect.resize(2048, 0xFF);
  EXPECT_EQ(page, expect);
  Reopen();
  EXPECT_EQ(Read(7, 9), Bytes{0});
}

TEST_F(Writes, RewritesKeepTheirPlaceNewElementsAppendAndDeletesRelease) {
  ASSERT_EQ(Write(7, 8, {'a', 'b', 'c'}), 0);
  ASSERT_EQ(Write(7, 9, {'x'}), 0);
  ASSERT_EQ(Write(7, 5, {'p', 'i', 'c'}), 0);
  ASSERT_EQ(Write(7, 8, {'a', 'b', 'c', 'd', 'e', 'f'}), 0);
  EXPECT_EQ(ElementOrder(7), (std::vector<uint32_t>{8, 9, 5}));
  // The session header, then 8-byte element headers with 6, 1 and 3 bytes of data: 42 in all.
  EXPECT_EQ(Word(Stream(7), 4), 8u + 14 + 9 + 11);
  Reopen();
  EXPECT_EQ(Read(7, 8), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(Read(7, 9), Bytes{'x'});

  ASSERT_EQ(Delete(7, 9), 0);
  EXPECT_EQ(ElementOrder(7), (std::vector<uint32_t>{8, 5}));
  int rc = 0;
  Read(7, 9, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH);
  s_kzr_oem_session_logic_addr before = g_kzr_parti_addr_info.sess_addr[7];
  // Deleting an absent element succeeds and leaves the session at the same start page.
  EXPECT_EQ(Delete(7, 12), 0);
  EXPECT_EQ(+g_kzr_parti_addr_info.sess_addr[7].page_start, before.page_start);
  ASSERT_EQ(Delete(7, 8), 0);
  ASSERT_EQ(Delete(7, 5), 0);
  // Losing its last element releases the session instead of storing an empty one.
  EXPECT_EQ(+g_kzr_parti_addr_info.sess_addr[7].blk, 0xFFFF);
  EXPECT_EQ(+g_kzr_parti_addr_info.sess_addr[7].page_cnt, 0xFFFF);
  for (const auto& m : g_kzr_parti_addr_info.block_map) EXPECT_EQ(+m.data.valid_cnt, 0);
  Reopen();
  Read(7, 5, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH);
}

TEST_F(Writes, PiecesMakeTheSameSessionAsOneWriteAndTakePagesOnce) {
  Bytes all = Pattern(2500, 7);
  ASSERT_EQ(Write(4, 1, all), 0);
  uint16_t free_before = g_kzr_parti_addr_info.free_sess_addr.page;

  Bytes p1(all.begin(), all.begin() + 1000), p2(all.begin() + 1000, all.begin() + 2000),
      p3(all.begin() + 2000, all.end());
  EXPECT_EQ(Piece(3, 1, 0, &p1, 2500), 0);
  s_kzr_oem_element_info q;
  // The next offset due is 1000, so 1500 is refused with data_len set to 0, yet the transaction
  // stays open for the right piece.
  EXPECT_EQ(Piece(3, 1, 1500, &p2, 2500, &q), E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL);
  EXPECT_EQ(q.data_len, 0u);
  Bytes other = {1, 2};
  EXPECT_EQ(Piece(3, 2, 1000, &other, 1002), E_KZR_OEM_ERROR_CMN);  // not this transaction
  EXPECT_EQ(Piece(3, 1, 1000, &p2, 2500), 0);
  EXPECT_EQ(+g_kzr_parti_addr_info.sess_addr[3].page_cnt, 0xFFFF);  // not switched yet
  EXPECT_EQ(Piece(3, 1, 2000, &p3, 2500), 0);

  // 2500 bytes and 16 of headers make 2516, which is two pages; the refused pieces cost none.
  EXPECT_EQ(+g_kzr_parti_addr_info.free_sess_addr.page, free_before + 2);
  Bytes a = Stream(3), b = Stream(4);
  // The first two bytes hold the session number, 3 against 4, so they are left out.
  EXPECT_EQ(Bytes(a.begin() + 2, a.end()), Bytes(b.begin() + 2, b.end()));
  EXPECT_EQ(Read(3, 1), all);
  // The last piece alone, without its transaction, changes nothing.
  EXPECT_EQ(Piece(3, 1, 2000, &p3, 2500), E_KZR_OEM_ERROR_CMN);
}

TEST_F(Writes, AnElementHeaderSplitOverTwoPagesReadsBack) {
  // 8 + 8 + 2029 = 2045: three bytes of the second header end the first page and five begin the
  // next.
  Bytes first = Pattern(2029, 1), second = Pattern(100, 2);  // second header at 2045
  ASSERT_EQ(Write(5, 1, first), 0);
  ASSERT_EQ(Write(5, 2, second), 0);
  Reopen();
  EXPECT_EQ(Read(5, 1), first);
  EXPECT_EQ(Read(5, 2), second);
  ASSERT_EQ(Write(5, 1, Pattern(2030, 3)), 0);  // moves the split by one byte
  EXPECT_EQ(Read(5, 2), second);
}

TEST_F(Writes, AReadAfterAWriteSeesTheNewValue) {
  ASSERT_EQ(Write(7, 8, {'v', '1'}), 0);
  EXPECT_EQ(Read(7, 8), (Bytes{'v', '1'}));
  ASSERT_EQ(Write(7, 8, {'v', '2', '!'}), 0);
  EXPECT_EQ(Read(7, 8), (Bytes{'v', '2', '!'}));
  // Element 9 shares session 7, so this write must carry element 8 over unchanged.
  ASSERT_EQ(Write(7, 9, {1}), 0);
  EXPECT_EQ(Read(7, 8), (Bytes{'v', '2', '!'}));
}

TEST_F(Writes, AFailedPageWriteAbandonsTheCopyAndKeepsTheOldValue) {
  Bytes v1 = Pattern(5000, 1), v2 = Pattern(5000, 2);
  ASSERT_EQ(Write(2, 1, v1), 0);
  ASSERT_EQ(Write(2, 2, {9}), 0);
  Close();
  // Two index stores and the first new page go through; the second page is lost.
  AddSidecar("cut_after 3");
  Open();
  EXPECT_EQ(Write(2, 1, v2), E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL);
  // The old copy stays in use until a new one is complete, so v1 reads back now and after a
  // restart.
  EXPECT_EQ(Read(2, 1), v1);
  Close();
  std::string img = image() + ".nand";
  // Dropping the cut line restores power, while the image keeps the pages programmed before the
  // cut.
  ASSERT_EQ(system(("sed -i /cut_after/d '" + img + "'").c_str()), 0);
  Open();
  EXPECT_EQ(Read(2, 1), v1);
  EXPECT_EQ(Read(2, 2), Bytes{9});
  ASSERT_EQ(Write(2, 1, v2), 0);
  EXPECT_EQ(Read(2, 1), v2);
}

TEST_F(Writes, RefusesWhatCannotBeStored) {
  Bytes small = {1};
  // The piece is one byte; the total alone, exactly at the limit, causes the refusal.
  s_kzr_oem_element_info q = {7, 1, 0, 1, KZR_OEM_PARTI_MAX_ELEMENT_LEN, small.data()};
  Quiet quiet;
  EXPECT_EQ(kzr_oem_parti_rc_element_write(&q), E_KZR_OEM_ERROR_CMN);
  // Sessions run from 0 to 10, so 11 is the first out of range.
  q = {11, 1, 0, 1, 1, small.data()};
  EXPECT_EQ(kzr_oem_parti_rc_element_write(&q), E_KZR_OEM_ERROR_INVLD_SESS);
  q = {7, 1, 0, 1, 1, nullptr};
  EXPECT_EQ(kzr_oem_parti_rc_element_write(&q), E_KZR_OEM_ERROR_CMN);
  EXPECT_EQ(kzr_oem_parti_rc_delete_session(11), -1);
  EXPECT_EQ(kzr_oem_parti_rc_delete_session(6), 0);
}

}  // namespace
