// Library start-up and the version check through the real update library, against the stand-in
// update server on loopback.
#include "fota_library_fixture.h"
#include "fwx_api.h"

namespace {

using FotaAlCheck = FotaLibrary;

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
  fota_al_shutdown();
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

// A check the server answers with an error page ends as a failed check; one asked for while
// another is still waiting for its answer is refused by the library at once.
TEST_F(FotaAlCheck, AFailedOrRefusedCheck) {
  WriteWholeFile(work_.file("scenario"), R"({"/check.php": "500"})");
  ASSERT_NO_FATAL_FAILURE(Serve({"--scenario", work_.file("scenario")}));
  ASSERT_EQ(fota_init(), 0);
  EXPECT_EQ(fota_al_request_fileset_info(), 5);

  // The same server now accepts and never answers: the first request stays in progress.
  int port = server_->port();
  server_.reset();
  server_ = std::make_unique<StandInServer>(
      work_, std::vector<std::string>{"--port", std::to_string(port), "--mute"});
  ASSERT_EQ(server_->port(), port);
  ASSERT_EQ(fwx_request_fileset_info(&fota_al_device_info), eOS_Ok);
  EXPECT_EQ(fota_al_request_fileset_info(), -1);
}

}  // namespace
