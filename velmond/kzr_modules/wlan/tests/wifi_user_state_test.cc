// What the user switched stays switched: random seeded sequences of the Wi-Fi acts, WPS and its
// end, power-save modes and restarts of the daemon, on the real hub, stand-ins and timer library
// (the test moves its clock). After every step the answered WlanState, the stored switch and
// statuses, the interface and hostapd agree with a model of what the user last asked for.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <random>
#include <string>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "wifi_hub.h"
#include "wifi_web_step.h"

namespace {

constexpr uint32_t kWpsSeconds = 140;
constexpr uint32_t kRestartSeconds = 5;

// What the user last asked for, and what must follow from it.
struct Model {
  bool on = true;  // the main AP runs
  bool sw = true;  // the stored switch
  bool wps = false;
  bool power_save = false;  // AutoOffEnable
  uint64_t now = 0;         // seconds on the test's clock
  uint64_t wps_ends = 0;
  uint64_t restart_due = 0;  // 0: none pending
};

class WifiUserState : public WifiHub {
 protected:
  void SetUp() override {
    WifiHub::SetUp();
    // The variant whose power save switches the AP off while no data call is up.
    SetStored("wifi_config", "AutoOff", "2");
  }
  void UseHostapdChip() {
    Write("/kzr-resource/resource/kzrcfg/config.xml",
          "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n");
    std::filesystem::create_directories(kzr_root_path("/lib/modules/3.18.20/extra"));
    Write("/lib/modules/3.18.20/extra/wlan.ko", "");
    hostapd_ = true;
  }
  static void SetStored(const char* table, const char* column, const char* value) {
    ASSERT_EQ(kzr_db_update_value(table, column, value, KZR_DB_TYPE_STRING), 0);
  }
  // A start of the daemon: records back to their start state, the driver loaded with its
  // interface down and no hostapd, then the module's chip choice and configuration start-up.
  void StartModule() {
    kzr_wifi_config_test_reset();
    Write("/var/standin/ifaces", "wlan0 down 00:e0:4c:00:00:01\n");
    Write("/var/standin/ps", "");
    memset(wifi_mod_name, 0, sizeof wifi_mod_name);
    ASSERT_EQ(kzr_wifi_rtl_get_mod_name(), 1);
    ASSERT_EQ(kzr_wifi_config_init(), 0);
    WifiBarrier();
  }
  // One act on a web step of the kind msg_type whose mask asks for every member; its error code.
  static int32_t Act(int (*act)(cmd_data*, kzr_wifi_info*), const std::string& params,
                     int32_t msg_type = E_JSON_MSG_REQ, std::string* answer = nullptr) {
    WifiWebStep step(params.c_str(), msg_type);
    act(&step.req, kzr_wifi_config_get_wifi_info());
    if (answer && step.req.resp_object) *answer = step.Answer();
    return step.req.error_code;
  }
  static int JsonSwitch(cmd_data* req, kzr_wifi_info*) { return kzr_oem_wifi_set_wifi_switch(req); }
  static int32_t WlanState() {
    std::string answer;
    Act(kzr_oem_wifi_get_wifi_info, "{}", E_JSON_MSG_REQ, &answer);
    json_object* got = json_tokener_parse(answer.c_str());
    json_object* state = nullptr;
    int32_t v =
        json_object_object_get_ex(got, "WlanState", &state) ? json_object_get_int(state) : -1;
    json_object_put(got);
    return v;
  }
  static int32_t Stored(const char* column) {
    int32_t v = -1;
    EXPECT_EQ(kzr_db_get_value("wifi_info", column, &v, KZR_DB_TYPE_INT, sizeof v), 0);
    return v;
  }
  static bool Wlan0Up() { return Slurp("/var/standin/ifaces").find("wlan0 up ") == 0; }
  static bool HostapdRuns() {
    return Slurp("/var/standin/ps").find("hostapd") != std::string::npos;
  }

  // The test's clock forward, every timer due meanwhile run and what it queued served.
  void Advance(uint32_t seconds) {
    ASSERT_EQ(kzr_timer_test_advance(seconds, 0), 0);
    WifiBarrier();
    m_.now += seconds;
    if (m_.wps && m_.now >= m_.wps_ends) m_.wps = false;
    if (m_.restart_due && m_.now >= m_.restart_due) m_.restart_due = 0;
  }
  void Restarts() { m_.restart_due = m_.now + kRestartSeconds; }
  // An act that ends a running exchange and leaves the AP on or off.
  void Switched(bool on, bool stored_switch) {
    m_.wps = false;
    m_.on = on;
    m_.sw = stored_switch;
  }

  // One random step: the act, what the model expects of it, then some time on the clock.
  std::string Step(std::mt19937& rng) {
    std::string what;
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
      case 0:
        what = "form on";
        EXPECT_EQ(Act(kzr_oem_wifi_set_wifi_on, "{}", E_TN_MSG_REQ), 0);
        Switched(true, true);
        break;
      case 1:
      case 2:
        what = "form off";
        EXPECT_EQ(Act(kzr_oem_wifi_set_wifi_off, "{}", E_TN_MSG_REQ), 0);
        Switched(false, false);
        break;
      case 3:
        what = "json on";
        EXPECT_EQ(Act(JsonSwitch, R"({"WlanState":1})"), 0);
        Switched(true, true);
        break;
      case 4:
        what = "json off";
        EXPECT_EQ(Act(JsonSwitch, R"({"WlanState":0})"), 0);
        Switched(false, false);
        break;
      case 5:
      case 6: {
        bool pin = rng() % 2;
        what = pin ? "wps pin" : "wps pbc";
        int32_t error = pin ? Act(kzr_oem_wifi_set_wps_pin, R"({"WpsPin":"12345670"})")
                            : Act(kzr_oem_wifi_set_wps_pbc, "{}");
        // Also between a restart's stages, where the AP is down but keeps its status.
        bool starts = m_.on && !m_.wps;
        EXPECT_EQ(error == 0, starts) << error;
        if (starts) {
          m_.wps = true;
          m_.wps_ends = m_.now + kWpsSeconds;
        }
        break;
      }
      case 7:
        what = "wps cancel";
        EXPECT_EQ(kzr_wifi_config_wps_cancel(), m_.wps ? 0 : m_.on ? 2 : 1);
        m_.wps = false;
        break;
      case 8: {
        what = "settings";
        std::string ssid = "Net" + std::to_string(rng() % 1000);
        int32_t error =
            Act(kzr_oem_wifi_set_wifi_info,
                R"({"APList":[{"WlanAPID":0,"CountryCode":"US","SecurityMode":3,"WpaType":1,)"
                R"("WpaKey":"passphrase1","Ssid":")" +
                    ssid + "\"}]}");
        // Refused while WPS runs: the restart would end the exchange.
        EXPECT_EQ(error, m_.wps ? KZR_ERR_WIFI_SET_SETTINGS : 0);
        if (!m_.wps) Restarts();
        break;
      }
      case 9:
      case 10: {
        int32_t mode = static_cast<int32_t>(rng() % 2);
        what = "power save " + std::to_string(mode);
        int32_t error =
            Act(kzr_oem_wifi_set_power_save_mode, R"({"WiFiMode":)" + std::to_string(mode) + "}");
        if (mode == 1 && m_.power_save) {
          EXPECT_EQ(error, KZR_ERR_WIFI_SET_SETTINGS);  // already on: nothing stored
          break;
        }
        if (mode == 1 && m_.on) Switched(false, m_.sw);  // off at once: no data call is up
        if (mode == 0 && m_.power_save && !m_.on && m_.sw) Switched(true, true);
        m_.power_save = mode == 1;
        // The restart that applies it is refused while WPS runs; the mode stays stored.
        EXPECT_EQ(error, m_.wps ? KZR_ERR_WIFI_SET_SETTINGS : 0);
        if (!m_.wps) Restarts();
        break;
      }
      default:
        what = "daemon restart";
        StartModule();
        m_.wps = false;
        m_.restart_due = 0;
        // The start-up brings the AP up when the switch is on and its stored status is on.
        m_.on = m_.sw && m_.on;
        break;
    }
    static constexpr uint32_t kGaps[] = {1, 6, 30, 70, 150};
    uint32_t gap = kGaps[rng() % std::size(kGaps)];
    Advance(gap);
    return what + ", then " + std::to_string(gap) + " s";
  }

  void Agree() {
    int32_t lasting = m_.on ? E_KZR_WIFI_STATUS_ON : E_KZR_WIFI_STATUS_OFF;
    EXPECT_EQ(WlanState(), m_.wps ? static_cast<int32_t>(E_KZR_WIFI_STATUS_WPS) : lasting);
    EXPECT_EQ(Stored("Switch"), m_.sw ? 1 : 0);
    EXPECT_EQ(Stored("2GAPStatus"), lasting);
    EXPECT_EQ(Stored("AutoOffEnable"), m_.power_save ? 1 : 0);
    // Between the restart's stages the AP is down on purpose.
    if (!m_.restart_due) {
      EXPECT_EQ(Wlan0Up(), m_.on) << Slurp("/var/standin/ifaces");
      if (hostapd_) {
        EXPECT_EQ(HostapdRuns(), m_.on) << Slurp("/var/standin/ps");
      }
    }
  }

  void Walk(uint32_t seed, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // What the model starts from: switched on, the main AP on, no power save.
    m_ = Model();
    SetStored("wifi_info", "Switch", "1");
    SetStored("wifi_info", "2GAPStatus", "1");
    SetStored("wifi_info", "AutoOffEnable", "0");
    StartModule();
    Agree();
    std::string trail;
    for (int i = 0; i < steps && !HasFailure(); i++) {
      trail += "\n  " + Step(rng);
      SCOPED_TRACE(trail);
      Agree();
    }
  }

  Model m_;
  bool hostapd_ = false;
};

TEST_F(WifiUserState, RandomActsAgreeWithWhatTheUserAskedOn8192) {
  for (uint32_t seed = 1; seed <= 2 && !HasFailure(); seed++) Walk(seed, 20);
}

TEST_F(WifiUserState, RandomActsAgreeWithWhatTheUserAskedOnAHostapdChip) {
  UseHostapdChip();
  Walk(101, 12);
}

}  // namespace
