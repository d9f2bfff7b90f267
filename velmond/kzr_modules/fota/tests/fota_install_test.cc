// The downloaded package and its hand-over to recovery, on a root made by tools/mkroot with the
// modem simulator: the remembered version, the test-build rule, the settings backup and update
// flag, the modem's update flag on editions that want it, and the reboot into recovery.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fota_digest.h"
#include "kzr_db.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_modules/system/tests/sys_test_root.h"
#include "kzr_qmi/kzr_qmi_kzrsys.h"
#include "test_log.h"

namespace {

constexpr const char* kRemembered = "/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember";
constexpr const char* kBackup = "/cache/backup_conf/update_backup.bin";
constexpr const char* kUpdateFlag = "/cache/backup_conf/update_flag";
constexpr const char* kEdition = "/usr/oem/FOTA_FLAG_ZRV";
constexpr const char* kManual = "/kzr-resource/resource/manual_set_fota_update";

class FotaInstall : public SysRoot {
 protected:
  void SetUp() override {
    SysRoot::SetUp();
    ASSERT_EQ(kzr_db_open(), 0);
    log_ = std::make_unique<LogCapture>();
    g_fota_data.cfg_data = {};
    Offer("0219B07");
  }
  void TearDown() override {
    (void)kzr_qmi_kzrsys_exit();  // started only by the install steps that tell the modem
    log_.reset();
    Offer("");
    SysRoot::TearDown();
  }
  static void Offer(const char* v) {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    snprintf(g_fota_data.user_data.server_version, KZR_FOTA_VERSION_SIZE, "%s", v);
  }
  // A downloaded package of the given version, with its record.
  static void Downloaded(const std::string& version) {
    Put(KZR_FOTA_UPDATE_PACKAGE, std::string(1500, 'P'));
    Offer(version.c_str());
    ASSERT_EQ(kzr_oem_remember_fota_success_dowloaded_info(), 0);
    Offer("0219B07");
  }
  static bool Rebooted() {
    return Slurp("/var/cmdlog").find("reboot-recovery") != std::string::npos;
  }
  // The maker's-service "set data" requests (message 2) with their type words.
  static std::vector<uint32_t> ModemSetDataTypes() {
    std::vector<uint32_t> types;
    for (const auto& r : Requests("kzrsys"))
      if (r.msg_id == 2 && r.bytes.size() >= 8 && r.bytes[4] == 0 && r.bytes[5] == 0)
        types.push_back(r.bytes[0] | (r.bytes[1] << 8) | (r.bytes[2] << 16) | (r.bytes[3] << 24));
    return types;
  }
  std::unique_ptr<LogCapture> log_;
};

TEST_F(FotaInstall, TheRecordDecidesWhetherToDownload) {
  EXPECT_EQ(kzr_oem_fota_check_have_dowloaded_or_not(), -1);  // nothing downloaded
  Downloaded("0219B07");
  // The record: the version, the package's size and its SHA-256, one line.
  const std::string record = "0219B07 1500 " + Sha256(std::string(1500, 'P')) + "\n";
  EXPECT_EQ(Slurp(kRemembered), record);
  EXPECT_EQ(kzr_oem_fota_check_have_dowloaded_or_not(), 0);
  EXPECT_TRUE(kzr_oem_fota_package_ready());

  // A package or record that does not match is no download; the record stays for the next
  // download to replace.
  const struct {
    const char* what;
    const char* path;
    std::string text;  // empty path: the file is removed
  } damages[] = {
      {"no package", nullptr, ""},
      {"package cut", KZR_FOTA_UPDATE_PACKAGE, std::string(1499, 'P')},
      {"package changed", KZR_FOTA_UPDATE_PACKAGE, std::string(1499, 'P') + "Q"},
      {"package grown", KZR_FOTA_UPDATE_PACKAGE, std::string(1501, 'P')},
      {"record empty", kRemembered, ""},
      {"record of the version only", kRemembered, "0219B07"},
      {"record cut", kRemembered, record.substr(0, record.size() - 2)},
      {"record without its line end", kRemembered, record.substr(0, record.size() - 1)},
      {"record with another size", kRemembered, "0219B07 1501 " + record.substr(13)},
      {"record with trailing text", kRemembered, record + "x"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    Downloaded("0219B07");
    if (d.path)
      Put(d.path, d.text);
    else
      std::filesystem::remove(kzr_root_path(KZR_FOTA_UPDATE_PACKAGE));
    EXPECT_FALSE(kzr_oem_fota_package_ready());
    EXPECT_EQ(kzr_oem_fota_check_have_dowloaded_or_not(), -1);
  }
  // The record of another version is forgotten.
  Downloaded("0219B06");
  EXPECT_EQ(kzr_oem_fota_check_have_dowloaded_or_not(), -1);
  EXPECT_FALSE(Exists(kRemembered));
  // No package: no record.
  std::filesystem::remove(kzr_root_path(KZR_FOTA_UPDATE_PACKAGE));
  EXPECT_EQ(kzr_oem_remember_fota_success_dowloaded_info(), -1);
  EXPECT_FALSE(Exists(kRemembered));

  Downloaded("0219B07");
  kzr_oem_clean_fota_success_dowloaded_info();
  EXPECT_FALSE(Exists(kRemembered));
  EXPECT_FALSE(Exists(KZR_FOTA_UPDATE_PACKAGE));
}

TEST_F(FotaInstall, FileSizeAndItsFailure) {
  EXPECT_EQ(kzr_oem_fota_get_file_size("/cache/none.zip"), UINT32_MAX);
  for (size_t n : {0u, 999u, 1000u}) {
    Put("/cache/x.zip", std::string(n, 'x'));
    EXPECT_EQ(kzr_oem_fota_get_file_size("/cache/x.zip"), n);
  }
}

TEST_F(FotaInstall, HandsThePackageToRecovery) {
  Downloaded("0219B07");
  g_fota_data.cfg_data.continue_download_when_reboot = 1;
  Put(KZR_FOTA_CONTINUE_FLAG, "");
  Requests();
  ASSERT_EQ(kzr_oem_fota_update(), 0);
  EXPECT_FALSE(Exists(KZR_FOTA_CONTINUE_FLAG));
  EXPECT_EQ(Slurp(kBackup).rfind(KZR_SYS_BACKUP_MAGIC, 0), 0u);
  EXPECT_TRUE(Exists(kUpdateFlag));
  EXPECT_NE(Slurp("/var/host_actions").find("sync"), std::string::npos);
  EXPECT_TRUE(Rebooted());
  EXPECT_TRUE(Requests("kzrsys").empty());  // this edition does not tell the modem
  EXPECT_TRUE(Exists(KZR_FOTA_UPDATE_PACKAGE));
  EXPECT_TRUE(Exists(kRemembered));
}

TEST_F(FotaInstall, AnEditionWithTheModemFlagTellsTheModemLast) {
  Downloaded("0219B07");
  Put(kEdition, "");
  Requests();
  ASSERT_EQ(kzr_oem_fota_update(), 0);
  EXPECT_EQ(ModemSetDataTypes(), std::vector<uint32_t>{18});
  EXPECT_TRUE(Rebooted());
}

int WebInstall();

// An install refused at any step leaves nothing of itself: no settings backup a later start
// would put back, no update flag; the modem, which nothing takes back, is told only once every
// other step has been done, just before the reboot.
TEST_F(FotaInstall, ARefusedInstallLeavesNothingBehind) {
  const struct {
    const char* what;
    void (*refuse)();
    bool modem_told;
  } cases[] = {
      {"the update flag cannot be written",
       [] { std::filesystem::create_directories(kzr_root_path(kUpdateFlag) + "/x"); }, false},
      {"the modem refuses",
       [] { Sim(R"({"cmd":"fail","service":"kzrsys","msg_id":2,"error":3})"); }, true},
      {"the reboot into recovery fails", [] { Put("/var/cmdfail", "127 reboot-recovery*\n"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Downloaded("0219B07");
    Put(kEdition, "");
    Requests();
    c.refuse();
    g_fota_data.user_data.status = E_FOTA_STATUS_DOWNLOADED;
    EXPECT_EQ(WebInstall(), -1);
    EXPECT_FALSE(Exists(kBackup));
    EXPECT_EQ(Exists(kUpdateFlag), std::string(c.what).find("flag") != std::string::npos);
    EXPECT_EQ(ModemSetDataTypes().size(), c.modem_told ? 1u : 0u);
    EXPECT_TRUE(Exists(KZR_FOTA_UPDATE_PACKAGE));
    std::filesystem::remove_all(kzr_root_path(kUpdateFlag));
    std::filesystem::remove(kzr_root_path("/var/cmdfail"));
    Requests();  // the modem's refusal was for one request
  }
  g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
}

TEST_F(FotaInstall, ATestBuildIsNeverInstalled) {
  Downloaded("0219982");
  Put(kManual, "");
  EXPECT_NE(kzr_oem_fota_update(), 0);
  EXPECT_TRUE(log_->Has("[FOTA]War:update version number is 98 not update,exit"));
  // The manual install reports the refusal instead of waiting for a reboot.
  EXPECT_NE(kzr_oem_fota_manu_update(), 0);
  EXPECT_TRUE(Exists(kManual));
  EXPECT_FALSE(Exists(kBackup));
  EXPECT_FALSE(Exists(kUpdateFlag));
  EXPECT_FALSE(Rebooted());
}

// A web act of the module, as the module thread runs it; its error code.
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

int WebInstall() { return WebAct(FOTA_ACT_SET_FOTA_UPDATE); }

// A cancel answered success does not come back after a restart: while the mark that would resume
// the download cannot be removed, the cancel is refused and the download runs on.
TEST_F(FotaInstall, ACancelIsRefusedWhileItsDownloadWouldComeBack) {
  g_fota_data.cfg_data.continue_download_when_reboot = 1;
  const struct {
    const char* what;
    bool removable;
  } cases[] = {
      {"a mark that cannot be removed", false},
      {"a mark that can", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.removable)
      Put(KZR_FOTA_CONTINUE_FLAG, "");
    else
      std::filesystem::create_directories(kzr_root_path(KZR_FOTA_CONTINUE_FLAG) + "/x");
    g_fota_data.user_data.status = E_FOTA_STATUS_DOWNLOAD;
    EXPECT_EQ(WebAct(FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD), c.removable ? 0 : -1);
    EXPECT_EQ(g_fota_data.user_data.status.load(),
              c.removable ? E_FOTA_STATUS_CANCEL : E_FOTA_STATUS_DOWNLOAD);
    EXPECT_EQ(Exists(KZR_FOTA_CONTINUE_FLAG), !c.removable);
    std::filesystem::remove_all(kzr_root_path(KZR_FOTA_CONTINUE_FLAG));
  }
  g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
}

TEST_F(FotaInstall, TheWebInstallsOnlyACompleteDownload) {
  const struct {
    const char* what;
    int32_t status;
    const char* remembered;  // nullptr: no package
    int32_t error_code;
  } cases[] = {
      {"a download still running", E_FOTA_STATUS_DOWNLOAD, "0219B07", -1},
      {"downloaded, but no package", E_FOTA_STATUS_DOWNLOADED, nullptr, -1},
      {"a test build", E_FOTA_STATUS_DOWNLOADED, "0219982", -1},
      {"a complete download", E_FOTA_STATUS_DOWNLOADED, "0219B07", 0},
      // The package decides, not the requests made since it was downloaded.
      {"a complete download, then a cancel", E_FOTA_STATUS_CANCEL, "0219B07", 0},
      {"a complete download, then a restart", E_FOTA_STATUS_IDLE, "0219B07", 0},
      {"a complete download, then a check", E_FOTA_STATUS_CHECK, "0219B07", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kzr_root_path(KZR_FOTA_UPDATE_PACKAGE));
    std::filesystem::remove(kzr_root_path(kRemembered));
    std::filesystem::remove(kzr_root_path(kUpdateFlag));
    std::filesystem::remove(kzr_root_path("/var/cmdlog"));
    if (c.remembered) Downloaded(c.remembered);
    g_fota_data.user_data.status = c.status;
    EXPECT_EQ(WebInstall(), c.error_code);
    EXPECT_EQ(Rebooted(), c.error_code == 0);
    EXPECT_EQ(Exists(kUpdateFlag), c.error_code == 0);
  }
  g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
}

// The update puts the settings back from the backup it takes first: a backup that fails refuses
// the install before anything of it is done, and the earlier backup stays.
TEST_F(FotaInstall, AFailedSettingsBackupRefusesTheInstall) {
  Downloaded("0219B07");
  g_fota_data.cfg_data.continue_download_when_reboot = 1;
  Put(KZR_FOTA_CONTINUE_FLAG, "");
  Put(kBackup, "the earlier backup");
  // A listed settings file every read of which fails with EIO: the test process's memory at 0.
  const std::string ip_filter = kzr_root_path("/kzr-resource/resource/router/ip_filter.conf");
  std::filesystem::remove(ip_filter);
  std::filesystem::create_symlink("/proc/self/mem", ip_filter);
  g_fota_data.user_data.status = E_FOTA_STATUS_DOWNLOADED;
  EXPECT_EQ(WebInstall(), -1);
  EXPECT_EQ(kzr_oem_fota_update(), -1);
  EXPECT_TRUE(log_->Has("[FOTA]:settings backup failed, no update"));
  EXPECT_EQ(Slurp(kBackup), "the earlier backup");
  EXPECT_FALSE(Exists(kUpdateFlag));
  EXPECT_FALSE(Rebooted());
  EXPECT_TRUE(Exists(KZR_FOTA_CONTINUE_FLAG));
  EXPECT_TRUE(Exists(KZR_FOTA_UPDATE_PACKAGE));

  std::filesystem::remove(ip_filter);
  EXPECT_EQ(WebInstall(), 0);
  EXPECT_TRUE(Rebooted());
  EXPECT_EQ(Slurp(kBackup).rfind(KZR_SYS_BACKUP_MAGIC, 0), 0u);
  g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
}

TEST_F(FotaInstall, ManualInstallNeedsTheFlagAndThePackage) {
  EXPECT_NE(kzr_oem_fota_manu_update(), 0);
  Put(kManual, "");
  EXPECT_NE(kzr_oem_fota_manu_update(), 0);  // no package
  EXPECT_TRUE(Exists(kManual));
  EXPECT_FALSE(Rebooted());
}

}  // namespace
