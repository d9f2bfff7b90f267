// Whole firmware updates over the network: the stand-in update master, which also serves the
// package, on port 80 of loopback, and velmond with the firmware-update module, all in a network
// namespace of the test process's own, so the library's fixed port is free and nothing leaves the
// machine. The daemon finds the master through the update library's configuration in its root.
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../libtarvo/tests/standin_server.h"
#include "../velmond/kzr_modules/fota/tests/fota_keys.h"
#include "fota_daemon.h"
#include "kzr_db.h"
#include "kzr_test_netns.h"

namespace {

constexpr size_t kChunk = 307200;
constexpr const char* kOffer = "0219B07";
constexpr const char* kValidation = "validation-constant-of-this-root";

std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; i++) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}

// Polls until cond holds, for as long as a loaded machine may need.
bool Within(int seconds, const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class FotaUpdate : public FotaDaemon {
 protected:
  void SetUp() override {
    if (!kzr_test_netns_error.empty())
      GTEST_SKIP() << "no network namespace: " << kzr_test_netns_error;
    FotaDaemon::SetUp();
    const FotaTestKeys* keys = FotaTestKeys::Shared();
    ASSERT_NE(keys, nullptr);
    setenv("KZR_SOURCE_DIR", KZR_SOURCE_DIR, 0);
    FotaTestKeys::Install(Path(KZR_FOTA_KEY_FILE), keys->FileImage());
    // The root's own library configuration names the master; the server checks signed requests
    // against this root's constant, so a daemon reading any other configuration is refused.
    Write("/etc/fwxdll.ini",
          Slurp("/etc/fwxdll.ini") + "Validation_Constant = \"" + kValidation + "\"\n");
    // Four whole chunks and a short one, no two chunks alike.
    for (size_t i = 0; i < 4 * kChunk + 1234; i++)
      package_ += static_cast<char>((i * 131 + i / kChunk * 7) % 251);
    files_ = work_.file("files");
    std::filesystem::create_directories(files_);
    WriteWholeFile(files_ + "/update.zip", package_);
  }
  void TearDown() override {
    FotaDaemon::TearDown();
    server_.reset();
  }
  // The master on port 80, as the library's plain-HTTP protocol requires; extra options come last
  // and win.
  void Serve(const std::vector<std::string>& extra = {}) {
    server_.reset();
    std::vector<std::string> args = {"--port",
                                     "80",
                                     "--files",
                                     files_,
                                     "--to-version",
                                     kOffer,
                                     "--validation-constant",
                                     kValidation,
                                     "--range-log",
                                     work_.file("ranges"),
                                     "--request-log",
                                     work_.file("requests")};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<StandInServer>(work_, args);
    ASSERT_EQ(server_->port(), 80);
  }
  // Settings written into the root's database while the daemon is stopped.
  void Set(const char* column, int32_t value) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    ASSERT_EQ(kzr_db_update_value("fota_config", column, &value, KZR_DB_TYPE_INT), 0) << column;
    kzr_db_close_sqlite();
  }
  int Process() {
    std::string state = Json("GetDeviceUpgradeState");
    return state.rfind("{", 0) == 0 ? std::stoi(kzr_test_get(state, "Process")) : -1;
  }
  std::string Status() { return kzr_test_get(Json("GetDeviceUpgradeState"), "Status"); }
  // The library was shut down after the last version check.
  bool ShutDownAfterCheck() {
    std::string log = Slurp("/velmond.out");
    size_t check = log.rfind("[FOTA]: kzr_oem_fota_get_server_version");
    return check != std::string::npos &&
           log.find("fwx_shutdown success.", check) != std::string::npos;
  }
  // The end of the daemon's output, shown when a wait fails.
  std::string Tail() {
    std::string out = Slurp("/velmond.out");
    return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
  }
  bool Installed() { return Slurp("/var/cmdlog").find("reboot-recovery") != std::string::npos; }
  // Served ranges, one line each: "TARGET ASKED SERVED-FIRST-LAST".
  std::vector<std::string> Ranges() {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(work_.file("ranges")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t Requests(const std::string& text) {
    size_t n = 0;
    std::istringstream in(ReadWholeFile(work_.file("requests")));
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  ScratchDir work_;
  std::string files_, package_;
  std::unique_ptr<StandInServer> server_;
};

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
  EXPECT_EQ(Slurp("/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember"), kOffer);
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
