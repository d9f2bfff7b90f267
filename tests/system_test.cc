// The system module end to end: the real daemon on a scratch root, its modem simulator, requests
// over the web socket, and what the device would have done in var/host_actions.
#include <json-c/json.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "daemon_answering.h"
#include "kzr_db.h"
#include "kzr_test_host_actions.h"
#include "kzr_test_loop.h"
#include "kzr_test_modem_mode.h"
#include "modem_client.h"
#include "root_files.h"
#include "web_client.h"
#include "web_daemon.h"

namespace {

constexpr const char* kConfigure = "/kzr-resource/resource/webrc/www/cfgbak/configure.bin";

class System : public WebDaemon {
 protected:
  // The daemon with every wait a hundred times shorter.
  void StartDaemon(const std::vector<std::string>& env = {}) {
    Write("/kzr-resource/resource/velmond_log_enable", "");  // the log in /data/velmond.log
    std::vector<std::string> all = {"KZR_TIME_SCALE=100"};
    all.insert(all.end(), env.begin(), env.end());
    Start({}, all);
    ASSERT_TRUE(Eventually([this] { return kzr_test_answering(root_); }));
  }
  void Restart() {
    Stop();
    StartDaemon();
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  std::string ModemMode() { return kzr_test_modem_mode(root_); }
  // Settings written into the root's database while the daemon is stopped.
  void SetText(const char* table, const char* column, const std::string& v) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    ASSERT_EQ(kzr_db_update_value(table, column, v.c_str(), KZR_DB_TYPE_STRING), 0) << column;
    kzr_db_close_sqlite();
  }
  static std::string Error(const std::string& answer) {
    std::string code = Get(answer, "error.code");
    return code == "<missing>" ? "0" : code;
  }
  bool Recorded(const std::string& action) {
    return Slurp("/var/host_actions").find(action) != std::string::npos;
  }
  // The backup file with its archive unpacked, changed by a shell step run beside backup_dir, and
  // packed again.
  std::string Altered(const std::string& backup, const std::string& step,
                      const std::string& sql = "") {
    const std::string scratch = root_ + "/scratch";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    Write("/scratch/a.tgz", backup.substr(28));
    EXPECT_EQ(system(("cd '" + scratch + "' && tar -xzf a.tgz && " + step).c_str()), 0) << step;
    if (!sql.empty()) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open((scratch + "/backup_dir/user_info.db3").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
      sqlite3_close(db);
    }
    EXPECT_EQ(system(("cd '" + scratch + "' && tar -czf b.tgz backup_dir").c_str()), 0);
    const std::string archive = Slurp("/scratch/b.tgz");
    std::filesystem::remove_all(scratch);
    std::string file = backup.substr(0, 24);
    for (int i = 0; i < 4; i++) file.push_back(static_cast<char>(archive.size() >> (8 * i)));
    return file + archive;
  }
  // The same, with statements run on the archive's database copy.
  std::string WithDatabase(const std::string& backup, const std::string& sql) {
    return Altered(backup, "true", sql);
  }
  bool Logged(const std::string& text) {
    return Slurp("/data/velmond.log").find(text) != std::string::npos;
  }
  // Statements run on the root's database while the daemon is stopped.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("/kzr-resource/resource/sqlite3/user_info.db3").c_str(), &db),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  // Every name in the root that ends in ".restore", and the restore's work folder.
  std::string RestoreLeftovers() {
    std::string found;
    if (Exists("/kzr-resource/resource/restore_work")) found += "restore_work ";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".restore") found += it->path().string() + " ";
    }
    return found;
  }
};

TEST_F(System, FeatureListAndDeviceInformation) {
  SetText("system_config", "dev_name", "MyHotspot");
  StartDaemon();
  EXPECT_EQ(
      Json("GetFeatureList"),
      R"({"jsonrpc":"2.0","result":{"DeviceName":"MyHotspot","Features":{)"
      R"("User":["Login","Logout","GetLoginState","ChangePassword","HeartBeat","ForceLogin",)"
      R"("jsongetPasswordSaveInfo","jsonsetPasswordSaveInfo","SetUIPwState","GetUIPwState",)"
      R"("GetUserNameAndPw"],)"
      R"("SIM":["GetSimStatus","UnlockPin","UnlockPuk","ChangePinCode","ChangePinState",)"
      R"("GetAutoValidatePinState","SetAutoValidatePinState"],)"
      R"("Connection":["GetConnectionState","Connect","DisConnect","GetConnectionSettings",)"
      R"("SetConnectionSettings","GetConnectionHistoryList","SetConnectionHistoryClear"],)"
      R"("Network":["GetNetworkInfo","SearchNetwork","SearchNetworkResult","RegisterNetwork",)"
      R"("GetNetworkRegisterState","GetNetworkSettings","SetNetworkSettings"],)"
      R"("Wlan":["GetWlanState","SetWlanOff","SetWlanOn","GetWlanSettings","SetWlanSettings",)"
      R"("SetWPSPin","SetWPSPbc","GetWlanSupportMode","ResetWlanSetting"],)"
      R"("SMS":["GetSMSInitStatus","GetSMSContactList","GetSMSContentList",)"
      R"("GetSMSStorageState","DeleteSMS","SendSMS","GetSendSMSResult","SaveSMS",)"
      R"("GetSMSSettings","SetSMSSettings","GetSingleSMS","GetSMSList"],)"
      R"("Statistics":["GetUsageRecord","SetUsageRecordClear","GetUsageSettings",)"
      R"("SetUsageSettings","GetUsageSetFlag"],)"
      R"("USSD":["SendUSSD","GetUSSDSendResult","SetUSSDEnd"],)"
      R"("Update":["GetDeviceNewVersion","SetFOTAStartDownload","GetDeviceUpgradeState",)"
      R"("SetDeviceUpdateStop"],)"
      R"("Firewall":["GetMacFilterSettings","SetMacFilterSettings"],)"
      R"("LAN":["GetLanSettings","SetLanSettings"],)"
      R"("ConnectionDevices":["GetConnectedDeviceList","GetBlockDeviceList",)"
      R"("SetConnectedDeviceBlock","SetDeviceUnlock","SetDeviceName"],)"
      R"("System":["GetSystemInfo","SetLanguage","GetCurrentLanguage","GetSystemStatus",)"
      R"("SetDeviceReboot","SetDeviceReset","SetDeviceBackup","SetDeviceRestore",)"
      R"("SetDevicePowerOff","GetDebugInfo","AccessSqliteDB"],)"
      R"("Profile":["GetProfileList","AddNewProfile","EditProfile","DeleteProfile",)"
      R"("SetDefaultProfile","GetDataProfile","EditDataProfile","CheckMSL"],)"
      R"("PowerManagement":["GetBatteryState","GetPowerSavingMode","SetPowerSavingMode"]}},)"
      R"("id":"1"})");

  // The IMEI is asked of the modem again after a read that failed.
  ASSERT_EQ(Modem(R"({"cmd":"fail","service":"dms","msg_id":37})"), R"({"ok":true})");
  std::string info = Form("getSysteminfo");
  EXPECT_EQ(Get(info, "soft_ver"), "KZ4G_V1.18.B05") << info;
  EXPECT_EQ(Get(info, "hard_ver"), "QT41-NB-V1.0");
  EXPECT_EQ(Get(info, "firmware_ver"), "MPSS.JO.2.0.2.C1-00104");
  EXPECT_EQ(Get(info, "webui_ver"), "WEBUI_V2.3.1");
  EXPECT_EQ(Get(info, "dev_name"), "MyHotspot");
  EXPECT_EQ(Get(info, "model"), "MyHotspot");
  EXPECT_EQ(Get(info, "dev_imei"), "");
  EXPECT_EQ(Get(Form("getSysteminfo"), "dev_imei"), "356938035643809");
  EXPECT_EQ(Form("getDeviceInfo"),
            R"({"dev_name":"MyHotspot","device_manufacturer":"Veloran","error":0})");
}

TEST_F(System, UnreadableSettingsGiveTheBuiltInIdentity) {
  setenv("KZR_ROOT", root_.c_str(), 1);
  std::filesystem::remove(Path("/kzr-resource/resource/sqlite3/default/system_config.tbl"));
  std::filesystem::remove(Path("/kzr-resource/resource/sqlite3/user_info.db3"));
  StartDaemon();
  EXPECT_EQ(Get(Form("getSysteminfo"), "hard_ver"), "QT41-NB-V1.0");
}

TEST_F(System, LanguagesFromTheList) {
  SetText("system_config", "LanguageList", "en,fr");
  StartDaemon();
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"fr"})")), "0");
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"FR"})")), "209201");
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":7})")), "209201");
  EXPECT_EQ(Error(Json("SetLanguage", "{}")), "209201");
  Restart();
  EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "fr");

  // A stored language that is not listed is shown as the first listed one.
  Stop();
  SetText("system_config", "SysLanguage", "xx");
  StartDaemon();
  EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "en");
  Stop();
  setenv("KZR_ROOT", root_.c_str(), 1);
  char stored[16] = {};
  EXPECT_EQ(
      kzr_db_get_value("system_config", "SysLanguage", stored, KZR_DB_TYPE_STRING, sizeof stored),
      0);
  kzr_db_close_sqlite();
  EXPECT_STREQ(stored, "xx");

  SetText("system_config", "LanguageList", "en, fr-CA");
  StartDaemon();
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"frCA"})")), "0");
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"fr-CA"})")), "209201");
  Stop();
  SetText("system_config", "LanguageList", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,en");
  StartDaemon();
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"a"})")), "209201");
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"en"})")), "209201");
}

TEST_F(System, RebootPutsTheModemInLowPowerFirst) {
  StartDaemon();
  EXPECT_EQ(Error(Json("SetDeviceReboot")), "0");
  ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
  EXPECT_EQ(ModemMode(), "1");
  EXPECT_NE(Slurp("/var/host_actions").find("sync\n" + std::string(kReboot)), std::string::npos);
  EXPECT_FALSE(Logged("Error, set modem to low power mode failed."));
}

// Answered before it runs, a reboot or power-off the modem's refusal held back would leave the
// device up for good: each goes ahead, the refusal logged.
TEST_F(System, MachineActionsGoAheadWhenTheModemRefusesLowPower) {
  const struct {
    const char* method;
    const char* action;
  } kActions[] = {{"SetDeviceReboot", kReboot}, {"SetDevicePowerOff", kPowerOff}};
  for (const auto& a : kActions) {
    SCOPED_TRACE(a.method);
    Write("/var/host_actions", "");
    StartDaemon();
    const size_t from = Slurp("/velmond.out").size();
    ASSERT_EQ(Modem(R"({"cmd":"fail","service":"dms","msg_id":46})"), R"({"ok":true})");
    EXPECT_EQ(Error(Json(a.method)), "0");
    EXPECT_TRUE(Eventually([&] { return Recorded(a.action); }));
    EXPECT_TRUE(Eventually([&] {
      return Slurp("/velmond.out").find("Error, set modem to low power mode failed.", from) !=
             std::string::npos;
    }));
    EXPECT_EQ(ModemMode(), "0");
    Stop();
  }
}

TEST_F(System, PowerOffSavesTheClockAfterTheVirtualSimIsReleased) {
  Write("/var/standin/ps", "/usr/bin/RBMaster -d\n");
  Write("/sys/class/rtc/rtc0/since_epoch", "1765500000\n");
  Write("/data/RB_release_done", "");
  StartDaemon();
  EXPECT_EQ(Json("SetDevicePowerOff"), R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  ASSERT_TRUE(Eventually([&] { return Recorded(kPowerOff); }));
  EXPECT_FALSE(Exists("/data/RB_release_done"));
  EXPECT_EQ(Slurp("/etc/hwclock"), "1765500000\n");
  EXPECT_TRUE(std::regex_match(Slurp("/etc/timestamp"), std::regex(R"(20\d{12}\n)")));
  EXPECT_EQ(ModemMode(), "1");
}

TEST_F(System, BackupRestoreResetAndTheNewPageFlag) {
  SetText("system_config", "LanguageList", "en,fr");
  StartDaemon();
  EXPECT_EQ(Error(Json("SetDeviceBackup")), "0");
  struct stat st;
  ASSERT_EQ(stat(Path(kConfigure).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Slurp(kConfigure).substr(0, 24), "VELORAN BACKUP FILE HEAD");

  // Only a plain file of the upload directory may be restored.
  Write("/kzr-resource/resource/webrc/www/cfgbak/link_target", Slurp(kConfigure));
  symlink(Path("/kzr-resource/resource/webrc/www/cfgbak/link_target").c_str(),
          Path("/kzr-resource/resource/webrc/www/cfgbak/link.bin").c_str());
  for (const char* bad : {R"({"filename":"../../../../etc/hosts"})", R"({"filename":"/etc/hosts"})",
                          R"({"filename":"link.bin"})", R"({"filename":"missing.bin"})",
                          R"({"filename":5})", R"({"filename":""})"}) {
    EXPECT_EQ(Error(Json("uploadBackupSettings", bad)), "209411") << bad;
  }
  EXPECT_FALSE(Recorded(kReboot));

  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"fr"})")), "0");
  std::string restored = Json("uploadBackupSettings");
  EXPECT_EQ(restored, R"({"jsonrpc":"2.0","result":{"RestoreErr":0},"id":"1"})");
  ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
  Restart();
  EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "en");

  EXPECT_EQ(Error(Json("uploadBackupSettings",
                       R"({"filename":"/kzr-resource/resource/webrc/www/cfgbak/link_target"})")),
            "0");
  Restart();  // writers wait for the reboot that follows a restore
  Write("/var/host_actions", "");
  EXPECT_EQ(Error(Json("SetDeviceReset")), "0");
  EXPECT_TRUE(Exists("/kzr-resource/resource/force_mode"));
  ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
  Restart();

  EXPECT_EQ(Form("getNewPageFlagSemaphore"), R"({"flag_state":0,"error":0})");
  EXPECT_EQ(Form("setNewPageFlagSemaphore&flag_state=1"), R"({"error":0})");
  EXPECT_EQ(Form("getNewPageFlagSemaphore"), R"({"flag_state":1,"error":0})");
  Restart();
  EXPECT_EQ(Form("getNewPageFlagSemaphore"), R"({"flag_state":0,"error":0})");
}

// From the answer to a factory reset or a restore until the reboot, the device is on its way to
// new settings: a writer sent then is refused, readers still answer, and the device the reboot
// starts is the factory one or the backup's, whatever came in between. (The host build records the
// reboot and goes on, so the window lasts until the test restarts the daemon.)
TEST_F(System, AWriterBeforeTheRebootOfAResetOrRestoreIsRefused) {
  const auto ssid = [&](const char* name) {
    return std::string(R"({"APList":[{"WlanAPID":0,"Ssid":")") + name +
           R"(","CountryCode":"US","SecurityMode":3,"WpaType":1,"WpaKey":"passphrase1"}]})";
  };
  const auto read_ssid = [&] { return Get(Json("GetWlanSettings"), "result.APList.0.Ssid"); };
  const auto policy = [&] { return Get(Json("GetMacFilterSettings"), "result.filter_policy"); };
  const std::string filter = R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:71"]})";
  // What the first start after a reset names the AP, from the shipped name and the device's
  // address.
  constexpr const char* kFactorySsid = "K7M2_";
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "restore");
    if (!reset) {  // a fresh root
      TearDown();
      SetUp();
    }
    StartDaemon();
    ASSERT_TRUE(Eventually([&] { return policy() == "0"; }));
    ASSERT_EQ(Error(Json("SetWlanSettings", ssid(reset ? "MyOwnNet" : "Backup1"))), "0");
    if (!reset) {
      ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
      ASSERT_EQ(Error(Json("SetWlanSettings", ssid("Later2"))), "0");
    }
    ASSERT_TRUE(Eventually([&] { return read_ssid() == (reset ? "MyOwnNet" : "Later2"); }));
    if (reset) {
      ASSERT_EQ(Error(Json("SetDeviceReset")), "0");
    } else {
      ASSERT_EQ(Get(Json("SetAppRestoreBackup"), "result.RestoreErr"), "0");
    }
    EXPECT_NE(Error(Json("SetMacFilterSettings", filter)), "0");
    EXPECT_NE(Error(Json("SetWlanSettings", ssid("Window3"))), "0");
    EXPECT_NE(Get(Form("setWlanInfo&ssid=Window4"), "error"), "0");
    EXPECT_EQ(Error(Json("GetWlanSettings")), "0");  // readers still answer
    ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
    Restart();
    EXPECT_TRUE(Eventually([&] { return read_ssid() == (reset ? kFactorySsid : "Backup1"); }))
        << read_ssid();
    EXPECT_EQ(policy(), "0");
  }
}

// Port forwardings added one after another while a restore or a factory reset runs: each add
// either finishes before the settings are taken or is refused, so the device the reboot starts
// holds the backup's forwardings (none) or the factory's (none), however many were in flight.
TEST_F(System, PortForwardingsAddedDuringARestoreOrResetAreNotKept) {
  constexpr const char* kFwd = "/kzr-resource/resource/router/port_fwding.conf";
  const auto count = [&] { return Get(Json("getPortFwding"), "result.total_num"); };
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "restore");
    if (reset) {  // a fresh root
      TearDown();
      SetUp();
    }
    StartDaemon();
    ASSERT_EQ(count(), "0");
    const std::string none = Slurp(kFwd);
    if (!reset) {
      ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
    }
    std::atomic<int> answered{0};
    int port = 9001;
    kzr_test_loop adds([&] {
      Json("addPortFwding", R"({"private_ip":"192.168.0.41","private_port":"80",)"
                            R"("global_port":")" +
                                std::to_string(port++) + R"(","fwding_protocol":6})");
      answered++;
    });
    // Adds are under way when the restore or reset begins.
    ASSERT_TRUE(Eventually([&] { return count() != "0"; }));
    if (reset) {
      ASSERT_EQ(Error(Json("SetDeviceReset")), "0");
    } else {
      ASSERT_EQ(Get(Json("SetAppRestoreBackup"), "result.RestoreErr"), "0");
    }
    // The add in flight at the answer, and one dispatched after it, are over.
    const int at_answer = answered.load();
    ASSERT_TRUE(Eventually([&] { return answered.load() >= at_answer + 2; }));
    ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
    // No add may reach the daemon the restart starts.
    adds.stop();
    Restart();
    EXPECT_EQ(count(), "0") << Json("getPortFwding");
    if (!reset) {
      EXPECT_EQ(Slurp(kFwd), none);
    }
  }
}

// A reset whose marker the disk will not let go of (the root's rm refuses it) wipes the settings
// at the start that follows, and never again: what the user sets after it stays at every start,
// and the start logs the marker that stays once.
TEST_F(System, AResetWhoseMarkerCannotBeRemovedWipesOnce) {
  const auto ssid = [&](const char* name) {
    return std::string(R"({"APList":[{"WlanAPID":0,"Ssid":")") + name +
           R"(","CountryCode":"US","SecurityMode":3,"WpaType":1,"WpaKey":"passphrase1"}]})";
  };
  const auto read_ssid = [&] { return Get(Json("GetWlanSettings"), "result.APList.0.Ssid"); };
  const auto filters = [&] { return Get(Json("getIPFilterList"), "result.total_num"); };
  constexpr const char* kFactorySsid = "K7M2_";
  constexpr const char* kStuck = "stays from a step an earlier start finished";
  // The boot-time step logs before the log file opens: to the daemon's output.
  const auto stuck_logged = [&] {
    const std::string log = Slurp("/data/velmond.log") + Slurp("/velmond.out");
    size_t n = 0;
    for (size_t at = log.find(kStuck); at != std::string::npos; at = log.find(kStuck, at + 1)) n++;
    return n;
  };
  Write("/bin/rm", "#!/bin/sh\ncase \"$*\" in *force_mode*) exit 1;; esac\nexec /bin/rm \"$@\"\n");
  std::filesystem::permissions(Path("/bin/rm"), std::filesystem::perms::owner_all);
  StartDaemon();
  ASSERT_EQ(Error(Json("SetWlanSettings", ssid("Before1"))), "0");
  ASSERT_TRUE(Eventually([&] { return read_ssid() == "Before1"; }));
  ASSERT_EQ(Error(Json("SetDeviceReset")), "0");
  ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
  Restart();
  EXPECT_TRUE(Eventually([&] { return read_ssid() == kFactorySsid; })) << read_ssid();
  EXPECT_TRUE(Exists("/kzr-resource/resource/force_mode"));

  ASSERT_EQ(Error(Json("SetWlanSettings", ssid("Mine1"))), "0");
  ASSERT_EQ(Error(Json("setFirewallSwitch", R"({"firewall_status":1,"ipflt_status":1})")), "0");
  ASSERT_EQ(Error(Json("addIPFilter", R"({"lan_ip":"192.168.0.9","wan_port":22,)"
                                      R"("ip_protocol":6,"ip_status":1})")),
            "0");
  ASSERT_TRUE(Eventually([&] { return read_ssid() == "Mine1"; }));
  ASSERT_EQ(filters(), "1");
  for (int start = 1; start <= 2; start++) {
    SCOPED_TRACE(start);
    Stop();
    Write("/data/velmond.log", "");
    Write("/velmond.out", "");
    StartDaemon();
    EXPECT_TRUE(Eventually([&] { return read_ssid() == "Mine1"; })) << read_ssid();
    EXPECT_EQ(filters(), "1");
    EXPECT_TRUE(Exists("/kzr-resource/resource/router/ip_filter.conf"));
    EXPECT_EQ(stuck_logged(), 1u);
  }
}

TEST_F(System, RestoreBringsTheUserProfilesBackAndRefusesADamagedDatabaseWhole) {
  const std::string create = "/kzr-resource/resource/profile/create";
  Write(create + "/Work", "name:Work\napn:work.apn\n");
  Write(create + "/Home", "name:Home\napn:home.apn\n");
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  ASSERT_EQ(Error(Json("SetDeviceReset")), "0");
  ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
  EXPECT_FALSE(Exists(create));
  Restart();

  Write(kConfigure, backup);
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
  EXPECT_EQ(Slurp(create + "/Work"), "name:Work\napn:work.apn\n");
  EXPECT_EQ(Slurp(create + "/Home"), "name:Home\napn:home.apn\n");
  Restart();  // writers wait for the reboot that follows a restore

  // The same backup with another hosts file and a damaged database: refused, nothing changed.
  Write(kConfigure, Altered(backup,
                            "echo 10.0.0.1 evil > backup_dir/hosts && head -c 4096 /dev/zero | "
                            "tr '\\0' X | dd of=backup_dir/user_info.db3 bs=4096 seek=1 "
                            "conv=notrunc 2>/dev/null"));
  Write(create + "/Later", "name:Later\n");
  const std::string hosts = Slurp("/etc/hosts");
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
  EXPECT_EQ(Slurp("/etc/hosts"), hosts);
  EXPECT_EQ(Slurp(create + "/Later"), "name:Later\n");
}

// The settings files of the device: every file a restore may put back, the database aside; taken
// once they have stayed as they are for a second, so a write the daemon has under way is not half
// in one take.
RootFiles Snapshot(const std::string& root) {
  const auto keep = [](const std::string& rel) {
    if (rel.find("sqlite3") != rel.npos) return false;
    for (const std::string top : {"/etc", "/kzr-resource", "/usr"})
      if (rel == top || rel.starts_with(top + "/")) return true;
    return false;
  };
  RootFiles files;
  EXPECT_TRUE(
      kzr_test_root_settle<std::string>([&] { return kzr_test_root_files(root, keep); }, &files));
  return files;
}

TEST_F(System, RestoreRefusesABackupThatPlantsConfiguration) {
  SetText("system_config", "LanguageList", "en,fr");
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  ASSERT_EQ(Error(Json("SetLanguage", R"({"Language":"fr"})")), "0");
  struct Case {
    const char* what;
    const char* plant;
  } cases[] = {
      {"URL filter that runs a script",
       "printf 'dhcp-script=/tmp/evil.sh\\nconf-dir=/tmp\\n' > backup_dir/url_filter.conf"},
      {"access point with an extra directive",
       "printf 'interface=wlan0\\nssid=Home\\nctrl_interface_group=0\\n' > "
       "backup_dir/hostapd.conf"},
      {"host table that sends a name away", "echo 6.6.6.6 update.example > backup_dir/hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kConfigure, Altered(backup, c.plant));
    const auto before = Snapshot(root_);
    EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
    EXPECT_EQ(kzr_test_root_changed(before, Snapshot(root_)), "");
    EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "fr");
    EXPECT_FALSE(Recorded(kReboot));
  }
  // The daemon's own backup still goes through.
  Write(kConfigure, backup);
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
  ASSERT_TRUE(Eventually([&] { return Recorded(kReboot); }));
}

// A restore replaces the database and the files together: when a later member cannot be
// written, the database is put back as well, and nothing of the backup is in force after a
// restart.
TEST_F(System, RestoreWithALaterMemberFailingPutsEverythingBack) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  SetText("system_config", "LanguageList", "en,fr");
  Write("/kzr-resource/resource/router/url_filter.conf", "#address=/example.com/127.0.0.1\n");
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  ASSERT_EQ(Error(Json("SetLanguage", R"({"Language":"fr"})")), "0");
  Stop();

  // The URL filter file on a read-only mount of its own, in a mount namespace of the daemon's: no
  // write or rename can replace it, while every member before it can be.
  const std::string velmond = binary_;
  binary_ = "/usr/bin/unshare";
  const std::string script =
      "f=\"$KZR_ROOT/kzr-resource/resource/router/url_filter.conf\"; "
      "mount --bind \"$f\" \"$f\" && mount -o remount,bind,ro \"$f\" && exec \"$0\"";
  Start({getuid() == 0 ? "-m" : "-Urm", "sh", "-c", script, velmond}, {"KZR_TIME_SCALE=100"});
  binary_ = velmond;
  ASSERT_TRUE(Eventually([this] {
    return Modem(R"({"cmd":"get"})").find("\"ok\":true") != std::string::npos &&
           Error(Json("GetCurrentLanguage")) == "0";
  }));
  Write(kConfigure, Altered(backup, "echo '127.0.0.1 localhost restored' > backup_dir/hosts"));
  const auto before = Snapshot(root_);
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
  EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "fr");
  EXPECT_EQ(kzr_test_root_changed(before, Snapshot(root_)), "");
  EXPECT_FALSE(Recorded(kReboot));
  Restart();
  EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "fr");
}

// The device's own backups restore whatever its LAN address was when they were taken: the host
// table may hold the address of the archive's own database and every line the device holds now.
TEST_F(System, RestoreAfterALanAddressChangeTakesTheDevicesOwnBackups) {
  Write("/etc/hosts", "127.0.0.1 localhost\n192.168.0.1 mobile.router\n");
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string earlier = Slurp(kConfigure);
  ASSERT_EQ(Error(Json("SetLanSettings", R"({"IPv4IPAddress":"192.168.0.2"})")), "0");
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string later = Slurp(kConfigure);
  for (const std::string* backup : {&earlier, &later}) {
    Write(kConfigure, *backup);
    EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
    EXPECT_EQ(Slurp("/etc/hosts"), "127.0.0.1 localhost\n192.168.0.1 mobile.router\n");
    Restart();  // writers wait for the reboot that follows a restore
  }
  // An address neither the archive's database nor the device's table holds is still refused.
  Write(kConfigure, Altered(earlier, "echo 192.168.0.9 mobile.router > backup_dir/hosts"));
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
}

// A database that carries a trigger or a view is refused whole: a later key change then holds
// across a restart instead of being rewritten by the archive's own statement.
TEST_F(System, RestoreRefusesADatabaseWithATriggerOrAView) {
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  for (const char* sql :
       {"CREATE TRIGGER t AFTER UPDATE ON wifi_info BEGIN UPDATE wifi_info SET "
        "\"2GWPAKey\"='attacker123'; END",
        "ALTER TABLE wifi_info RENAME TO wifi_kept; CREATE VIEW wifi_info AS SELECT * FROM "
        "wifi_kept"}) {
    SCOPED_TRACE(sql);
    Write(kConfigure, WithDatabase(backup, sql));
    const auto before = Snapshot(root_);
    EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
    EXPECT_EQ(kzr_test_root_changed(before, Snapshot(root_)), "");
  }
  const std::string key = R"({"APList":[{"WlanAPID":0,"Ssid":"Home","CountryCode":"US",)"
                          R"("SecurityMode":3,"WpaType":1,"WpaKey":"owner-key-7"}]})";
  ASSERT_EQ(Error(Json("SetWlanSettings", key)), "0");
  Restart();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.WpaKey"), "owner-key-7");
}

// A restore file of a few KiB with 120 nested folders in the profile folder is refused at once,
// nothing written, and the daemon goes on; so does a backup of a profile folder nested that deep on
// the device, which answers an error instead of ending the daemon.
TEST_F(System, DeeplyNestedFoldersAreRefusedAndTheDaemonGoesOn) {
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  std::string nest = "mkdir -p backup_dir/create";
  for (int i = 0; i < 120; i++) nest += "/d";
  Write(kConfigure, Altered(backup, nest + " && echo name:Deep > backup_dir/create/Deep"));
  const auto before = Snapshot(root_);
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
  EXPECT_EQ(kzr_test_root_changed(before, Snapshot(root_)), "");
  EXPECT_FALSE(Recorded(kReboot));
  EXPECT_EQ(Error(Json("SetDeviceBackup")), "0");
  EXPECT_EQ(Error(Json("SetDeviceBackup")), "0");

  std::string deep = "/kzr-resource/resource/profile/create";
  for (int i = 0; i < 120; i++) deep += "/d";
  std::filesystem::create_directories(Path(deep));
  EXPECT_NE(Error(Json("SetDeviceBackup")), "0");
  EXPECT_EQ(Error(Json("GetCurrentLanguage")), "0");
  std::filesystem::remove_all(Path("/kzr-resource/resource/profile/create"));
  EXPECT_EQ(Error(Json("SetDeviceBackup")), "0");
}

// Usage counted is the device's own: a restore of an earlier backup brings its settings back and
// leaves every byte counted since, before or after a restart.
TEST_F(System, RestoreKeepsTheUsageCountedSinceTheBackup) {
  const auto record = [](int64_t hours_ago, uint64_t bytes) {
    const int64_t end = static_cast<int64_t>(time(nullptr)) - hours_ago * 3600;
    return "INSERT INTO usage_history (start_time, end_time, flag, tx_bytes, rx_bytes) VALUES (" +
           std::to_string(end - 600) + ", " + std::to_string(end) + ", 1, " +
           std::to_string(bytes / 2) + ", " + std::to_string(bytes / 2) + ")";
  };
  SetText("system_config", "LanguageList", "en,fr");
  Sql(record(5, 351000));
  StartDaemon();
  ASSERT_EQ(Get(Form("getUseHistory"), "total_usage"), "351000");
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  ASSERT_EQ(Error(Json("SetLanguage", R"({"Language":"fr"})")), "0");
  Stop();
  Sql(record(2, 600000));
  StartDaemon();
  ASSERT_EQ(Get(Form("getUseHistory"), "total_usage"), "951000");

  Write(kConfigure, backup);
  ASSERT_EQ(Error(Json("uploadBackupSettings")), "0");
  EXPECT_EQ(Get(Form("getUseHistory"), "total_usage"), "951000");
  Restart();
  EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "en");
  EXPECT_EQ(Get(Form("getUseHistory"), "total_usage"), "951000");
}

// The network choice of a restore or a factory reset reaches the modem after the request has
// answered, and the reboot may come first or the modem may refuse it: the start after applies it,
// and only then is it done.
TEST_F(System, TheNetworkChoiceOfARestoreOrResetReachesTheModemAtTheNextStartIfNotBefore) {
  constexpr const char* kPending = "/kzr-resource/resource/nw_restore_pending";
  const auto mode = [&] { return Get(Json("GetNetworkSettings"), "result.NetworkMode"); };
  const auto modem_pref = [&] { return Get(Modem(R"({"cmd":"get"})"), "state.nas.mode_pref"); };
  // The modem refuses the choice sent after the answer, and keeps its own over the restart, as a
  // device's does over the reboot.
  const auto refused_then_restarted = [&](const char* request, const char* refusal_logged,
                                          const std::string& modem_keeps) {
    ASSERT_EQ(Modem(R"({"cmd":"fail","service":"nas","msg_id":51})"), R"({"ok":true})");
    const size_t from = Slurp("/velmond.out").size();
    EXPECT_EQ(Error(Json(request)), "0");
    ASSERT_TRUE(Eventually(
        [&] { return Slurp("/velmond.out").find(refusal_logged, from) != std::string::npos; }));
    EXPECT_EQ(modem_pref(), modem_keeps);
    EXPECT_TRUE(Exists(kPending));
    Write("/etc/modem-sim.json", R"({"nas":{"mode_pref":)" + modem_keeps + "}}");
    Restart();
    EXPECT_TRUE(Eventually([&] { return !Exists(kPending); }));
  };
  StartDaemon();
  const std::string automatic = modem_pref();
  ASSERT_EQ(Error(Json("SetNetworkSettings", R"({"NetworkMode":3})")), "0");
  const std::string restored_pref = modem_pref();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  ASSERT_EQ(Error(Json("SetNetworkSettings", R"({"NetworkMode":1})")), "0");
  const std::string other_pref = modem_pref();
  ASSERT_NE(other_pref, restored_pref);
  ASSERT_NE(other_pref, automatic);
  refused_then_restarted("uploadBackupSettings", "set json_nw_mode(3)", other_pref);
  EXPECT_EQ(modem_pref(), restored_pref);
  EXPECT_EQ(mode(), "3");

  // Taken at once, nothing is left for a start to do.
  ASSERT_EQ(Error(Json("SetNetworkSettings", R"({"NetworkMode":1})")), "0");
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
  EXPECT_TRUE(Eventually([&] { return modem_pref() == restored_pref && !Exists(kPending); }));

  // A reset's automatic selection, likewise.
  Restart();
  ASSERT_EQ(Error(Json("SetNetworkSettings", R"({"NetworkMode":1})")), "0");
  refused_then_restarted("SetDeviceReset", "set auto failed", other_pref);
  EXPECT_EQ(modem_pref(), automatic);
  EXPECT_EQ(mode(), "0");
}

// The URL filter's allow marker belongs to the list it marks: a restore brings the list with the
// marker it had at the backup, so a deny list never comes back marked as an allow list, nor the
// other way round.
TEST_F(System, RestoreBringsTheUrlFilterWithItsMarker) {
  const std::string marker = "/kzr-resource/resource/router/url_filter_white";
  struct Case {
    const char* what;
    const char* backed_up;
    const char* later;
    const char* policy;
    bool marked;
  } cases[] = {
      {"deny list backed up", R"({"filter_policy":2,"UrlDenyList":["x.example"]})",
       R"({"filter_policy":1,"UrlAllowList":["y.example"]})", "2", false},
      {"allow list backed up", R"({"filter_policy":1,"UrlAllowList":["y.example"]})",
       R"({"filter_policy":2,"UrlDenyList":["x.example"]})", "1", true},
  };
  StartDaemon();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Error(Json("SetUrlFilterSettings", c.backed_up)), "0");
    const std::string before = Json("getUrlFilterSettings");
    ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
    const std::string backup = Slurp(kConfigure);
    ASSERT_EQ(Error(Json("SetUrlFilterSettings", c.later)), "0");
    ASSERT_NE(Exists(marker), c.marked);
    Write(kConfigure, backup);
    ASSERT_EQ(Error(Json("uploadBackupSettings")), "0");
    Restart();
    EXPECT_EQ(Get(Json("getUrlFilterSettings"), "result.filter_policy"), c.policy);
    EXPECT_EQ(Json("getUrlFilterSettings"), before);
    EXPECT_EQ(Exists(marker), c.marked);
  }
}

// A restore killed at any step of its swap leaves, after the next start, the device as it was or
// the backup's settings, whole: database, files and folders together, and nothing staged left.
TEST_F(System, RestoreKilledAtEachStepLeavesOneWholeDevice) {
  const std::string create = "/kzr-resource/resource/profile/create";
  const std::string file = "/kzr-resource/resource/your_file.txt";
  SetText("system_config", "LanguageList", "en,fr");
  Write(create + "/Work", "name:Work\n");
  Write(file, "backed up\n");
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backed_up = Slurp(kConfigure);
  ASSERT_EQ(Error(Json("SetLanguage", R"({"Language":"fr"})")), "0");
  std::filesystem::remove_all(Path(create));
  Write(create + "/Home", "name:Home\n");
  Write(file, "device\n");
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string device = Slurp(kConfigure);
  // "old" or "backup" when every part agrees, else what each part holds.
  const auto state = [&] {
    const std::string lang = Get(Json("GetCurrentLanguage"), "result.Language");
    const bool home = Exists(create + "/Home") && !Exists(create + "/Work");
    const bool work = Exists(create + "/Work") && !Exists(create + "/Home");
    if (lang == "fr" && home && Slurp(file) == "device\n") return std::string("old");
    if (lang == "en" && work && Slurp(file) == "backed up\n") return std::string("backup");
    return "mixed: language " + lang + ", file " + Slurp(file) + ", Home " +
           std::to_string(Exists(create + "/Home")) + ", Work " +
           std::to_string(Exists(create + "/Work"));
  };
  bool finished = false;
  for (int step = 1; step < 64 && !finished; step++) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    Stop();
    StartDaemon({"KZR_TEST_RESTORE_KILL_AT=" + std::to_string(step)});
    ASSERT_EQ(state(), "old");
    Write(kConfigure, backed_up);
    const std::string answer = Json("uploadBackupSettings");
    finished = !answer.empty();
    if (finished) {
      EXPECT_EQ(Error(answer), "0");
    }
    Restart();
    const std::string after = state();
    EXPECT_TRUE(after == "old" || after == "backup") << after;
    if (finished) {
      EXPECT_EQ(after, "backup");
    }
    EXPECT_EQ(RestoreLeftovers(), "");
    // Back to the device's own settings for the next step.
    Write(kConfigure, device);
    ASSERT_EQ(Error(Json("uploadBackupSettings")), "0");
  }
  EXPECT_TRUE(finished);
}

// A backup made before the APs' saved statuses were kept restores through the web: the columns
// its Wi-Fi table lacks take their defaults, and what it holds comes back.
TEST_F(System, ABackupOfTheEarlierWifiLayoutRestores) {
  const auto ssid = [&](const char* name) {
    return std::string(R"({"APList":[{"WlanAPID":0,"Ssid":")") + name +
           R"(","CountryCode":"US","SecurityMode":3,"WpaType":1,"WpaKey":"passphrase1"}]})";
  };
  const auto read_ssid = [&] { return Get(Json("GetWlanSettings"), "result.APList.0.Ssid"); };
  StartDaemon();
  ASSERT_EQ(Error(Json("SetWlanSettings", ssid("Earlier1"))), "0");
  ASSERT_TRUE(Eventually([&] { return read_ssid() == "Earlier1"; }));
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string earlier = WithDatabase(
      Slurp(kConfigure), R"(ALTER TABLE wifi_info DROP COLUMN "2GBackupAPStatus"; )"
                         R"(ALTER TABLE wifi_info DROP COLUMN "5GBackupAPStatus"; )"
                         R"(ALTER TABLE wifi_info DROP COLUMN "Guest2GBackupAPStatus"; )"
                         R"(ALTER TABLE wifi_info DROP COLUMN "Guest5GBackupAPStatus")");
  ASSERT_EQ(Error(Json("SetWlanSettings", ssid("Later2"))), "0");
  ASSERT_TRUE(Eventually([&] { return read_ssid() == "Later2"; }));
  Write(kConfigure, earlier);
  EXPECT_EQ(Json("uploadBackupSettings"),
            R"({"jsonrpc":"2.0","result":{"RestoreErr":0},"id":"1"})");
  EXPECT_FALSE(Logged("restore database value"));
  Restart();
  EXPECT_TRUE(Eventually([&] { return read_ssid() == "Earlier1"; })) << read_ssid();
}

// A database copy holding a value its setter refuses, or lacking a settings row, is refused whole:
// nothing changes, the daemon answers on, and the device's own backup still restores.
TEST_F(System, RestoreRefusesADatabaseWithValuesItsSettersRefuse) {
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  const std::string wlan = Json("GetWlanSettings");
  const std::string long_ssid(40, 'S');
  const std::string cases[] = {
      R"(UPDATE wifi_info SET "2GSecurityMode" = 77)",
      R"(UPDATE wifi_info SET "2GSecurityMode" = NULL)",
      R"(UPDATE wifi_info SET "2GSecurityMode" = 4294967296)",
      R"(UPDATE wifi_info SET "2GChannel" = 999)",
      R"(UPDATE wifi_info SET "5GChannel" = 7)",
      R"(UPDATE wifi_info SET "Guest2GSecurityMode" = 5)",
      R"(UPDATE wifi_info SET "2GSecurityMode" = 2, "2GWPAMode" = 9)",
      R"(UPDATE wifi_info SET "2GHiddenSSID" = 2)",
      R"(UPDATE wifi_info SET "2GPhyMode" = 8)",
      R"(UPDATE wifi_info SET "2GMaxStaNum" = -1)",
      R"(UPDATE wifi_info SET "2GAPStatus" = 3)",
      R"(UPDATE wifi_info SET "2GSSID" = ')" + long_ssid + "'",
      R"(UPDATE wifi_info SET "2GChannelList" = '1;reboot')",
      "UPDATE wifi_info SET APMode = 9",
      "DELETE FROM wifi_info",
      "INSERT INTO wifi_info SELECT * FROM wifi_info",
      "DELETE FROM system_config",
      "UPDATE router_info SET DHCPGateway = '192.168.1.300'",
      "UPDATE Connection SET ConnMode = 7",
      "UPDATE Connection SET RoaminConnMode = -1",
      "UPDATE usage_config SET overtime = 0",
      "UPDATE usage_config SET monthlyplan = -5",
      "UPDATE sms_config SET storage_type = 5",
      "UPDATE sms_config SET validity_period_type = 4",
      "UPDATE fota_config SET FotaAutoCheckFrequency = 5",
      "UPDATE fota_config SET FotaCheckMode = -1",
      "UPDATE sim_config SET AutoUnlockPIN = 2",
  };
  // Each refusal changes nothing, so the files after all of them are the files before the first.
  const auto before = Snapshot(root_);
  for (const auto& sql : cases) {
    SCOPED_TRACE(sql);
    Write(kConfigure, WithDatabase(backup, sql));
    EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
    EXPECT_EQ(Json("GetWlanSettings"), wlan);
    EXPECT_FALSE(Recorded(kReboot));
  }
  Write(kConfigure, backup);
  EXPECT_EQ(kzr_test_root_changed(before, Snapshot(root_)), "");
  Restart();
  EXPECT_EQ(Json("GetWlanSettings"), wlan);
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
}

// An open AP is a setting like any other: its backup restores it open, while a security mode no
// setter stores never brings it up open.
TEST_F(System, ABackupOfAnOpenApRestoresOpen) {
  StartDaemon();
  const std::string open = R"({"APList":[{"WlanAPID":0,"Ssid":"Cafe","CountryCode":"US",)"
                           R"("SecurityMode":0}]})";
  ASSERT_EQ(Error(Json("SetWlanSettings", open)), "0");
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  const std::string closed = R"({"APList":[{"WlanAPID":0,"Ssid":"Home","CountryCode":"US",)"
                             R"("SecurityMode":3,"WpaType":1,"WpaKey":"owner-key-7"}]})";
  ASSERT_EQ(Error(Json("SetWlanSettings", closed)), "0");
  Write(kConfigure, WithDatabase(backup, R"(UPDATE wifi_info SET "2GSecurityMode" = 77)"));
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
  Write(kConfigure, backup);
  ASSERT_EQ(Error(Json("uploadBackupSettings")), "0");
  Restart();
  const std::string wlan = Json("GetWlanSettings");
  EXPECT_EQ(Get(wlan, "result.APList.0.SecurityMode"), "0");
  EXPECT_EQ(Get(wlan, "result.APList.0.Ssid"), "Cafe");
}

// Every Wi-Fi key the device stores is one its setter takes, whatever mode the AP is in: the web
// refuses an unusable key of the unused mode, the start drops one stored earlier, and the
// device's own backup then restores.
TEST_F(System, BackupsWithKeysOfAnUnusedModeRestore) {
  SetText("wifi_info", "2GWEPKey", "abcdefghij");
  SetText("wifi_info", "5GWEPKey", "zzzzzzzzzz");
  Sql("UPDATE wifi_info SET \"2GSecurityMode\" = 1, \"5GSecurityMode\" = 3");
  StartDaemon();
  EXPECT_EQ(Error(Json("SetWlanSettings",
                       R"({"APList":[{"WlanAPID":0,"Ssid":"E89","SecurityMode":3,"WpaType":1,)"
                       R"("WpaKey":"passphrase1","WepKey":"abcdefghij"}]})")),
            "050501");
  EXPECT_EQ(Get(Form("setWlanInfo&security_mode=3&wpa_passphrase=passphrase2&wep_key=zzzzzzzzzz"),
                "error"),
            "1");
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
}

// The restore after an update whose reboot command fails, as every machine action does: the
// daemon comes up with the settings awaiting their reboot, and the system module makes the reboot
// itself, again and again while it is refused. Writers wait for it; a reboot or a power-off asked
// meanwhile is served, and once the machine takes them the reboot and the power-off are made.
TEST_F(System, ABootRestoreWhoseRebootFailsLeavesTheWayOutOpen) {
  const auto count = [&](const std::string& line) {
    const std::string text = Slurp("/var/host_actions");
    size_t n = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1))
      n++;
    return n;
  };
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  Stop();
  Write("/cache/backup_conf/update_backup.bin", Slurp(kConfigure));
  Write("/cache/backup_conf/update_flag", "");
  Write("/kzr-resource/resource/force_mode", "");
  Write("/var/cmdfail", "1 reboot*\n");
  Write("/var/host_actions", "");
  StartDaemon();
  EXPECT_TRUE(Eventually([&] { return count(kRefusedReboot) >= 2; }));
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"en"})")), "11111112");
  EXPECT_EQ(Error(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"Ssid":"Later"}]})")),
            "11111112");
  EXPECT_EQ(Error(Json("SetDeviceReboot")), "0");
  EXPECT_EQ(Error(Json("SetDevicePowerOff")), "0");
  EXPECT_TRUE(Eventually([&] { return Recorded(kRefusedPowerOff); }));
  EXPECT_FALSE(Recorded(kReboot));
  Write("/var/cmdfail", "");
  EXPECT_TRUE(Eventually([&] { return Recorded(kReboot) && Recorded(kPowerOff); }));
  EXPECT_FALSE(Exists("/kzr-resource/resource/force_mode"));
  EXPECT_FALSE(Exists("/cache/backup_conf/update_flag"));
}

// A backup whose push-device table is cut to its key column: the settings library cannot lay that
// table out as it reads it, so the restore refuses the backup with nothing changed, and after a
// restart the push devices are still stored, read and cleared.
TEST_F(System, ABackupWithThePushTableCutShortIsRefusedWhole) {
  StartDaemon();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  std::string cut = "SELECT 1";
  for (const char* column :
       {"last_push1", "last_push0", "message1", "message0", "reserved", "served"})
    cut += std::string("; ALTER TABLE push_device DROP COLUMN ") + column;
  Write(kConfigure, WithDatabase(Slurp(kConfigure), cut));
  const auto before = Snapshot(root_);
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "209411");
  EXPECT_EQ(kzr_test_root_changed(before, Snapshot(root_)), "");
  EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"en"})")), "0");
  Restart();
  Stop();
  setenv("KZR_ROOT", root_.c_str(), 1);
  kzr_db_push_dev dev = {};
  snprintf(dev.token, sizeof dev.token, "%s", "phone-1");
  snprintf(dev.message[0], sizeof dev.message[0], "%s", "over the plan");
  EXPECT_EQ(kzr_db_set_dev(&dev), 0);
  kzr_db_push_dev read = {};
  EXPECT_EQ(kzr_db_get_dev("phone-1", &read), 0);
  EXPECT_STREQ(read.message[0], "over the plan");
  EXPECT_EQ(kzr_db_update_push_time(&dev, 0), 0);
  EXPECT_EQ(kzr_db_clear_push_time(0), 0);
  EXPECT_EQ(kzr_db_del_dev_by_token("phone-1"), 0);
  kzr_db_close_sqlite();
}

}  // namespace
