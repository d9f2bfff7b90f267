/*
 * Drives the partition stream calls for writing, reading, erasing and mounting, and compares what
 * they return with the raw chip image, the captured output and the host's action log. The stream
 * tests mark a block bad through the sidecar before opening a context, then follow how offsets
 * move past it. Offsets are physical: they count bad blocks too.
 */
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kzr_oem_parti_flash.h"
#include "nand_fixture.h"

namespace {

constexpr size_t kBlock = 131072;

class Stream : public NandRoot {
 protected:
  const MtdPartition* Oem() { return mtd_find_partition_by_name("oem"); }
};

TEST_F(Stream, WritesAndReadsStepOverBadBlocks) {
  AddSidecar("bad 1");
  // Two and a half blocks: with block 1 bad, they land in blocks 0, 2 and 3.
  Bytes data = Pattern(2 * kBlock + kBlock / 2, 6);
  MtdWriteContext* w = mtd_write_partition(Oem());
  ASSERT_NE(w, nullptr);
  // Stopping at 1000 bytes makes the next call start inside a block.
  EXPECT_EQ(mtd_write_data(w, reinterpret_cast<const char*>(data.data()), 1000), 1000);
  EXPECT_EQ(
      mtd_write_data(w, reinterpret_cast<const char*>(data.data()) + 1000, data.size() - 1000),
      ssize_t(data.size() - 1000));
  EXPECT_EQ(mtd_find_write_start(w, kBlock), 2 * kBlock);
  EXPECT_EQ(mtd_write_close(w), 0);  // flushes the half block, zero-padded

  EXPECT_EQ(ReadImage(0, kBlock), Bytes(data.begin(), data.begin() + kBlock));
  EXPECT_EQ(ReadImage(kBlock, kBlock), Bytes(kBlock, 0xFF));
  EXPECT_EQ(ReadImage(2 * kBlock, kBlock), Bytes(data.begin() + kBlock, data.begin() + 2 * kBlock));
  Bytes tail(data.begin() + 2 * kBlock, data.end());
  tail.resize(kBlock, 0);
  EXPECT_EQ(ReadImage(3 * kBlock, kBlock), tail);

  MtdReadContext* r = mtd_read_partition(Oem());
  ASSERT_NE(r, nullptr);
  Bytes back(data.size());
  EXPECT_EQ(mtd_read_data(r, reinterpret_cast<char*>(back.data()), 10), 10);
  EXPECT_EQ(mtd_read_data(r, reinterpret_cast<char*>(back.data()) + 10, back.size() - 10),
            ssize_t(back.size() - 10));
  EXPECT_EQ(back, data);
  // The target is a chip offset, not a data offset: block 3 holds the data from 2 * kBlock on, so
  // the tail comes next.
  EXPECT_EQ(mtd_read_skip_to(r, 3 * kBlock), off_t(3 * kBlock));
  Bytes one(16);
  EXPECT_EQ(mtd_read_data(r, reinterpret_cast<char*>(one.data()), one.size()), 16);
  EXPECT_EQ(one, Bytes(tail.begin(), tail.begin() + 16));
  EXPECT_EQ(mtd_read_close(r), 0);
}

TEST_F(Stream, ErasesRunsOfBlocks) {
  // Zeros make an erase visible, since erased flash reads 0xFF.
  Poke(2 * kBlock, Bytes(100, 0));
  Poke(5 * kBlock, Bytes(100, 0));
  AddSidecar("bad 3");
  MtdWriteContext* w = mtd_write_partition(Oem());
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(lseek(w->fd, 2 * kBlock, SEEK_SET), off_t(2 * kBlock));
  // The count includes bad blocks: two from block 2 cover block 2 and bad block 3, ending at 4 *
  // kBlock.
  EXPECT_EQ(mtd_erase_blocks(w, 2), 4 * kBlock);
  EXPECT_EQ(ReadImage(2 * kBlock, 100), Bytes(100, 0xFF));
  // From block 4 of 32 only 28 remain, so 29 is one too many.
  EXPECT_EQ(mtd_erase_blocks(w, 29), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A negative count erases through to the partition's end, block 5 included.
  EXPECT_EQ(mtd_erase_blocks(w, -1), 32 * kBlock);
  EXPECT_EQ(ReadImage(5 * kBlock, 100), Bytes(100, 0xFF));
  EXPECT_EQ(mtd_write_close(w), 0);
}

TEST_F(Stream, MountsThroughTheHostAndFixesExecuteBits) {
  ASSERT_EQ(mkdir((root_ + "/var").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/cache").c_str(), 0644), 0);
  EXPECT_EQ(mtd_find_partition_by_device_name("/dev/mtdblock0"), Oem());
  EXPECT_EQ(mtd_find_partition_by_device_name("/dev/mtdblock1"), nullptr);
  testing::internal::CaptureStdout();
  // The final 1 asks for read-only, which appears as MS_RDONLY in the logged flags.
  EXPECT_EQ(mtd_mount_partition(Oem(), "/cache", "yaffs2", 1), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Mount /dev/mtdblock0 on /cache read-only\n"), std::string::npos);
  EXPECT_NE(out.find("Fixing execute permissions for /cache\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::ifstream log(root_ + "/var/host_actions");
  std::string line;
  std::getline(log, line);
  char expect[96];
  snprintf(expect, sizeof expect, "mount /dev/mtdblock0 /cache yaffs2 0x%lx",
           (unsigned long)(MS_NOATIME | MS_NODEV | MS_NODIRATIME | MS_RDONLY));
  EXPECT_EQ(line, expect);
}

}  // namespace
