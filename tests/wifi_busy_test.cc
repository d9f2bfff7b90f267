// The daemon's shared core under a long run, scaled sixty times: settings are applied while a
// poll runs behind, and an idle daemon's log keeps its start-up instead of the same poll lines.
#include <algorithm>
#include <chrono>
#include <thread>

#include "web_daemon.h"

namespace {

constexpr const char* kHostapdChip = "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n";

class WifiBusy : public WebDaemon {
 protected:
  void UseHostapdChip() {
    Write("/kzr-resource/resource/kzrcfg/config.xml", kHostapdChip);
    Write("/lib/modules/3.18.20/extra/wlan.ko", "");
  }
  void Run() {
    StartDaemon("", {"KZR_TIME_SCALE=60"});
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : CmdLines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// The interface never comes up and every pass of the 2-second start poll lists 200 interfaces, so
// the poll runs behind its period; the restart a change schedules still runs.
TEST_F(WifiBusy, SettingsAreAppliedWhileTheStartPollRunsBehind) {
  UseHostapdChip();
  std::string ifaces = "wlan0 down 00:e0:4c:00:00:01\n";
  for (int i = 0; i < 200; i++) ifaces += "eth" + std::to_string(i) + " up 00:e0:4c:00:01:00\n";
  Write("/var/standin/ifaces", ifaces);
  Write("/var/cmdfail", "1 hostapd *\n");
  Run();
  for (const char* ssid : {"Attic", "Cellar"}) {
    SCOPED_TRACE(ssid);
    int restarts = Count("hostapd ");
    const std::string ap = R"({"WlanAPID":0,"CountryCode":"US","SecurityMode":3,"WpaType":1,)"
                           R"("WpaKey":"passphrase1","Ssid":")" +
                           std::string(ssid) + "\"}";
    ASSERT_EQ(Get(Json("SetWlanSettings", R"({"APList":[)" + ap + "]}"), "error"), "<missing>");
    // The restart is due 5 s of device time after the change; ten device minutes is a margin
    // no loaded machine needs, while a poll that starves the other timers holds it for longer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool applied = false;
    while (!applied && std::chrono::steady_clock::now() < until) {
      applied =
          Count("hostapd ") > restarts &&
          Slurp("/tmp/hostapd.conf").find(std::string("ssid=") + ssid + "\n") != std::string::npos;
      if (!applied) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(applied);
  }
}

// Ten idle minutes of device time: the log still opens with the start-up, and once the start-up
// has settled (the first five minutes) the daemon adds next to nothing: no poll writes its lines
// pass after pass.
TEST_F(WifiBusy, TenIdleMinutesLeaveTheStartUpInTheLogAndNoRepeatedPollLine) {
  struct {
    const char* root;
    bool hostapd_chip;
  } const roots[] = {{"the 8192 chip", false}, {"a hostapd chip", true}};
  // Five minutes of device time, on the test's own clock: nothing in the daemon marks them.
  auto five_minutes = [this] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  for (const auto& r : roots) {
    SCOPED_TRACE(r.root);
    if (&r != roots) {  // a fresh root for each
      TearDown();
      SetUp();
    }
    if (r.hostapd_chip) UseHostapdChip();
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Run();
    five_minutes();
    size_t settled = Slurp("/data/velmond.log").size();
    five_minutes();
    ASSERT_TRUE(Running());
    std::string log = Slurp("/data/velmond.log");
    EXPECT_NE(log.substr(0, 4096).find("start here"), std::string::npos) << log.substr(0, 4096);
    ASSERT_GE(log.size(), settled) << "the log was rotated";
    std::string idle = log.substr(settled);
    EXPECT_LE(std::count(idle.begin(), idle.end(), '\n'), 10) << idle.substr(0, 8192);
  }
}

}  // namespace
