/*
 * These tests cover the layer under the store: finding the partition in the emulated /proc/mtd,
 * then reading, programming and erasing it. Page calls work only after an open, which looks the
 * partition up by name. Page numbers run through the whole partition, so page 70 is page 6 of
 * block 1. Results differ by call: a page read returns 0 when it succeeds, a page write returns 1,
 * and the block calls return true. Faults come from lines in the sidecar beside the image, put
 * there before the open.
 */
#include <stdio.h>

#include <fstream>
#include <string>

#include "kzr_oem_parti_flash.h"
#include "nand_fixture.h"

namespace {

using Flash = NandRoot;

TEST_F(Flash, FindsOemPastDeviceThirtyOneInALongPartitionTable) {
  std::string table = "dev:    size   erasesize  name\n";
  for (int i = 0; i < 60; i++) {
    char line[80];
    snprintf(line, sizeof line, "mtd%d: 00100000 00020000 \"%s%02d\"\n", i, "spare_partition_", i);
    // Entry 7 is listed as appsbl but is found below only under the name aboot: the scan renames
    // it.
    table += i == 7 ? "mtd7: 00100000 00020000 \"appsbl\"\n" : line;
  }
  table += "mtd40: 00400000 00020000 \"oem\"\n";
  ASSERT_GT(table.size(), 2047u);
  std::ofstream(root_ + "/proc/mtd") << table;
  // The image and its sidecar have to move together, since the device number taken from the table
  // decides which device file is opened.
  ASSERT_EQ(rename(image().c_str(), (root_ + "/dev/mtd40").c_str()), 0);
  ASSERT_EQ(rename((image() + ".nand").c_str(), (root_ + "/dev/mtd40.nand").c_str()), 0);

  EXPECT_EQ(mtd_scan_partitions(), 60);  // mtd40 is listed twice; the later line wins
  const MtdPartition* oem = mtd_find_partition_by_name("oem");
  ASSERT_NE(oem, nullptr);
  EXPECT_EQ(oem->device_index, 40);
  // The first mtd40 row gave 0x100000, so this size shows that the later row replaced it.
  EXPECT_EQ(oem->size, 0x400000u);
  EXPECT_EQ(oem->erase_size, 0x20000u);
  EXPECT_NE(mtd_find_partition_by_name("aboot"), nullptr);
  EXPECT_EQ(mtd_find_partition_by_name("appsbl"), nullptr);
  size_t total = 0, erase = 0, write = 0;
  EXPECT_EQ(mtd_partition_info(oem, &total, &erase, &write), 0);
  EXPECT_EQ(total, 0x400000u);
  EXPECT_EQ(write, 2048u);
  {
    Quiet q;
    ASSERT_TRUE(kzr_oem_parti_flash_open());
  }
  kzr_oem_parti_flash_close();
}

TEST_F(Flash, WithoutAnOemPartitionEveryOperationFails) {
  std::ofstream(root_ + "/proc/mtd")
      << "dev:    size   erasesize  name\nmtd0: 00400000 00020000 \"cache\"\n";
  // The scan itself succeeds with one entry; it is the lookup of oem that makes the open and all
  // later calls fail.
  ASSERT_EQ(mtd_scan_partitions(), 1);
  Quiet q;
  EXPECT_FALSE(kzr_oem_parti_flash_open());
  uint8_t page[2048] = {};
  EXPECT_EQ(kzr_oem_parti_flash_read_page(0, page), 1);
  EXPECT_EQ(kzr_oem_parti_flash_write_page(0, page), 0);
  EXPECT_FALSE(kzr_oem_parti_flash_block_erase(0));
  EXPECT_FALSE(kzr_oem_parti_flash_bad_block_check(0));
  EXPECT_FALSE(kzr_oem_parti_flash_mark_block_bad(0));
}

TEST_F(Flash, PagesReadAndWriteUnderNandRules) {
  Quiet q;
  ASSERT_TRUE(kzr_oem_parti_flash_open());
  Bytes page(2048);
  EXPECT_EQ(kzr_oem_parti_flash_read_page(70, page.data()), 0);
  EXPECT_EQ(page, Bytes(2048, 0xFF));
  Bytes data = Pattern(2048, 3);
  EXPECT_EQ(kzr_oem_parti_flash_write_page(70, data.data()), 1);
  EXPECT_EQ(Page(70), data);
  // Writing over programmed bits is refused and reported.
  Bytes other = Pattern(2048, 4);
  // Programming can only clear bits. This pattern would need some cleared bits set again, which
  // takes an erase of the whole block.
  EXPECT_EQ(kzr_oem_parti_flash_write_page(70, other.data()), 0);
  EXPECT_EQ(Page(70), data);
  EXPECT_EQ(kzr_oem_parti_flash_read_page(70, nullptr), 1);
  EXPECT_EQ(kzr_oem_parti_flash_write_page(70, nullptr), 0);
  EXPECT_EQ(kzr_oem_parti_flash_read_page(32 * 64, page.data()), 1);  // past the end
  EXPECT_TRUE(kzr_oem_parti_flash_block_erase(1));
  EXPECT_EQ(Page(70), Bytes(2048, 0xFF));
  kzr_oem_parti_flash_close();
}

// A page a program cut late left is one the ECC cannot correct: its read fails, though the
// device hands the data back, and the erase of its block makes it readable again.
TEST_F(Flash, APageTheEccCannotCorrectDoesNotRead) {
  // The power fails at the very first program, and bit 100 of the page, bit 4 of byte 12, stays
  // set.
  AddSidecar("cut_after 0");
  AddSidecar("cut_late 100");
  Quiet q;
  ASSERT_TRUE(kzr_oem_parti_flash_open());
  Bytes data = Pattern(2048, 5);
  EXPECT_EQ(kzr_oem_parti_flash_write_page(70, data.data()), 0);
  kzr_oem_parti_flash_close();
  // Writing the sidecar anew without the cut lines brings the power back; the page keeps its ECC
  // failure, which is not recorded here.
  std::ofstream(image() + ".nand", std::ios::trunc)
      << "page_size 2048\npages_per_block 64\nblocks 32\n";
  ASSERT_TRUE(kzr_oem_parti_flash_open());
  Bytes page(2048);
  EXPECT_EQ(kzr_oem_parti_flash_read_page_ecc(70, page.data()), KZR_PAGE_UNCORRECTABLE);
  EXPECT_EQ(kzr_oem_parti_flash_read_page(70, page.data()), 1);
  EXPECT_NE(page, data);
  // The failure belongs to page 70 alone: its neighbour in the same block still reads.
  EXPECT_EQ(kzr_oem_parti_flash_read_page(71, page.data()), 0);
  EXPECT_TRUE(kzr_oem_parti_flash_block_erase(1));
  EXPECT_EQ(kzr_oem_parti_flash_read_page(70, page.data()), 0);
  EXPECT_EQ(page, Bytes(2048, 0xFF));
  kzr_oem_parti_flash_close();
}

// A query that fails does not stop an erase: the driver refuses bad blocks itself.
TEST_F(Flash, EraseRefusesTheBlockCountAndBadBlocksButNotAFailedQuery) {
  AddSidecar("bad 5");
  AddSidecar("getbad_error 6");
  Quiet q;
  ASSERT_TRUE(kzr_oem_parti_flash_open());
  // Blocks are numbered from 0, so 31 is the last of the 32 and 32 is already outside.
  EXPECT_TRUE(kzr_oem_parti_flash_block_erase(31));
  EXPECT_FALSE(kzr_oem_parti_flash_block_erase(32));
  EXPECT_FALSE(kzr_oem_parti_flash_block_erase(5));
  EXPECT_TRUE(kzr_oem_parti_flash_block_erase(6));
  EXPECT_TRUE(kzr_oem_parti_flash_bad_block_check(4));
  EXPECT_FALSE(kzr_oem_parti_flash_bad_block_check(5));
  // A failed query answers false just as a bad block does, so this result alone cannot tell them
  // apart, although block 6 was erased above.
  EXPECT_FALSE(kzr_oem_parti_flash_bad_block_check(6));
  // Marking is remembered by the handle only; the driver is still asked.
  EXPECT_TRUE(kzr_oem_parti_flash_mark_block_bad(4));
  EXPECT_TRUE(kzr_oem_parti_flash_bad_block_check(4));
  kzr_oem_parti_flash_close();
}

}  // namespace
