// The Wi-Fi module end to end: the real daemon on a scratch root whose stand-ins play the driver,
// hostapd and the WPS scripts; requests over the web socket as the web server sends them.
#include <string>

#include "web_daemon.h"

namespace {

class WifiModule : public WebDaemon {
 protected:
  // The driver's and the restart's waits, twenty times shorter.
  void StartDaemon(const std::string& extra_methods = "") {
    WebDaemon::StartDaemon(extra_methods, {"KZR_TIME_SCALE=20"});
  }
  // A restart of the device: the driver comes back loaded with its interface down.
  void Restart() {
    Stop();
    Write("/var/standin/ifaces", "wlan0 down 00:e0:4c:00:00:01\n");
    Write("/var/cmdlog", "");
    StartDaemon();
  }
};

TEST_F(WifiModule, SwitchOffSurvivesARestartAndOnTurnsItBack) {
  StartDaemon();
  EXPECT_EQ(Get(Form("SetWlanOff"), "error"), "0");
  EXPECT_TRUE(Ran("ifconfig wlan0 down"));
  Restart();
  // Answered once the start-up is over: with the switch off nothing was loaded or brought up.
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "error"), "0");
  EXPECT_FALSE(Ran("ifconfig wlan0 up"));
  EXPECT_EQ(Get(Form("SetWlanOn"), "error"), "0");
  EXPECT_TRUE(Ran("ifconfig wlan0 up"));
  Restart();
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "error"), "0");
  EXPECT_TRUE(Ran("ifconfig wlan0 up"));
}

TEST_F(WifiModule, WpsStartsAndRefusals) {
  StartDaemon();
  Write("/var/cmdlog", "");
  // A PIN that is not 4 or 8 digits runs nothing.
  for (const char* pin : {"12a4", "12345", "1234;reboot"}) {
    EXPECT_EQ(Get(Json("SetWPSPin", std::string(R"({"WpsPin":")") + pin + "\"}"), "error.code"),
              "050601")
        << pin;
  }
  EXPECT_EQ(Get(Form("setWpsPin&wps_pin=12345"), "set_wps_res"), "1");
  EXPECT_EQ(Get(Form("setWpsPin"), "set_wps_res"), "1");
  EXPECT_FALSE(Ran("/usr/rtl8192_scripts/wps_sta_pin.sh wlan0 12345"));
  EXPECT_EQ(Slurp("/var/cmdlog").find("wps_"), std::string::npos);

  EXPECT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error"), "<missing>");
  EXPECT_TRUE(Ran("/usr/rtl8192_scripts/wps_sta_pin.sh wlan0 12345670"));
  EXPECT_EQ(Get(Json("SetWPSPbc"), "error.code"), "050703");
  EXPECT_EQ(Get(Form("setWpsPin&wps_pin=1234"), "set_wps_res"), "3");
  EXPECT_EQ(Get(Form("setWpsPbc"), "set_wps_res"), "3");
}

TEST_F(WifiModule, PowerSavingModeNeedsAVariantThatHasIt) {
  StartDaemon();
  // The fresh root's variant has no automatic switch-off: refused (form-style reply code 1),
  // nothing restarted.
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "error"), "0");  // once the start-up is over
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(Form("SetPowerSavingMode&WiFiMode=1"), "error"), "1");
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "error"), "0");
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
}

TEST_F(WifiModule, PowerSavingModeIsStoredAndAnswered) {
  // A variant with the automatic switch-off when no station is connected.
  SetDefault("wifi_config", "AutoOff", "1");
  StartDaemon();
  std::string got = Form("GetPowerSavingMode");
  EXPECT_EQ(Get(got, "WiFiMode"), "0") << got;
  EXPECT_EQ(Get(got, "ConnAutoOff"), "0") << got;
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(Form("SetPowerSavingMode&WiFiMode=1"), "error"), "0");
  // Applied by a restart of the access point.
  EXPECT_TRUE(Ran("ifconfig wlan0 down"));
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "WiFiMode"), "1");
  // A mode that is neither: refused, nothing stored or restarted.
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(Form("SetPowerSavingMode&WiFiMode=5"), "error"), "1");
  EXPECT_FALSE(Ran("ifconfig wlan0 down"));
  Restart();
  EXPECT_EQ(Get(Form("GetPowerSavingMode"), "WiFiMode"), "1");
}

TEST_F(WifiModule, WpsIsRefusedWhileAnAllowListIsInForce) {
  StartDaemon();
  EXPECT_EQ(Get(Json("SetMacFilterSettings",
                     R"({"filter_policy":1,"MacAllowList":["00:11:22:33:44:55"]})"),
                "error"),
            "<missing>");
  Write("/var/cmdlog", "");
  EXPECT_EQ(Get(Json("SetWPSPbc"), "error.code"), "050702");
  EXPECT_EQ(Get(Json("SetWPSPin", R"({"WpsPin":"12345670"})"), "error.code"), "050602");
  EXPECT_EQ(Get(Form("setWpsPin&wps_pin=12345670"), "set_wps_res"), "2");
  EXPECT_EQ(Slurp("/var/cmdlog").find("wps_"), std::string::npos);
  EXPECT_EQ(Get(Json("SetMacFilterSettings", R"({"filter_policy":0})"), "error"), "<missing>");
  EXPECT_EQ(Get(Form("setWpsPbc"), "set_wps_res"), "0");
  EXPECT_TRUE(Ran("/usr/rtl8192_scripts/wps_pbc.sh wlan0"));
}

TEST_F(WifiModule, BlockListAndDeviceNames) {
  StartDaemon();
  const std::string block = "SetConnectedDeviceBlock";
  EXPECT_EQ(Get(Json(block, R"({"DeviceName":"phone","MacAddress":"00:11:22:33:44:01"})"), "error"),
            "<missing>");
  EXPECT_EQ(Get(Json(block, R"({"DeviceName":"tab","MacAddress":"00:11:22:33:44:02"})"), "error"),
            "<missing>");
  std::string list = Json("GetBlockDeviceList");
  SCOPED_TRACE(list);
  EXPECT_EQ(Get(list, "result.BlockList.0.id"), "1");
  EXPECT_EQ(Get(list, "result.BlockList.1.id"), "2");
  EXPECT_EQ(Get(list, "result.BlockList.0.DeviceName"), "phone");
  EXPECT_EQ(Get(list, "result.BlockList.1.MacAddress"), "00:11:22:33:44:02");
  EXPECT_EQ(Get(list, "result.BlockList.0.IPAddress"), "");
  EXPECT_EQ(Get(list, "result.BlockList.0.AssociationTime"), "0");
  EXPECT_EQ(Get(list, "result.BlockList.0.DeviceType"), "1");

  EXPECT_EQ(
      Get(Json("SetDeviceName", R"({"DeviceName":"laptop","MacAddress":"00:11:22:33:44:03"})"),
          "error"),
      "<missing>");
  EXPECT_NE(Slurp("/kzr-resource/resource/wlan/device_name").find("laptop"), std::string::npos);

  // Bad input: the act's error, nothing stored or run.
  Write("/var/cmdlog", "");
  std::string names = Slurp("/kzr-resource/resource/wlan/device_name");
  struct {
    const char* method;
    const char* params;
    const char* code;
  } bad[] = {
      {"SetConnectedDeviceBlock", R"({"DeviceName":"x","MacAddress":"00:11:22:33:44"})", "120301"},
      {"SetConnectedDeviceBlock", R"({"DeviceName":"x","MacAddress":"zz:11:22:33:44:55"})",
       "120301"},
      {"SetConnectedDeviceBlock", R"({"DeviceName":"my phone","MacAddress":"00:11:22:33:44:05"})",
       "120301"},
      {"SetDeviceUnlock", R"({"DeviceName":"x","MacAddress":"00:11:22:33:44:01;reboot"})",
       "120401"},
      {"SetDeviceName", R"({"DeviceName":"a b","MacAddress":"00:11:22:33:44:03"})", "120501"},
      {"SetDeviceName", R"({"DeviceName":"a\nb","MacAddress":"00:11:22:33:44:03"})", "120501"},
      // Read back as a comment of the name file: the name would be gone after a restart.
      {"SetDeviceName", R"({"DeviceName":"#kid","MacAddress":"00:11:22:33:44:03"})", "120501"},
  };
  for (const auto& k : bad)
    EXPECT_EQ(Get(Json(k.method, k.params), "error.code"), k.code) << k.method << k.params;
  // Only the Wi-Fi module's commands: others may run meanwhile (the router's firewall as the
  // call comes up).
  std::string wifi_commands;
  for (const std::string& line : CmdLines())
    if (line.find("wlan") != std::string::npos || line.find("hostapd") != std::string::npos ||
        line.find("reboot") != std::string::npos)
      wifi_commands += line + "\n";
  EXPECT_EQ(wifi_commands, "");
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/device_name"), names);
  EXPECT_EQ(Get(Json("GetBlockDeviceList"), "result.BlockList.2.id"), "<missing>");

  // Unblocking, and blocking while Wi-Fi is off.
  EXPECT_EQ(Get(Json("SetDeviceUnlock", R"({"MacAddress":"00:11:22:33:44:01"})"), "error"),
            "<missing>");
  EXPECT_EQ(Get(Json("GetBlockDeviceList"), "result.BlockList.0.MacAddress"), "00:11:22:33:44:02");
  // An address in the other case names the same device: renamed, then unblocked.
  EXPECT_EQ(Get(Json(block, R"({"DeviceName":"cam","MacAddress":"00:11:22:33:44:AB"})"), "error"),
            "<missing>");
  EXPECT_EQ(Get(Json(block, R"({"DeviceName":"cam2","MacAddress":"00:11:22:33:44:ab"})"), "error"),
            "<missing>");
  list = Json("GetBlockDeviceList");
  EXPECT_EQ(Get(list, "result.BlockList.1.DeviceName"), "cam2") << list;
  EXPECT_EQ(Get(list, "result.BlockList.2"), "<missing>") << list;
  EXPECT_EQ(Get(Json("SetDeviceUnlock", R"({"MacAddress":"00:11:22:33:44:aB"})"), "error"),
            "<missing>");
  list = Json("GetBlockDeviceList");
  EXPECT_EQ(Get(list, "result.BlockList.1"), "<missing>") << list;
  EXPECT_EQ(Get(Form("SetWlanOff"), "error"), "0");
  EXPECT_EQ(
      Get(Json(block, R"({"DeviceName":"x","MacAddress":"00:11:22:33:44:09"})"), "error.code"),
      "120301");
}

TEST_F(WifiModule, MacFilterWrittenAndReadBack) {
  // A variant that shows both lists.
  SetDefault("wifi_config", "MacFilterType", "3");
  StartDaemon();
  const std::string set = "SetMacFilterSettings";
  EXPECT_EQ(Get(Json(set, R"({"filter_policy":1,"MacAllowList":["00:11:22:33:44:55"]})"), "error"),
            "<missing>");
  std::string got = Json("GetMacFilterSettings");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.filter_policy"), "1");
  EXPECT_EQ(Get(got, "result.MacAllowList.0"), "00:11:22:33:44:55");
  EXPECT_EQ(Get(got, "result.MacAllowList.1"), "<missing>");

  // An empty numbered key is skipped.
  EXPECT_EQ(
      Get(Form("setMACFilterInfo&filter_policy=2&adress0=&adress1=00:11:22:33:44:66"), "error"),
      "0");
  got = Json("GetMacFilterSettings");
  EXPECT_EQ(Get(got, "result.filter_policy"), "2");
  EXPECT_EQ(Get(got, "result.MacDenyList.0"), "00:11:22:33:44:66");
  EXPECT_EQ(Get(got, "result.MacDenyList.1"), "<missing>");

  // Refused, nothing changed: a policy of 3, an address that is not one, too many declared.
  for (const char* params : {R"({"filter_policy":3,"MacAllowList":["00:11:22:33:44:55"]})",
                             R"({"filter_policy":1,"MacAllowList":["00:11:22:33:44"]})",
                             R"({"filter_policy":1,"MacAllowList":["zz:11:22:33:44:55"]})",
                             // An element that is no text, wherever it stands, refuses the list.
                             R"({"filter_policy":2,"MacDenyList":["AA:BB:CC:DD:EE:01",5,)"
                             R"("AA:BB:CC:DD:EE:03"]})",
                             R"({"filter_policy":2,"MacDenyList":[[1],"AA:BB:CC:DD:EE:06"]})",
                             R"({"filter_policy":2,"MacDenyList":["AA:BB:CC:DD:EE:01",null]})",
                             R"({"filter_policy":2,"MacDenyList":["AA:BB:CC:DD:EE:01",)"
                             R"("AA:BB:CC:DD:EE:02\u0000x"]})"})
    EXPECT_EQ(Get(Json(set, params), "error.code"), "100201") << params;
  EXPECT_EQ(
      Get(Form("setMACFilterInfo&filter_policy=1&mac_address_num=99&adress0=00:11:22:33:44:01"),
          "error"),
      "1");
  EXPECT_EQ(
      Get(Form("setMACFilterInfo&filter_policy=2&MacBlackList=[AA:BB:CC:DD:EE:01,a%00b]"), "error"),
      "1");
  got = Json("GetMacFilterSettings");
  EXPECT_EQ(Get(got, "result.filter_policy"), "2");
  EXPECT_EQ(Get(got, "result.MacDenyList.0"), "00:11:22:33:44:66");
  EXPECT_EQ(Get(got, "result.MacDenyList.1"), "<missing>");

  // An empty element ends the list: the address after it is not read.
  EXPECT_EQ(Get(Json(set, R"({"filter_policy":2,"MacDenyList":["AA:BB:CC:DD:EE:01","",)"
                          R"("AA:BB:CC:DD:EE:03"]})"),
                "error"),
            "<missing>");
  got = Json("GetMacFilterSettings");
  EXPECT_EQ(Get(got, "result.MacDenyList.0"), "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(Get(got, "result.MacDenyList.1"), "<missing>");
}

// On a hostapd chip a filter that hostapd does not take (it will not stop) answers the error and
// is put back: the filter in force before is what is read, whole.
TEST_F(WifiModule, AFilterTheChipDoesNotTakeIsPutBack) {
  Write("/kzr-resource/resource/kzrcfg/config.xml",
        "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n");
  Write("/lib/modules/3.18.20/extra/wlan.ko", "");
  SetDefault("wifi_config", "MacFilterType", "3");
  StartDaemon();
  ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  ASSERT_EQ(Get(Json("SetMacFilterSettings",
                     R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:66","00:11:22:33:44:67"]})"),
                "error"),
            "<missing>");
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  Write("/var/cmdfail", "1 killall *\n");
  EXPECT_EQ(Get(Json("SetMacFilterSettings",
                     R"({"filter_policy":1,"MacAllowList":["00:11:22:33:44:77"]})"),
                "error.code"),
            "100201");
  Write("/var/cmdfail", "");
  std::string got = Json("GetMacFilterSettings");
  EXPECT_EQ(Get(got, "result.filter_policy"), "2") << got;
  EXPECT_EQ(Get(got, "result.MacDenyList.1"), "00:11:22:33:44:67") << got;
  EXPECT_EQ(Get(got, "result.MacAllowList.0"), "<missing>") << got;
  EXPECT_TRUE(Running());
}

TEST_F(WifiModule, MacFilterWithDeviceNames) {
  SetDefault("wifi_config", "MacFilterType", "3");
  // The object acts are reached through methods of the method file alone.
  StartDaemon(
      "{\"req\":\"GetMacFilterObjects\",\"info\":[{\"module\":7,\"act\":15}]}\n;\n"
      "{\"req\":\"SetMacFilterObjects\",\"info\":[{\"module\":7,\"act\":16}]}\n;\n");
  const std::string set = "SetMacFilterObjects";
  // The list ends at the element without an address; a name that is absent is made up, one that
  // is too long is cut to its field.
  const std::string long_name(40, 'n');
  EXPECT_EQ(Get(Json(set, R"({"filter_policy":1,"MacAllowObjList":[)"
                          R"({"DeviceName":"phone","MacAddress":"00:11:22:33:44:55"},)"
                          R"({"MacAddress":"00:11:22:33:44:56"},)"
                          R"({"DeviceName":")" +
                              long_name +
                              R"(","MacAddress":"00:11:22:33:44:57"},)"
                              R"({"DeviceName":"tab"},)"
                              R"({"DeviceName":"pad","MacAddress":"00:11:22:33:44:58"}]})"),
                "error"),
            "<missing>");
  std::string got = Json("GetMacFilterObjects");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "result.filter_policy"), "1");
  EXPECT_EQ(Get(got, "result.MacAllowObjList.0.DeviceName"), "phone");
  EXPECT_EQ(Get(got, "result.MacAllowObjList.0.MacAddress"), "00:11:22:33:44:55");
  EXPECT_EQ(Get(got, "result.MacAllowObjList.1.DeviceName"), "device1");
  EXPECT_EQ(Get(got, "result.MacAllowObjList.2.DeviceName"), long_name.substr(0, 32));
  EXPECT_EQ(Get(got, "result.MacAllowObjList.3"), "<missing>");
  EXPECT_EQ(Get(got, "result.MacDenyObjList.0"), "<missing>");
  // The same list as address texts.
  EXPECT_EQ(Get(Json("GetMacFilterSettings"), "result.MacAllowList.2"), "00:11:22:33:44:57");

  // A deny list of devices is the block list, names and all; it survives a restart.
  EXPECT_EQ(Get(Json(set, R"({"filter_policy":2,"MacDenyObjList":[)"
                          R"({"DeviceName":"tv","MacAddress":"00:11:22:33:44:66"}]})"),
                "error"),
            "<missing>");
  EXPECT_EQ(Get(Json("GetBlockDeviceList"), "result.BlockList.0.DeviceName"), "tv");
  Restart();
  got = Json("GetMacFilterObjects");
  EXPECT_EQ(Get(got, "result.filter_policy"), "2");
  EXPECT_EQ(Get(got, "result.MacDenyObjList.0.DeviceName"), "tv");
  EXPECT_EQ(Get(got, "result.MacAllowObjList.0.DeviceName"), "phone");

  // Refused with nothing changed or run: a bad policy, address, name or element, too many.
  std::string many;
  for (int i = 0; i < 17; i++)
    many += std::string(i ? "," : "") + R"({"MacAddress":"00:11:22:33:45:)" + (i < 10 ? "0" : "") +
            std::to_string(i) + R"("})";
  const std::string bad[] = {
      R"({"filter_policy":3,"MacDenyObjList":[{"MacAddress":"00:11:22:33:44:01"}]})",
      R"({"filter_policy":2,"MacDenyObjList":[{"MacAddress":"zz:11:22:33:44:01"}]})",
      R"({"filter_policy":2,"MacDenyObjList":[{"MacAddress":"00:11:22:33:44"}]})",
      R"({"filter_policy":2,"MacDenyObjList":[{"MacAddress":5}]})",
      R"({"filter_policy":2,"MacDenyObjList":[{"DeviceName":"my tv","MacAddress":"00:11:22:33:44:01"}]})",
      R"({"filter_policy":2,"MacDenyObjList":[{"DeviceName":"a\nb","MacAddress":"00:11:22:33:44:01"}]})",
      R"({"filter_policy":2,"MacDenyObjList":[{"DeviceName":7,"MacAddress":"00:11:22:33:44:01"}]})",
      R"({"filter_policy":2,"MacDenyObjList":["00:11:22:33:44:01"]})",
      R"({"filter_policy":2,"MacDenyObjList":[)" + many + "]}",
  };
  Write("/var/cmdlog", "");
  for (const auto& params : bad)
    EXPECT_EQ(Get(Json(set, params), "error.code"), "100201") << params;
  EXPECT_EQ(Slurp("/var/cmdlog").find("acl"), std::string::npos);
  EXPECT_EQ(Json("GetMacFilterObjects"), got);
}

TEST_F(WifiModule, GuestFilterIsCheckedBeforeTheMainOneIsStored) {
  SetDefault("wifi_config", "MacFilterType", "3");
  SetDefault("wifi_config", "GuestAP", "1");
  StartDaemon();
  const std::string main_part = "setMACFilterInfo&filter_policy=2&adress0=00:11:22:33:44:66";
  const std::string before = Form("getMACFilterInfo");
  // A good main part with a guest part that is refused: nothing stored or handed to the chip.
  Write("/var/cmdlog", "");
  for (const char* guest :
       {"&filter_policy_ssid2=1&adress2_0=zz:11:22:33:44:55",
        "&filter_policy_ssid2=1&adress2_0=00:11:22:33:44", "&filter_policy_ssid2=1"})
    EXPECT_EQ(Get(Form(main_part + guest), "error"), "1") << guest;
  EXPECT_EQ(Slurp("/var/cmdlog").find("acl"), std::string::npos);
  EXPECT_EQ(Form("getMACFilterInfo"), before);
  Restart();
  EXPECT_EQ(Form("getMACFilterInfo"), before);

  // Both parts good: both stored.
  EXPECT_EQ(Get(Form(main_part + "&filter_policy_ssid2=1&adress2_0=00:11:22:33:44:77"), "error"),
            "0");
  std::string got = Form("getMACFilterInfo");
  SCOPED_TRACE(got);
  EXPECT_EQ(Get(got, "filter_policy"), "2");
  EXPECT_EQ(Get(got, "MacBlackList.0"), "00:11:22:33:44:66");
  EXPECT_EQ(Get(got, "filter_policy_ssid2"), "1");
  EXPECT_EQ(Get(got, "data_ssid2.0"), "00:11:22:33:44:77");
}

// Every numbered address key of the form-style filter is kept, on the main AP and the guest AP,
// and one bad address at any number refuses the whole request.
TEST_F(WifiModule, EveryNumberedAddressIsKept) {
  SetDefault("wifi_config", "MacFilterType", "3");
  SetDefault("wifi_config", "GuestAP", "1");
  StartDaemon();
  const std::string three =
      "setMACFilterInfo&filter_policy=2&mac_address_num=3&adress0=AA:BB:CC:DD:EE:21"
      "&adress1=AA:BB:CC:DD:EE:22&adress2=AA:BB:CC:DD:EE:23&filter_policy_ssid2=1"
      "&adress2_0=AA:BB:CC:DD:EE:31&adress2_1=AA:BB:CC:DD:EE:32&adress2_2=AA:BB:CC:DD:EE:33";
  ASSERT_EQ(Get(Form(three), "error"), "0");
  // The main AP's list, and the guest AP's while the daemon that took it runs.
  auto all_kept = [&](const char* when, bool guest) {
    SCOPED_TRACE(when);
    std::string got = Form("getMACFilterInfo");
    SCOPED_TRACE(got);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(Get(got, "MacBlackList." + std::to_string(i)),
                "AA:BB:CC:DD:EE:2" + std::to_string(i + 1));
      if (guest) {
        EXPECT_EQ(Get(got, "data_ssid2." + std::to_string(i)),
                  "AA:BB:CC:DD:EE:3" + std::to_string(i + 1));
      }
    }
    EXPECT_EQ(Get(got, "MacBlackList.3"), "<missing>");
    EXPECT_EQ(Get(got, "data_ssid2.3"), "<missing>");
  };
  all_kept("as set", true);
  // A bad address after good ones, on either AP: refused, nothing changed.
  const std::string before = Form("getMACFilterInfo");
  for (const char* bad :
       {"setMACFilterInfo&filter_policy=2&adress0=AA:BB:CC:DD:EE:41&adress1=bad",
        "setMACFilterInfo&filter_policy=2&adress0=AA:BB:CC:DD:EE:41&adress2=AA:BB:CC:DD:EE",
        "setMACFilterInfo&filter_policy=2&adress0=AA:BB:CC:DD:EE:41&filter_policy_ssid2=1"
        "&adress2_0=AA:BB:CC:DD:EE:42&adress2_1=zz:BB:CC:DD:EE:43"}) {
    EXPECT_EQ(Get(Form(bad), "error"), "1") << bad;
  }
  EXPECT_EQ(Form("getMACFilterInfo"), before);
  Restart();
  all_kept("after a restart", false);
}

}  // namespace
