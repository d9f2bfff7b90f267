// The firmware-update module on the real update library against the stand-in update master, which
// also serves the package, on port 80 of loopback, and velmond with the module, all in a network
// namespace of the test process's own, so the library's fixed port is free and nothing leaves the
// machine. The daemon finds the master through the update library's configuration in its root.
// A test program using this fixture enters the namespace in its main (kzr_test_netns.h).
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../libtarvo/tests/standin_server.h"
#include "../velmond/kzr_modules/fota/tests/fota_digest.h"
#include "../velmond/kzr_modules/fota/tests/fota_keys.h"
#include "fota_daemon.h"
#include "kzr_db.h"
#include "kzr_test_dirs.h"
#include "kzr_test_netns.h"

inline constexpr size_t kChunk = 307200;
inline constexpr const char* kOffer = "0219B07";
inline constexpr const char* kValidation = "validation-constant-of-this-root";

// A root set up, before its first start, to trust the stand-in master: the update module's keys,
// and the master's validation constant in the library's configuration (the master checks signed
// requests against this root's constant, so a daemon reading any other configuration is refused).
inline void TrustTheMaster(const std::string& root) {
  const FotaTestKeys* keys = FotaTestKeys::Shared();
  ASSERT_NE(keys, nullptr);
  setenv("KZR_SOURCE_DIR", kzr_test_source_dir().c_str(), 0);
  FotaTestKeys::Install(root + KZR_FOTA_KEY_FILE, keys->FileImage());
  std::ofstream(root + "/etc/fwxdll.ini", std::ios::app)
      << "Validation_Constant = \"" << kValidation << "\"\n";
}

// Polls until cond holds, for as long as a loaded machine may need.
inline bool Within(int seconds, const std::function<bool()>& cond) {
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
    ASSERT_NO_FATAL_FAILURE(TrustTheMaster(root_));
    // The data call is left to the user and stays down: the automatic check's trigger, a
    // connection coming up, is then only what a test publishes, never the connection module
    // reaching the simulated network at a moment of its own.
    Set("Connection", "ConnMode", 0);
    // Four whole chunks and a short one.
    Offer(4 * kChunk + 1234);
  }
  // The package the server offers: size bytes, no two chunks alike.
  void Offer(size_t size) {
    package_.clear();
    for (size_t i = 0; i < size; i++)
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
  void Set(const char* table, const char* column, int32_t value) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    ASSERT_EQ(kzr_db_update_value(table, column, &value, KZR_DB_TYPE_INT), 0) << column;
    kzr_db_close_sqlite();
  }
  void Set(const char* column, int32_t value) { Set("fota_config", column, value); }
  // A master that answers as the scenario file says (changed while it runs), offering two chunks,
  // and a daemon that downloads on request, installs only when asked and checks only when asked,
  // also when roaming; `resume` is whether it continues a download after a restart.
  void ServeScenario(int32_t resume) {
    Offer(kChunk + 1234);
    scenario_ = work_.file("scenario");
    Scenario("{}");
    ASSERT_NO_FATAL_FAILURE(Serve({"--scenario", scenario_}));
    ASSERT_NO_FATAL_FAILURE(Set("FotaDownloadMode", 1));
    ASSERT_NO_FATAL_FAILURE(Set("FotaUpgradeMode", 0));
    ASSERT_NO_FATAL_FAILURE(Set("FotaCheckMode", 0));
    ASSERT_NO_FATAL_FAILURE(Set("FotaAutoCheckWhenRoaming", 1));
    ASSERT_NO_FATAL_FAILURE(Set("FotaContinueDownloadWhenReboot", resume));
  }
  void Scenario(const std::string& json) {
    WriteWholeFile(scenario_ + ".tmp", json);
    std::filesystem::rename(scenario_ + ".tmp", scenario_);
  }
  std::string scenario_;
  // A daemon that downloads on request and installs only when asked, its download complete.
  void DownloadWhole() {
    ASSERT_NO_FATAL_FAILURE(Serve());
    ASSERT_NO_FATAL_FAILURE(Set("FotaDownloadMode", 1));
    ASSERT_NO_FATAL_FAILURE(Set("FotaUpgradeMode", 0));
    ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
    EXPECT_EQ(Json("SetFOTAStartDownload"), "{}");
    ASSERT_TRUE(Within(120, [&] { return Status() == "2"; })) << Tail();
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
  // The remembered-download record of the offered package: its version, size and SHA-256.
  std::string Record() {
    return std::string(kOffer) + " " + std::to_string(package_.size()) + " " + Sha256(package_) +
           "\n";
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
