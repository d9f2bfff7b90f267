// A root made by tools/mkroot with its stand-ins first in PATH (iptables only notes its command
// line in var/cmdlog), the modem simulator behind the mobile-AP client, and cleared router records.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kzr_modules/router/kzr_router.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "modem_test.h"

class RouterTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    MakeRoot(root_);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (root_ + "/bin:" + saved_path_).c_str(), 1);
    kzr_oem_router_records_clear();
    info_ = kzr_oem_router_get_router_info_cache();
    cfg_ = kzr_oem_router_get_router_config_cache();
  }
  void TearDown() override {
    kzr_oem_router_records_clear();
    if (kzr_qcmap_client_handle) kzr_qcmap_qmi_Release();
    kzr_qcmap_client_handle = nullptr;
    setenv("PATH", saved_path_.c_str(), 1);
    ModemTest::TearDown();
  }
  static void MakeRoot(const std::string& root) {
    std::string cmd = std::string("KZR_BIN='") + KZR_BINARY_DIR + "/bin' '" + KZR_SOURCE_DIR +
                      "/tools/mkroot' '" + root + "' >/dev/null";
    // The daemon's command helper leaves SIGCHLD ignored, which would hide mkroot's status.
    auto old = signal(SIGCHLD, SIG_DFL);
    int rc = system(cmd.c_str());
    signal(SIGCHLD, old);
    ASSERT_EQ(rc, 0);
  }
  // The command lines run since the last call, one per element.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    std::string log = Slurp("/var/cmdlog");
    Write("/var/cmdlog", "");
    size_t start = 0;
    for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(log.substr(start, nl - start));
    return out;
  }
  // Commands matching the shell pattern exit with 1.
  void FailCommands(const std::string& pattern) { Write("/var/cmdfail", "1 " + pattern + "\n"); }
  void StartMobileAp() {
    ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
    int32_t err = -1;
    ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
  }

  kzr_router_info* info_ = nullptr;
  kzr_router_config* cfg_ = nullptr;
  std::string saved_path_;
};
