// The Wi-Fi access-point settings and connected devices end to end: the real daemon on a scratch
// root whose stand-ins play the driver and hostapd; what was applied is read from the iwpriv
// lines and the hostapd file the daemon wrote.
#include <json-c/json.h>
#include <stdio.h>

#include <filesystem>
#include <regex>

#include "agreement/wifi.h"
#include "web_daemon.h"

namespace {

class WifiSettings : public WebDaemon {
 protected:
  // The restart's 5 s wait and the driver's waits, twenty times shorter.
  void Run() {
    StartDaemon("", {"KZR_TIME_SCALE=20"});
    // Answered once the module's start-up (driver load and apply) is over; on a loaded machine
    // that can outlast the scaled web time-out, so a timed-out ask is asked again.
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  std::string WlanState() { return Get(Json("GetWlanSettings"), "result.WlanState"); }
  // A restarted daemon keeps the shortened waits.
  void Restart() {
    Stop();
    Run();
  }
  std::string Mib(const std::string& name) const {
    std::string v = Slurp("/var/standin/mib/" + name);
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // "SetWlanSettings" with one AP object: a valid main 2.4 GHz AP with `changes` merged in.
  std::string SetAp(const std::string& changes) {
    json_object* ap = json_tokener_parse(
        R"({"WlanAPID":0,"Ssid":"Home","CountryCode":"US","SecurityMode":3,"WpaType":1,)"
        R"("WpaKey":"passphrase1"})");
    json_object* more = json_tokener_parse(changes.c_str());
    json_object_object_foreach(more, key, value) {
      json_object_object_add(ap, key, json_object_get(value));
    }
    std::string list = std::string("[") + json_object_to_json_string(ap) + "]";
    json_object_put(ap);
    json_object_put(more);
    return Json("SetWlanSettings", R"({"APList":)" + list + "}");
  }
  // Waits for the restart to apply the SSID through the driver.
  bool Applied(const std::string& ssid) {
    return Eventually([&] { return Mib("ssid") == ssid; });
  }
  // A stored value of the settings database.
  std::string Stored(const std::string& table, const std::string& column) const {
    return Output("sqlite3 '" + Path("/kzr-resource/resource/sqlite3/user_info.db3") +
                  "' 'SELECT \"" + column + "\" FROM " + table + "'");
  }
  // The Qualcomm chip: the apply writes hostapd's file and starts hostapd.
  void UseQca() {
    Write("/kzr-resource/resource/kzrcfg/config.xml",
          "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n");
    Write("/lib/modules/3.18.20/extra/wlan.ko", "");
  }
  bool HostapdRuns() const { return Slurp("/var/standin/ps").find("hostapd") != std::string::npos; }
  // What Debian's hostapd says of the file the apply wrote, run in a network namespace of its own
  // where it stops at the missing driver and never reaches the machine's interfaces.
  std::string HostapdReads() {
    // The control socket goes to the test's own folder; the rest is the file as written.
    std::string conf =
        std::regex_replace(Slurp("/tmp/hostapd.conf"), std::regex("ctrl_interface=.*"),
                           "ctrl_interface=" + Path("/var/hostapd_ctrl"));
    Write("/var/hostapd_check.conf", conf);
    return Output("timeout 30 unshare -rn /usr/sbin/hostapd '" + Path("/var/hostapd_check.conf") +
                  "'");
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
    SetDefault("wifi_config", "Band", c.band);
    SetDefault("wifi_config", "GuestAP", c.guest);
    SetDefault("wifi_info", "APMode", c.ap_mode);
    Run();
    std::string got = Json("GetWlanSettings");
    EXPECT_EQ(ApIds(got), c.ids) << got;
    if (!*c.ids) {
      EXPECT_EQ(Get(got, "result.APList"), "[ ]");
    }
  }
}

TEST_F(WifiSettings, GetWlanSettingsAnswersStatePowerSaveAndChannel) {
  SetDefault("wifi_info", "AutoOffTime", "90");
  SetDefault("wifi_config", "Band", "2");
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
  SetDefault("wifi_info", "AutoOffTime", "-1");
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

TEST_F(WifiSettings, ApListIsStoredAndAppliedByARestart) {
  SetDefault("wifi_config", "Band", "2");
  Run();
  Write("/var/cmdlog", "");
  const std::string list =
      R"({"APList":[{"WlanAPID":0,"Ssid":"Attic","CountryCode":"US","SecurityMode":3,)"
      R"("WpaType":1,"WpaKey":"attic-pass-1","Channel":6},{"WlanAPID":2,"Ssid":"Guests",)"
      R"("SecurityMode":0}]})";
  EXPECT_EQ(Get(Json("SetWlanSettings", list), "error"), "<missing>");
  EXPECT_TRUE(Ran("ifconfig wlan0 down"));  // down at once, up again 5 s (scaled) later
  EXPECT_TRUE(Applied("Attic"));
  std::string got = Json("GetWlanSettings");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.APList.0.Channel"), "6");
  // The 5 GHz AP shares the network name and passphrase; nothing else of it changed.
  EXPECT_EQ(Get(got, "result.APList.1.Ssid"), "Attic");
  EXPECT_EQ(Get(got, "result.APList.1.WpaKey"), "attic-pass-1");
  EXPECT_EQ(Get(got, "result.APList.1.Channel"), "0");
  // An object that names a member keeps every other one: the guest AP's country code stays.
  EXPECT_EQ(Get(Form("getWlanInfo"), "ssid_2"), "Guests");

  // Stored: a restarted daemon brings up the new settings.
  Restart();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.Ssid"), "Attic");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.1.WpaKey"), "attic-pass-1");
}

TEST_F(WifiSettings, AMemberLeftOutKeepsItsValue) {
  SetDefault("wifi_config", "Band", "2");
  Run();
  ASSERT_EQ(Get(SetAp("{}"), "error"), "<missing>");
  // Only the name: the AP stays on and secured.
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":1,"Ssid":"Roof"}]})"), "error"),
            "<missing>");
  std::string got = Json("GetWlanSettings");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.APList.0.ApStatus"), "1");
  EXPECT_EQ(Get(got, "result.APList.0.SecurityMode"), "3");
  EXPECT_EQ(Get(got, "result.APList.0.Ssid"), "Roof");
  EXPECT_EQ(Get(got, "result.APList.1.SecurityMode"), "3");
  EXPECT_EQ(Get(got, "result.APList.1.max_numsta"), "15");
}

TEST_F(WifiSettings, ApCheckRefusesAndNothingChanges) {
  Run();
  struct {
    const char* change;
    bool ok;
  } cases[] = {
      {R"({"Ssid":"x"})", true},
      {R"({"Ssid":"12345678901234567890123456789012"})", true},
      {R"({"Ssid":"123456789012345678901234567890123"})", false},
      {R"({"Ssid":""})", false},
      {R"({"Ssid":"a\nb"})", false},
      {R"({"Ssid":"tab\there"})", false},
      {R"({"Ssid":5})", false},
      {R"({"CountryCode":"U"})", false},
      {R"({"CountryCode":"USA"})", false},
      {R"({"CountryCode":"U1"})", false},
      {R"({"CountryCode":"u1"})", false},
      // A NUL inside a text ends no value early: the whole text is refused.
      {R"({"WpaKey":"goodkey1\u0000 rest"})", false},
      {R"({"Ssid":"ab\u0000cd"})", false},
      // The modes and widths the 8192 writer applies.
      {R"({"WMode":3})", true},
      {R"({"WMode":4})", false},
      {R"({"WMode":6})", false},
      {R"({"WMode":7})", false},
      {R"({"WMode":-1})", false},
      {R"({"Bandwidth":2})", true},
      {R"({"Bandwidth":3})", false},
      {R"({"Bandwidth":-1})", false},
      {R"({"SecurityMode":4})", true},
      {R"({"SecurityMode":5})", false},
      {R"({"SecurityMode":-1})", false},
      {R"({"SecurityMode":"3"})", false},
      {R"({"SecurityMode":1,"WepKey":"abcde"})", true},
      {R"({"SecurityMode":1,"WepKey":"0123456789"})", true},
      {R"({"SecurityMode":1,"WepKey":"abcdefghijklm"})", true},
      {R"({"SecurityMode":1,"WepKey":"0123456789abcdefABCDEF0123"})", true},
      // 10 and 26 characters are the key in hex digits; 5 and 13 are quoted in hostapd's file.
      {R"({"SecurityMode":1,"WepKey":"abcdefghij"})", false},
      {R"({"SecurityMode":1,"WepKey":"abcdefghijklmnopqrstuvwxyz"})", false},
      {R"({"SecurityMode":1,"WepKey":"ab\"cd"})", false},
      {R"({"SecurityMode":1,"WepKey":"abcdefghijkl"})", false},
      // The unused mode's key is stored too, and must be one that mode would take.
      {R"({"SecurityMode":3,"WepKey":"abcdefghijkl"})", false},
      {R"({"SecurityMode":3,"WepKey":"abcdefghij"})", false},
      {R"({"SecurityMode":3,"WepKey":"abcde"})", true},
      {R"({"SecurityMode":1,"WepKey":"abcde","WpaKey":"short"})", false},
      {R"({"SecurityMode":0,"WepKey":"abcdefghij"})", false},
      {R"({"SecurityMode":1,"WepKey":"abcd\u0001"})", false},
      {R"({"WpaKey":"1234567"})", false},
      {R"({"WpaKey":"12345678"})", true},
      {R"({"WpaKey":"1234567890123456789012345678901234567890123456789012345678901234"})", true},
      {R"({"WpaKey":"12345678901234567890123456789012345678901234567890123456789012345"})", false},
      {R"({"WpaKey":"pass\rword1"})", false},
      // 64 characters are the key itself, in hex digits; hostapd refuses any other.
      {R"({"WpaKey":"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"})", false},
      {R"({"max_numsta":0})", true},
      {R"({"max_numsta":2007})", true},
      {R"({"max_numsta":2008})", false},
      {R"({"max_numsta":-1})", false},
      {R"({"WpaType":3})", false},
      {R"({"SsidHidden":2})", false},
      {R"({"WlanAPID":4})", false},
      {R"({"WlanAPID":-1})", false},
      {R"({"ChannelList":"1 6\n11"})", false},
      // The channel and the channel list as the writers carry them, never replaced.
      {R"({"ChannelList":"1,6,11"})", false},
      {R"({"ChannelList":"1 6 11"})", true},
      {R"({"Channel":13})", true},
      {R"({"Channel":14})", false},
      {R"({"Channel":-1})", false},
      {R"({"WlanAPID":1,"Channel":40})", false},
      {R"({"WlanAPID":1,"Channel":149})", true},
      // A client sets an AP off or on; 2 is the module's own mark of a WPS exchange, which would
      // refuse WPS, the switch and the filter until changed back.
      {R"({"ApStatus":1})", true},
      {R"({"ApStatus":2})", false},
      {R"({"ApStatus":-1})", false},
  };
  // The refusals first, while no restart is pending: none of them runs anything.
  Write("/var/cmdlog", "");
  for (const auto& c : cases) {
    if (!c.ok) {
      EXPECT_EQ(Get(SetAp(c.change), "error.code"), "050501") << c.change;
    }
  }
  // A list whose second object fails; a list that is no list; a mode that names no AP.
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"Ssid":"Cellar"},)"
                                        R"({"WlanAPID":0,"WpaKey":"short"}]})"),
                "error.code"),
            "050501");
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"APList":{"WlanAPID":0}})"), "error.code"), "050501");
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"WlanAPMode":7})"), "error.code"), "050501");
  // A list with an element that is no AP object, wherever it stands.
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"Ssid":"Cellar"},5]})"),
                "error.code"),
            "050501");
  // The form-style request refuses the same texts.
  for (const char* bad : {"setWlanInfo&wpa_passphrase=goodkey1%00rest", "setWlanInfo&ssid=ab%00cd",
                          "setWlanInfo&wifi_country_code=u1"})
    EXPECT_EQ(Get(Form(bad), "error"), "1") << bad;
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  // Nothing was kept in memory for a later change to store.
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"WlanAPMode":0})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.Ssid"), "K7M2");
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(Get(SetAp(c.change), "error"), "<missing>") << c.change;
    }
  }
}

// The two main APs share their passphrase: a key the other one cannot use is refused.
TEST_F(WifiSettings, TheSharedKeyMustSuitTheOtherMainAp) {
  SetDefault("wifi_info", "5GSSID", "Home5");
  SetDefault("wifi_info", "5GWPAKey", "five-pass-1");
  Run();
  // AP 0 open takes any key; AP 1 runs WPA2 and would be given one of three characters.
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(SetAp(R"({"SecurityMode":0,"WpaKey":"abc"})"), "error.code"), "050501");
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  std::string got = Form("getWlanInfo");
  EXPECT_EQ(Get(got, "wpa_passphrase_5g"), "five-pass-1") << got;
  EXPECT_EQ(Get(got, "ssid"), "K7M2") << got;
  EXPECT_EQ(Get(SetAp(R"({"SecurityMode":0,"WpaKey":"long-enough"})"), "error"), "<missing>");
  got = Form("getWlanInfo");
  EXPECT_EQ(Get(got, "wpa_passphrase_5g"), "long-enough") << got;
  EXPECT_EQ(Get(got, "security_mode"), "0") << got;
}

TEST_F(WifiSettings, ApModeAloneTurnsItsApOn) {
  SetDefault("wifi_config", "Band", "2");
  Run();
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"WlanAPMode":1})"), "error"), "<missing>");
  EXPECT_EQ(Get(Form("getWlanInfo"), "wlan_mode"), "1");
  std::string got = Json("GetWlanSettings");
  EXPECT_EQ(Get(got, "result.APList.1.ApStatus"), "1") << got;
  EXPECT_EQ(Get(got, "result.WlanState"), "1") << got;  // the 5 GHz AP is the one in use
}

TEST_F(WifiSettings, SwitchMethodsRunTheSwitchOnly) {
  Run();
  Write("/var/cmdlog", "");
  std::string off = Json("SetWlanOff", R"({"WlanState":0})");
  EXPECT_EQ(Get(off, "result.result"), "0") << off;
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  // The position is stored: a restarted daemon keeps Wi-Fi off.
  Restart();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  EXPECT_EQ(Get(Json("SetWlanOn", R"({"WlanState":1})"), "result.result"), "0");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.Ssid"), "K7M2");  // nothing stored
  // Without a position: a set failure, nothing switched.
  for (const char* method : {"SetWlanOff", "SetWlanOn"}) {
    std::string got = Json(method);
    EXPECT_EQ(Get(got, "error.code"), "050501") << got;
    EXPECT_EQ(Get(got, "result.result"), "<missing>") << got;
  }
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
  // While WPS runs the switch ends the exchange first, then switches.
  ASSERT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("SetWlanOff", R"({"WlanState":0})"), "result.result"), "0");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  EXPECT_TRUE(Ran("killall iwcontrol wscd"));
}

// A settings change while WPS runs is refused and nothing of it is stored; the mark of the
// exchange is not stored either, so a restarted daemon has its AP on and takes WPS and settings
// again.
TEST_F(WifiSettings, WpsMarkDoesNotOutliveARestart) {
  Run();
  ASSERT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "2");
  EXPECT_EQ(Get(SetAp(R"({"Ssid":"During"})"), "error.code"), "050501");
  EXPECT_EQ(Stored("wifi_info", "2GAPStatus"), "1\n");
  EXPECT_EQ(Stored("wifi_info", "2GSSID"), "K7M2\n");
  Restart();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
  EXPECT_EQ(Get(Json("SetWlanOn", R"({"WlanState":1})"), "result.result"), "0");
  ASSERT_EQ(Get(SetAp(R"({"Ssid":"After"})"), "error"), "<missing>");
  EXPECT_TRUE(Applied("After"));
  EXPECT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "2");
}

TEST_F(WifiSettings, FormStyleWriteWalksTheFourAps) {
  SetDefault("wifi_config", "Band", "2");
  SetDefault("wifi_config", "GuestAP", "1");
  // The names and keys a factory reset gives the other APs.
  for (const char* ap : {"5G", "Guest2G", "Guest5G"}) {
    SetDefault("wifi_info", std::string(ap) + "SSID", std::string(ap) + "-net");
    SetDefault("wifi_info", std::string(ap) + "WPAKey", "default-key-1");
  }
  Run();
  // Refused while no restart is pending, nothing stored or applied: a short 5 GHz passphrase
  // after a valid 2.4 GHz change, a mode that names no AP, a name with a line feed, a count that
  // is no number, and the methods that carry no setting the writer takes.
  Write("/var/cmdlog", "");
  for (const char* bad :
       {"setWlanInfo&ssid=Shed&wpa_passphrase_5g=1234567&security_mode_5g=3",
        "setWlanInfo&wlan_mode=5", "setWlanInfo&ssid=a%0Ab", "setWlanInfo&max_numsta=lots",
        "setWlanInfo&ssid_state=2", "setWlanInfo&ssid_2_state=2", "setWlanInfo&ssid_5g_2_state=-1",
        "setWifiPerformance&wifi_pref=2", "setPowerSaveTime&sleep_time=30"})
    EXPECT_EQ(Get(Form(bad), "error"), "1") << bad;
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  EXPECT_EQ(Get(Form("getWlanInfo"), "ssid"), "K7M2");

  EXPECT_EQ(Get(Form("setWlanInfo&ssid=Porch&wpa_passphrase=porch-pass-1"), "error"), "0");
  EXPECT_TRUE(Ran("ifconfig wlan0 down"));
  EXPECT_TRUE(Applied("Porch"));
  std::string got = Form("getWlanInfo");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "ssid"), "Porch");
  EXPECT_EQ(Get(got, "wpa_passphrase"), "porch-pass-1");
  EXPECT_EQ(Get(got, "ssid_5g"), "5G-net");  // no mirror in this format

  // A mode without "ssid_state": the 2.4 GHz AP goes off, the 5 GHz AP on.
  EXPECT_EQ(Get(Form("setWlanInfo&wlan_mode=1"), "error"), "0");
  std::string json = Json("GetWlanSettings");
  EXPECT_EQ(Get(json, "result.APList.0.ApStatus"), "0") << json;
  EXPECT_EQ(Get(json, "result.APList.1.ApStatus"), "1") << json;
  EXPECT_EQ(Get(Form("setWlanInfo&wlan_mode=0"), "error"), "0");

  // The bandwidth of the 2.4 GHz APs and of the variant.
  EXPECT_EQ(Get(Form("setWlanInfo&Bandwidth=1"), "error"), "0");
  json = Json("GetWlanSettings");
  EXPECT_EQ(Get(json, "result.APList.0.Bandwidth"), "1") << json;
  EXPECT_EQ(Get(json, "result.APList.1.Bandwidth"), "0") << json;
  EXPECT_EQ(Get(json, "result.APList.2.Bandwidth"), "1") << json;
  EXPECT_EQ(Stored("wifi_config", "Bandwidth"), "1\n");
  EXPECT_EQ(Stored("wifi_info", "Bandwidth2gGuest"), "1\n");
}

// While WPS runs every settings or mode change is refused whole, whatever it carries: nothing is
// stored or applied, and the exchange runs on with the network it began on.
TEST_F(WifiSettings, ASettingsChangeDuringWpsIsRefusedWhole) {
  Run();
  ASSERT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error"), "<missing>");
  const std::string wscd = Slurp("/var/wscd.conf");
  ASSERT_NE(wscd.find("ssid = \"K7M2\"\n"), std::string::npos) << wscd;
  Write("/var/cmdlog", "");
  for (const char* change : {R"({"APList":[{"WlanAPID":0,"Ssid":"DuringWps","ApStatus":1}]})",
                             R"({"APList":[{"WlanAPID":0,"Ssid":"DuringWps"}],"WlanState":1})",
                             R"({"WlanAPMode":0})", R"({"APList":[{"WlanAPID":2,"ApStatus":1}]})"})
    EXPECT_EQ(Get(Json("SetWlanSettings", change), "error.code"), "050501") << change;
  EXPECT_EQ(Get(Form("setWlanInfo&ssid=DuringWps"), "error"), "1");
  EXPECT_EQ(Get(Form("SetPowerSavingMode&WiFiMode=1"), "error"), "1");
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  EXPECT_FALSE(Ran("killall iwcontrol wscd"));
  EXPECT_EQ(Slurp("/var/wscd.conf"), wscd);
  std::string got = Json("GetWlanSettings");
  EXPECT_EQ(Get(got, "result.WlanState"), "2") << got;
  EXPECT_EQ(Get(got, "result.APList.0.Ssid"), "K7M2") << got;
  EXPECT_EQ(Stored("wifi_info", "2GSSID"), "K7M2\n");
  EXPECT_EQ(Stored("wifi_info", "AutoOffEnable"), "0\n");
}

// The user's switch alone turns Wi-Fi on: switched off, an AP status that would bring an AP up
// is refused, and what is answered is what runs after a restart.
TEST_F(WifiSettings, AnApStatusWhileSwitchedOffIsRefused) {
  Run();
  ASSERT_EQ(Get(Form("SetWlanOff"), "error"), "0");
  Write("/var/cmdlog", "");
  EXPECT_EQ(
      Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"ApStatus":1}]})"), "error.code"),
      "050501");
  EXPECT_FALSE(Ran("ifconfig wlan0 up"));
  EXPECT_EQ(Stored("wifi_info", "Switch"), "0\n");
  EXPECT_EQ(Stored("wifi_info", "2GAPStatus"), "0\n");
  // Other settings are taken while off, and the AP stays off with them.
  ASSERT_EQ(Get(SetAp(R"({"Ssid":"WhileOff","ApStatus":0})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  Restart();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  EXPECT_FALSE(Ran("ifconfig wlan0 up"));
  EXPECT_EQ(Get(Json("SetWlanOn", R"({"WlanState":1})"), "result.result"), "0");
  EXPECT_TRUE(Applied("WhileOff"));
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
}

// An AP whose stored settings the writer refuses starts off; a change that mends them brings it
// up, as the user's switch says, and hostapd takes the file.
TEST_F(WifiSettings, AFixedApComesBack) {
  UseQca();
  SetDefault("wifi_info", "2GCountryCode", "u1");
  Run();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  EXPECT_FALSE(HostapdRuns());
  ASSERT_EQ(Get(SetAp(R"({"CountryCode":"DE"})"), "error"), "<missing>");
  EXPECT_TRUE(Eventually([&] { return HostapdRuns(); }));
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
  EXPECT_EQ(Stored("wifi_info", "2GAPStatus"), "1\n");
  EXPECT_NE(Slurp("/tmp/hostapd.conf").find("\ncountry_code=DE\n"), std::string::npos);
  if (std::filesystem::exists("/usr/sbin/hostapd")) {
    std::string out = HostapdReads();
    EXPECT_EQ(out.find("errors found in configuration file"), std::string::npos) << out;
  }
}

// A hostapd that will not stop keeps the running AP and its file: the change is refused and its
// settings are not kept.
TEST_F(WifiSettings, AHostapdThatWillNotStopRefusesTheChange) {
  UseQca();
  Run();
  ASSERT_TRUE(Eventually([&] { return HostapdRuns(); }));
  const std::string file = Slurp("/tmp/hostapd.conf");
  Write("/var/cmdfail", "127 killall*\n");
  EXPECT_EQ(Get(SetAp(R"({"Ssid":"NoKill"})"), "error.code"), "050501");
  Write("/var/cmdfail", "");
  std::string got = Json("GetWlanSettings");
  EXPECT_EQ(Get(got, "result.WlanState"), "1") << got;
  EXPECT_NE(Get(got, "result.APList.0.Ssid"), "NoKill") << got;
  EXPECT_EQ(Stored("wifi_info", "2GSSID").find("NoKill"), std::string::npos);
  EXPECT_TRUE(HostapdRuns());
  EXPECT_EQ(Slurp("/tmp/hostapd.conf"), file);
}

// The power-saving mode is applied by the same restart: a hostapd that will not stop refuses the
// mode, which is neither answered nor stored.
TEST_F(WifiSettings, AHostapdThatWillNotStopRefusesThePowerSavingMode) {
  UseQca();
  SetDefault("wifi_config", "AutoOff", "1");
  Run();
  ASSERT_TRUE(Eventually([&] { return HostapdRuns(); }));
  const std::string mode = Get(Form("GetPowerSavingMode"), "WiFiMode");
  const std::string stored = Stored("wifi_info", "AutoOffEnable");
  Write("/var/cmdfail", "127 killall*\n");
  EXPECT_EQ(
      Get(Form(std::string("SetPowerSavingMode&WiFiMode=") + (mode == "1" ? "0" : "1")), "error"),
      "1");
  Write("/var/cmdfail", "");
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "WiFiMode"), mode);
  EXPECT_EQ(Stored("wifi_info", "AutoOffEnable"), stored);
  EXPECT_TRUE(HostapdRuns());
}

// On a full disk the switch that cannot be stored answers its failure and is not in force, and a
// block that cannot be stored answers its error and is taken back.
TEST_F(WifiSettings, SwitchAndBlockThatCannotBeStoredAnswerTheFailure) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  Run();
  ASSERT_EQ(Get(Form("SetWlanOff"), "error"), "0");
  Stop();
  StartOnFullDisk({"KZR_TIME_SCALE=20"});
  ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  EXPECT_EQ(Get(Json("SetWlanOn", R"({"WlanState":1})"), "result.result"), "1");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "0");
  Stop();
  // With the switch on (stored while there was room), a block on the full disk.
  Run();
  ASSERT_EQ(Get(Form("SetWlanOn"), "error"), "0");
  Stop();
  StartOnFullDisk({"KZR_TIME_SCALE=20"});
  ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  ASSERT_TRUE(Eventually([&] { return Get(Json("GetWlanSettings"), "result.WlanState") == "1"; }));
  EXPECT_NE(Get(Json("SetConnectedDeviceBlock",
                     R"({"DeviceName":"phone","MacAddress":"00:11:22:33:44:01"})"),
                "error.code"),
            "<missing>");
  EXPECT_EQ(Get(Json("GetBlockDeviceList"), "result.BlockList.0.MacAddress"), "<missing>");
  Stop();
  Run();
  EXPECT_EQ(Get(Json("GetBlockDeviceList"), "result.BlockList.0.MacAddress"), "<missing>");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
}

// A wireless mode or channel width no writer applies is refused by the check, in either kind of
// request, and nothing of the request is stored: the answer never shows what does not run.
TEST_F(WifiSettings, ModeAndWidthAreOnesTheWriterApplies) {
  Run();
  for (const char* change : {R"({"WMode":5,"Channel":9})", R"({"WMode":-1})",
                             R"({"Bandwidth":77,"Channel":9})", R"({"Bandwidth":3})"})
    EXPECT_EQ(Get(SetAp(change), "error.code"), "050501") << change;
  EXPECT_EQ(Get(Form("setWlanInfo&Bandwidth=77"), "error"), "1");
  std::string got = Json("GetWlanSettings");
  EXPECT_EQ(Get(got, "result.APList.0.WMode"), "3") << got;
  EXPECT_EQ(Get(got, "result.APList.0.Bandwidth"), "0") << got;
  EXPECT_EQ(Get(got, "result.APList.0.Channel"), "0") << got;
  EXPECT_EQ(Stored("wifi_config", "Bandwidth"), "0\n");
  // Each value the writer applies is taken and reaches the driver.
  ASSERT_EQ(Get(SetAp(R"({"Ssid":"Modes","WMode":2,"Bandwidth":1,"Channel":9})"), "error"),
            "<missing>");
  ASSERT_TRUE(Applied("Modes"));
  EXPECT_TRUE(Eventually([&] { return Mib("band") == "3"; })) << Mib("band");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.WMode"), "2");
}

// Debian's hostapd reads the file the nl80211 chip's apply wrote: on a fresh root (whose table
// gives WPA2 without a key) and after each accepted change.
TEST_F(WifiSettings, HostapdAcceptsTheAppliedFile) {
  if (!std::filesystem::exists("/usr/sbin/hostapd")) GTEST_SKIP() << "hostapd is not installed";
  UseQca();
  Run();
  Write("/var/standin/mib/channel", "6\n");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.CurChannel"), "0");  // Realtek only
  ASSERT_TRUE(Eventually([&] { return Exists("/tmp/hostapd.conf") && HostapdRuns(); }));
  std::string fresh = HostapdReads();
  if (fresh.find("unshare") != std::string::npos) GTEST_SKIP() << fresh;
  EXPECT_EQ(fresh.find("errors found in configuration file"), std::string::npos)
      << fresh << Slurp("/tmp/hostapd.conf");
  EXPECT_NE(Slurp("/tmp/hostapd.conf").find("wpa_passphrase=60971520\n"), std::string::npos);
  for (const char* change :
       {R"({"Ssid":"Lounge 5","WpaKey":"lounge pass '1'"})",
        R"({"SecurityMode":1,"WepKey":"abcde","Ssid":"Old"})",
        R"({"SecurityMode":1,"WepKey":"0123456789abcdef0123456789",)"
        R"("Ssid":"Older"})",
        R"({"SecurityMode":0,"Ssid":"Open"})", R"({"Ssid":"Abroad","CountryCode":"us"})",
        R"({"Ssid":"Raw","max_numsta":2007,"WpaKey":")"
        "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"
        R"("})"}) {
    SCOPED_TRACE(change);
    ASSERT_EQ(Get(SetAp(change), "error"), "<missing>");
    std::string ssid = Get(std::string("{\"a\":") + change + "}", "a.Ssid");
    ASSERT_TRUE(Eventually([&] {
      return Slurp("/tmp/hostapd.conf").find("ssid=" + ssid + "\n") != std::string::npos;
    }));
    std::string out = HostapdReads();
    EXPECT_EQ(out.find("errors found in configuration file"), std::string::npos)
        << out << Slurp("/tmp/hostapd.conf");
    EXPECT_NE(out.find("nl80211"), std::string::npos) << out;  // it got as far as the driver
    // A code given in lower case goes out in the form hostapd takes.
    EXPECT_NE(Slurp("/tmp/hostapd.conf").find("\ncountry_code=US\n"), std::string::npos);
  }
}

// A country code is two letters of either case, kept and written in upper case: hostapd refuses
// its whole file for a lower-case one, and the 8192 chip's region table knows only upper case.
TEST_F(WifiSettings, CountryCodeIsKeptInUpperCase) {
  Run();
  ASSERT_EQ(Get(SetAp(R"({"Ssid":"Lower","CountryCode":"jp"})"), "error"), "<missing>");
  ASSERT_TRUE(Applied("Lower"));
  EXPECT_TRUE(Eventually([&] { return Mib("regdomain") == "6"; })) << Mib("regdomain");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.CountryCode"), "JP");
  EXPECT_EQ(Stored("wifi_info", "2GCountryCode"), "JP\n");
  ASSERT_EQ(Get(SetAp(R"({"Ssid":"Upper","CountryCode":"us"})"), "error"), "<missing>");
  ASSERT_TRUE(Applied("Upper"));
  EXPECT_TRUE(Eventually([&] { return Mib("regdomain") == "1"; })) << Mib("regdomain");
  // The form-style request the same way; a code that is no code changes nothing.
  ASSERT_EQ(Get(Form("setWlanInfo&ssid=Form&wifi_country_code=tw"), "error"), "0");
  ASSERT_TRUE(Applied("Form"));
  EXPECT_TRUE(Eventually([&] { return Mib("regdomain") == "11"; })) << Mib("regdomain");
  EXPECT_EQ(Get(Form("getWlanInfo"), "wifi_country_code"), "TW");
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(SetAp(R"({"CountryCode":"u1"})"), "error.code"), "050501");
  EXPECT_EQ(Get(Form("setWlanInfo&wifi_country_code=u1"), "error"), "1");
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  EXPECT_EQ(Mib("regdomain"), "11");
  EXPECT_EQ(Stored("wifi_info", "2GCountryCode"), "TW\n");
}

// A key the writer cannot carry is refused before the restart's first stage: hostapd keeps
// running with its file, and the answer says so.
TEST_F(WifiSettings, ARefusedKeyLeavesTheRunningApAlone) {
  UseQca();
  // The 5 GHz AP's stored name is no name (a stored WEP key the check refuses is mended at
  // start): switching to that AP alone must fail too.
  SetDefault("wifi_info", "5GSSID", "");
  Run();
  ASSERT_TRUE(Eventually([&] { return Exists("/tmp/hostapd.conf") && HostapdRuns(); }));
  const std::string running = Slurp("/tmp/hostapd.conf");
  Write("/var/cmdlog", "");
  for (const char* bad :
       {R"({"SecurityMode":1,"WepKey":"ab\"cd"})", R"({"SecurityMode":1,"WepKey":"abcdefghij"})",
        R"({"WpaKey":"1234567"})", R"({"CountryCode":"u1"})"})
    EXPECT_EQ(Get(SetAp(bad), "error.code"), "050501") << bad;
  EXPECT_EQ(Get(Json("SetWlanSettings", R"({"WlanAPMode":1})"), "error.code"), "050501");
  EXPECT_EQ(Get(Form("setWlanInfo&wlan_mode=1"), "error"), "1");
  EXPECT_EQ(Get(Form("getWlanInfo"), "wlan_mode"), "0");
  EXPECT_FALSE(Ran("killall -9 hostapd"));
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  EXPECT_EQ(Slurp("/tmp/hostapd.conf"), running);
  EXPECT_TRUE(HostapdRuns());
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.WlanState"), "1");
}

// A WEP key stored before the check refused it (ten characters, not hexadecimal): at start the
// AP takes the security a factory reset writes and comes up with the variant's key. When the
// variant's key is unusable too, the refused AP is never brought up and is reported off.
struct StoredWep {
  bool hostapd;             // the Qualcomm chip, else the 8192 driver
  const char* default_key;  // the variant's
  bool up;
};
constexpr StoredWep kStoredWep[] = {
    {false, "60971520", true},
    {true, "60971520", true},
    {false, "1234567", false},
    {true, "1234567", false},
};

void PrintTo(const StoredWep& p, std::ostream* os) {
  *os << (p.hostapd ? "hostapd" : "8192") << ", default key " << p.default_key;
}

class WifiStoredWep : public WifiSettings, public ::testing::WithParamInterface<StoredWep> {};

TEST_P(WifiStoredWep, AtStartTheApTakesTheDefaultSecurityOrStaysOff) {
  const StoredWep& p = GetParam();
  if (p.hostapd) UseQca();
  SetDefault("wifi_config", "DefaultWPAKey", p.default_key);
  SetDefault("wifi_info", "2GSecurityMode", "1");
  SetDefault("wifi_info", "2GWEPKey", "abcdefghij");
  Run();
  const std::string got = Json("GetWlanSettings");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.WlanState"), p.up ? "1" : "0");
  EXPECT_EQ(Get(got, "result.APList.0.SecurityMode"), p.up ? "3" : "1");
  if (p.up) {
    EXPECT_EQ(Get(got, "result.APList.0.WpaKey"), p.default_key);
  }
  if (p.hostapd) {
    EXPECT_EQ(HostapdRuns(), p.up);
    if (p.up) {
      EXPECT_NE(Slurp("/tmp/hostapd.conf").find("wpa_passphrase=60971520\n"), std::string::npos);
    }
  } else {
    EXPECT_EQ(Ran("ifconfig wlan0 up"), p.up);
  }
  // The repair is stored; a refused AP keeps its setting for the user to mend.
  Restart();
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.SecurityMode"), p.up ? "3" : "1");
}

INSTANTIATE_TEST_SUITE_P(Chips, WifiStoredWep, ::testing::ValuesIn(kStoredWep),
                         [](const ::testing::TestParamInfo<StoredWep>& info) {
                           return std::string(info.param.hostapd ? "Hostapd" : "Driver8192") +
                                  (info.param.up ? "DefaultKey" : "NoUsableKey");
                         });

TEST_F(WifiSettings, KeysReachTheClientButNotTheLog) {
  Write("/kzr-resource/resource/velmond_log_enable", "");
  Run();
  ASSERT_EQ(Get(SetAp(R"({"WpaKey":"Secret-Key-77"})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.WpaKey"), "Secret-Key-77");
  EXPECT_EQ(Get(Form("getWlanInfo"), "wpa_passphrase"), "Secret-Key-77");
  EXPECT_EQ(Get(Form("setWlanInfo&wpa_passphrase=Other-Key-88"), "error"), "0");
  EXPECT_EQ(Slurp("/data/velmond.log").find("Secret-Key-77"), std::string::npos);
  EXPECT_EQ(Slurp("/data/velmond.log").find("Other-Key-88"), std::string::npos);
}

}  // namespace

namespace {

bool IsJson(const std::string& text) {
  json_object* obj = json_tokener_parse(text.c_str());
  json_object_put(obj);
  return obj != nullptr;
}

// A name that is not UTF-8 is refused in both kinds of request; one stored before (a default)
// still gives answers a JSON parser reads, the bad bytes shown as U+FFFD.
TEST_F(WifiSettings, ANameThatIsNotUtf8IsRefusedAndNeverBreaksAnAnswer) {
  SetDefault("wifi_info", "5GSSID", "Old\xff");
  Run();
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(Form("setWlanInfo&ssid=%FF%FEnet"), "error"), "1");
  EXPECT_EQ(Get(Form("setWlanInfo&ssid=caf%C3%A9%C0%AF"), "error"), "1");
  EXPECT_EQ(Get(SetAp("{\"Ssid\":\"\xff\xfenet\"}"), "error.code"), "050501");
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  const std::string json = Json("GetWlanSettings");
  ASSERT_TRUE(IsJson(json)) << json;
  EXPECT_EQ(Get(json, "result.APList.0.Ssid"), "K7M2");
  const std::string form = Form("getWlanInfo");
  ASSERT_TRUE(IsJson(form)) << form;
  EXPECT_EQ(Get(form, "ssid_5g"), "Old\xef\xbf\xbd");
}

// Each chip as a root carries it: the Realtek "8192" (alone, or with its guest AP), the Qualcomm
// chip and the Realtek "8189", the last two through hostapd.
class WifiChip : public WifiSettings, public ::testing::WithParamInterface<const char*> {
 protected:
  void UseChip() {
    const std::string chip = GetParam();
    if (chip == "8192Guest") {
      SetDefault("wifi_config", "GuestAP", "1");
      // The driver of a guest set-up has the virtual interfaces each AP runs on.
      Write("/var/standin/modprobe_ifaces", "wlan0 wlan0-va0 wlan0-va1\n");
    }
    if (chip == "Qca9377") UseQca();
    if (chip == "8189") {
      Write(std::string(kDrivers) + "/rtl8189es/8189es.ko", "");
      std::filesystem::remove_all(Path(std::string(kDrivers) + "/rtl8192cd"));
    }
  }
  bool Hostapd() const {
    return std::string(GetParam()) == "Qca9377" || std::string(GetParam()) == "8189";
  }
  // The daemon with every folder it keeps data in full (the settings database's too).
  void RunOnFullDevice() {
    const std::string velmond = binary_;
    binary_ = kzr_test_full_disk_program();
    Start(kzr_test_full_disk_args(velmond, kzr_test_full_device_folders()), {"KZR_TIME_SCALE=20"});
    binary_ = velmond;
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  static constexpr const char* kDrivers = "/lib/modules/3.18.20/kernel/drivers/net/wireless";
  static constexpr const char* kDenyFile = "/kzr-resource/resource/wlan/mac_filter_deny_ap0";
};

// A filter whose list file cannot be written answers the error in either kind of request and
// changes nothing: the getter, the list file, the AP's running filter and a restart all keep the
// list of before.
TEST_P(WifiChip, AMacFilterThatCannotBeWrittenChangesNothing) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  UseChip();
  Run();
  const std::string set = "SetMacFilterSettings";
  ASSERT_EQ(Get(Json(set, R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:00"]})"), "error"),
            "<missing>");
  // The 8192's list file names each entry; hostapd takes bare addresses.
  const std::string deny = Hostapd() ? "00:11:22:33:44:00\n" : "00:11:22:33:44:00 device0\n";
  ASSERT_EQ(Slurp(kDenyFile), deny);
  // The variant's filter type says whether the getter shows the deny list at all.
  const std::string kept = Get(Json("GetMacFilterSettings"), "result.MacDenyList.0") == "<missing>"
                               ? "<missing>"
                               : "00:11:22:33:44:00";
  Stop();
  RunOnFullDevice();
  EXPECT_EQ(
      Get(Json(set, R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:55"]})"), "error.code"),
      "100201");
  EXPECT_EQ(
      Get(Form("setMACFilterInfo&filter_policy=2&mac_address_num=1&adress0=00:11:22:33:44:66"),
          "error"),
      "1");
  // The start reads the lists after it answers requests.
  std::string got;
  EXPECT_TRUE(Eventually([&] {
    got = Json("GetMacFilterSettings");
    return Get(got, "result.MacDenyList.0") == kept;
  })) << got;
  EXPECT_EQ(Get(got, "result.filter_policy"), "2") << got;
  EXPECT_EQ(Get(got, "result.MacDenyList.1"), "<missing>") << got;
  EXPECT_EQ(Slurp(kDenyFile), deny);
  // hostapd runs again on the filter put back.
  if (Hostapd()) {
    EXPECT_TRUE(HostapdRuns());
    EXPECT_NE(Slurp("/tmp/hostapd.conf").find("deny_mac_file="), std::string::npos);
  }
  Stop();
  Run();
  EXPECT_TRUE(Eventually([&] {
    got = Json("GetMacFilterSettings");
    return Get(got, "result.MacDenyList.0") == kept;
  })) << got;
  EXPECT_EQ(Get(got, "result.MacDenyList.1"), "<missing>") << got;
}

// A restart whose start fails leaves Wi-Fi reported off, not on; the settings stay as asked, and
// the next change that restarts it brings the AP up on them.
TEST_P(WifiChip, ARestartThatFailsIsReportedOffAndTriedAgain) {
  UseChip();
  Run();
  ASSERT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  Write("/var/cmdfail", Hostapd() ? "127 hostapd *\n" : "127 ifconfig wlan0 up\n");
  EXPECT_EQ(
      Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"Ssid":"NoStart"}]})"), "error"),
      "<missing>");
  // The restart's second stage comes after its wait; it fails and the AP stays down.
  EXPECT_TRUE(Eventually([&] { return WlanState() == "0"; }));
  EXPECT_EQ(Get(Json("GetWlanSettings"), "result.APList.0.Ssid"), "NoStart");
  Write("/var/cmdfail", "");
  EXPECT_EQ(
      Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"Ssid":"Started"}]})"), "error"),
      "<missing>");
  EXPECT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  if (Hostapd())
    EXPECT_TRUE(HostapdRuns());
  else
    EXPECT_TRUE(Applied("Started"));
}

// A filter or block change the chip does not take (hostapd does not start; on the 8192 the driver
// takes no command) leaves what is shown in force: the AP as it was, or reported off while nothing
// runs, also once the failure is gone, until a switch-on brings it up again.
TEST_P(WifiChip, ARefusedFilterOrBlockLeavesWhatIsShownInForce) {
  UseChip();
  Run();
  ASSERT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  const struct {
    const char* method;
    const char* params;
    const char* error;
  } kRequests[] = {
      {"SetMacFilterSettings", R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:C1"]})",
       "100201"},
      {"SetConnectedDeviceBlock", R"({"DeviceName":"c2","MacAddress":"00:11:22:33:44:C2"})",
       "120301"},
  };
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(kzr_agree_wifi(root_), "");
    Write("/var/cmdfail", Hostapd() ? "127 hostapd *\n" : "127 iwpriv *\n");
    const std::string answer = Json(r.method, r.params);
    EXPECT_EQ(Get(answer, "error.code"), r.error) << answer;
    EXPECT_EQ(kzr_agree_wifi(root_), "") << answer;
    Write("/var/cmdfail", "");
    EXPECT_EQ(kzr_agree_wifi(root_), "");
    ASSERT_EQ(Get(Form("SetWlanOn"), "error"), "0");
    EXPECT_TRUE(Eventually([&] { return WlanState() == "1"; }));
    EXPECT_EQ(kzr_agree_wifi(root_), "");
  }
}

// A filter change the chip refuses, and then the filter before it too (hostapd does not start; the
// 8192's driver takes no table entry), leaves the AP down and shown off rather than serving fewer
// deny entries than shown: the getters, and WPS, which answers as with Wi-Fi off (PIN and push
// button alike) and leaves settings free, until the switch turns it on again.
TEST_P(WifiChip, WpsWhileARefusedFilterLeftTheApDownAnswersAsOff) {
  UseChip();
  Run();
  ASSERT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  ASSERT_EQ(Get(Json("SetMacFilterSettings",
                     R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:A1"]})"),
                "error"),
            "<missing>");
  Write("/var/cmdfail", Hostapd() ? "127 hostapd *\n" : "127 iwpriv * add_acl_table *\n");
  EXPECT_EQ(Get(Json("SetMacFilterSettings",
                     R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:B1"]})"),
                "error.code"),
            "100201");
  Write("/var/cmdfail", "");
  EXPECT_EQ(WlanState(), "0");
  EXPECT_EQ(Get(Form("getWlanInfo"), "wifi_state"), "0");
  EXPECT_EQ(kzr_agree_wifi(root_), "");
  const std::string filter = Json("GetMacFilterSettings");
  EXPECT_EQ(Get(filter, "result.filter_policy"), "2") << filter;
  const std::string before = Slurp("/var/cmdlog");
  EXPECT_EQ(Get(Json("SetWPSPbc"), "error.code"), "050701");
  EXPECT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error.code"), "050601");
  EXPECT_EQ(Slurp("/var/cmdlog").substr(before.size()).find("wps_"), std::string::npos);
  EXPECT_EQ(kzr_agree_wifi(root_), "");
  // Nothing runs that a settings change would cut.
  EXPECT_EQ(
      Get(Json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"Ssid":"AfterWps"}]})"), "error"),
      "<missing>");
  EXPECT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  EXPECT_EQ(kzr_agree_wifi(root_), "");
  EXPECT_EQ(Get(Json("SetWPSPbc"), "error"), "<missing>");
  EXPECT_EQ(kzr_agree_wifi(root_), "");
}

// A filter set while its AP is off is stored where the start reads it, and the AP holds it when it
// comes on, also after a kill and a start: the main AP while Wi-Fi is switched off, and on the
// 8192 with a guest AP the guest AP, off as shipped, while the main AP is on.
TEST_P(WifiChip, AFilterSetWhileItsApIsOffIsInForceWhenItComesOn) {
  UseChip();
  Run();
  ASSERT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  const bool guest = std::string(GetParam()) == "8192Guest";
  // The 8192's list file names each entry; hostapd takes bare addresses.
  const auto list = [&](std::initializer_list<const char*> macs) {
    std::string text;
    int i = 0;
    for (const char* mac : macs)
      text += std::string(mac) + (Hostapd() ? "" : " device" + std::to_string(i++)) + "\n";
    return text;
  };
  ASSERT_EQ(Get(Form("SetWlanOff"), "error"), "0");
  ASSERT_EQ(
      Get(Json("SetMacFilterSettings",
               R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:71","00:11:22:33:44:72"]})"),
          "error"),
      "<missing>");
  const std::string deny = list({"00:11:22:33:44:71", "00:11:22:33:44:72"});
  EXPECT_EQ(Slurp(kDenyFile), deny);
  constexpr const char* kGuestDeny = "/kzr-resource/resource/wlan/mac_filter_deny_ap1";
  const std::string guest_deny = list({"00:11:22:33:44:81", "00:11:22:33:44:82"});
  if (guest) {
    ASSERT_EQ(Get(Form("SetWlanOn"), "error"), "0");
    ASSERT_TRUE(Eventually([&] { return WlanState() == "1"; }));
    ASSERT_EQ(Get(Form("setMACFilterInfo&filter_policy=2&mac_address_num=2"
                       "&adress0=00:11:22:33:44:71&adress1=00:11:22:33:44:72"
                       "&filter_policy_ssid2=2&mac_address_num_ssid2=2"
                       "&adress2_0=00:11:22:33:44:81&adress2_1=00:11:22:33:44:82"),
                  "error"),
              "0");
    EXPECT_EQ(Slurp(kGuestDeny), guest_deny);
  }
  Stop();  // killed
  Run();
  Write("/var/cmdlog", "");
  if (guest) {
    ASSERT_EQ(
        Get(Json("SetWlanSettings",
                 R"({"APList":[{"WlanAPID":2,"Ssid":"Guests","SecurityMode":0,"ApStatus":1}]})"),
            "error"),
        "<missing>");
  } else {
    ASSERT_EQ(Get(Form("SetWlanOn"), "error"), "0");
  }
  EXPECT_TRUE(Eventually([&] { return WlanState() == "1"; }));
  EXPECT_EQ(Slurp(kDenyFile), deny);
  if (Hostapd()) {
    // The 8189's hostapd file takes no filter: its list file alone is checked.
    EXPECT_TRUE(Eventually([&] { return HostapdRuns(); }));
    if (std::string(GetParam()) == "Qca9377") {
      EXPECT_NE(Slurp("/tmp/hostapd.conf").find(std::string("deny_mac_file=") + kDenyFile),
                std::string::npos)
          << Slurp("/tmp/hostapd.conf");
    }
  } else {
    const std::string ifc = guest ? "wlan0-va1" : "wlan0";
    EXPECT_TRUE(Eventually([&] {
      return Ran("iwpriv " + ifc + " set_mib aclmode=2") &&
             Ran("iwpriv " + ifc +
                 " set_mib acladdr=" + (guest ? "001122334481" : "001122334471")) &&
             Ran("iwpriv " + ifc + " set_mib acladdr=" + (guest ? "001122334482" : "001122334472"));
    })) << Slurp("/var/cmdlog");
  }
  if (guest) {
    EXPECT_EQ(Slurp(kGuestDeny), guest_deny);
  }
}

// What the user turned on comes back, the guest AP with the main AP: when power save that took
// Wi-Fi off ends, and when the switch turns it on again, also across a kill and a start at each
// point between (power save's restart still pending, and after it ran). The 8192 with its guest
// AP on, on the variant whose power save switches Wi-Fi off while no data call is up.
TEST_F(WifiSettings, WhatTheUserTurnedOnComesBackWithTheGuestAp) {
  enum Kill { kNone, kRestartPending, kRestartRan };
  const auto both_on = [&] {
    return WlanState() == "1" && Stored("wifi_info", "Guest2GAPStatus") == "1\n" &&
           Slurp("/var/standin/ifaces").find("wlan0-va1 up ") != std::string::npos &&
           Slurp("/var/standin/ifaces").find("wlan0-va0 up ") != std::string::npos;
  };
  const auto all_off = [&] {
    return WlanState() == "0" && Slurp("/var/standin/ifaces").find(" up ") == std::string::npos;
  };
  bool first = true;
  const auto fresh = [&] {
    if (!first) {  // a fresh root
      TearDown();
      SetUp();
    }
    first = false;
    SetDefault("wifi_config", "GuestAP", "1");
    SetDefault("wifi_config", "AutoOff", "2");
    SetDefault("Connection", "ConnMode", "0");  // manual: no data call comes up
    SetDefault("wifi_info", "Guest2GAPStatus", "1");
    SetDefault("wifi_info", "Guest2GSSID", "Visitors");
    Write("/var/standin/modprobe_ifaces", "wlan0 wlan0-va0 wlan0-va1\n");
    Run();
    ASSERT_TRUE(Eventually(both_on)) << Slurp("/var/standin/ifaces");
  };
  for (Kill kill : {kNone, kRestartPending, kRestartRan}) {
    SCOPED_TRACE("power save, killed " + std::to_string(kill));
    fresh();
    if (HasFailure()) return;
    Write("/var/cmdlog", "");
    ASSERT_EQ(Get(Form("SetPowerSavingMode&WiFiMode=1"), "error"), "0");
    EXPECT_TRUE(Eventually(all_off)) << Slurp("/var/standin/ifaces");
    if (kill == kRestartRan) {
      // The restart's second stage takes the main AP down first, the turn-off the guest AP.
      ASSERT_TRUE(Eventually([&] {
        return Slurp("/var/cmdlog").find("ifconfig wlan0-va0 down\nifconfig wlan0-va1 down\n") !=
               std::string::npos;
      })) << Slurp("/var/cmdlog");
    }
    if (kill != kNone) {
      Restart();
      EXPECT_TRUE(Eventually(all_off)) << Slurp("/var/standin/ifaces");
    }
    ASSERT_EQ(Get(Form("SetPowerSavingMode&WiFiMode=0"), "error"), "0");
    EXPECT_TRUE(Eventually(both_on))
        << Slurp("/var/standin/ifaces") << Stored("wifi_info", "Guest2GAPStatus");
  }
  SCOPED_TRACE("the switch, killed between");
  fresh();
  if (HasFailure()) return;
  ASSERT_EQ(Get(Form("SetWlanOff"), "error"), "0");
  EXPECT_TRUE(Eventually(all_off)) << Slurp("/var/standin/ifaces");
  Restart();
  ASSERT_EQ(Get(Form("SetWlanOn"), "error"), "0");
  EXPECT_TRUE(Eventually(both_on))
      << Slurp("/var/standin/ifaces") << Stored("wifi_info", "Guest2GAPStatus");
}

INSTANTIATE_TEST_SUITE_P(Chips, WifiChip,
                         ::testing::Values("8192", "8192Guest", "Qca9377", "8189"));

}  // namespace
