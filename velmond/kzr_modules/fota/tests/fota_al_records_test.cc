// What the update flow reads from the library's records through the adapter: the offered version
// and the first file's size, bounded by the records and the caller's buffer; and the clean-up of
// the library's download directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_modules/wlan/tests/wifi_test_root.h"
#include "test_log.h"

namespace {

class FotaAlRecords : public WifiRootOf<TestRoot> {
 protected:
  void SetUp() override {
    WifiRootOf<TestRoot>::SetUp();
    set_ = std::make_unique<file_set_info>();
    memset(set_.get(), 0, sizeof *set_);
    memset(files_, 0, sizeof files_);
    memset(&fota_al_device_info, 0, sizeof fota_al_device_info);
    memset(&fota_al_session_info, 0, sizeof fota_al_session_info);
    strcpy(fota_al_device_info.version, "0118B05");
    fota_al_session_info.device_info = &fota_al_device_info;
  }
  void TearDown() override {
    memset(&fota_al_session_info, 0, sizeof fota_al_session_info);
    WifiRootOf<TestRoot>::TearDown();
  }
  // Offers `to` with n files of 1000 * (i + 1) bytes.
  void Offer(const std::string& to, unsigned n) {
    memcpy(set_->to_version, to.data(), std::min(to.size(), sizeof set_->to_version));
    set_->file_nb = n;
    set_->file_list = n ? files_ : nullptr;
    for (unsigned i = 0; i < n; i++) files_[i].size = 1000 * (i + 1);
    fota_al_session_info.file_set_info = set_.get();
  }
  std::unique_ptr<file_set_info> set_;
  fwx_file files_[2];
};

TEST_F(FotaAlRecords, OfferedVersionAndFirstFileSize) {
  char dst[32];
  unsigned size = 7;
  EXPECT_EQ(fota_al_get_server_ver(dst, sizeof dst), -1);  // no file set yet
  EXPECT_EQ(fota_al_get_file_size(&size), -1);
  Offer("0219B07", 2);
  memset(dst, 'x', sizeof dst);
  ASSERT_EQ(fota_al_get_server_ver(dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "0219B07");
  EXPECT_EQ(dst[31], '\0');
  ASSERT_EQ(fota_al_get_file_size(&size), 0);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(fota_al_get_server_ver(nullptr, 32), -1);
  EXPECT_EQ(fota_al_get_server_ver(dst, 0), -1);

  // The running version offered again: nothing new; one character apart is new.
  Offer("0118B05", 1);
  EXPECT_EQ(fota_al_get_server_ver(dst, sizeof dst), -1);
  Offer("0118B06", 1);
  EXPECT_EQ(fota_al_get_server_ver(dst, sizeof dst), 0);

  // A set without files: the size is refused, nothing written.
  Offer("0219B07", 0);
  size = 7;
  EXPECT_EQ(fota_al_get_file_size(&size), -1);
  EXPECT_EQ(size, 7u);
}

TEST_F(FotaAlRecords, AVersionThatDoesNotFitIsRefused) {
  // 31 characters with no terminator in the record, and a caller's buffer of 8.
  Offer(std::string(31, 'V'), 1);
  char small[9];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(fota_al_get_server_ver(small, 8), -1);
  EXPECT_EQ(small[0], 'x');
  char dst[32];
  ASSERT_EQ(fota_al_get_server_ver(dst, sizeof dst), 0);
  EXPECT_EQ(std::string(dst), std::string(31, 'V'));
  // Unterminated fields are logged without reading past them.
  memset(set_->description, 'D', sizeof set_->description);
  memset(files_[0].filename, 'F', sizeof files_[0].filename);
  memset(files_[0].checksum, 'C', sizeof files_[0].checksum);
  LogCapture log;
  print_session_detail();
  EXPECT_TRUE(log.Has("Returned Software Details:"));
  EXPECT_TRUE(log.Has("filename=" + std::string(52, 'F') + ", size=1000"));
}

TEST_F(FotaAlRecords, ClearingTheDownloadDirectory) {
  LogCapture log;
  EXPECT_EQ(fota_al_clear_file_content_of_fota_cachefile(), 0);
  EXPECT_FALSE(log.Has("rm -rf"));  // nothing to remove: no command
  std::filesystem::create_directories(kzr_root_path("/cache/downloaded/s1"));
  Write("/cache/downloaded/update.zip", "zip");
  EXPECT_EQ(fota_al_clear_file_content_of_fota_cachefile(), 0);
  EXPECT_FALSE(Exists("/cache/downloaded"));
  EXPECT_TRUE(log.Has("rm -rf"));
}

}  // namespace
