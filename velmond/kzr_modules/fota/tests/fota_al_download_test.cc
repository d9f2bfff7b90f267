// Downloads through the real update library from the stand-in update server: the ways one can end
// short of a package in place, and the package size limit.
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "fota_library_fixture.h"
#include "test_log.h"

namespace {

constexpr const char* kDownloaded = "/cache/downloaded/update.zip";
constexpr size_t kChunk = 307200;

class FotaAlDownload : public FotaLibrary {
 protected:
  void SetUp() override {
    FotaLibrary::SetUp();
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    log_.reset();
    FotaLibrary::TearDown();
  }
  // A check offering "3.1" with the given package, leaving the library ready to download.
  void Check(const std::string& package, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--to-version", "3.1"});
    ASSERT_NO_FATAL_FAILURE(Serve(extra, package));
    ASSERT_EQ(kzr_oem_fota_lib_init_and_check_session(), 0);
    g_fota_data.user_data.status = E_FOTA_STATUS_DOWNLOAD;
  }
  // Nothing of a failed download reaches the recovery system or counts as downloaded.
  void ExpectNothingHandedOver() {
    EXPECT_FALSE(Exists(KZR_FOTA_UPDATE_PACKAGE));
    EXPECT_NE(kzr_oem_fota_check_have_dowloaded_or_not(), 0);
  }
  std::unique_ptr<LogCapture> log_;
};

// Failures the library reports while the download runs: the step fails with the library's status
// in the log and leaves the download directory to a later resume.
TEST_F(FotaAlDownload, RefusedOrUnreachableServersFailTheStep) {
  const struct {
    const char* what;
    std::vector<std::string> extra;
    bool server_gone;
    const char* logged;
  } cases[] = {
      // The server checks the signed authorisation request against another constant.
      {"authorisation refused",
       {"--validation-constant", "not-the-librarys"},
       false,
       "[FOTA]:kzr_start_download error 1043"},
      {"server gone after the check", {}, true, "[FOTA]:kzr_start_download error 1004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Check(std::string(4096, 'u'), c.extra));
    if (c.server_gone) server_.reset();
    EXPECT_EQ(kzr_oem_fota_run_downloading(), -1);
    EXPECT_TRUE(log_->Has(c.logged)) << log_->Text();
    EXPECT_TRUE(log_->Has("kzr_start_download faild!"));
    ExpectNothingHandedOver();
    fota_al_shutdown();
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    server_.reset();
  }
}

TEST_F(FotaAlDownload, AFullFileSystemIsFatal) {
  ASSERT_NO_FATAL_FAILURE(Check(std::string(3 * kChunk, 'b')));
  // The package cannot grow past one chunk: the library cannot save the rest.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit low = saved;
  low.rlim_cur = kChunk;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  int rc = kzr_oem_fota_run_downloading();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(log_->Has("[FATAL] An unrecoverable error occured: '")) << log_->Text();
  EXPECT_TRUE(log_->Has("kzr_start_download faild!"));
  ExpectNothingHandedOver();
}

// The file the server offers changes between the check and the download: every chunk arrives
// intact, the whole file fails the checksum of the offer and the download is thrown away whole.
TEST_F(FotaAlDownload, APackageFailingItsChecksumIsThrownAway) {
  ASSERT_NO_FATAL_FAILURE(Check(std::string(4096, 'u')));
  WriteWholeFile(files_ + "/update.zip", std::string(4096, 'v'));
  EXPECT_EQ(kzr_oem_fota_run_downloading(), -1);
  EXPECT_TRUE(log_->Has("[FOTA]:Download file have error"));
  EXPECT_TRUE(log_->Has("kzr_get_file_content faild!"));
  EXPECT_FALSE(Exists(KZR_FOTA_DOWNLOAD_DIR));
  ExpectNothingHandedOver();
}

// A package under 1000 bytes stays in the download directory and never replaces the one in
// place; from 1000 bytes on it does.
TEST_F(FotaAlDownload, ThePackageMovesFromAThousandBytes) {
  const struct {
    size_t size;
    int result;
  } cases[] = {{999, -1}, {1000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string package(c.size, 'p');
    ASSERT_NO_FATAL_FAILURE(Check(package));
    ASSERT_EQ(kzr_oem_fota_start_download(), 0);
    Write(KZR_FOTA_UPDATE_PACKAGE, "the package in place");
    EXPECT_EQ(fota_al_get_file_content(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Slurp(KZR_FOTA_UPDATE_PACKAGE), package);
      EXPECT_FALSE(Exists(kDownloaded));
    } else {
      EXPECT_EQ(Slurp(KZR_FOTA_UPDATE_PACKAGE), "the package in place");
      EXPECT_EQ(Slurp(kDownloaded), package);
      EXPECT_TRUE(log_->Has("/cache/downloaded/update.zip size abnormal, update.zip size:999"));
    }
    fota_al_shutdown();
    std::filesystem::remove_all(kzr_root_path("/cache"));
    std::filesystem::create_directories(kzr_root_path(KZR_FOTA_DOWNLOAD_DIR));
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    server_.reset();
  }
}

// A cancel during a slow download: progress was published and the continue flag written, the step
// fails with the library's message for the cancel and takes the flag away, and once the library
// has paused the next download picks the session up and completes it.
TEST_F(FotaAlDownload, ACancelEndsTheDownloadAndALaterOneCompletesIt) {
  std::string package;
  for (size_t i = 0; i < 3 * kChunk; i++) package += static_cast<char>('a' + i % 23);
  ASSERT_NO_FATAL_FAILURE(Check(package, {"--rate", "100000"}));
  g_fota_data.cfg_data.continue_download_when_reboot = 1;
  bool flag_while_downloading = false;
  std::thread canceller([&] {
    for (int i = 0; i < 3000 && g_fota_data.user_data.dl_process.load() == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flag_while_downloading = Exists(KZR_FOTA_CONTINUE_FLAG);
    g_fota_data.user_data.status = E_FOTA_STATUS_CANCEL;
  });
  int rc = kzr_oem_fota_run_downloading();
  canceller.join();
  // Without the cancel the download would have completed.
  EXPECT_EQ(rc, -1);
  EXPECT_GT(g_fota_data.user_data.dl_process.load(), 0);
  EXPECT_LT(g_fota_data.user_data.dl_process.load(), 100);
  EXPECT_EQ(g_fota_data.user_data.total_size.load(), 3 * kChunk);
  EXPECT_GT(g_fota_data.user_data.downloaded_size.load(), 0.0f);
  // Written from the first second on; a cancelled download does not come back after a reboot.
  EXPECT_TRUE(flag_while_downloading);
  EXPECT_FALSE(Exists(KZR_FOTA_CONTINUE_FLAG));
  EXPECT_TRUE(log_->Has("[FATAL] An unrecoverable error occured: 'Protocol Error'"));
  ExpectNothingHandedOver();

  // The pause lets the chunk in flight finish first; until then a new start is refused.
  for (int i = 0; i < 3000 && fota_al_get_request_status() != eOS_Paused; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(fota_al_get_request_status(), eOS_Paused);
  // The rest comes from the same server unthrottled.
  int port = server_->port();
  server_.reset();
  server_ = std::make_unique<StandInServer>(
      work_, std::vector<std::string>{"--port", std::to_string(port), "--files", files_});
  ASSERT_EQ(server_->port(), port);
  g_fota_data.user_data.status = E_FOTA_STATUS_DOWNLOAD;
  ASSERT_EQ(kzr_oem_fota_run_downloading(), 0);
  EXPECT_EQ(Slurp(KZR_FOTA_UPDATE_PACKAGE), package);
  EXPECT_EQ(kzr_oem_fota_check_have_dowloaded_or_not(), 0);
  // The completed download's session is deleted: nothing is left to resume.
  EXPECT_NE(fota_al_get_session_availability(), 0);
}

}  // namespace
