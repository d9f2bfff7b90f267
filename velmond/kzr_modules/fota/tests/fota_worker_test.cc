// The firmware-update worker: its start-up, its status machine over scripted library steps, and
// the check and download requests made from another thread while it works.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "fwx_types.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "test_module.h"
#include "test_root.h"

namespace {

// What the scripted library does, and what it was asked.
struct Script {
  std::atomic<int> check_rc{0};
  std::atomic<int> already_downloaded{0};
  std::atomic<int> download_rc{0};
  std::atomic<int> checks{0};
  std::atomic<int> downloads{0};
  std::atomic<int> updates{0};
  std::atomic<int> shutdowns{0};
  std::atomic<bool> hold_check{false};     // the check runs until released
  std::atomic<bool> hold_download{false};  // the download runs until released or cancelled
  std::atomic<bool> hold_end{false};       // a cancelled download ends only once released
  std::atomic<bool> ending{false};         // a cancelled download is held at its end
};
Script script;

int scripted_check() {
  script.checks++;
  while (script.hold_check) std::this_thread::yield();
  if (script.check_rc != 0) {
    g_fota_data.user_data.check_state = E_FOTA_CHECK_FAILED;
    g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
    return -1;
  }
  g_fota_data.user_data.check_state = E_FOTA_CHECK_NEW_VERSION;
  return 0;
}
int scripted_downloaded() { return script.already_downloaded.load(); }
int scripted_download() {
  script.downloads++;
  while (script.hold_download) {
    if (g_fota_data.user_data.status == E_FOTA_STATUS_CANCEL) {
      script.ending = script.hold_end.load();
      while (script.hold_end) std::this_thread::yield();
      script.ending = false;
      return -1;
    }
    std::this_thread::yield();
  }
  return script.download_rc.load();
}
int scripted_update() {
  script.updates++;
  return 0;
}
int no_manual_update() { return 0; }
void scripted_shutdown() { script.shutdowns++; }
int scripted_device_id(char* id, int len) {
  snprintf(id, len, "%s", "490154203237518");
  return 0;
}
void scripted_version(char* out) { snprintf(out, KZR_FOTA_VERSION_SIZE, "%s", "V2"); }

constexpr kzr_fota_steps kScripted = {
    .lib_init_and_check_session = scripted_check,
    .check_have_downloaded_or_not = scripted_downloaded,
    .run_downloading = scripted_download,
    .update = scripted_update,
    .manu_update = no_manual_update,
    .al_shutdown = scripted_shutdown,
    .get_device_id = scripted_device_id,
    .format_server_sw_version = scripted_version,
};

std::atomic<int> new_version_inds{0};
std::atomic<int> new_version_value{0};
int on_new_version(ind_data* ind, test_module_ctx*) {
  if (ind->data && ind->len == sizeof(int32_t))
    new_version_value = *static_cast<int32_t*>(ind->data);
  new_version_inds++;
  return 0;
}
const kzr_module_ind kNewVersionRow[] = {
    KZR_IND(MODULE_FOTA, KZR_FOTA_NEW_VERSION_IND, on_new_version)};
const kzr_ind_cb_row kNewVersionSub = {MODULE_FOTA, KZR_FOTA_NEW_VERSION_IND, nullptr};

int32_t Status() { return g_fota_data.user_data.status.load(); }

class FotaWorker : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/cache/backup_conf");
    std::filesystem::create_directories(root_ + "/kzr-resource/resource/kzrcfg");
    kzr_fota_set_steps(&kScripted);
  }
  // The worker with its publisher list and a subscriber to the new-version indication.
  void StartWorker(int32_t download_mode, int32_t upgrade_mode = 0) {
    g_fota_data.cfg_data.download_mode = download_mode;
    g_fota_data.cfg_data.upgrade_mode = upgrade_mode;
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_fota_early_init(), 0);
    test_module_register(MODULE_SYS, {.inds = kNewVersionRow});
    ASSERT_EQ(kzr_oem_register_ind_cb(&kNewVersionSub, MODULE_SYS), 0);
    ASSERT_EQ(kzr_oem_start_fota_inter_thread(), 0);
    ASSERT_TRUE(eventually([] { return Slurp("/var/velmond_thread_pid").size() > 0; }));
  }
};

TEST_F(FotaWorker, FirstStartRecordsItsThreadAndCleansTheOldDownload) {
  std::filesystem::create_directories(root_ + "/cache/downloaded");
  Write("/cache/downloaded/part", "x");
  Write("/cache/_fota.log", "old");
  StartWorker(1);
  EXPECT_EQ(Slurp("/var/velmond_thread_pid").rfind("kzr_oem_fota_inter_thread pid:", 0), 0u);
  EXPECT_TRUE(eventually([this] { return !Exists("/cache/downloaded"); }));
  EXPECT_TRUE(Exists("/kzr-resource/resource/kzrcfg/FlagMoveFotaDownloaded"));
  EXPECT_TRUE(eventually([this] { return !Exists("/cache/_fota.log"); }));
  EXPECT_TRUE(eventually([] {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    return std::string(g_fota_data.user_data.device_id) == "490154203237518";
  }));
}

TEST_F(FotaWorker, LaterStartsKeepTheDownload) {
  Write("/kzr-resource/resource/kzrcfg/FlagMoveFotaDownloaded", "");
  std::filesystem::create_directories(root_ + "/cache/downloaded");
  StartWorker(1);
  // A check makes a full pass after the start-up steps, so they are done.
  script.check_rc = -1;
  kzr_oem_fota_start_check();
  ASSERT_TRUE(eventually([] { return script.checks == 1 && script.shutdowns == 1; }));
  EXPECT_TRUE(Exists("/cache/downloaded"));
}

TEST_F(FotaWorker, AFoundVersionIsAnnouncedAndWaitsForTheDownloadRequest) {
  StartWorker(1);
  kzr_oem_fota_start_check();
  ASSERT_TRUE(
      eventually([] { return Status() == E_FOTA_STATUS_NEW_VERSION && script.shutdowns == 1; }));
  EXPECT_TRUE(eventually([] { return new_version_inds == 1; }));
  EXPECT_EQ(new_version_value.load(), 1);
  EXPECT_EQ(g_fota_data.user_data.check_state.load(), E_FOTA_CHECK_NEW_VERSION);
  EXPECT_TRUE(Exists("/kzr-resource/resource/auto_fota/auto_fota_last_time"));
  // Another check while a version is known changes nothing.
  kzr_oem_fota_start_check();
  EXPECT_EQ(Status(), E_FOTA_STATUS_NEW_VERSION);
  // The download request starts the library again and checks before downloading.
  kzr_oem_fota_request_download();
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_DOWNLOADED; }));
  EXPECT_EQ(script.checks.load(), 2);
  EXPECT_EQ(script.downloads.load(), 1);
  EXPECT_EQ(script.updates.load(), 0);  // installing waits for the web's request
}

TEST_F(FotaWorker, AutomaticDownloadModeDownloadsAndInstallsInOneWakeUp) {
  StartWorker(E_FOTA_DOWNLOAD_AUTO, 1);
  kzr_oem_fota_start_check();
  ASSERT_TRUE(eventually([] { return script.updates == 1; }));
  EXPECT_EQ(Status(), E_FOTA_STATUS_DOWNLOADED);
  EXPECT_EQ(script.downloads.load(), 1);
  EXPECT_EQ(script.shutdowns.load(), 0);  // the library stays up after a completed download
}

TEST_F(FotaWorker, FailuresEndWhereTheStatusTableSays) {
  StartWorker(1);
  script.check_rc = -1;
  kzr_oem_fota_start_check();
  ASSERT_TRUE(eventually([] { return script.checks == 1 && script.shutdowns == 1; }));
  EXPECT_EQ(Status(), E_FOTA_STATUS_IDLE);
  EXPECT_EQ(g_fota_data.user_data.check_state.load(), E_FOTA_CHECK_FAILED);
  // An offered version already downloaded needs no download.
  script.check_rc = 0;
  script.already_downloaded = 1;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_DOWNLOADED; }));
  EXPECT_EQ(script.downloads.load(), 0);
  // The worker still runs: a failed download leaves the version known.
  script.already_downloaded = 0;
  script.download_rc = -1;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(
      eventually([] { return script.downloads == 1 && Status() == E_FOTA_STATUS_NEW_VERSION; }));
  // The library's worker not ready: the same end, and the library is shut down as well.
  int shutdowns_after_failure = script.shutdowns;
  script.download_rc = eOS_ThreadNotReadyError;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(
      eventually([] { return script.downloads == 2 && Status() == E_FOTA_STATUS_NEW_VERSION; }));
  EXPECT_EQ(script.shutdowns.load(), shutdowns_after_failure + 1);
}

// A completed download leaves the worker serving requests: a download request for the version
// already downloaded ends downloaded again without downloading, and the continue flag, which marks
// a download running, is gone with the download's end.
TEST_F(FotaWorker, AfterACompletedDownloadTheWorkerServesTheNextRequest) {
  g_fota_data.cfg_data.continue_download_when_reboot = 1;
  Write("/cache/backup_conf/continue_download_flag", "");
  StartWorker(1);
  kzr_oem_fota_request_download();
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_DOWNLOADED; }));
  EXPECT_FALSE(Exists("/cache/backup_conf/continue_download_flag"));
  script.already_downloaded = 1;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(
      eventually([] { return script.checks == 2 && Status() == E_FOTA_STATUS_DOWNLOADED; }));
  EXPECT_EQ(script.downloads.load(), 1);
}

TEST_F(FotaWorker, ACancelDuringTheDownloadLeavesTheVersionKnown) {
  StartWorker(1);
  script.hold_download = true;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(eventually([] { return script.downloads == 1; }));
  g_fota_data.user_data.status = E_FOTA_STATUS_CANCEL;
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_NEW_VERSION; }));
}

// The library ends a cancelled download on its own time: a download asked meanwhile is served
// once it has ended, and a cancel of a download no longer running changes nothing.
TEST_F(FotaWorker, ADownloadAskedWhileACancelledOneEndsIsServed) {
  StartWorker(1);
  script.hold_download = true;
  script.hold_end = true;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(eventually([] { return script.downloads == 1; }));
  EXPECT_TRUE(kzr_oem_fota_cancel_download());
  ASSERT_TRUE(eventually([] { return script.ending.load(); }));
  EXPECT_FALSE(kzr_oem_fota_cancel_download());  // the status is a cancel already
  script.hold_download = false;
  kzr_oem_fota_request_download();
  script.hold_end = false;
  ASSERT_TRUE(
      eventually([] { return script.downloads == 2 && Status() == E_FOTA_STATUS_DOWNLOADED; }));
}

// A web act as the module thread runs it; its answer's error code.
int WebAct(int32_t act) {
  const kzr_oem_module* m = kzr_fota_module_record();
  for (const auto& row : m->acts) {
    if (row.act != act) continue;
    cmd_data req = {};
    EXPECT_EQ(row.handler(&req, m->ctx), 0);
    return req.error_code;
  }
  ADD_FAILURE() << "no act " << act;
  return 0;
}

// A download asked before the version is known checks first: a check asked during that check,
// from the web or automatic, is part of the download, which a cancel then still stops before a
// byte is fetched. A cancel with no download to stop answers an error.
TEST_F(FotaWorker, ACheckDuringADownloadsOwnCheckIsPartOfTheDownload) {
  StartWorker(1);
  EXPECT_EQ(WebAct(FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD), -1);
  script.hold_check = true;
  EXPECT_EQ(WebAct(FOTA_ACT_SET_FOTA_DOWNLOAD), 0);
  ASSERT_TRUE(eventually([] { return script.checks == 1; }));
  EXPECT_EQ(WebAct(FOTA_ACT_SET_FOTA_CHECK), 0);
  EXPECT_EQ(Status(), E_FOTA_STATUS_DOWNLOAD);
  // The call coming up, with everything else in place for the run's first automatic check.
  g_fota_data.status_info.datetime_status = 1;
  g_fota_data.status_info.connect_status = 2;
  g_fota_data.cfg_data.auto_check_when_roaming = 1;
  kzr_oem_fota_judge_check();
  EXPECT_EQ(Status(), E_FOTA_STATUS_DOWNLOAD);
  EXPECT_EQ(WebAct(FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD), 0);
  script.hold_check = false;
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_NEW_VERSION; }));
  EXPECT_EQ(script.checks.load(), 1);
  EXPECT_EQ(script.downloads.load(), 0);
  EXPECT_EQ(WebAct(FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD), -1);

  // Without the cancel the download runs on from its check, whatever the last check found.
  g_fota_data.user_data.check_state = E_FOTA_CHECK_FAILED;
  script.hold_check = true;
  kzr_oem_fota_request_download();
  ASSERT_TRUE(eventually([] { return script.checks == 2; }));
  kzr_oem_fota_start_check();
  script.hold_check = false;
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_DOWNLOADED; }));
  EXPECT_EQ(script.checks.load(), 2);
  EXPECT_EQ(script.downloads.load(), 1);
}

TEST_F(FotaWorker, AKeptDownloadIsResumedByACheckWithoutWritingTheTime) {
  g_fota_data.cfg_data.continue_download_when_reboot = 1;
  Write("/cache/backup_conf/continue_download_flag", "");
  StartWorker(1);
  kzr_oem_fota_start_check();
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_DOWNLOADED; }));
  EXPECT_EQ(script.downloads.load(), 1);
  EXPECT_FALSE(Exists("/kzr-resource/resource/auto_fota/auto_fota_last_time"));
}

// Requests made from other threads while the worker works are not lost: each pass finds the
// status the last request left.
TEST_F(FotaWorker, RequestsFromOtherThreadsWhileItWorks) {
  StartWorker(1);
  script.check_rc = -1;
  std::thread a([] {
    for (int i = 0; i < 50; i++) kzr_oem_fota_start_check();
  });
  std::thread b([] {
    for (int i = 0; i < 50; i++) {
      char version[KZR_FOTA_VERSION_SIZE];
      kzr_fota_get_steps()->format_server_sw_version(version);
      (void)g_fota_data.user_data.status.load();
    }
  });
  a.join();
  b.join();
  ASSERT_TRUE(eventually([] { return Status() == E_FOTA_STATUS_IDLE && script.checks >= 1; }));
}

}  // namespace
