// The firmware-update module end to end: velmond with the module added to its start-up, requests
// over the web socket, indications published through the test program's FIFO, the settings in
// the configuration database across a restart.
#include <ctime>
#include <string>

#include "fota_daemon.h"

namespace {

constexpr const char* kLastCheck = "/kzr-resource/resource/auto_fota/auto_fota_last_time";

class Fota : public FotaDaemon {
 protected:
  std::string Settings() { return Json("getUpdateSettings"); }
};

TEST_F(Fota, TheDaemonsOwnStartUpLeavesTheModuleOut) {
  Start();
  WaitForSocket();
  EXPECT_EQ(Json("getUpdateSettings").rfind("error", 0), 0u);
  EXPECT_EQ(Slurp("/var/velmond_thread_pid").find("kzr_oem_fota_inter_thread"), std::string::npos);
}

TEST_F(Fota, SettingsOverTheWebSurviveARestart) {
  StartFota();
  EXPECT_EQ(Settings(), R"({"auto_check_flag":1,"auto_check_cycle":0,"check_condtion":0})");
  EXPECT_EQ(Json("setUpdateSettings", R"({"auto_check_cycle":3})"), "{}");
  // Out of range or of the wrong type: refused, nothing stored.
  for (const char* bad :
       {R"({"auto_check_cycle":5})", R"({"auto_check_flag":2})", R"({"check_condtion":-1})",
        R"({"auto_check_cycle":{}})", R"({"auto_check_cycle":"x","check_condtion":1})",
        R"({"check_condtion":1,"auto_check_flag":[]})"})
    EXPECT_EQ(Json("setUpdateSettings", bad).rfind("error", 0), 0u) << bad;
  Stop();
  StartFota();
  EXPECT_EQ(Settings(), R"({"auto_check_flag":1,"auto_check_cycle":3,"check_condtion":0})");
  EXPECT_EQ(Json("GetDeviceUpgradeState"), R"({"Process":0,"Status":0})");
  EXPECT_EQ(Json("GetDeviceNewVersion"), R"({"State":0,"Version":"KZ4G01_STD_._"})");
  EXPECT_EQ(Json("SetDeviceStartUpdate").rfind("error", 0), 0u);  // nothing downloaded
}

TEST_F(Fota, BatteryAndRoamingFromIndications) {
  StartFota();
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"15 0 0 1 0 0 30", R"({"batt_is_enough":1})"},  // at the limit of 30
      {"15 1 0 1 0 0 29", R"({"batt_is_enough":0})"},  // USB alike
      {"15 2 0 1 0 0 31", R"({"batt_is_enough":1})"},  // AC alike
  };
  for (const auto& c : cases) {
    Publish(c.line);
    EXPECT_TRUE(Eventually([&] { return Json("getFOTABatteryState") == c.answer; })) << c.line;
  }
}

TEST_F(Fota, ASynchronisedClockAndAConnectionStartACheck) {
  StartFota();
  EXPECT_EQ(Json("setUpdateSettings", R"({"auto_check_flag":0,"check_condtion":1})"), "{}");
  Publish("4 0 1");  // connecting: only stored
  Publish("18 0");
  EXPECT_FALSE(Exists(kLastCheck));
  time_t before = time(nullptr);
  Publish("4 0 2");
  ASSERT_TRUE(Eventually([&] { return !Slurp(kLastCheck).empty(); }));
  unsigned long stored = std::stoul(Slurp(kLastCheck));
  EXPECT_GE(stored, static_cast<unsigned long>(before));
  EXPECT_EQ(Slurp(kLastCheck).find('\n'), std::string::npos);
  // No signing keys are provisioned in this root, so the library cannot start: the check fails.
  EXPECT_TRUE(Eventually(
      [&] { return Json("GetDeviceNewVersion") == R"({"State":5,"Version":"KZ4G01_STD_._"})"; }));
  EXPECT_EQ(
      Slurp("/var/velmond_thread_pid").find("kzr_oem_fota_inter_thread pid:") != std::string::npos,
      true);
  EXPECT_TRUE(Exists("/kzr-resource/resource/kzrcfg/FlagMoveFotaDownloaded"));
}

// The record of a package of 2000 bytes 'P' downloaded as the given version.
std::string Record(const std::string& version) {
  return version + " 2000 c439d4fcd8b2a52673133a135ac807b39c1f5848f088439fe732b53992bc01a5\n";
}

TEST_F(Fota, AManualInstallFlagInstallsThePackageAtTheWorkersStart) {
  constexpr const char* kManual = "/kzr-resource/resource/manual_set_fota_update";
  Write(kManual, "");
  Write("/cache/update.zip", std::string(2000, 'P'));
  Write("/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember", Record("0219B07"));
  StartFota({"KZR_TIME_SCALE=20"});
  ASSERT_TRUE(Eventually(
      [&] { return Slurp("/var/cmdlog").find("reboot-recovery") != std::string::npos; }));
  EXPECT_EQ(Slurp("/cache/backup_conf/update_backup.bin").rfind("VELORAN BACKUP FILE HEAD", 0), 0u);
  EXPECT_TRUE(Exists("/cache/backup_conf/update_flag"));
  EXPECT_TRUE(Eventually([&] { return !Exists(kManual); }));
  EXPECT_EQ(Json("getUpdateSettings").rfind("{", 0), 0u);  // the module thread still answers
}

TEST_F(Fota, ATestBuildIsNotInstalledAndTheWorkerGoesOn) {
  constexpr const char* kManual = "/kzr-resource/resource/manual_set_fota_update";
  Write(kManual, "");
  Write("/cache/update.zip", std::string(2000, 'P'));
  Write("/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember", Record("0219982"));
  StartFota();
  // The worker serves a check after refusing the install: it did not wait for a reboot.
  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  EXPECT_TRUE(
      Eventually([&] { return Json("GetDeviceNewVersion").rfind(R"({"State":5,)", 0) == 0; }));
  EXPECT_EQ(Slurp("/var/cmdlog").find("reboot-recovery"), std::string::npos);
  EXPECT_TRUE(Exists(kManual));
  EXPECT_FALSE(Exists("/cache/backup_conf/update_flag"));
}

TEST_F(Fota, FormStyleNames) {
  StartFota();
  std::string answer = Form("getFOTADownloadState");
  EXPECT_NE(answer.find("dl_process"), std::string::npos) << answer;
  EXPECT_NE(answer.find("state"), std::string::npos) << answer;
}

}  // namespace
