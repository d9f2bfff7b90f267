// The automatic switch-off settings: the delays are stored, and no timer ever starts.
#include <gtest/gtest.h>

#include "wifi_test_root.h"

namespace {

class WifiPowerSave : public WifiRoot {
 protected:
  static int32_t Stored(const char* column) {
    // A value no test stores, so a failed read cannot pass for a stored delay.
    int32_t v = -99;
    EXPECT_EQ(kzr_db_get_value("wifi_info", column, &v, KZR_DB_TYPE_INT32, sizeof v), 0) << column;
    return v;
  }
};

TEST_F(WifiPowerSave, DelaysAreStoredAndNothingRuns) {
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Read rather than assumed, so the test does not depend on the column's initial value.
  const int32_t auto_off = Stored("AutoOffTime");
  // From here on, the log shows only what the power save calls run.
  ClearCmdlog();
  kzr_wifi_power_set_auto_off_time(600);
  EXPECT_EQ(info->AutoOffTime, 600);
  EXPECT_EQ(Stored("AutoOffTime"), auto_off);  // kept in memory only
  EXPECT_EQ(kzr_wifi_power_set_conn_off_time(300), 0);
  EXPECT_EQ(info->ConnectionOffTime, 300);
  EXPECT_EQ(Stored("ConnectionOffTime"), 300);
  EXPECT_EQ(Stored("AutoOffTime"), auto_off);  // its own column alone
  // These four calls must neither run a command nor alter the two delays.
  kzr_wifi_power_set_conn_off();
  kzr_wifi_power_set_both_off();
  kzr_wifi_power_stop_conn_off_timer();
  kzr_wifi_power_stop_auto_off_timer();
  EXPECT_TRUE(CmdLines().empty());
  EXPECT_EQ(info->AutoOffTime, 600);
  EXPECT_EQ(info->ConnectionOffTime, 300);
}

}  // namespace
