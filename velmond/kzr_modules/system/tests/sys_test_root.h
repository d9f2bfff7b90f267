// A scratch root for the system module: made by tools/mkroot, the modem simulator behind the
// device-management client, helpers for settings, the real tar and the log.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kzr_db.h"
#include "kzr_modules/wlan/tests/wifi_test_root.h"
#include "kzr_qmi/kzr_qmi_dms.h"

class SysRoot : public WifiRootOf<ModemTest> {
 protected:
  void SetUp() override {
    WifiRootOf<ModemTest>::SetUp();
    ASSERT_EQ(kzr_qmi_dms_init(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(kzr_qmi_dms_exit(), 0);
    WifiRootOf<ModemTest>::TearDown();
  }
  // Runs a shell command with its exit status visible.
  static int Shell(const std::string& cmd) {
    auto old = signal(SIGCHLD, SIG_DFL);
    int rc = system(cmd.c_str());
    signal(SIGCHLD, old);
    return rc;
  }
  static std::string Text(const char* table, const char* column) {
    char v[128] = {};
    EXPECT_EQ(kzr_db_get_value(table, column, v, KZR_DB_TYPE_STRING, sizeof v), 0) << column;
    return v;
  }
  static void SetText(const char* table, const char* column, const std::string& v) {
    ASSERT_EQ(kzr_db_update_value(table, column, v.c_str(), KZR_DB_TYPE_STRING), 0) << column;
  }
  static void SetInt(const char* table, const char* column, int32_t v) {
    ASSERT_EQ(kzr_db_update_value(table, column, &v, KZR_DB_TYPE_INT32), 0) << column;
  }
  static void Put(const std::string& device_path, const std::string& text) {
    std::filesystem::create_directories(
        std::filesystem::path(kzr_root_path(device_path)).parent_path());
    TestRoot::Write(device_path, text);
  }
};
