// Library start-up and the version check through the real update library, against the stand-in
// update server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../../../libtarvo/tests/standin_server.h"
#include "fota_keys.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "test_root.h"

namespace {

constexpr const char* kConfig = "/kzr-resource/resource/kzrcfg/config.xml";

class FotaAlCheck : public TestRoot {
 protected:
  static void SetUpTestSuite() {
    keys_ = new FotaTestKeys;
    ASSERT_TRUE(keys_->Make(key_dir_.path()));
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override {
    TestRoot::SetUp();
    setenv("KZR_SOURCE_DIR", KZR_SOURCE_DIR, 0);  // where the stand-in server is found
    FotaTestKeys::Install(kzr_root_path(KZR_FOTA_KEY_FILE), keys_->FileImage());
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/kzrcfg"));
    std::filesystem::create_directories(kzr_root_path(KZR_FOTA_DOWNLOAD_DIR));
    Write(kConfig,
          "<?xml version=\"1.0\"?>\n<CONTENT><Base_Info><Major_Version>01</Major_Version>"
          "<Minor_Version>18</Minor_Version><Release_Index>B05</Release_Index></Base_Info>"
          "<VOMex>VX-12</VOMex></CONTENT>\n");
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    strcpy(g_fota_data.user_data.device_id, "356938035643809");
    memset(g_fota_data.user_data.server_version, 0, KZR_FOTA_VERSION_SIZE);
  }
  void TearDown() override {
    fota_al_shutdown();
    fota_al_protocol = eHTTP;
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    server_.reset();
    TestRoot::TearDown();
  }
  // The library reads its configuration from the working directory: it names the server.
  void Serve(std::vector<std::string> extra) {
    std::string files = work_.file("files");
    std::filesystem::create_directories(files);
    WriteWholeFile(files + "/update.zip", std::string(4096, 'u'));
    extra.insert(extra.end(), {"--files", files});
    server_ = std::make_unique<StandInServer>(work_, extra);
    ASSERT_GT(server_->port(), 0);
    std::string port = std::to_string(server_->port());
    WriteWholeFile(work_.file("fwxdll.ini"), "SUMaster = \"127.0.0.1\"\nSUMServicePort = " + port +
                                                 "\nSUDHServicePort = " + port + "\n");
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
    fota_al_protocol = eHTTPConfiguredPorts;
  }

  static inline ScratchDir key_dir_;
  static inline FotaTestKeys* keys_ = nullptr;
  ScratchDir work_;
  std::unique_ptr<StandInServer> server_;
  std::filesystem::path old_cwd_;
};

TEST_F(FotaAlCheck, ACheckFindsTheOfferedVersionAndLeavesTheLibraryReady) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--to-version", "3.1"}));
  ASSERT_EQ(kzr_oem_fota_lib_init_and_check_session(), 0);
  EXPECT_EQ(g_fota_data.user_data.check_state.load(), E_FOTA_CHECK_NEW_VERSION);
  EXPECT_EQ(fwx_ready.load(), 1);
  EXPECT_EQ(g_fota_data.user_data.total_size.load(), 4096u);
  {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    EXPECT_STREQ(g_fota_data.user_data.server_version, "3.1");
  }
  // Ready: a second call does not start the library again.
  EXPECT_EQ(kzr_oem_fota_lib_init_and_check_session(), 0);
  EXPECT_EQ(fota_al_shutdown(), 0);
  EXPECT_EQ(fwx_ready.load(), 0);
}

TEST_F(FotaAlCheck, ADownloadAfterTheCheckMovesThePackageIntoPlace) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--to-version", "3.1"}));
  ASSERT_EQ(kzr_oem_fota_lib_init_and_check_session(), 0);
  ASSERT_EQ(kzr_oem_fota_run_downloading(), 0);
  EXPECT_EQ(Slurp(KZR_FOTA_UPDATE_PACKAGE), std::string(4096, 'u'));
  EXPECT_FALSE(Exists("/cache/downloaded/update.zip"));
  EXPECT_EQ(g_fota_data.user_data.total_size.load(), 4096u);
  // The package is remembered as the offered version.
  EXPECT_EQ(kzr_oem_fota_check_have_dowloaded_or_not(), 0);
}

TEST_F(FotaAlCheck, NoSoftwareForTheDeviceIsNoNewVersionAndStopsTheLibrary) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--no-software"}));
  EXPECT_EQ(kzr_oem_fota_lib_init_and_check_session(), -1);
  EXPECT_EQ(g_fota_data.user_data.check_state.load(), E_FOTA_CHECK_NO_VERSION);
  EXPECT_EQ(g_fota_data.user_data.status.load(), E_FOTA_STATUS_IDLE);
  EXPECT_EQ(fwx_ready.load(), 0);
}

}  // namespace
