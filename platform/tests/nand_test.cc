/*
 * Runs the NAND layer against image files: page programs, block erases, bad-block queries,
 * simulated power cuts and ECC counts. The fixture writes an erased image and a ".nand" text
 * sidecar, and kzr_nand_open yields a descriptor plus a kzr_nand handle that the later calls take
 * together. Reads and writes start at the descriptor's own file position, so the helpers seek
 * first. Extra sidecar lines choose the faults, which is why they have to be on disk before the
 * open.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kzr_nand.h"
#include "kzr_test_scratch.h"

namespace {

// A 4-block image (small pages keep it tiny) with the given sidecar lines.
class NandImage : public ::testing::Test {
 protected:
  // One block is 512 * 4 = 2048 bytes and the whole image 4 * 2048 = 8192.
  static constexpr uint32_t kPage = 512, kPages = 4, kBlocks = 4, kBlock = kPage * kPages;

  // Both streams are temporaries, closed and flushed at the end of their statements, so the open
  // below finds complete files. The image starts as 0xFF, the erased state.
  void Make(const std::string& extra = "") {
    dir_ = kzr_test_mkdtemp("kzr_nandimg");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/mtd0";
    std::ofstream(path_) << std::string(kBlock * kBlocks, '\xff');
    std::ofstream(path_ + ".nand")
        << "page_size " << kPage << "\npages_per_block " << kPages << "\nblocks " << kBlocks << "\n"
        << extra;
    fd_ = kzr_nand_open(path_.c_str(), O_RDWR, &nand_);
    ASSERT_GE(fd_, 0);
    ASSERT_NE(nand_, nullptr);
  }
  void TearDown() override {
    // fd_ stays negative when Make failed before or at the open, and then there is nothing to
    // close.
    if (fd_ >= 0) {
      EXPECT_EQ(kzr_nand_close(fd_, nand_), 0);
    }
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(dir_, ec)) << ec.message();
  }
  // Returns what the write returned, so that a test can expect a refusal; ReadAt instead expects
  // the full length itself.
  ssize_t WriteAt(off_t at, const std::vector<uint8_t>& data) {
    lseek(fd_, at, SEEK_SET);
    return kzr_nand_write(fd_, nand_, data.data(), data.size());
  }
  std::vector<uint8_t> ReadAt(off_t at, size_t len) {
    std::vector<uint8_t> b(len, 0);
    lseek(fd_, at, SEEK_SET);
    EXPECT_EQ(kzr_nand_read(fd_, nand_, b.data(), len), ssize_t(len));
    return b;
  }
  int Erase(uint32_t block) {
    erase_info_user e{block * kBlock, kBlock};
    return kzr_nand_ioctl(fd_, nand_, MEMERASE, &e);
  }
  // Gives 1 for a bad block, 0 for a good one and -1 when the query itself fails.
  int IsBad(uint32_t block) {
    loff_t at = loff_t{block} * kBlock;
    return kzr_nand_ioctl(fd_, nand_, MEMGETBADBLOCK, &at);
  }

  std::string dir_, path_;
  int fd_ = -1;
  kzr_nand* nand_ = nullptr;
};

TEST_F(NandImage, ReportsGeometryFromTheSidecar) {
  Make();
  mtd_info_user info{};
  ASSERT_EQ(kzr_nand_ioctl(fd_, nand_, MEMGETINFO, &info), 0);
  EXPECT_EQ(info.type, MTD_NANDFLASH);
  EXPECT_EQ(info.size, kBlock * kBlocks);
  EXPECT_EQ(info.erasesize, kBlock);
  EXPECT_EQ(info.writesize, kPage);
}

TEST_F(NandImage, ProgramsOnlyClearBitsOnAlignedPagesAndEraseSetsOnes) {
  Make();
  std::vector<uint8_t> page(kPage, 0xF0);
  EXPECT_EQ(WriteAt(kPage, page), ssize_t(kPage));
  EXPECT_EQ(ReadAt(kPage, kPage), page);
  // Clearing more bits of a programmed page is what NAND does; setting one back is not.
  std::vector<uint8_t> fewer(kPage, 0x30);
  // 0xF0 to 0x30 only clears bits 6 and 7, so no erase is needed.
  EXPECT_EQ(WriteAt(kPage, fewer), ssize_t(kPage));
  // 0x38 needs bit 3 set again where 0x30 has it clear. The refused write must leave the page as
  // it was, and the same data is accepted once the block is erased.
  std::vector<uint8_t> more(kPage, 0x38);
  errno = 0;
  EXPECT_EQ(WriteAt(kPage, more), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ReadAt(kPage, kPage), fewer);
  // Unaligned offsets and partial pages are refused.
  EXPECT_EQ(WriteAt(kPage + 1, page), -1);
  EXPECT_EQ(WriteAt(0, std::vector<uint8_t>(kPage - 1, 0)), -1);
  ASSERT_EQ(Erase(0), 0);
  EXPECT_EQ(ReadAt(0, kBlock), std::vector<uint8_t>(kBlock, 0xFF));
  EXPECT_EQ(WriteAt(kPage, more), ssize_t(kPage));
  // Starts at byte 512, which is not a multiple of the 2048-byte block.
  erase_info_user unaligned{kPage, kBlock};
  EXPECT_EQ(kzr_nand_ioctl(fd_, nand_, MEMERASE, &unaligned), -1);
}

TEST_F(NandImage, BadBlocksFailEveryAccess) {
  Make("bad 2\ngetbad_error 3\n");
  EXPECT_EQ(IsBad(1), 0);
  EXPECT_EQ(IsBad(2), 1);
  errno = 0;
  // A failing query is not the same answer as a bad block: it gives -1 with errno, not 1.
  EXPECT_EQ(IsBad(3), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Erase(2), -1);
  EXPECT_EQ(WriteAt(2 * kBlock, std::vector<uint8_t>(kPage, 0)), -1);
  std::vector<uint8_t> b(kPage);
  lseek(fd_, 2 * kBlock, SEEK_SET);
  EXPECT_EQ(kzr_nand_read(fd_, nand_, b.data(), b.size()), -1);
}

TEST_F(NandImage, PowerCutStopsEveryLaterProgramAndErase) {
  Make("cut_after 2\n");
  // The statistics calls take no handle, so counts from earlier tests in the process have to be
  // cleared.
  kzr_nand_stats_reset();
  EXPECT_EQ(WriteAt(0, std::vector<uint8_t>(kPage, 0x11)), ssize_t(kPage));
  // Programs and erases draw on the same allowance: this erase is the second operation after the
  // program above, and the next one is cut. Block 1 is used so that page 0 keeps its data.
  EXPECT_EQ(Erase(1), 0);
  EXPECT_FALSE(kzr_nand_stats_get().power_cut);
  EXPECT_EQ(WriteAt(kPage, std::vector<uint8_t>(kPage, 0x22)), -1);
  EXPECT_EQ(Erase(0), -1);
  EXPECT_TRUE(kzr_nand_stats_get().power_cut);
  EXPECT_EQ(ReadAt(0, kPage), std::vector<uint8_t>(kPage, 0x11));
  EXPECT_EQ(ReadAt(kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
  EXPECT_EQ(kzr_nand_stats_get().pages_programmed, 1u);
  EXPECT_EQ(kzr_nand_stats_get().blocks_erased, 1u);
  ASSERT_GE(kzr_nand_stats_get().erase_count.size(), 2u);
  EXPECT_EQ(kzr_nand_stats_get().erase_count[1], 1u);
}

// The program the cut stops tears its page, and only that one; the programs after it change
// nothing.
TEST_F(NandImage, APowerCutCanTearThePageItStops) {
  const struct {
    const char* sidecar;
    size_t landed;  // bytes of the data that land; the rest of the page as it was
    bool garbage;
  } cases[] = {
      {"cut_after 1\ncut_partial 100\n", 100, false},
      {"cut_after 1\ncut_partial 0\n", 0, false},
      {"cut_after 1\ncut_garbage 7\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sidecar);
    // Every case after the first needs a fresh image, and TearDown cleans up only the last one.
    if (fd_ >= 0) {
      ASSERT_EQ(kzr_nand_close(fd_, nand_), 0);
      std::error_code ec;
      ASSERT_TRUE(kzr_test_remove_tree(dir_, ec));
    }
    Make(c.sidecar);
    ASSERT_EQ(WriteAt(0, std::vector<uint8_t>(kPage, 0xF0)), ssize_t(kPage));
    const std::vector<uint8_t> data(kPage, 0x3C);
    // 0x3C over 0xF0 would have to set bits 2 and 3. Were this refusal counted, the cut would fall
    // here and page 1 would not be the torn one.
    EXPECT_EQ(WriteAt(0, data), -1);  // over a programmed page: refused, nothing spent
    EXPECT_EQ(WriteAt(kPage, data), -1);
    EXPECT_EQ(WriteAt(2 * kPage, data), -1);
    std::vector<uint8_t> torn = ReadAt(kPage, kPage);
    if (c.garbage) {
      size_t cleared = 0;
      // Counts bytes with at least one cleared bit, not bits; the garbage itself is not predicted,
      // only that it covers over 256 of the 512 bytes.
      for (uint8_t b : torn) cleared += b != 0xFF;
      EXPECT_GT(cleared, kPage / 2);
    } else {
      std::vector<uint8_t> want(kPage, 0xFF);
      // With 100 landed, bytes 0 to 99 are 0x3C and bytes 100 to 511 stay 0xFF; with 0 the page is
      // still fully erased.
      std::fill(want.begin(), want.begin() + long(c.landed), 0x3C);
      EXPECT_EQ(torn, want);
    }
    EXPECT_EQ(ReadAt(0, kPage), std::vector<uint8_t>(kPage, 0xF0));
    EXPECT_EQ(ReadAt(2 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
  }
}

// A program cut late lands but for one bit, which its reads still return while the ECC
// statistics count the page as uncorrectable, on every handle and after a reopen, until its
// block is erased.
TEST_F(NandImage, ALateCutLeavesABitSetThatTheEccCannotCorrectUntilErased) {
  Make("cut_after 1\ncut_late 9\n");
  const std::vector<uint8_t> data(kPage, 0x3C);  // 0x3C clears bits 0, 1, 6 and 7
  ASSERT_EQ(WriteAt(0, std::vector<uint8_t>(kPage, 0xF0)), ssize_t(kPage));
  // Page 5 is the second page of block 1. The write reports failure although nearly all of its
  // data lands.
  EXPECT_EQ(WriteAt(5 * kPage, data), -1);
  std::vector<uint8_t> want = data;
  // Bit 9 is byte 9 / 8 = 1, bit 9 % 8 = 1, so 0x3C becomes 0x3C | 0x02 = 0x3E.
  want[1] = 0x3E;  // bit 9 is set in the erased page and cleared by the program: it stays set
  auto failed = [](int fd, kzr_nand* nand) {
    mtd_ecc_stats stats{};
    EXPECT_EQ(kzr_nand_ioctl(fd, nand, ECCGETSTATS, &stats), 0);
    return stats.failed;
  };
  EXPECT_EQ(ReadAt(5 * kPage, kPage), want);
  EXPECT_EQ(failed(fd_, nand_), 1u);
  EXPECT_EQ(ReadAt(0, 2 * kPage).size(), 2 * kPage);
  EXPECT_EQ(failed(fd_, nand_), 1u);  // the pages the program before it left are sound
  kzr_nand* other = nullptr;
  int fd = kzr_nand_open(path_.c_str(), O_RDONLY, &other);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> b(kBlock);
  lseek(fd, kBlock, SEEK_SET);
  EXPECT_EQ(kzr_nand_read(fd, other, b.data(), b.size()), ssize_t(kBlock));
  // The first handle has already counted one failure; 1 here rather than 2 shows that the count
  // belongs to the handle.
  EXPECT_EQ(failed(fd, other), 1u);
  ASSERT_EQ(kzr_nand_close(fd, other), 0);
  ASSERT_EQ(kzr_nand_close(fd_, nand_), 0);
  // The new sidecar repeats the geometry but drops the cut lines, so the erase below can succeed
  // and the damage seen after the reopen does not come from those settings.
  std::ofstream(path_ + ".nand", std::ios::trunc)
      << "page_size " << kPage << "\npages_per_block " << kPages << "\nblocks " << kBlocks << "\n";
  fd_ = kzr_nand_open(path_.c_str(), O_RDWR, &nand_);
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(ReadAt(5 * kPage, kPage), want);
  EXPECT_EQ(failed(fd_, nand_), 1u);
  ASSERT_EQ(Erase(1), 0);
  EXPECT_EQ(ReadAt(5 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
  // The count is cumulative: the erase mends the page but does not take back the failure already
  // counted.
  EXPECT_EQ(failed(fd_, nand_), 1u);
}

#ifdef KZR_HOST
TEST(Nand, APcOpensImageFilesOnly) {
  const std::string dir = kzr_test_mkdtemp("kzr_nand_link");
  ASSERT_FALSE(dir.empty());
  std::string link = dir + "/mtd3";
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  for (const std::string& path : {std::string("/dev/null"), link, dir}) {
    // A non-null start value makes the nullptr check below prove that the failed open cleared the
    // handle.
    kzr_nand* nand = reinterpret_cast<kzr_nand*>(1);
    errno = 0;
    EXPECT_EQ(kzr_nand_open(path.c_str(), O_RDONLY, &nand), -1) << path;
    EXPECT_EQ(errno, ENODEV) << path;
    EXPECT_EQ(nand, nullptr);
  }
  unlink(link.c_str());
  std::error_code ec;
  kzr_test_remove_tree(dir, ec);
}
#else
// The open succeeds with a null handle, and that null is passed on to the close as well.
TEST(Nand, ACharacterDeviceIsNotEmulated) {
  kzr_nand* nand = reinterpret_cast<kzr_nand*>(1);
  int fd = kzr_nand_open("/dev/null", O_RDONLY, &nand);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(nand, nullptr);
  kzr_nand_close(fd, nand);
}
#endif

}  // namespace
