// Wi-Fi switched off while a WPS exchange runs stays off: through the exchange's time-out and a
// later settings change, on the 8192 chip and on a hostapd chip. The real daemon on a scratch
// root, twenty times faster.
#include <chrono>
#include <thread>

#include "web_daemon.h"

namespace {

constexpr int kScale = 20;
constexpr int kWpsSeconds = 140;

class WifiUserSwitch : public WebDaemon {
 protected:
  void UseHostapdChip() {
    Write("/kzr-resource/resource/kzrcfg/config.xml",
          "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n");
    Write("/lib/modules/3.18.20/extra/wlan.ko", "");
  }
  void Run() {
    StartDaemon("", {"KZR_TIME_SCALE=" + std::to_string(kScale)});
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  std::string Stored(const std::string& column) const {
    std::string out;
    std::string cmd = "sqlite3 '" + Path("/kzr-resource/resource/sqlite3/user_info.db3") +
                      "' 'SELECT \"" + column + "\" FROM wifi_info'";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[64];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string WlanState() { return Get(Json("GetWlanSettings"), "result.WlanState"); }
  bool Wlan0Up() const { return Slurp("/var/standin/ifaces").find("wlan0 up ") == 0; }
  // Wi-Fi off as the user left it: answered, stored and on the interface alike.
  void Off() {
    EXPECT_EQ(WlanState(), "0");
    EXPECT_EQ(Stored("Switch"), "0");
    EXPECT_EQ(Stored("2GAPStatus"), "0");
    EXPECT_FALSE(Wlan0Up()) << Slurp("/var/standin/ifaces");
    EXPECT_EQ(Slurp("/var/standin/ps").find("hostapd"), std::string::npos);
  }
  // Device seconds from `since`, on the test's own clock; returns early once Wi-Fi reads on.
  bool StaysOffFor(std::chrono::steady_clock::time_point since, int device_seconds) {
    const auto until = since + std::chrono::milliseconds(device_seconds * 1000 / kScale);
    while (std::chrono::steady_clock::now() < until) {
      if (WlanState() != "0") return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return WlanState() == "0";
  }
};

TEST_F(WifiUserSwitch, OffDuringWpsStaysOffAfterTheTimeOutAndASettingsChange) {
  for (bool hostapd_chip : {false, true}) {
    SCOPED_TRACE(hostapd_chip ? "a hostapd chip" : "the 8192 chip");
    if (hostapd_chip) {  // a fresh root
      TearDown();
      SetUp();
      UseHostapdChip();
    }
    Run();
    ASSERT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error"), "<missing>");
    const auto wps_start = std::chrono::steady_clock::now();
    ASSERT_EQ(WlanState(), "2");
    ASSERT_EQ(Get(Form("SetWlanOff"), "error"), "0");
    Off();
    // Past the exchange's time-out, with a margin.
    EXPECT_TRUE(StaysOffFor(wps_start, kWpsSeconds + 20));
    Off();
    const std::string ap = R"({"WlanAPID":0,"CountryCode":"US","SecurityMode":3,"WpaType":1,)"
                           R"("WpaKey":"passphrase1","Ssid":"Later"})";
    ASSERT_EQ(Get(Json("SetWlanSettings", R"({"APList":[)" + ap + "]}"), "error"), "<missing>");
    // The restart's second stage is due 5 device seconds later.
    EXPECT_TRUE(StaysOffFor(std::chrono::steady_clock::now(), 20));
    Off();
    EXPECT_EQ(Stored("2GSSID"), "Later");
    // And on again when the user says so.
    ASSERT_EQ(Get(Form("SetWlanOn"), "error"), "0");
    EXPECT_TRUE(Eventually([&] { return WlanState() == "1" && Wlan0Up(); }));
    EXPECT_EQ(Stored("Switch"), "1");
  }
}

}  // namespace
