// A scratch root for the Wi-Fi back end: made by tools/mkroot, its stand-ins first in PATH, the
// Wi-Fi records back at their start state.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"
#include "test_root.h"

// Makes the root under `Base` (TestRoot, or ModemTest for the modem simulator).
template <typename Base>
class WifiRootOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    std::string mkroot = std::string("KZR_BIN='") + kzr_test_binary_dir() + "/bin' '" + kzr_test_source_dir() +
                         "/tools/mkroot' '" + this->root_ + "' >/dev/null";
    // The daemon's command helper leaves SIGCHLD ignored, which would hide mkroot's status.
    auto old = signal(SIGCHLD, SIG_DFL);
    int rc = system(mkroot.c_str());
    signal(SIGCHLD, old);
    ASSERT_EQ(rc, 0);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (this->root_ + "/bin:" + saved_path_).c_str(), 1);
    kzr_wifi_config_test_reset();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    kzr_db_close_sqlite();
    kzr_wifi_config_test_reset();
    Base::TearDown();
  }
  static std::vector<std::string> CmdLines() {
    std::vector<std::string> lines;
    std::istringstream in(TestRoot::Slurp("/var/cmdlog"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static void ClearCmdlog() { TestRoot::Write("/var/cmdlog", ""); }
  // What the log holds while f runs, every severity included.
  template <typename F>
  static std::string Logged(F f) {
    std::string path = kzr_root_path("/data/wifi.log");
    FILE* log = fopen(path.c_str(), "w");
    int32_t level = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
    kzr_oem_log_set_file(log);
    f();
    kzr_oem_log_set_file(nullptr);
    kzr_oem_log_level.store(level);
    if (log) fclose(log);
    return TestRoot::Slurp("/data/wifi.log");
  }
  std::string saved_path_;
};

using WifiRoot = WifiRootOf<TestRoot>;
using WifiModemRoot = WifiRootOf<ModemTest>;
