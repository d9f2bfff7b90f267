// The settings act's radio switch on a web step of its own, on the real hub and stand-ins.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "wifi_hub.h"
#include "wifi_web_step.h"

namespace {

using Ids = std::vector<int32_t>;

struct Answer {
  int rc;
  int32_t error;
  std::string json;
};

class WifiWebSwitch : public WifiHub {
 protected:
  void SetUp() override {
    WifiHub::SetUp();
    ASSERT_EQ(kzr_wifi_config_database_init(), 0);
    info = kzr_wifi_config_get_wifi_info();
    info->Switch = 1;
    // An AP the writer takes: a refused one is never brought up.
    kzr_wifi_ap_info& main_ap = info->ap[KZR_WIFI_AP_MAIN_2G];
    main_ap.APStatus = E_KZR_WIFI_STATUS_ON;
    strcpy(main_ap.SSID, "Net");
    strcpy(main_ap.WPAKey, "passphrase1");
    ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
    Pubs();
    ClearCmdlog();
  }
  // The switch on a step of the kind msg_type whose mask asks for every member.
  static Answer Switch(const char* params, int32_t msg_type = E_JSON_MSG_REQ) {
    WifiWebStep step(params, msg_type);
    step.req.error_code = -5;
    int rc = kzr_oem_wifi_set_wifi_switch(&step.req);
    Answer a = {rc, step.req.error_code, step.Answer()};
    return a;
  }
  static int32_t StoredSwitch() {
    int32_t v = -1;
    EXPECT_EQ(kzr_db_get_value("wifi_info", "Switch", &v, KZR_DB_TYPE_INT, sizeof v), 0);
    return v;
  }
  kzr_wifi_info* info = nullptr;
};

TEST_F(WifiWebSwitch, OffIsStoredAndOnComesBack) {
  Answer a = Switch(R"({"WlanState":0})");
  EXPECT_EQ(a.json, R"({"result":"0"})");
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(info->Switch, 0);
  // Stored at once: a restart keeps Wi-Fi off.
  EXPECT_EQ(StoredSwitch(), 0);
  EXPECT_EQ(info->ap[KZR_WIFI_AP_MAIN_2G].APStatus, E_KZR_WIFI_STATUS_OFF);
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STATUS_IND});
  EXPECT_EQ(pubs[0].data.wifi_status, 0);

  ClearCmdlog();
  a = Switch(R"({"WlanState":1})");
  EXPECT_EQ(a.json, R"({"result":"0"})");
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(info->Switch, 1);
  EXPECT_EQ(StoredSwitch(), 1);
  EXPECT_EQ(info->ap[KZR_WIFI_AP_MAIN_2G].APStatus, E_KZR_WIFI_STATUS_ON);
  auto cmds = CmdLines();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ifconfig wlan0 up"), cmds.end());
  pubs = Pubs();
  ASSERT_FALSE(pubs.empty());
  EXPECT_EQ(pubs.back().id, KZR_WIFI_STATUS_IND);
  EXPECT_EQ(pubs.back().data.wifi_status, 1);
}

// The switch ends a running WPS exchange as its cancel does, then switches: the exchange's
// time-out has nothing left to restore.
TEST_F(WifiWebSwitch, OffEndsARunningWpsExchangeFirst) {
  kzr_wifi_ap_info& ap = info->ap[KZR_WIFI_AP_MAIN_2G];
  ap.SecurityMode = 0;
  strcpy(ap.SSID, "Home");
  ASSERT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
  ClearCmdlog();
  Answer a = Switch(R"({"WlanState":0})");
  EXPECT_EQ(a.json, R"({"result":"0"})");
  auto cmds = CmdLines();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "killall iwcontrol wscd"), cmds.end());
  EXPECT_EQ(kzr_timer_is_already_start(&wps_overtime_timer), 0);
  ASSERT_EQ(kzr_timer_test_advance(150, 0), 0);
  EXPECT_EQ(ap.APStatus, E_KZR_WIFI_STATUS_OFF);
  EXPECT_EQ(kzr_wifi_config_get_wifi_status(), E_KZR_WIFI_STATUS_OFF);
  EXPECT_EQ(StoredSwitch(), 0);
}

TEST_F(WifiWebSwitch, RefusalsChangeNothing) {
  struct {
    const char* what;
    const char* params;
    int32_t msg_type;
    uint32_t status;
    const char* cmdfail;
    const char* result;  // none: no switch was asked, a set failure
  } cases[] = {
      {"no position", "{}", E_JSON_MSG_REQ, E_KZR_WIFI_STATUS_ON, "", nullptr},
      {"no position while WPS runs", "{}", E_JSON_MSG_REQ, E_KZR_WIFI_STATUS_WPS, "", nullptr},
      {"a position of the wrong type", R"({"WlanState":"0"})", E_JSON_MSG_REQ, E_KZR_WIFI_STATUS_ON,
       "", nullptr},
      {"a form-style position that is no number", R"({"wifi_state":"off"})", E_TN_MSG_REQ,
       E_KZR_WIFI_STATUS_ON, "", nullptr},
      {"interfaces that cannot be taken down", R"({"WlanState":0})", E_JSON_MSG_REQ,
       E_KZR_WIFI_STATUS_ON, "127 ifconfig wlan0 down\n", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    info->ap[KZR_WIFI_AP_MAIN_2G].APStatus = c.status;
    Write("/var/cmdfail", c.cmdfail);
    ClearCmdlog();
    Answer a = Switch(c.params, c.msg_type);
    EXPECT_EQ(a.rc, c.result ? 0 : -1);
    EXPECT_EQ(a.error, c.result ? 0 : KZR_ERR_WIFI_SET_SETTINGS);
    json_object* got = json_tokener_parse(a.json.c_str());
    json_object* result = nullptr;
    EXPECT_EQ(
        json_object_object_get_ex(got, c.msg_type == E_TN_MSG_REQ ? "set_res" : "result", &result),
        c.result != nullptr);
    if (c.result) {
      EXPECT_STREQ(json_object_get_string(result), c.result);
    }
    json_object_put(got);
    EXPECT_EQ(info->Switch, 1);
    EXPECT_EQ(StoredSwitch(), 1);
    EXPECT_TRUE(Pubs().empty());
    if (!*c.cmdfail) {
      EXPECT_TRUE(CmdLines().empty());
    }
  }
}

}  // namespace

// A turn-on that fails, by the switch or by the turn-on act, leaves the AP off as it was: nothing
// reports it on, and no later store of the records writes it on.
TEST_F(WifiWebSwitch, AFailedTurnOnLeavesTheApOff) {
  const kzr_wifi_ap_info& ap = info->ap[KZR_WIFI_AP_MAIN_2G];
  for (bool act : {false, true}) {
    SCOPED_TRACE(act ? "turn-on act" : "switch");
    ASSERT_EQ(Switch(R"({"WlanState":0})").json, R"({"result":"0"})");
    const uint32_t backup = ap.BackupAPStatus;
    Write("/var/cmdfail", "1 *\n");
    if (act) {
      WifiWebStep step("{}", E_JSON_MSG_REQ);
      EXPECT_EQ(kzr_oem_wifi_set_wifi_on(&step.req, info), 0);
      EXPECT_EQ(step.req.error_code, KZR_ERR_WIFI_SET_ON);
    } else {
      EXPECT_EQ(Switch(R"({"WlanState":1})").json, R"({"result":"1"})");
    }
    Write("/var/cmdfail", "");
    EXPECT_EQ(ap.APStatus, E_KZR_WIFI_STATUS_OFF);
    EXPECT_EQ(ap.BackupAPStatus, backup);
    EXPECT_EQ(kzr_wifi_config_get_wifi_status(), E_KZR_WIFI_STATUS_OFF);
    EXPECT_EQ(info->Switch, 0);
    ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
    EXPECT_EQ(StoredSwitch(), 0);
  }
}
