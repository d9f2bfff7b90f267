// The network module end to end: the real daemon on a modem whose state file is written before it
// starts, and requests over the web socket as the web server sends them.
#include <json-c/json.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon.h"
#include "kzr_db.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

class Network : public DaemonRoot {
 protected:
  void StartDaemon(const std::string& nas_state, const std::vector<std::string>& args = {},
                   const std::vector<std::string>& env = {}) {
    Write("/etc/modem-sim.json", R"({"nas":)" + nas_state + "}");
    Start(args, env);
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  // Rows of the "network" table, written into the root's database before the daemon starts.
  void Settings(const std::vector<std::pair<const char*, std::string>>& rows) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    for (const auto& [key, value] : rows) {
      char* end = nullptr;
      long number = strtol(value.c_str(), &end, 10);
      if (!value.empty() && *end == '\0') {
        int32_t v = static_cast<int32_t>(number);
        ASSERT_EQ(kzr_db_update_value("network", key, &v, KZR_DB_TYPE_INT32), 0) << key;
      } else {
        ASSERT_EQ(kzr_db_update_value("network", key, value.c_str(), KZR_DB_TYPE_STRING), 0);
      }
    }
    kzr_db_close_sqlite();
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return kzr_test_json(root_, method, params);
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  // Waits until everything the modem gave before this call has been handled by the network
  // thread: a signal change queued behind it must show in the answer.
  void Settle(int rsrp) {
    ASSERT_EQ(
        Modem(R"({"cmd":"set","state":{"nas":{"signal":{"rsrp":)" + std::to_string(rsrp) + "}}}}"),
        R"({"ok":true})");
    std::string info;
    ASSERT_TRUE(Eventually([&] {
      info = Json("GetNetworkInfo");
      return Get(info, "RSRP") == std::to_string(rsrp);
    })) << info;
  }
  // The scan result once its state is `state` (answered once: a finished state then reads 0).
  std::string ScanResult(const char* state = "2") {
    std::string result;
    EXPECT_TRUE(Eventually([&] {
      result = Json("SearchNetworkResult");
      return Get(result, "SearchState") == state;
    })) << result;
    return result;
  }
  // A member of the answer's "result" (or of another object: "error.code").
  static std::string Get(const std::string& text, const std::string& key,
                         const char* object = "result") {
    json_object* o = json_tokener_parse(text.c_str());
    json_object *parent = nullptr, *v = nullptr;
    std::string out = "<missing>";
    if (json_object_object_get_ex(o, object, &parent) &&
        json_object_object_get_ex(parent, key.c_str(), &v))
      out = json_object_get_string(v);
    json_object_put(o);
    return out;
  }
};

TEST_F(Network, InformationAndSettingsFromTheModem) {
  StartDaemon(R"({"serving":{"mcc":262,"mnc":1,"name":"Alpha","rat":8},"cell_id":74565,
                  "signal":{"rsrp":-95}})");
  std::string info = Json("GetNetworkInfo");
  EXPECT_EQ(Get(info, "PLMN"), "26201") << info;
  EXPECT_EQ(Get(info, "NetworkType"), "8");
  EXPECT_EQ(Get(info, "eNBID"), "291");
  EXPECT_EQ(Get(info, "SignalStrength"), "3");
  EXPECT_EQ(Get(info, "RncId"), "reserved");
  EXPECT_EQ(Get(info, "UL_channel"), "reserved");
  EXPECT_EQ(Get(info, "CenterFreq"), "0.000000");
  EXPECT_EQ(Get(info, "SpnName"), "Kzr Mobile");
  std::string settings = Json("GetNetworkSettings");
  EXPECT_EQ(Get(settings, "NetworkMode"), "0") << settings;
  EXPECT_EQ(Get(settings, "NetworkBand"), "0");
  EXPECT_EQ(Get(settings, "NetselectionMode"), "0");
}

TEST_F(Network, DisabledModuleAnswersAtOnce) {
  Write("/usr/oem/kzr_disable_thread", "thread_network");
  StartDaemon("{}");
  EXPECT_EQ(Get(Json("GetNetworkInfo"), "code", "error"), "111111111");
}

TEST_F(Network, SettingsScanAndRegistration) {
  StartDaemon(R"({"networks":[
      {"mcc":262,"mnc":2,"name":"Vodafone.de","short_name":"Voda","rat":4,"status":34},
      {"mcc":310,"mnc":260,"name":"T-Mobile","short_name":"TMO","rat":8,"status":34,
       "three_digit_mnc":true}]})");
  EXPECT_EQ(Json("SetNetworkSettings", R"({"NetworkMode":3,"NetworkBand":12})"),
            R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  std::string settings = Json("GetNetworkSettings");
  EXPECT_EQ(Get(settings, "NetworkMode"), "3") << settings;
  EXPECT_EQ(Get(settings, "NetworkBand"), "12");
  EXPECT_EQ(
      Get(Json("SetNetworkSettings", R"({"NetworkMode":1,"NetworkBand":10})"), "code", "error"),
      "040701");
  Json("SetNetworkSettings", R"({"NetworkMode":0})");
  EXPECT_EQ(Json("SearchNetwork"), R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  std::string result = ScanResult();
  EXPECT_NE(result.find(R"("Numberic":"310260","Rat":3,"FullName":"T-Mobile","ShortName":"TMO")"),
            std::string::npos)
      << result;
  EXPECT_EQ(Get(Json("SearchNetworkResult"), "SearchState"), "0");
  EXPECT_EQ(Json("RegisterNetwork", R"({"NetworkID":1})"),
            R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  // The modem takes the network at once and its serving system completes the registration.
  EXPECT_TRUE(
      Eventually([&] { return Get(Json("GetNetworkRegisterState"), "regist_state") == "2"; }));
  std::string info = Json("GetNetworkInfo");
  EXPECT_EQ(Get(info, "PLMN"), "310260") << info;
  EXPECT_EQ(Get(info, "NetworkType"), "8");
  EXPECT_EQ(Get(Json("RegisterNetwork", R"({"NetworkID":5})"), "code", "error"), "040401");
}

// The modem never answers a scan: its guard ends the wait, and the next scan runs; the lost
// answer, when it finally comes, belongs to nobody.
TEST_F(Network, ScanAfterALostAnswer) {
  StartDaemon(R"({"hold_scan":true,"networks":[
      {"mcc":262,"mnc":3,"name":"Stale","rat":8,"status":34}]})",
              {}, {"KZR_TIME_SCALE=100"});
  EXPECT_EQ(Json("SearchNetwork"), R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  ScanResult("3");
  EXPECT_EQ(Get(Json("SearchNetworkResult"), "SearchState"), "0");
  // Control commands are one line each.
  ASSERT_EQ(Modem(R"({"cmd":"set","state":{"nas":{"hold_scan":false,"networks":[)"
                  R"({"mcc":262,"mnc":2,"name":"Vodafone.de","rat":4,"status":34},)"
                  R"({"mcc":310,"mnc":260,"name":"T-Mobile","rat":8,"status":34}]}}})"),
            R"({"ok":true})");
  EXPECT_EQ(Json("SearchNetwork"), R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  std::string result = ScanResult();
  EXPECT_EQ(Get(result, "nw_list_len"), "2");
  EXPECT_NE(result.find(R"("FullName":"T-Mobile")"), std::string::npos) << result;
  ASSERT_EQ(Modem(R"({"cmd":"nas_release"})"), R"({"ok":true})");
  Settle(-101);
  result = Json("SearchNetworkResult");
  EXPECT_EQ(Get(result, "SearchState"), "0") << result;
  EXPECT_EQ(Get(result, "nw_list_len"), "2");
  EXPECT_EQ(result.find("Stale"), std::string::npos) << result;
}

// The same for a registration the modem never answers.
TEST_F(Network, RegistrationAfterALostAnswer) {
  StartDaemon(R"({"networks":[
      {"mcc":262,"mnc":2,"name":"Vodafone.de","short_name":"Voda","rat":4,"status":34},
      {"mcc":310,"mnc":260,"name":"T-Mobile","short_name":"TMO","rat":8,"status":34}]})",
              {}, {"KZR_TIME_SCALE=100"});
  Json("SearchNetwork");
  ScanResult();
  ASSERT_EQ(Modem(R"({"cmd":"set","state":{"nas":{"hold_regist":true}}})"), R"({"ok":true})");
  EXPECT_EQ(Json("RegisterNetwork", R"({"NetworkID":0})"),
            R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  // The web's values: 1 pending, 2 registered, 3 timed out.
  std::string state;
  ASSERT_TRUE(Eventually([&] {
    state = Get(Json("GetNetworkRegisterState"), "regist_state");
    return state != "1";
  }));
  EXPECT_EQ(state, "3");
  ASSERT_EQ(Modem(R"({"cmd":"set","state":{"nas":{"hold_regist":false}}})"), R"({"ok":true})");
  EXPECT_EQ(Json("RegisterNetwork", R"({"NetworkID":1})"),
            R"({"jsonrpc":"2.0","result":{},"id":"1"})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("GetNetworkInfo"), "PLMN") == "310260"; }));
  // The lost answer (the modem gave up) must not undo the registration that followed it.
  ASSERT_EQ(Modem(R"({"cmd":"nas_release"})"), R"({"ok":true})");
  Settle(-101);
  EXPECT_EQ(Get(Json("GetNetworkRegisterState"), "regist_state"), "2");
  EXPECT_NE(Modem(R"({"cmd":"get"})").find(R"("net_sel_pref":1)"), std::string::npos);
}

// Carrier aggregation is LTE too: its bars come from RSRP, not from RSSI.
TEST_F(Network, SignalBarsStayOnLteWhenASecondaryCellIsActive) {
  StartDaemon(R"({"serving":{"mcc":262,"mnc":1,"name":"Alpha","rat":8},"data_capabilities":[11],
                  "signal":{"rsrp":-110,"rssi":-65}})");
  std::string info = Json("GetNetworkInfo");
  EXPECT_EQ(Get(info, "NetworkType"), "8") << info;
  EXPECT_EQ(Get(info, "SignalStrength"), "1");
  ASSERT_EQ(
      Modem(R"({"cmd":"set","state":{"nas":{"scell":{"pci":7,"freq":1850,"state":2,"band":3}}}})"),
      R"({"ok":true})");
  ASSERT_TRUE(Eventually([&] {
    info = Json("GetNetworkInfo");
    return Get(info, "NetworkType") == "9";
  })) << info;
  EXPECT_EQ(Get(info, "SignalStrength"), "1");
}

// Ec/Io is in dB whether it came from the start-up query or from an event report.
TEST_F(Network, EcIoKeepsItsUnitAcrossEventReports) {
  StartDaemon(R"({"serving":{"mcc":262,"mnc":1,"name":"Alpha","rat":5},"data_capabilities":[5],
                  "umts":{"ecio":12}})");
  auto ecio = [this] { return strtod(Get(Json("GetNetworkInfo"), "EcIo").c_str(), nullptr); };
  EXPECT_EQ(ecio(), -6.0);
  ASSERT_EQ(Modem(R"({"cmd":"set","state":{"nas":{"umts":{"ecio":14}}}})"), R"({"ok":true})");
  EXPECT_TRUE(Eventually([&] { return ecio() == -7.0; })) << Json("GetNetworkInfo");
}

TEST_F(Network, ConfiguredNamesAndRoaming) {
  Settings({{"known_plmn_rule", "2"},
            {"custom_specify_plmn", "26202,26203"},
            {"custom_specify_plmn_name", "Listed Two,Listed Three"},
            {"run_kvt_ons_flag", "1"}});
  StartDaemon(R"({"serving":{"mcc":262,"mnc":1,"name":"Alpha","rat":8},"spn":"Beta",
                  "roaming":true,"networks":[
      {"mcc":262,"mnc":2,"name":"Vodafone.de","short_name":"Voda","rat":4,"status":34},
      {"mcc":262,"mnc":3,"name":"O2","rat":8,"status":34}]})");
  std::string info = Json("GetNetworkInfo");
  EXPECT_EQ(Get(info, "NetworkName"), "Alpha|Beta") << info;
  EXPECT_EQ(Get(info, "Roaming"), "0");
  EXPECT_EQ(Get(info, "Domestic_Roaming"), "1");  // no SIM country known yet
  Json("SearchNetwork");
  std::string result = ScanResult();
  EXPECT_NE(result.find(R"("FullName":"Listed Two","ShortName":"Listed Two")"), std::string::npos)
      << result;
  EXPECT_NE(result.find(R"("FullName":"Listed Three","ShortName":"Listed Three")"),
            std::string::npos)
      << result;
}

// The SIM's identity comes from the simulator's card (PLMN 20808, PNN "KzrNet").
TEST_F(Network, SimCountryAndNamesFromTheCard) {
  Settings({{"show_pnn_name_switch", "1"}, {"known_plmn_rule", "1"}});
  StartDaemon(R"({"serving":{"mcc":208,"mnc":8,"name":"Alpha","rat":8},"roaming":false})");
  std::string info;
  EXPECT_TRUE(Eventually([&] {
    info = Json("GetNetworkInfo");
    return Get(info, "NetworkName") == "KzrNet";
  })) << info;
  EXPECT_EQ(Get(info, "mcc"), "208");
  EXPECT_EQ(Get(info, "mnc"), "08");
}

TEST_F(Network, RoamingInsideTheSimsCountry) {
  Settings({{"show_roaming", "1"}});
  StartDaemon(R"({"serving":{"mcc":208,"mnc":1,"name":"Orange","rat":8},"roaming":true})");
  std::string info;
  EXPECT_TRUE(Eventually([&] {
    info = Json("GetNetworkInfo");
    return Get(info, "Roaming") == "1";
  })) << info;
}

TEST_F(Network, DomesticRoamingIsReported) {
  StartDaemon(R"({"serving":{"mcc":208,"mnc":1,"name":"Orange","rat":8},"roaming":true})");
  std::string info;
  EXPECT_TRUE(Eventually([&] {
    info = Json("GetNetworkInfo");
    return Get(info, "Domestic_Roaming") == "0";
  })) << info;
  EXPECT_EQ(Get(info, "Roaming"), "0");
}

}  // namespace
