// Whole firmware updates over the network: check, download, restart, resume and install, on the
// fixture of fota_update_fixture.h.
#include "fota_update_fixture.h"
#include "kzr_test_dirs.h"

namespace {

// Check, download from a throttled host, SIGKILL past 30 %, restart and resume, install on request.
TEST_F(FotaUpdate, ADownloadKilledMidwayResumesAfterARestartAndInstalls) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--rate", "150000"}));
  ASSERT_NO_FATAL_FAILURE(Set("FotaDownloadMode", 1));
  ASSERT_NO_FATAL_FAILURE(Set("FotaUpgradeMode", 0));
  ASSERT_NO_FATAL_FAILURE(Set("FotaContinueDownloadWhenReboot", 1));
  ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));

  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  ASSERT_TRUE(Within(60, [&] {
    return Json("GetDeviceNewVersion") == R"({"State":1,"Version":"KZ4G01_STD_02.19_B0"})";
  })) << Json("GetDeviceNewVersion");
  // Asking only: the library is shut down and the module waits for a download request.
  EXPECT_TRUE(Within(60, [&] { return ShutDownAfterCheck(); }));
  EXPECT_EQ(Status(), "0");
  EXPECT_EQ(Json("getFOTAServerVersion"), R"({"Version":"KZ4G01_STD_02.19_B0"})");

  EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
  int process = 0;
  ASSERT_TRUE(Within(120, [&] { return (process = Process()) >= 30; }));
  ASSERT_LT(process, 100) << "the download ended before it could be interrupted";
  EXPECT_TRUE(Exists("/cache/backup_conf/continue_download_flag"));
  EXPECT_EQ(kzr_test_get(Json("getFOTADownloadInfo"), "total_size"),
            std::to_string(package_.size()));
  Stop();  // SIGKILL
  size_t first_run = Ranges().size();
  ASSERT_GT(first_run, 0u);
  EXPECT_FALSE(Exists("/cache/update.zip"));

  // The rest comes unthrottled; the continue flag turns the check into the download's resume.
  ASSERT_NO_FATAL_FAILURE(Serve());
  ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  ASSERT_TRUE(Within(120, [&] { return Status() == "2"; })) << Status();
  std::string got = Slurp("/cache/update.zip");
  EXPECT_EQ(got.size(), package_.size());
  EXPECT_EQ(Sha256(got), Sha256(package_));
  EXPECT_EQ(Slurp("/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember"), Record());
  // The host served only what was missing: at most the chunks after those done at the kill,
  // plus the one in flight.
  std::vector<std::string> ranges = Ranges();
  ASSERT_GT(ranges.size(), first_run);
  size_t served = 0;
  for (size_t i = first_run; i < ranges.size(); i++) {
    size_t first = 0, last = 0;
    std::string served_range = ranges[i].substr(ranges[i].rfind(' ') + 1);
    ASSERT_EQ(sscanf(served_range.c_str(), "%zu-%zu", &first, &last), 2) << ranges[i];
    EXPECT_GT(first, 0u) << ranges[i];
    served += last - first + 1;
  }
  size_t done = package_.size() * process / 100 / kChunk * kChunk;
  EXPECT_LE(served, package_.size() - done + kChunk);
  // The server refuses an authorisation request not signed with the root's constant.
  EXPECT_GE(Requests("POST /download_request.php"), 2u);

  EXPECT_EQ(Json("SetDeviceStartUpdate"), "{}");
  ASSERT_TRUE(Within(60, [&] { return Installed(); })) << Slurp("/var/cmdlog");
  EXPECT_EQ(Slurp("/cache/backup_conf/update_backup.bin").rfind("VELORAN BACKUP FILE HEAD", 0), 0u);
  EXPECT_TRUE(Exists("/cache/backup_conf/update_flag"));
  EXPECT_FALSE(Exists("/cache/backup_conf/continue_download_flag"));
}

// A download cancelled from the web ends, and its continue flag with it: after a restart a check
// is a check again, not the download's resume.
TEST_F(FotaUpdate, ACancelledDownloadIsNotResumedAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--rate", "150000"}));
  ASSERT_NO_FATAL_FAILURE(Set("FotaDownloadMode", 1));
  ASSERT_NO_FATAL_FAILURE(Set("FotaContinueDownloadWhenReboot", 1));
  ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  ASSERT_TRUE(Within(60, [&] { return ShutDownAfterCheck(); })) << Tail();
  EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
  ASSERT_TRUE(Within(120, [&] { return Process() > 0; })) << Tail();
  EXPECT_TRUE(Exists("/cache/backup_conf/continue_download_flag"));
  EXPECT_EQ(Json("SetDeviceUpdateStop"), "{}");
  ASSERT_TRUE(Within(60, [&] {
    return Slurp("/velmond.out").find("kzr_start_download faild!") != std::string::npos;
  })) << Tail();
  EXPECT_FALSE(Exists("/cache/backup_conf/continue_download_flag"));
  EXPECT_EQ(Status(), "0");
  Stop();

  ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  ASSERT_TRUE(Within(60, [&] { return ShutDownAfterCheck(); })) << Tail();
  EXPECT_EQ(kzr_test_get(Json("GetDeviceNewVersion"), "State"), "1");
  EXPECT_EQ(Slurp("/velmond.out").find("[FOTA]:Start downloading"), std::string::npos);
  EXPECT_FALSE(Exists("/cache/update.zip"));
}

// Downloading on its own after the check, on the library the check started, and installing
// straight after the download.
TEST_F(FotaUpdate, AnAutomaticDownloadInstallsStraightAway) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  ASSERT_NO_FATAL_FAILURE(Set("FotaDownloadMode", 0));
  ASSERT_NO_FATAL_FAILURE(Set("FotaUpgradeMode", 1));
  ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  ASSERT_TRUE(Within(120, [&] { return Installed(); })) << Slurp("/var/cmdlog");
  EXPECT_EQ(Sha256(Slurp("/cache/update.zip")), Sha256(package_));
  EXPECT_TRUE(Exists("/cache/backup_conf/update_flag"));
  EXPECT_EQ(Requests("GET /check.php?"), 1u);
  // Downloaded, with the whole progress shown.
  EXPECT_EQ(Json("GetDeviceUpgradeState"), R"({"Process":100,"Status":2})");
}

// A download that completes while the folder of the remembered version is full: no record is
// kept, not even an empty one, so the package does not count as downloaded and nothing installs
// it. With room again, and no restart, the next download request fetches it afresh on a library
// started anew, and it installs.
TEST_F(FotaUpdate, ADownloadWhoseVersionCannotBeKeptIsDownloadedAgainOnceThereIsRoom) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  ASSERT_NO_FATAL_FAILURE(Serve());
  ASSERT_NO_FATAL_FAILURE(Set("FotaDownloadMode", 1));
  ASSERT_NO_FATAL_FAILURE(Set("FotaUpgradeMode", 0));
  binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
  ASSERT_NO_FATAL_FAILURE(StartOnFullDisk({"KZR_TIME_SCALE=20"}, "/kzr-resource/resource/kzrcfg"));
  ASSERT_NO_FATAL_FAILURE(WaitForSocket());
  EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
  ASSERT_TRUE(Within(60, [&] { return ShutDownAfterCheck(); })) << Tail();
  EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
  ASSERT_TRUE(Within(120, [&] {
    return Status() == "2" ||
           Slurp("/velmond.out").find("the downloaded version cannot be kept") != std::string::npos;
  })) << Tail();
  EXPECT_TRUE(Within(60, [&] { return Status() == "0"; })) << Status();
  // The daemon's own view of the full folder: no record at all.
  const std::string folder =
      "/proc/" + std::to_string(pid_) + "/root" + root_ + "/kzr-resource/resource/kzrcfg";
  EXPECT_FALSE(std::filesystem::exists(folder + "/FotaHaveDownloadRemember"));
  EXPECT_NE(Json("SetDeviceStartUpdate"), "{}");
  EXPECT_FALSE(Installed());

  // Room again, in the daemon's own view of the folder.
  ASSERT_TRUE(std::filesystem::remove(folder + "/fill"));
  size_t fetched = Requests("GET /files/");
  EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
  ASSERT_TRUE(Within(120, [&] { return Status() == "2"; })) << Tail();
  EXPECT_GT(Requests("GET /files/"), fetched);
  EXPECT_EQ(ReadWholeFile(folder + "/FotaHaveDownloadRemember"), Record());
  EXPECT_EQ(Sha256(Slurp("/cache/update.zip")), Sha256(package_));
  EXPECT_EQ(Json("SetDeviceStartUpdate"), "{}");
  EXPECT_TRUE(Within(60, [&] { return Installed(); })) << Slurp("/var/cmdlog");
}

// A complete package removed afterwards: the next download request finds it not downloaded and
// fetches it afresh, on a library started anew; the request after that finds it downloaded.
// A record that does not match the package on disk counts as no download as well.
TEST_F(FotaUpdate, APackageLostAfterItsDownloadIsDownloadedAfresh) {
  constexpr const char* kRemembered = "/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember";
  ASSERT_NO_FATAL_FAILURE(DownloadWhole());
  EXPECT_EQ(Slurp(kRemembered), Record());

  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"package removed", [&] { std::filesystem::remove(Path("/cache/update.zip")); }},
      {"package cut", [&] { std::filesystem::resize_file(Path("/cache/update.zip"), kChunk); }},
      {"package flipped",
       [&] {
         std::string bytes = Slurp("/cache/update.zip");
         bytes[bytes.size() / 2] ^= 1;
         Write("/cache/update.zip", bytes);
       }},
      {"record removed", [&] { std::filesystem::remove(Path(kRemembered)); }},
      {"record emptied", [&] { Write(kRemembered, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    size_t fetched = Requests("GET /files/");
    EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
    ASSERT_TRUE(Within(120, [&] { return Requests("GET /files/") > fetched && Status() == "2"; }))
        << Tail();
    EXPECT_EQ(Sha256(Slurp("/cache/update.zip")), Sha256(package_));
    EXPECT_EQ(Slurp(kRemembered), Record());
    fetched = Requests("GET /files/");
    auto found = [&] {
      std::string log = Slurp("/velmond.out");
      size_t n = 0;
      for (size_t at = log.find("is already downloaded"); at != std::string::npos;
           at = log.find("is already downloaded", at + 1))
        n++;
      return n;
    };
    size_t before = found();
    EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
    ASSERT_TRUE(Within(60, [&] { return found() > before && Status() == "2"; })) << Tail();
    EXPECT_EQ(Requests("GET /files/"), fetched);
  }
  EXPECT_EQ(Json("SetDeviceStartUpdate"), "{}");
  EXPECT_TRUE(Within(60, [&] { return Installed(); })) << Slurp("/var/cmdlog");
}

// An install refused at its last step, the reboot into recovery, leaves no settings backup and
// no update flag: a factory reset afterwards starts on the factory settings, not on those the
// refused install backed up.
TEST_F(FotaUpdate, AFactoryResetAfterARefusedInstallGivesTheFactorySettings) {
  ASSERT_NO_FATAL_FAILURE(DownloadWhole());
  EXPECT_EQ(Json("setUpdateSettings", R"({"auto_check_cycle":2})"), "{}");
  Write("/var/cmdfail", "127 reboot-recovery*\n");
  EXPECT_NE(Json("SetDeviceStartUpdate"), "{}");
  EXPECT_FALSE(Exists("/cache/backup_conf/update_flag"));
  EXPECT_FALSE(Exists("/cache/backup_conf/update_backup.bin"));
  EXPECT_EQ(Status(), "2");  // the package is still there to install

  Write("/var/cmdfail", "");
  EXPECT_EQ(Json("setUpdateSettings", R"({"auto_check_cycle":3})"), "{}");
  EXPECT_EQ(Json("SetDeviceReset"), "{}");
  ASSERT_TRUE(Within(60, [&] { return Exists("/kzr-resource/resource/force_mode"); }));
  Stop();
  ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
  const std::string settings = Json("getUpdateSettings");
  EXPECT_EQ(kzr_test_get(settings, "auto_check_flag"), "1") << settings;
  EXPECT_EQ(kzr_test_get(settings, "auto_check_cycle"), "0") << settings;
  EXPECT_EQ(kzr_test_get(settings, "check_condtion"), "0") << settings;
}

// Checks that find nothing to download end with the library shut down.
TEST_F(FotaUpdate, NoSoftwareOrTheRunningVersionIsNoDownload) {
  const struct {
    std::vector<std::string> extra;
    const char* state;
  } cases[] = {
      {{"--no-software"}, "2"}, {{"--to-version", "0118B05"}, "5"},  // the root's running version
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_NO_FATAL_FAILURE(Serve(c.extra));
    ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
    EXPECT_EQ(Json("SetCheckNewVersion"), "{}");
    ASSERT_TRUE(Within(60, [&] {
      return kzr_test_get(Json("GetDeviceNewVersion"), "State") == c.state;
    })) << Json("GetDeviceNewVersion");
    EXPECT_TRUE(Within(60, [&] { return ShutDownAfterCheck(); }));
    EXPECT_EQ(Status(), "0");
    Stop();
  }
}

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
