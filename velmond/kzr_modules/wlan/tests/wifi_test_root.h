// A scratch root for the Wi-Fi back end: made by tools/mkroot, its stand-ins first in PATH, the
// Wi-Fi records back at their start state.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "test_root.h"

class WifiRoot : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::string mkroot = std::string("KZR_BIN='") + KZR_BINARY_DIR + "/bin' '" + KZR_SOURCE_DIR +
                         "/tools/mkroot' '" + root_ + "' >/dev/null";
    // The daemon's command helper leaves SIGCHLD ignored, which would hide mkroot's status.
    auto old = signal(SIGCHLD, SIG_DFL);
    int rc = system(mkroot.c_str());
    signal(SIGCHLD, old);
    ASSERT_EQ(rc, 0);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (root_ + "/bin:" + saved_path_).c_str(), 1);
    kzr_wifi_config_test_reset();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    kzr_db_close_sqlite();
    kzr_wifi_config_test_reset();
    TestRoot::TearDown();
  }
  static std::vector<std::string> CmdLines() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp("/var/cmdlog"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static void ClearCmdlog() { Write("/var/cmdlog", ""); }
  std::string saved_path_;
};
