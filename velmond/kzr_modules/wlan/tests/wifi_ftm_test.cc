// Factory radio test steps on the Realtek driver's test mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

class WifiFtm : public WifiRoot {};

TEST_F(WifiFtm, TransmitStepsRunTheirCommands) {
  // The radio settings come first and mp_ctx, which starts sending, comes last. The 40 ends up as
  // the power of both paths.
  EXPECT_EQ(kzr_wifi_ftm_test(5, 3, 40), 0);
  EXPECT_EQ(
      CmdLines(),
      (Lines{"iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_rate 108",
             "iwpriv wlan0 mp_channel 7", "iwpriv wlan0 mp_ant_tx ab",
             "iwpriv wlan0 mp_txpower patha=40,pathb=40", "iwpriv wlan0 mp_ctx background,pkt"}));
  ClearCmdlog();
  // A value without a matching setting drops its own command only; the others still run and
  // sending starts.
  EXPECT_EQ(kzr_wifi_rtl_test_tx(13, 4, 0, 10), 0);  // no rate for mode 4, no antenna for 0
  EXPECT_EQ(
      CmdLines(),
      (Lines{"iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_channel 13",
             "iwpriv wlan0 mp_txpower patha=10,pathb=10", "iwpriv wlan0 mp_ctx background,pkt"}));
  // These steps run nothing and still return 0, so a 0 does not prove that a step did anything.
  for (int step : {0, 10, 15, 20, 22, 24, -1}) {
    ClearCmdlog();
    EXPECT_EQ(kzr_wifi_ftm_test(step, 1, 1), 0) << step;
    EXPECT_TRUE(CmdLines().empty()) << step;
  }
  ClearCmdlog();
  // Step 16 ends both directions, receiving and sending, whichever was active.
  EXPECT_EQ(kzr_wifi_ftm_test(16, 0, 0), 0);
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 mp_arx stop", "iwpriv wlan0 mp_ctx stop"}));
}

TEST_F(WifiFtm, ReceiveTestAndItsCount) {
  struct {
    // The name is compared whole: "rtl8189es" gives antenna a, while "rtl8189es2", which merely
    // begins with it, gets ab.
    const char* mod_name;
    const char* antenna;
  } cases[] = {{"rtl8189es", "a"}, {"rtl8189es2", "ab"}, {"rtl8192cd", "ab"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mod_name);
    strcpy(wifi_mod_name, k.mod_name);
    ClearCmdlog();
    // Settings go out before mp_arx start, and the counters are reset after it.
    EXPECT_EQ(kzr_wifi_ftm_test(18, 0, 0), 0);
    EXPECT_EQ(CmdLines(),
              (Lines{"iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_channel 7",
                     std::string("iwpriv wlan0 mp_ant_rx ") + k.antenna,
                     "iwpriv wlan0 mp_arx start", "iwpriv wlan0 mp_reset_stats"}));
  }
  Write("/var/standin/mp_rx_ok", "57\n");
  ClearCmdlog();
  // Step 23 returns the number of good packets, not a status. Reception is stopped before the
  // query, so the count no longer changes.
  EXPECT_EQ(kzr_wifi_ftm_test(23, 0, 0), 57);
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 mp_arx stop", "iwpriv wlan0 mp_query"}));
  std::filesystem::create_directories(kzr_root_path("/var/cmdout"));
  // This output has no count in it, and the step then returns 0, the same as for no packets
  // received.
  Write("/var/cmdout/iwpriv", "wlan0 mp_query: nothing\n");
  EXPECT_EQ(kzr_wifi_ftm_test(23, 0, 0), 0);
}

TEST_F(WifiFtm, TestModeFromTheDriversMib) {
  EXPECT_EQ(kzr_wifi_config_get_realtek_MP_status(), 0);  // unset
  std::filesystem::create_directories(kzr_root_path("/var/standin/mib"));
  Write("/var/standin/mib/mp_specific", "1\n");
  // Only a value of 1 reads as test mode; an unset entry and a 0 both give 0.
  EXPECT_EQ(kzr_wifi_config_get_realtek_MP_status(), 1);
  Write("/var/standin/mib/mp_specific", "0\n");
  EXPECT_EQ(kzr_wifi_config_get_realtek_MP_status(), 0);
}

TEST_F(WifiFtm, TestModeIsEnteredAndLeft) {
  // The mib value is changed while the interface is down, and mp_start follows once it is up
  // again.
  EXPECT_EQ(kzr_wifi_rtl_mp_start(), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ifconfig wlan0 down", "iwpriv wlan0 set_mib mp_specific=1",
                               "ifconfig wlan0 up", "iwpriv wlan0 mp_start"}));
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_rtl_mp_stop(), 0);
  EXPECT_EQ(CmdLines(), Lines{"iwpriv wlan0 mp_stop"});
}

TEST_F(WifiFtm, FactoryScriptStartsInTheBackground) {
  EXPECT_EQ(kzr_wifi_config_start_rtl_ftm_test(1), 0);
  const std::string want = "/kzr-resource/resource/wlan/start_rtl_ftm_test.sh 1";
  bool seen = false;
  // The call returns without waiting for the script, so the log is polled for up to 3000 times 10
  // ms, about 30 s, and the loop ends as soon as the line appears.
  for (int i = 0; i < 3000 && !seen; i++) {
    for (const auto& l : CmdLines()) seen = seen || l == want;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
