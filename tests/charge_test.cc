// The battery end to end: the test writes the root's power-supply files, the "charge" stand-in
// raises its events, and "GetBatteryState" answers from the charge module.
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "daemon.h"
#include "web_client.h"
#include "web_json.h"

namespace {

// Drives a running daemon through files under its root and compares whole answers, as exact
// strings, on two request paths: a JSON-RPC call and a form-style one. Settings that must hold
// from the start are written before StartDaemon; later writes reach the daemon as events, so the
// tests poll the JSON answer until it matches.
class Battery : public DaemonRoot {
 protected:
  // Returns once the charge module answers: its start-up (the hardware module opened, the
  // supply files watched) is then done, so the test's writes raise events.
  void StartDaemon() {
    Start();
    ASSERT_TRUE(Eventually([this] { return !Json().empty(); }));
  }
  void Supply(const std::string& file, const std::string& value) {
    Write("/sys/class/power_supply/" + file, value + "\n");
  }
  std::string Call(uint32_t kind, const std::string& text) {
    return kzr_test_call(root_, kind, text);
  }
  std::string Json() {
    return Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":"GetBatteryState"})");
  }
  std::string Form() { return Call(E_TN_MSG_REQ, "GetBatteryState"); }
  // Compared byte for byte, so member order and spacing matter, and the id must stay the "1" that
  // Json() sends.
  static std::string JsonOf(int state, int cap, int level) {
    return R"({"jsonrpc":"2.0","result":{"chg_state":)" + std::to_string(state) + R"(,"bat_cap":)" +
           std::to_string(cap) + R"(,"bat_level":)" + std::to_string(level) + R"(},"id":"1"})";
  }
  static std::string FormOf(int state, int cap, int level) {
    return R"({"chg_state":)" + std::to_string(state) + R"(,"bat_cap":)" + std::to_string(cap) +
           R"(,"bat_level":)" + std::to_string(level) + R"(,"error":0})";
  }
};

TEST_F(Battery, StateCapacityAndBarsFollowTheFiles) {
  StartDaemon();
  struct Case {
    const char* status;
    int capacity;
    // Expected values: capacity 0 is reported as 1, and the bars change just above 25 and 75, so
    // 25 gives 1 and 26 gives 2. "Charging" at 100 gives state 1, the same as "Full".
    int state, cap, bars;
  } cases[] = {
      {"Discharging", 0, 2, 1, 1},   {"Discharging", 25, 2, 25, 1},  {"Discharging", 26, 2, 26, 2},
      {"Discharging", 75, 2, 75, 3}, {"Discharging", 76, 2, 76, 4},  {"Charging", 99, 0, 99, 4},
      {"Charging", 100, 1, 100, 4},  {"Not charging", 60, 1, 60, 3}, {"Full", 100, 1, 100, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.capacity));
    Supply("battery/capacity", std::to_string(c.capacity));
    Supply("battery/status", c.status);
    std::string want = JsonOf(c.state, c.cap, c.bars), got;
    // The two files are written one after the other, so an answer in between may mix old and new
    // values; polling waits for both.
    EXPECT_TRUE(Eventually([&] { return (got = Json()) == want; })) << got;
    // Read once without polling: the JSON answer has already shown the new state.
    EXPECT_EQ(Form(), FormOf(c.state, c.cap, c.bars));
  }
  // The files still say "Full" and 100 from the last case, yet an absent battery must give state 3
  // with zeros.
  Supply("battery/present", "0");
  std::string got;
  EXPECT_TRUE(Eventually([&] { return (got = Json()) == JsonOf(3, 0, 0); })) << got;
  EXPECT_EQ(Form(), FormOf(3, 0, 0));
}

TEST_F(Battery, WithoutTheHardwareModuleTheBatteryIsUnknown) {
  // Removed before the start, so the module finds no supply files when it opens.
  std::filesystem::remove_all(Path("/sys/class/power_supply"));
  StartDaemon();
  EXPECT_EQ(Json(), JsonOf(3, 0, 0));
  EXPECT_TRUE(Eventually([&] {
    return Slurp("/velmond.out").find("Charge JNI: Get Stub operations failed.") !=
           std::string::npos;
  }));
}

TEST_F(Battery, AMethodAskingForTheLevelOnly) {
  std::string file = Slurp("/kzr-resource/resource/kzrcfg/json_req_config_file");
  // Must match the shipped row exactly, spaces included; the assertion below stops the test if
  // that row changes.
  std::string row =
      R"("req": "GetBatteryState", "info": [ { "module": 15, "act": 0, "id": [ 0, 1, 2 ] } ])";
  size_t at = file.find(row);
  ASSERT_NE(at, std::string::npos);
  file.replace(at, row.size(),
               R"("req": "GetBatteryState", "info": [ { "module": 15, "act": 0, "id": [ 3 ] } ])");
  Write("/kzr-resource/resource/kzrcfg/json_req_config_file", file);
  // Set before the start because the answer is read only once. Id 3 yields the raw 42, where the
  // bars would be 2.
  Supply("battery/capacity", "42");
  StartDaemon();
  EXPECT_EQ(Json(), R"({"jsonrpc":"2.0","result":{"BatteryLevel":42},"id":"1"})");
}

}  // namespace
