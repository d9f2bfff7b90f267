// The Wi-Fi access-point settings and connected devices end to end: the real daemon on a scratch
// root whose stand-ins play the driver and hostapd; what was applied is read from the iwpriv
// lines and the hostapd file the daemon wrote.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "web_daemon.h"

namespace {

class WifiSettings : public WebDaemon {
 protected:
  // A variant's default, set before the database is made from the defaults.
  void Default(const std::string& table, const std::string& column, const std::string& value) {
    std::string path = "/kzr-resource/resource/sqlite3/default/" + table + ".tbl";
    std::istringstream in(Slurp(path));
    std::string out;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name, type;
      words >> name >> type;
      out += (name == column ? name + " " + type + " " + value : line) + "\n";
    }
    Write(path, out);
    std::filesystem::remove(Path("/kzr-resource/resource/sqlite3/user_info.db3"));
  }
  // The restart's 5 s wait and the driver's waits, twenty times shorter.
  void Run() {
    StartDaemon("", {"KZR_TIME_SCALE=20"});
    // Answered once the module's start-up (driver load and apply) is over.
    ASSERT_EQ(Get(Form("GetPowerSavingMode"), "error"), "0");
  }
  std::string Mib(const std::string& name) const {
    std::string v = Slurp("/var/standin/mib/" + name);
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // The APs of "APList" by their ids, joined by blanks.
  static std::string ApIds(const std::string& answer) {
    std::string ids;
    for (int i = 0;; i++) {
      std::string id = Get(answer, "result.APList." + std::to_string(i) + ".WlanAPID");
      if (id == "<missing>") return ids;
      ids += (ids.empty() ? "" : " ") + id;
    }
  }
};

TEST_F(WifiSettings, ApListFollowsBandAndGuestAps) {
  struct {
    const char* band;
    const char* guest;
    const char* ap_mode;
    const char* ids;
  } cases[] = {
      {"0", "1", "2", "1 2"},  // one band: the main AP that is not 2.4 GHz, and the guest
      {"0", "0", "0", "0"},   {"1", "1", "1", "1 3"}, {"2", "1", "0", "0 1 2 3"},
      {"3", "0", "0", "0 1"}, {"4", "1", "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Band ") + c.band + " GuestAP " + c.guest + " APMode " + c.ap_mode);
    Stop();
    Default("wifi_config", "Band", c.band);
    Default("wifi_config", "GuestAP", c.guest);
    Default("wifi_info", "APMode", c.ap_mode);
    Run();
    std::string got = Json("GetWlanSettings");
    EXPECT_EQ(ApIds(got), c.ids) << got;
    if (!*c.ids) {
      EXPECT_EQ(Get(got, "result.APList"), "[ ]");
    }
  }
}

TEST_F(WifiSettings, GetWlanSettingsAnswersStatePowerSaveAndChannel) {
  Default("wifi_info", "AutoOffTime", "90");
  Default("wifi_config", "Band", "2");
  Run();
  Write("/var/standin/mib/channel", "6\n");
  std::string got = Json("GetWlanSettings");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.WlanState"), "1");
  EXPECT_EQ(Get(got, "result.WiFiOffTime"), "1");  // whole minutes
  EXPECT_EQ(Get(got, "result.WiFiMode"), "0");
  EXPECT_EQ(Get(got, "result.curr_num"), "0");
  EXPECT_EQ(Get(got, "result.TotalConnNum"), "0");
  // "WlanAPMode" names both APMode (0) and Band (2): the later one, Band, stays.
  EXPECT_EQ(Get(got, "result.WlanAPMode"), "2");
  EXPECT_EQ(Get(got, "result.APList.0.Ssid"), "K7M2");
  EXPECT_NE(Get(got, "result.APList.0.WpaKey"), "<missing>");
  EXPECT_EQ(Get(got, "result.APList.0.CountryCode"), "US");
  EXPECT_EQ(Get(got, "result.APList.0.ApStatus"), "1");
  EXPECT_EQ(Get(got, "result.APList.1.ApStatus"), "0");
  // The channel the Realtek driver reports, in every object.
  EXPECT_EQ(Get(got, "result.APList.0.CurChannel"), "6");
  EXPECT_EQ(Get(got, "result.APList.1.CurChannel"), "6");

  Stop();
  Default("wifi_info", "AutoOffTime", "-1");
  Run();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WiFiOffTime"), "-1");
}

TEST_F(WifiSettings, ConnectedDevicesUsbFirstThenStations) {
  Run();
  std::string none = Json("GetConnectedDeviceList");
  EXPECT_EQ(Get(none, "result.ConnectedList"), "[ ]") << none;
  Write("/var/usb_client_macaddr", "02:00:00:00:00:0a 0\n");
  Write("/proc/net/arp",
        "IP address HW type Flags HW address Mask Device\n"
        "192.168.1.20 0x1 0x2 02:00:00:00:00:0a * bridge0\n");
  Write("/var/lib/misc/dnsmasq.leases", "1 00:11:22:33:44:01 192.168.1.10 phone 01:aa\n");
  Write("/proc/wlan0/sta_info",
        "-- STA info table -- (active: 1)\n1: stat_info...\n    state: 0x1\n"
        "    hwaddr: 001122334401\n    expired_time: 300\n    link_second: 11\n");
  std::string got = Json("GetConnectedDeviceList");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.ConnectedList.0.id"), "1");
  EXPECT_EQ(Get(got, "result.ConnectedList.0.ConnectMode"), "0");
  EXPECT_EQ(Get(got, "result.ConnectedList.0.IPAddress"), "192.168.1.20");
  EXPECT_EQ(Get(got, "result.ConnectedList.1.id"), "2");
  EXPECT_EQ(Get(got, "result.ConnectedList.1.DeviceName"), "phone");
  EXPECT_EQ(Get(got, "result.ConnectedList.1.MacAddress"), "00:11:22:33:44:01");
  EXPECT_EQ(Get(got, "result.ConnectedList.1.AssociationTime"), "11");
  EXPECT_EQ(Get(got, "result.ConnectedList.1.DeviceType"), "1");
  EXPECT_EQ(Get(got, "result.ConnectedList.1.ConnectMode"), "1");
  EXPECT_EQ(Get(got, "result.ConnectedList.2"), "<missing>");
  // The form-style keys of the same list.
  std::string form = Form("getWlanClientInfo");
  EXPECT_EQ(Get(form, "data.1.host_name"), "phone") << form;
  EXPECT_EQ(Get(form, "data.1.mac_addr"), "00:11:22:33:44:01") << form;
  EXPECT_EQ(Get(form, "data.1.conn_time"), "11") << form;
}

TEST_F(WifiSettings, FormStyleReadHoldsEveryAp) {
  Run();  // one band, no guest APs
  std::string got = Form("getWlanInfo");
  SCOPED_TRACE(got);
  for (const char* key : {"ssid", "ssid_5g", "ssid_2", "ssid_5g_2", "wpa_passphrase_5g_2",
                          "ssid_2_state", "ssid_5g_2_state", "ap_status_2", "channel_list",
                          "wifi_country_code_5g", "curr_num_2", "Bandwidth", "ssid_state"})
    EXPECT_NE(Get(got, key), "<missing>") << key;
  EXPECT_EQ(Get(got, "ssid_state"), "1");
  EXPECT_EQ(Get(got, "wlan_mode"), "0");
  EXPECT_EQ(Get(got, "sleep_time"), "0");  // 10 s: no whole minute
  EXPECT_EQ(Get(got, "wifi_country_code"), "US");
  EXPECT_EQ(Get(got, "WlanAPMode"), "<missing>");  // not a form-style key
}

}  // namespace
