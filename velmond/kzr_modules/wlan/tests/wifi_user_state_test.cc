// What the user switched stays switched: random sequences of the Wi-Fi acts (the switch, WPS and
// its end, network names, AP statuses and the AP mode, power-save modes, the main AP's MAC filter)
// and restarts of the daemon at any step, on the real hub, stand-ins and timer library (the test
// moves its clock), on the 8192 chip, with its guest AP, and on a hostapd chip. After every step
// what the user sees agrees with a model of what the user last asked for: the answered WlanState,
// the stored switch, every AP's stored status and name, the filter stored, in its list file and
// on the chip, the interfaces and hostapd, and the WPS daemon's network name; a refused request
// changes none of them. What the user turned on comes back when the switch or power save turns
// Wi-Fi on again, whatever ran or restarted between. After every step outside a restart's stages
// what is shown also agrees with what runs as the whole program's agreement states it, also in
// the middle of a filter or block change the chip does not take. Steps put between fail a filter
// or block change by each fault of the chip, fail a restart's start (the guest AP's interface
// alone, and an ACL value inside the apply, among them), stop hostapd on its own, fail ps at a
// filter or settings change and killall, ps or the interface's going down at a switch-off or power
// save, set allow lists and lists of several entries, block and unblock devices, and set the
// guest AP's filter (refused by its driver too); what follows is any request, WPS among them, on
// the AP that does not run, a filter change there with the chip's fault still in place. The
// filter getter answers both lists, so that the agreement judges each list against the chip. The
// seed is drawn anew on every run and printed; a walk in the suite plays every sequence that once
// hid a fault before its random steps.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "agreement/agreement.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_test_seed.h"
#include "wifi_hub.h"
#include "wifi_web_step.h"

namespace {

constexpr uint32_t kWpsSeconds = 140;
constexpr uint32_t kRestartSeconds = 5;

// What the user last asked for, and what must follow from it.
struct Model {
  bool on = true;           // the main AP is on as the user set it
  bool down = false;        // ... but down: its start failed, or its driver did not hold a filter
  bool gone = false;        // ... but its hostapd stopped on its own
  bool sw = true;           // the stored switch
  bool guest = false;       // the guest AP is on as the user set it (the variant with guest APs)
  bool guest_down = false;  // ... but its interface did not come up
  bool guest_kept = false;  // the guest AP's status the user set, which a turn-on brings back
  bool wps = false;
  bool power_save = false;        // AutoOffEnable
  std::string ssid;               // the main AP's network name
  int policy = 0;                 // the main AP's filter in force: 0 none, 1 its allow list, 2 deny
  std::vector<std::string> deny;  // its deny list, as last set or blocked and unblocked
  std::vector<std::string> allow;  // its allow list as last set
  bool deny_written = false;       // the deny list's file holds `deny`
  bool allow_written = false;      // the allow list's file holds `allow`
  int guest_policy = 0;            // the guest AP's filter: 0 none, 2 guest_deny
  std::vector<std::string> guest_deny;
  uint64_t now = 0;  // seconds on the test's clock
  uint64_t wps_ends = 0;
  uint64_t restart_due = 0;  // 0: none pending
  // The main AP runs: what WPS, blocking and filtering act on.
  bool runs() const { return on && !down && !gone; }
  // What WlanState shows: what runs, but between a restart's stages hostapd is down on purpose and
  // the AP is shown as the records and the last start have it.
  bool shown() const { return on && !down && (!gone || restart_due); }
  // What runs follows the records again after a start.
  void started() { down = gone = guest_down = false; }
  const std::vector<std::string>& in_force() const { return policy == 1 ? allow : deny; }
};

// The acts of a step; the argument picks a status, a mode, a WPS kind or a name.
enum ActKind {
  kFormOn,
  kFormOff,
  kJsonOn,
  kJsonOff,
  kWps,
  kWpsCancel,
  kSsid,
  kSsidAndStatus,
  kMainStatus,
  kGuestStatus,  // the main AP's status where there is no guest AP
  kApMode,       // the main AP's status where the mode has no AP of its own to run
  kPowerSave,
  kDaemonRestart,
  kFilter,  // the main AP's filter: a one-address deny list, or none in force
  // While the main AP runs, a deny list or a block the chip does not take, by a fault the
  // argument draws from those of the chip; otherwise kFilter. The fault is gone after the step.
  kFilterRefused,
  // hostapd stops on its own; the chip's start failing on another chip.
  kHostapdGone,
  // A settings change (an AP's status on) whose restart meets a fault the argument draws from
  // those of the chip: an interface that does not come up, or hostapd that does not start.
  kStartFails,
  // ps cannot run: a filter change (odd argument) or a network name change meets it.
  kPsFails,
  // The switch turned off (form-style for an odd argument) while killall, ps or taking the
  // interface down fails, by the argument's fault of the chip; power save's switch-off alike.
  kSwitchOffFails,
  kPowerSaveFails,
  // A device blocked (odd argument), or one of the deny list unblocked.
  kBlock,
  // The guest AP's filter, a deny list or none, with the main AP's as it is (on the variant with
  // guest APs; kFilter elsewhere); for a fault number 2 the guest AP's driver refuses it.
  kGuestFilter,
};
struct Move {
  ActKind act;
  uint32_t arg;
  uint32_t gap = 1;  // seconds on the clock after it
};
// How often each act is drawn: switching off more often than on, so that long stretches run off.
constexpr ActKind kDraw[] = {kFormOn,     kFormOff,      kFormOff,     kJsonOn, kJsonOff,
                             kWps,        kWps,          kWpsCancel,   kSsid,   kSsidAndStatus,
                             kMainStatus, kMainStatus,   kGuestStatus, kApMode, kPowerSave,
                             kPowerSave,  kDaemonRestart};
// Two steps in three draw from the acts that meet the state the user left: WPS started while the
// AP runs; settings, modes and power save in the middle of an exchange; AP statuses with the
// switch off; power save and statuses with every AP off; and the way back on from either. A short
// walk then reaches each of them often.
constexpr ActKind kDrawOn[] = {kWps, kWps, kWps, kWps, kFormOff, kPowerSave, kMainStatus};
constexpr ActKind kDrawDuringWps[] = {kSsidAndStatus, kMainStatus, kGuestStatus, kApMode,
                                      kPowerSave,     kPowerSave,  kSsid};
constexpr ActKind kDrawSwitchedOff[] = {kMainStatus, kSsidAndStatus, kApMode, kPowerSave,
                                        kFormOn,     kJsonOn,        kFormOn};
constexpr ActKind kDrawAllOff[] = {kPowerSave, kMainStatus, kMainStatus, kGuestStatus, kFormOn};
// An AP the user has on that does not run: every request meets it, WPS most.
constexpr ActKind kDrawDown[] = {kWps,       kWps,    kFilter,       kFilterRefused, kWpsCancel,
                                 kPowerSave, kSsid,   kFormOn,       kJsonOn,        kMainStatus,
                                 kFormOff,   kApMode, kDaemonRestart};
// Steps a fresh walk puts between those drawn above, from a draw of their own so that a seed's
// drawn steps stay the ones it walked before: a filter change, also while its AP is off, and a
// restart of the daemon, each after any step.
constexpr ActKind kDrawBetween[] = {
    kFilter,     kFilter,  kFilterRefused,  kDaemonRestart,  kHostapdGone, kFilterRefused,
    kStartFails, kPsFails, kSwitchOffFails, kPowerSaveFails, kBlock,       kGuestFilter};
constexpr uint32_t kGaps[] = {1, 6, 30, 70, 150};

// The sequences that once hid a fault, each from the state it needs: a walk in the suite plays
// every one of them, in an order and with the acts, arguments and times its seed draws, between
// random steps, so that each run meets all of them rather than the ones its draw happens upon.
enum Need { kWpsRunning, kSwitchedOff, kOnWithoutPowerSave };
// The power-save mode not in force: the one a change asks for (the other is refused anyway).
constexpr int kOtherMode = 2;
struct SceneAct {
  std::span<const ActKind> from;
  int status;    // the status bit of the argument: 0, 1 or kOtherMode
  bool settled;  // the time after it lets the restart it began run
};
struct Scene {
  Need need;
  SceneAct first;
  SceneAct second;  // none when `from` is empty
};
constexpr ActKind kTurnOnActs[] = {kSsidAndStatus, kMainStatus, kApMode};
constexpr ActKind kTurnOnWhileOffActs[] = {kSsidAndStatus, kMainStatus, kApMode, kGuestStatus};
constexpr ActKind kPowerSaveAct[] = {kPowerSave};
constexpr Scene kScenes[] = {
    // An AP turned on, or a mode set, in the middle of an exchange.
    {kWpsRunning, {kTurnOnActs, 1, false}, {}},
    // Power save changed in the middle of an exchange.
    {kWpsRunning, {kPowerSaveAct, kOtherMode, false}, {}},
    // Power save switching every AP off, its restart run, then power save off.
    {kOnWithoutPowerSave, {kPowerSaveAct, 1, true}, {kPowerSaveAct, 0, false}},
    // An AP turned on, or a mode set, with the user's switch off.
    {kSwitchedOff, {kTurnOnWhileOffActs, 1, false}, {}},
};

// The argument of a step that names the address 00:11:22:33:44:<mac> (10 to 99; its parity is the
// status bit) and the fault numbered `fault` of the chip's list.
constexpr uint32_t Arg(uint32_t mac, uint32_t fault) { return (mac - 10) % 90 + 180 * fault; }

// The addresses of a list a step sets: one to three, by the argument's digits above its address.
std::vector<std::string> Macs(uint32_t arg) {
  std::vector<std::string> out;
  for (uint32_t i = 0, n = 1 + arg / 90 % 3; i < n; i++)
    out.push_back("00:11:22:33:44:" + std::to_string(10 + (arg + 31 * i) % 90));
  return out;
}

std::string JsonList(const std::vector<std::string>& macs) {
  std::string out;
  for (const std::string& mac : macs) out += (out.empty() ? "\"" : ",\"") + mac + "\"";
  return "[" + out + "]";
}

// A list as its file holds it: the first word of each line.
std::vector<std::string> FileMacs(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

// How many steps a random walk takes: its length in the suite, or KZR_WIFI_WALK_STEPS for a longer
// search by hand (the same seed walks the same first steps at any length).
int WalkSteps(int in_suite) {
  const char* text = getenv("KZR_WIFI_WALK_STEPS");
  if (!text || !*text) return in_suite;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  return *end == '\0' && n > 0 && n <= 100000 ? static_cast<int>(n) : in_suite;
}

class WifiUserState : public WifiHub {
 protected:
  void SetUp() override {
    // The chip's plain waits (the driver load, hostapd's stop and start) in milliseconds, while
    // the timers stand still but for the test's clock: what is due is what the model says.
    setenv("KZR_TIME_SCALE", "1000", 0);
    WifiHub::SetUp();
    ASSERT_EQ(kzr_timer_test_hold(1), 0);
    // The variant whose power save switches the AP off while no data call is up.
    SetStored("wifi_config", "AutoOff", "2");
    // The filter getter answers both lists, which the agreement judges against what the chip
    // holds (with none answered it has nothing to judge).
    SetStored("wifi_config", "MacFilterType", "3");
  }
  void TearDown() override {
    EXPECT_EQ(kzr_timer_test_hold(0), 0);
    WifiHub::TearDown();
  }
  void UseHostapdChip() {
    Write("/kzr-resource/resource/kzrcfg/config.xml",
          "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n");
    std::filesystem::create_directories(kzr_root_path("/lib/modules/3.18.20/extra"));
    Write("/lib/modules/3.18.20/extra/wlan.ko", "");
    hostapd_ = qca_ = true;
  }
  // The 8189 chip: hostapd in its rtl871xdrv form, found before the 8192's driver module.
  void Use8189() {
    const char* dir = "/lib/modules/3.18.20/kernel/drivers/net/wireless/rtl8189es";
    std::filesystem::create_directories(kzr_root_path(dir));
    Write(std::string(dir) + "/8189es.ko", "");
    hostapd_ = true;
  }
  // The faults a filter or block change meets, as var/cmdfail lines: on a hostapd chip hostapd
  // that does not start or does not stop; on the 8192 a driver that takes no command, no entry,
  // no clearing of its table or no mode.
  std::vector<std::string> FilterFaults() const {
    if (hostapd_) return {"127 hostapd *", "127 killall *"};
    return {"127 iwpriv *", "127 iwpriv * add_acl_table *", "127 iwpriv * clear_acl_table",
            "127 iwpriv * set_mib aclmode=*"};
  }
  // The faults a restart meets, each taking down the main AP or the guest AP alone. wlan0 itself
  // not coming up is left out on the guest variant: the stand-ins' record does not take the
  // virtual interfaces down with it, so what runs would not be read from them.
  struct StartFault {
    const char* line;
    bool guest;
  };
  // On the 8192 the driver refusing an ACL value inside the apply is one of them.
  std::vector<StartFault> StartFaults() const {
    if (hostapd_) return {{"127 hostapd *", false}};
    if (guest_)
      return {{"127 ifconfig wlan0-va1 up", true},
              {"127 ifconfig wlan0-va0 up", false},
              {"127 iwpriv wlan0-va1 set_mib aclnum=*", true},
              {"127 iwpriv wlan0-va0 set_mib aclnum=*", false}};
    return {{"127 ifconfig wlan0 up", false},
            {"127 iwpriv *", false},
            {"127 iwpriv wlan0 set_mib aclnum=*", false}};
  }
  // The faults a switch-off meets: on a hostapd chip hostapd that does not stop, ps that cannot
  // tell whether it did, the interface that does not go down; on the 8192 the interface.
  static constexpr const char* kKillallFails = "127 killall *";
  std::vector<std::string> SwitchOffFaults() const {
    if (hostapd_) return {kKillallFails, "127 ifconfig wlan0 down", "127 ps *"};
    return {"127 ifconfig * down"};
  }
  // Whether a switch-off fails by the fault, and what it leaves when it does: hostapd killed under
  // an interface that stayed up is gone.
  bool SwitchOffFailsBy(const std::string& fault) {
    const bool ran = hostapd_ && HostapdRuns();
    if (fault == kKillallFails && !ran) return false;
    if (ran && fault.find("ifconfig") != std::string::npos) m_.gone = true;
    m_.wps = false;
    return true;
  }
  // The 8192 chip with its guest AP: the main AP on wlan0-va0, the guest AP on wlan0-va1.
  void UseGuestAp() {
    SetStored("wifi_config", "GuestAP", "1");
    SetStored("wifi_info", "Guest2GSSID", "Visitors");
    Write("/var/standin/modprobe_ifaces", "wlan0 wlan0-va0 wlan0-va1\n");
    guest_ = true;
  }
  static void SetStored(const char* table, const char* column, const char* value) {
    ASSERT_EQ(kzr_db_update_value(table, column, value, KZR_DB_TYPE_STRING), 0);
  }
  // A start of the daemon: records back to their start state, the driver loaded with its
  // interfaces down and no hostapd, then the module's chip choice and configuration start-up.
  void StartModule() {
    kzr_wifi_config_test_reset();
    std::string ifaces = "wlan0 down 00:e0:4c:00:00:01\n";
    if (guest_) ifaces += "wlan0-va0 down 00:e0:4c:00:00:01\nwlan0-va1 down 00:e0:4c:00:00:01\n";
    Write("/var/standin/ifaces", ifaces);
    Write("/var/standin/ps", "");
    memset(wifi_mod_name, 0, sizeof wifi_mod_name);
    ASSERT_EQ(kzr_wifi_rtl_get_mod_name(), 1);
    kzr_wifi_config_init();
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
  // The JSON switch answers error 0 and its outcome in "result": 1 when it did not switch.
  static int32_t JsonSwitchFailed(int position) {
    std::string answer;
    EXPECT_EQ(Act(JsonSwitch, R"({"WlanState":)" + std::to_string(position) + "}", E_JSON_MSG_REQ,
                  &answer),
              0);
    return answer.find(R"("result":")" + std::to_string(WIFI_SWITCH_RES_DONE) + "\"") ==
           std::string::npos;
  }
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
  static std::string StoredText(const char* column) {
    char v[128] = "";
    EXPECT_EQ(kzr_db_get_value("wifi_info", column, v, KZR_DB_TYPE_STRING, sizeof v), 0);
    return v;
  }
  static bool Up(const std::string& ifc) {
    return ("\n" + Slurp("/var/standin/ifaces")).find("\n" + ifc + " up ") != std::string::npos;
  }
  std::string MainIfc() const { return guest_ ? "wlan0-va0" : "wlan0"; }
  static bool HostapdRuns() {
    return Slurp("/var/standin/ps").find("hostapd") != std::string::npos;
  }
  // Debian's hostapd reads each new file the apply wrote, in a network namespace of its own where
  // it stops at the missing driver and never reaches the machine's interfaces.
  void HostapdTakesTheFile() {
    std::string file = Slurp(KZR_WIFI_HOSTAPD_CONF);
    if (file.empty() || !checked_.insert(file).second) return;
    if (!std::filesystem::exists("/usr/sbin/hostapd")) return;
    std::string conf = file;
    size_t at = conf.find("ctrl_interface=");
    if (at != std::string::npos)
      conf.replace(at, conf.find('\n', at) - at, "ctrl_interface=" + kzr_root_path("/var/hctl"));
    // The filter's list files by their place under the root.
    for (const std::string key : {"\ndeny_mac_file=", "\naccept_mac_file="}) {
      at = conf.find(key);
      if (at == std::string::npos) continue;
      at += key.size();
      size_t end = conf.find('\n', at);
      conf.replace(at, end - at, kzr_root_path(conf.substr(at, end - at)));
    }
    Write("/var/hostapd_check.conf", conf);
    std::string cmd = "timeout 30 unshare -rn /usr/sbin/hostapd '" +
                      kzr_root_path("/var/hostapd_check.conf") + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    if (out.find("unshare") != std::string::npos) return;  // no user namespaces here
    EXPECT_EQ(out.find("errors found in configuration file"), std::string::npos) << out << file;
  }

  // The test's clock forward, every timer due meanwhile run and what it queued served.
  void Advance(uint32_t seconds) {
    ASSERT_EQ(kzr_timer_test_advance(seconds, 0), 0);
    WifiBarrier();
    m_.now += seconds;
    if (m_.wps && m_.now >= m_.wps_ends) m_.wps = false;
    if (m_.restart_due && m_.now >= m_.restart_due) {
      m_.restart_due = 0;
      m_.started();
    }
  }
  // A restart of the APs is due.
  void Restarts() { m_.restart_due = m_.now + kRestartSeconds; }
  // An act that ends a running exchange and leaves the main AP on or off; off takes every AP
  // off, on brings the guest AP back as the user last set it. On a hostapd chip a switch-on starts
  // hostapd on the stored settings, which takes the place of a restart still pending.
  void Switched(bool on, bool stored_switch) {
    if (on && hostapd_) m_.restart_due = 0;
    m_.wps = false;
    m_.on = on;
    m_.sw = stored_switch;
    m_.guest = on && m_.guest_kept;
    m_.started();
  }
  // Power save holds Wi-Fi off: it is on, the user's switch too, and no AP runs. An AP status set
  // meanwhile is what its end brings back; no AP comes up before.
  bool Held() const { return m_.power_save && m_.sw && !m_.on && !m_.guest; }
  // A settings request: refused whole while WPS runs, and when it would bring an AP up while the
  // user's switch is off; answered 0 and applied by a restart otherwise.
  bool Settings(const std::string& params, bool turns_on) {
    int32_t error = Act(kzr_oem_wifi_set_wifi_info, params);
    bool taken = !m_.wps && (!turns_on || m_.sw);
    EXPECT_EQ(error, taken ? 0 : KZR_ERR_WIFI_SET_SETTINGS) << params;
    if (taken) Restarts();
    return taken;
  }
  static std::string SsidMembers(const std::string& ssid) {
    return R"(,"CountryCode":"US","SecurityMode":3,"WpaType":1,"WpaKey":"passphrase1","Ssid":")" +
           ssid + "\"";
  }
  static std::string ApObject(int32_t id, const std::string& members) {
    return R"({"APList":[{"WlanAPID":)" + std::to_string(id) + members + "}]}";
  }

  // One act, what the model expects of it.
  std::string Do(Move mv) {
    ActKind act = mv.act;
    if (act == kGuestStatus && !guest_) act = kMainStatus;
    if (act == kApMode && !hostapd_) act = kMainStatus;
    bool status = mv.arg % 2;
    switch (act) {
      case kFormOn:
        EXPECT_EQ(Act(kzr_oem_wifi_set_wifi_on, "{}", E_TN_MSG_REQ), 0);
        Switched(true, true);
        return "form on";
      case kFormOff:
        EXPECT_EQ(Act(kzr_oem_wifi_set_wifi_off, "{}", E_TN_MSG_REQ), 0);
        Switched(false, false);
        return "form off";
      case kJsonOn:
        EXPECT_EQ(Act(JsonSwitch, R"({"WlanState":1})"), 0);
        Switched(true, true);
        return "json on";
      case kJsonOff:
        EXPECT_EQ(Act(JsonSwitch, R"({"WlanState":0})"), 0);
        Switched(false, false);
        return "json off";
      case kWps: {
        int32_t error = status ? Act(kzr_oem_wifi_set_wps_pin, R"({"WpsPin":"12345670"})")
                               : Act(kzr_oem_wifi_set_wps_pbc, "{}");
        // Not between a restart's stages: the restart would end the exchange.
        // Not on an AP that does not run: answered as with Wi-Fi off.
        // Not while an allow list is in force: a device WPS joins would not be on it.
        bool starts = m_.runs() && !m_.wps && !m_.restart_due && m_.policy != 1;
        EXPECT_EQ(error == 0, starts) << error;
        if (starts) {
          m_.wps = true;
          m_.wps_ends = m_.now + kWpsSeconds;
        }
        return status ? "wps pin" : "wps pbc";
      }
      case kWpsCancel:
        EXPECT_EQ(kzr_wifi_config_wps_cancel(), m_.wps ? 0 : m_.on ? 2 : 1);
        m_.wps = false;
        return "wps cancel";
      case kSsid:
      case kSsidAndStatus: {
        std::string ssid = "Net" + std::to_string(mv.arg % 1000);
        std::string members = SsidMembers(ssid);
        bool with_status = act == kSsidAndStatus;
        if (with_status) members += R"(,"ApStatus":)" + std::to_string(status);
        const bool held = Held();
        if (Settings(ApObject(0, members), with_status && status)) {
          m_.ssid = ssid;
          if (with_status && !held) m_.on = status;
        }
        return "settings " + ssid + (with_status ? " status " + std::to_string(status) : "");
      }
      case kMainStatus: {
        const bool held = Held();
        if (Settings(ApObject(0, R"(,"ApStatus":)" + std::to_string(status)), status) && !held)
          m_.on = status;
        return "main status " + std::to_string(status);
      }
      case kGuestStatus: {
        const bool held = Held();
        if (Settings(ApObject(KZR_WIFI_AP_GUEST_2G, R"(,"ApStatus":)" + std::to_string(status)),
                     status)) {
          m_.guest_kept = status;
          if (!held) m_.guest = status;
        }
        return "guest status " + std::to_string(status);
      }
      case kApMode: {
        // The 2.4 GHz mode, and its AP on.
        const bool held = Held();
        if (Settings(R"({"WlanAPMode":0})", true) && !held) m_.on = true;
        return "mode 0";
      }
      case kFilter: {
        // Refused while the exchange runs on the AP; taken whether the AP runs or not. A list is
        // an allow list for some arguments, a deny list for the others.
        const std::vector<std::string> macs = Macs(mv.arg);
        const bool allow = mv.arg / 270 % 2;
        std::string params = !status ? R"({"filter_policy":0})"
                             : allow
                                 ? R"({"filter_policy":1,"MacAllowList":)" + JsonList(macs) + "}"
                                 : R"({"filter_policy":2,"MacDenyList":)" + JsonList(macs) + "}";
        int32_t error = Act(kzr_oem_wifi_set_mac_filter, params);
        EXPECT_EQ(error, m_.wps ? KZR_ERR_WIFI_SET_MAC_FILTER : 0) << params;
        if (!m_.wps) {
          m_.policy = !status ? 0 : allow ? 1 : 2;
          if (status) (allow ? m_.allow : m_.deny) = macs;
          if (status) (allow ? m_.allow_written : m_.deny_written) = true;
        }
        return "filter " + params;
      }
      case kFilterRefused: {
        if (m_.wps || m_.restart_due) return Do({kFilter, mv.arg, mv.gap});
        const std::vector<std::string> faults = FilterFaults();
        const size_t fault = mv.arg / 180 % faults.size();
        Write("/var/cmdfail", faults[fault] + "\n");
        if (!m_.runs()) {
          // An AP that does not run takes the filter when it starts: the fault meets no command.
          const std::string what = Do({kFilter, mv.arg, mv.gap});
          Write("/var/cmdfail", "");
          return what + " by " + faults[fault];
        }
        std::string mac = "00:11:22:33:44:" + std::to_string(10 + mv.arg % 90);
        int32_t error =
            status ? Act(kzr_oem_wifi_set_device_block,
                         R"({"DeviceName":"refused","MacAddress":")" + mac + "\"}")
                   : Act(kzr_oem_wifi_set_mac_filter,
                         R"({"filter_policy":2,"MacDenyList":)" + JsonList(Macs(mv.arg)) + "}");
        EXPECT_EQ(error, status ? KZR_ERR_WIFI_DEVICE_BLOCK : KZR_ERR_WIFI_SET_MAC_FILTER);
        // The filter before is put back; where the chip refuses that too the AP is down: hostapd
        // did not start, or the driver, which may hold part of a list, was taken down. A driver
        // that refuses only entries takes back a filter without any; a hostapd that does not stop
        // runs on as it was.
        const bool takes_entries = fault == 1 && !hostapd_;
        const bool stays =
            hostapd_ ? fault == 1 : takes_entries && (m_.policy == 0 || m_.in_force().empty());
        // The 8192 keeps a table for each interface: the guest AP runs on with its own.
        if (!stays) m_.down = true;
        EXPECT_EQ(kzr_agree_wifi_shown(root_, Ask), "") << "with the failure in place";
        Write("/var/cmdfail", "");
        return (status ? "block refused " : "filter refused ") + mac + " by " + faults[fault];
      }
      case kHostapdGone: {
        if (!hostapd_) return Do({kStartFails, mv.arg, mv.gap});
        std::string ps = Slurp("/var/standin/ps"), left;
        std::istringstream lines(ps);
        for (std::string line; std::getline(lines, line);)
          if (!line.starts_with("hostapd")) left += line + "\n";
        Write("/var/standin/ps", left);
        if (m_.runs() && !m_.restart_due) m_.gone = true;
        return "hostapd gone";
      }
      case kStartFails: {
        const std::vector<StartFault> faults = StartFaults();
        const StartFault& f = faults[mv.arg / 180 % faults.size()];
        Write("/var/cmdfail", std::string(f.line) + "\n");
        const int32_t id = f.guest ? KZR_WIFI_AP_GUEST_2G : KZR_WIFI_AP_MAIN_2G;
        const bool held = Held();
        if (Settings(ApObject(id, R"(,"ApStatus":1)"), true)) {
          if (f.guest) m_.guest_kept = true;
          if (!held) (f.guest ? m_.guest : m_.on) = true;
          // The restart meets the fault; one that brings no AP up runs no command it fails.
          Advance(kRestartSeconds);
          if (!held) (f.guest ? m_.guest_down : m_.down) = true;
        }
        Write("/var/cmdfail", "");
        return std::string("start fails by ") + f.line;
      }
      case kPsFails: {
        // On a hostapd chip whether hostapd runs is not known: a change that restarts it is
        // refused whole, as is every settings change (its restart stops hostapd first). The
        // 8192 runs none: its changes go on as without the fault.
        Write("/var/cmdfail", "127 ps *\n");
        std::string what;
        const bool restarts = m_.on && !m_.down && !m_.restart_due && !m_.wps;
        if (hostapd_ && status && restarts) {
          std::string params =
              R"({"filter_policy":2,"MacDenyList":)" + JsonList(Macs(mv.arg)) + "}";
          EXPECT_EQ(Act(kzr_oem_wifi_set_mac_filter, params), KZR_ERR_WIFI_SET_MAC_FILTER);
          what = "filter " + params;
        } else if (hostapd_ && !status) {
          EXPECT_EQ(Act(kzr_oem_wifi_set_wifi_info, ApObject(0, SsidMembers("Unseen"))),
                    KZR_ERR_WIFI_SET_SETTINGS);
          what = "settings Unseen";
        } else {
          what = Do({status ? kFilter : kSsid, mv.arg, mv.gap});
        }
        Write("/var/cmdfail", "");
        return what + " while ps fails";
      }
      case kSwitchOffFails: {
        if (m_.wps) return Do({status ? kFormOff : kJsonOff, mv.arg, mv.gap});
        const std::vector<std::string> faults = SwitchOffFaults();
        const std::string& fault = faults[mv.arg / 180 % faults.size()];
        const bool fails = SwitchOffFailsBy(fault);
        Write("/var/cmdfail", fault + "\n");
        const int32_t error =
            status ? Act(kzr_oem_wifi_set_wifi_off, "{}", E_TN_MSG_REQ) : JsonSwitchFailed(0);
        Write("/var/cmdfail", "");
        // A switch-off that failed leaves what runs shown as it runs.
        EXPECT_EQ(error != 0, fails) << error;
        if (!fails) Switched(false, false);
        return std::string(status ? "form" : "json") + " off by " + fault;
      }
      case kPowerSaveFails: {
        if (m_.wps || m_.power_save || !m_.on) return Do({kPowerSave, mv.arg | 1, mv.gap});
        const std::vector<std::string> faults = SwitchOffFaults();
        const std::string& fault = faults[mv.arg / 180 % faults.size()];
        const bool fails = SwitchOffFailsBy(fault);
        Write("/var/cmdfail", fault + "\n");
        std::string what = "power save 1 by " + fault;
        if (fails) {
          EXPECT_EQ(Act(kzr_oem_wifi_set_power_save_mode, R"({"WiFiMode":1})"),
                    KZR_ERR_WIFI_SET_SETTINGS);
        } else {
          what = Do({kPowerSave, mv.arg | 1, mv.gap}) + " by " + fault;
        }
        Write("/var/cmdfail", "");
        return what;
      }
      case kBlock: {
        // On the AP that runs; a deny list in force for an unblock (whose list file a filter off
        // would not write).
        const bool unblock = !status && m_.policy == 2 && !m_.deny.empty();
        if (m_.wps || m_.restart_due || (!status && !unblock)) return Do({kFilter, mv.arg, mv.gap});
        const std::string mac = unblock ? m_.deny[mv.arg / 2 % m_.deny.size()] : Macs(mv.arg)[0];
        const std::string params = R"({"DeviceName":"blocked","MacAddress":")" + mac + "\"}";
        const int32_t error = unblock ? Act(kzr_oem_wifi_set_device_unblock, params)
                                      : Act(kzr_oem_wifi_set_device_block, params);
        const bool runs = m_.runs();
        EXPECT_EQ(error, runs      ? 0
                         : unblock ? KZR_ERR_WIFI_DEVICE_UNBLOCK
                                   : KZR_ERR_WIFI_DEVICE_BLOCK);
        if (runs) {
          if (unblock)
            std::erase(m_.deny, mac);
          else if (std::ranges::find(m_.deny, mac) == m_.deny.end())
            m_.deny.push_back(mac);
          m_.policy = 2;
          m_.deny_written = true;
        }
        return (unblock ? "unblock " : "block ") + mac;
      }
      case kGuestFilter: {
        if (!guest_ || m_.wps || m_.restart_due) return Do({kFilter, mv.arg, mv.gap});
        // The main AP's part as it is, in the numbered keys of the form-style request.
        std::string params = R"({"filter_policy":")" + std::to_string(m_.policy) + "\"";
        const std::vector<std::string>& main_list = m_.in_force();
        for (size_t i = 0; m_.policy && i < main_list.size(); i++)
          params += R"(,"adress)" + std::to_string(i) + R"(":")" + main_list[i] + "\"";
        const std::vector<std::string> macs = Macs(mv.arg);
        params += R"(,"filter_policy_ssid2":")" + std::string(status ? "2" : "0") + "\"";
        for (size_t i = 0; status && i < macs.size(); i++)
          params += R"(,"adress2_)" + std::to_string(i) + R"(":")" + macs[i] + "\"";
        params += "}";
        // The guest AP's driver refusing it, then the filter before: that AP alone goes down.
        const bool refused = mv.arg / 180 % 3 == 2 && m_.guest && !m_.guest_down;
        if (refused) Write("/var/cmdfail", "127 iwpriv wlan0-va1 *\n");
        const int32_t error = Act(kzr_oem_wifi_set_mac_filter, params, E_TN_MSG_REQ);
        Write("/var/cmdfail", "");
        EXPECT_EQ(error != 0, refused) << params;
        if (refused) {
          m_.guest_down = true;
        } else {
          m_.guest_policy = status ? 2 : 0;
          if (status) m_.guest_deny = macs;
        }
        return "guest filter " + params + (refused ? " refused" : "");
      }
      case kPowerSave: {
        int32_t error =
            Act(kzr_oem_wifi_set_power_save_mode, R"({"WiFiMode":)" + std::to_string(status) + "}");
        std::string what = "power save " + std::to_string(status);
        // Refused whole while WPS runs (its restart would end the exchange), and when already on.
        if (m_.wps || (status && m_.power_save)) {
          EXPECT_EQ(error, KZR_ERR_WIFI_SET_SETTINGS);
          return what;
        }
        EXPECT_EQ(error, 0);
        if (status && m_.on) {
          // Off at once, no data call being up, whether the AP runs or not; every AP goes off
          // with it.
          m_.on = m_.guest = false;
          m_.started();
        }
        // Off: Wi-Fi comes on again where it is shown off (an AP down by a start is tried again).
        if (!status && m_.power_save && !m_.shown() && m_.sw) Switched(true, true);
        m_.power_save = status;
        Restarts();
        return what;
      }
      case kDaemonRestart:
        StartModule();
        m_.wps = false;
        m_.restart_due = 0;
        // The start-up brings the APs up when the switch is on and their stored status is on.
        m_.on = m_.sw && m_.on;
        m_.guest = m_.sw && m_.guest;
        m_.started();
        return "daemon restart";
    }
    return "";
  }

  // One step, its time on the clock, then the check; the trail names every step so far.
  void Step(Move mv) {
    trail_ += "\n  " + Do(mv);
    Advance(mv.gap);
    trail_ += ", then " + std::to_string(mv.gap) + " s";
    SCOPED_TRACE(trail_);
    Agree();
  }

  void Agree() {
    int32_t lasting = m_.on ? E_KZR_WIFI_STATUS_ON : E_KZR_WIFI_STATUS_OFF;
    int32_t shown = !m_.shown() ? E_KZR_WIFI_STATUS_OFF
                    : m_.wps    ? E_KZR_WIFI_STATUS_WPS
                                : E_KZR_WIFI_STATUS_ON;
    EXPECT_EQ(WlanState(), shown);
    EXPECT_EQ(Stored("Switch"), m_.sw ? 1 : 0);
    EXPECT_EQ(Stored("2GAPStatus"), lasting);
    EXPECT_EQ(StoredText("2GSSID"), m_.ssid);
    EXPECT_EQ(Stored("AutoOffEnable"), m_.power_save ? 1 : 0);
    if (guest_) {
      EXPECT_EQ(Stored("Guest2GAPStatus"), m_.guest ? 1 : 0);
    }
    // The filter as set, whether its AP ran then or not: stored, and in the list file a start
    // reads; on the chip whenever the AP runs.
    EXPECT_EQ(Stored("2GMACFilterStatus"), m_.policy);
    if (m_.deny_written) {
      EXPECT_EQ(Stored("2GCurrentDenyNum"), static_cast<int32_t>(m_.deny.size()));
      EXPECT_EQ(FileMacs(Slurp(kDenyFile)), m_.deny);
    }
    if (m_.allow_written) {
      EXPECT_EQ(FileMacs(Slurp(kAllowFile)), m_.allow);
    }
    if (guest_) {
      EXPECT_EQ(Stored("Guest2GMACFilterStatus"), m_.guest_policy);
      if (m_.guest_policy) {
        EXPECT_EQ(FileMacs(Slurp(kGuestDenyFile)), m_.guest_deny);
      }
    }
    // The WPS daemon runs on the network the AP runs.
    if (m_.wps && !hostapd_) {
      EXPECT_NE(Slurp("/var/wscd.conf").find("ssid = \"" + m_.ssid + "\"\n"), std::string::npos)
          << Slurp("/var/wscd.conf");
    }
    // Between the restart's stages the APs are down on purpose.
    if (!m_.restart_due) {
      // A hostapd gone leaves its interface as it was.
      EXPECT_EQ(Up(MainIfc()), m_.on && !m_.down) << Slurp("/var/standin/ifaces");
      if (guest_) {
        EXPECT_EQ(Up("wlan0-va1"), m_.guest && !m_.guest_down) << Slurp("/var/standin/ifaces");
      }
      // Each interface keeps its own filter values in the driver.
      if (m_.runs() && !hostapd_) {
        EXPECT_EQ(Slurp("/var/standin/acl/" + MainIfc() + "/aclmode"),
                  std::to_string(m_.policy) + "\n");
      }
      if (guest_ && m_.guest && !m_.guest_down && !m_.restart_due) {
        EXPECT_EQ(Slurp("/var/standin/acl/wlan0-va1/aclmode"),
                  std::to_string(m_.guest_policy) + "\n");
      }
      if (hostapd_) {
        EXPECT_EQ(HostapdRuns(), m_.runs()) << Slurp("/var/standin/ps");
        if (qca_) HostapdTakesTheFile();
      }
      EXPECT_EQ(kzr_agree_wifi_shown(root_, Ask), "");
      EXPECT_EQ(kzr_agree_all(kzr_root_dir()), "");
    }
  }

  // The getters the agreement reads, served here by the module's own acts; the form-style ones
  // are not judged.
  static std::string Ask(bool form, const std::string& method) {
    static constexpr struct {
      const char* method;
      int (*act)(cmd_data*, kzr_wifi_info*);
    } kGetters[] = {{"GetWlanSettings", kzr_oem_wifi_get_wifi_info},
                    {"GetMacFilterSettings", kzr_oem_wifi_get_mac_filter}};
    if (form && method == "getMACFilterInfo") {
      std::string answer;
      Act(kzr_oem_wifi_get_mac_filter, "{}", E_TN_MSG_REQ, &answer);
      return answer;
    }
    for (const auto& g : kGetters) {
      if (form || method != g.method) continue;
      std::string answer;
      Act(g.act, "{}", E_JSON_MSG_REQ, &answer);
      return R"({"result":)" + answer + "}";
    }
    return "";
  }

  // What the model starts from: switched on, the main AP on (and the guest AP), no power save.
  void Begin() {
    m_ = Model();
    m_.guest = m_.guest_kept = guest_;
    SetStored("wifi_info", "Switch", "1");
    SetStored("wifi_info", "2GAPStatus", "1");
    SetStored("wifi_info", "Guest2GAPStatus", guest_ ? "1" : "0");
    SetStored("wifi_info", "AutoOffEnable", "0");
    StartModule();
    m_.ssid = StoredText("2GSSID");
    trail_.clear();
    Agree();
  }

  // The next act: from the whole table, or two times in three from the acts that meet the state.
  ActKind Draw(std::mt19937& rng) const {
    std::span<const ActKind> from = kDraw;
    if (rng() % 3) {
      if (m_.wps)
        from = kDrawDuringWps;
      else if (!m_.sw)
        from = kDrawSwitchedOff;
      else if (!m_.on && !m_.guest)
        from = kDrawAllOff;
      else if ((m_.on && !m_.runs()) || m_.guest_down)
        from = kDrawDown;
      else
        from = kDrawOn;
    }
    return from[rng() % from.size()];
  }

  void RandomStep(std::mt19937& rng) {
    Move mv = {Draw(rng), static_cast<uint32_t>(rng())};
    mv.gap = kGaps[rng() % std::size(kGaps)];
    Step(mv);
    if (!put_between_ || between_() % 3 || HasFailure()) return;
    std::mt19937& b = between_;
    Move extra = {kDrawBetween[b() % std::size(kDrawBetween)], static_cast<uint32_t>(b())};
    extra.gap = kGaps[b() % std::size(kGaps)];
    Step(extra);
  }

  bool Meets(Need need) const {
    switch (need) {
      case kWpsRunning:
        return m_.wps;
      case kSwitchedOff:
        return !m_.sw;
      case kOnWithoutPowerSave:
        return m_.on && !m_.power_save && !m_.wps;
    }
    return false;
  }
  // The user's next act toward what a scene needs.
  static Move Toward(Need need, const Model& m, std::mt19937& rng) {
    ActKind on = rng() % 2 ? kFormOn : kJsonOn;
    uint32_t arg = rng();
    switch (need) {
      case kWpsRunning:
        // An allow list in force refuses WPS: the filter goes off first.
        if (m.runs() && m.policy == 1) return {kFilter, arg & ~1u};
        return {m.runs() ? kWps : on, arg};
      case kSwitchedOff:
        return {arg % 2 ? kFormOff : kJsonOff, arg};
      case kOnWithoutPowerSave:
        if (m.wps) return {kWpsCancel, arg};
        if (m.power_save) return {kPowerSave, arg & ~1u};
        return {on, arg};
    }
    return {on, arg};
  }
  // A scene's state reached, then its acts: short times in between, so that an exchange runs on.
  void Play(const Scene& scene, std::mt19937& rng) {
    static constexpr uint32_t kShort[] = {1, 6};
    static constexpr uint32_t kSettled[] = {6, 30, 70};
    for (int i = 0; i < 4 && !Meets(scene.need) && !HasFailure(); i++) {
      Move mv = Toward(scene.need, m_, rng);
      // A pending restart refuses WPS: the step waits it out.
      mv.gap = m_.restart_due ? kSettled[0] : kShort[rng() % std::size(kShort)];
      Step(mv);
    }
    if (HasFailure()) return;
    ASSERT_TRUE(Meets(scene.need)) << trail_;
    for (const SceneAct* a : {&scene.first, &scene.second}) {
      if (a->from.empty() || HasFailure()) return;
      Move mv = {a->from[rng() % a->from.size()], static_cast<uint32_t>(rng())};
      int status = a->status == kOtherMode ? !m_.power_save : a->status;
      mv.arg = (mv.arg & ~1u) | static_cast<uint32_t>(status);
      mv.gap =
          a->settled ? kSettled[rng() % std::size(kSettled)] : kShort[rng() % std::size(kShort)];
      Step(mv);
    }
  }

  // A random walk of `steps` steps; aimed, every scene first, each after a random step, in an
  // order the seed draws, and with steps put between.
  void Walk(uint32_t seed, int steps, bool aimed = false) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    between_.seed(seed ^ 0x9e3779b9u);
    put_between_ = aimed;
    Begin();
    if (aimed) {
      std::vector<const Scene*> order;
      for (const Scene& scene : kScenes) order.push_back(&scene);
      // Drawn by hand rather than by std::shuffle, whose draw differs between libraries.
      for (size_t i = order.size(); i > 1; i--) std::swap(order[i - 1], order[rng() % i]);
      for (const Scene* scene : order) {
        if (HasFailure()) return;
        RandomStep(rng);
        Play(*scene, rng);
      }
    }
    for (int i = 0; i < steps && !HasFailure(); i++) RandomStep(rng);
  }

  // A named sequence: each move followed by its time on the clock.
  void Script(const std::vector<Move>& moves) {
    Begin();
    for (const Move& mv : moves) {
      if (HasFailure()) return;
      Step(mv);
    }
  }

  static constexpr const char* kDenyFile = "/kzr-resource/resource/wlan/mac_filter_deny_ap0";
  static constexpr const char* kAllowFile = "/kzr-resource/resource/wlan/mac_filter_allow_ap0";
  static constexpr const char* kGuestDenyFile = "/kzr-resource/resource/wlan/mac_filter_deny_ap1";
  Model m_;
  std::mt19937 between_;      // the draw of the steps put between
  bool put_between_ = false;  // whether the walk puts them
  std::string trail_;
  bool hostapd_ = false;
  bool qca_ = false;  // the hostapd chip whose file Debian's hostapd reads
  bool guest_ = false;
  std::set<std::string> checked_;  // hostapd files already read
};

// The chip's commands are real and its plain waits scaled down: every scene, then a few random
// steps, is what a loaded machine runs in well under the test's time-out; KZR_WIFI_WALK_STEPS
// walks further by hand. A restart of the APs costs most (some forty commands), so a walk's time
// follows how many it meets rather than its length.
TEST_F(WifiUserState, RandomActsAgreeWithWhatTheUserAskedOn8192) {
  Walk(kzr_test_seed("KZR_WIFI_WALK_SEED"), WalkSteps(2), true);
}

TEST_F(WifiUserState, RandomActsAgreeWithWhatTheUserAskedOnTheGuestVariant) {
  UseGuestAp();
  Walk(kzr_test_seed("KZR_WIFI_WALK_SEED"), WalkSteps(2), true);
}

TEST_F(WifiUserState, RandomActsAgreeWithWhatTheUserAskedOnAHostapdChip) {
  UseHostapdChip();
  Walk(kzr_test_seed("KZR_WIFI_WALK_SEED"), WalkSteps(2), true);
}

// Seeds whose first steps once found a fault: on the guest variant, power save on and off left
// Wi-Fi off with the user's switch stored off; on 8192, power save during a push-button exchange
// was stored although refused.
TEST_F(WifiUserState, SeedThatFoundPowerSaveSwitchingTheGuestVariantOffForGood) {
  UseGuestAp();
  Walk(1435347680, 6);
}

TEST_F(WifiUserState, SeedThatFoundPowerSaveStoredDuringWpsOn8192) { Walk(3626434264, 4); }

// Seeds that once ran as the fixed ones, on one set-up, each walked up to the step where it finds
// a fault it was run against: seed 1 an AP switched off during a push-button exchange, seed 2 power
// save taken during one. Further on they walk what the fresh seeds above walk, at seconds a
// restart.
TEST_F(WifiUserState, EarlierSeeds) {
  static constexpr struct {
    uint32_t seed;
    int steps;
  } kSeeds[] = {{1, 3}, {2, 4}};
  for (const auto& s : kSeeds) {
    if (HasFailure()) return;
    Walk(s.seed, s.steps);
  }
}

// Up to its AP status taken during an exchange.
TEST_F(WifiUserState, EarlierSeedOnAHostapdChip) {
  UseHostapdChip();
  Walk(101, 7);
}

// A settings change during WPS is refused whole, whatever it carries: the exchange runs on with
// the name it started with, and nothing is stored.
TEST_F(WifiUserState, SettingsDuringWpsAreRefusedWholeOn8192) {
  Script({{kWps, 1},
          {kSsidAndStatus, 7 * 2 + 1},
          {kMainStatus, 1},
          {kSsid, 8},
          {kPowerSave, 1},
          {kPowerSave, 0},
          {kWpsCancel, 0},
          {kSsid, 9}});
}

TEST_F(WifiUserState, ModeChangeDuringWpsIsRefusedOnAHostapdChip) {
  UseHostapdChip();
  Script({{kWps, 0}, {kApMode, 0}, {kMainStatus, 1}, {kWpsCancel, 0}, {kApMode, 0}});
}

// With the user's switch off no AP comes up by a settings change, and what is answered is what
// runs after a restart.
TEST_F(WifiUserState, AnApStatusWhileSwitchedOffIsRefusedOn8192) {
  Script({{kFormOff, 0},
          {kMainStatus, 1},
          {kSsidAndStatus, 2 * 5 + 1},
          {kDaemonRestart, 0},
          {kMainStatus, 0},
          {kFormOn, 0},
          {kMainStatus, 0},
          {kDaemonRestart, 0},
          {kJsonOn, 0}});
}

TEST_F(WifiUserState, AModeChangeWhileSwitchedOffIsRefusedOnAHostapdChip) {
  UseHostapdChip();
  Script({{kJsonOff, 0}, {kApMode, 0}, {kDaemonRestart, 0}, {kJsonOn, 0}, {kApMode, 0}});
}

// Power save off brings Wi-Fi back on the guest variant too: its all-off restart keeps the
// user's switch.
TEST_F(WifiUserState, PowerSaveOffBringsWifiBackOnTheGuestVariant) {
  UseGuestAp();
  // The time after the first power save lets its all-off restart run before the way back.
  Script({{kPowerSave, 1, 6},
          {kPowerSave, 0},
          {kGuestStatus, 0},
          {kMainStatus, 0},
          {kPowerSave, 1},
          {kMainStatus, 1},
          {kDaemonRestart, 0},
          {kGuestStatus, 1},
          {kFormOff, 0},
          {kGuestStatus, 1},
          {kFormOn, 0}});
}

// The guest AP the user had on comes back with the main AP when power save ends and when the
// switch turns Wi-Fi on, across a restart of the daemon while power save's restart is pending,
// after it ran, and while switched off. A status set while power save holds Wi-Fi off is what
// comes back; a filter set meanwhile is in force when the APs come up.
TEST_F(WifiUserState, WhatTheUserTurnedOnComesBackOnTheGuestVariant) {
  UseGuestAp();
  Script({{kPowerSave, 1, 1},   {kDaemonRestart, 0}, {kPowerSave, 0, 6},   {kPowerSave, 1, 6},
          {kFilter, 3},         {kDaemonRestart, 0}, {kPowerSave, 0, 6},   {kFormOff, 0},
          {kDaemonRestart, 0},  {kFormOn, 0},        {kJsonOff, 0},        {kDaemonRestart, 0},
          {kJsonOn, 6},         {kPowerSave, 1, 6},  {kGuestStatus, 0, 6}, {kPowerSave, 0, 6},
          {kGuestStatus, 1, 6}, {kPowerSave, 1, 6},  {kMainStatus, 1, 6},  {kPowerSave, 0, 6}});
}

// A filter set while a settings restart is pending, a deny list and then none, is in force when
// the restart has run, and Wi-Fi is on after it: the filter's own start of hostapd does not stand
// in the pending one's way.
TEST_F(WifiUserState, AFilterWhileARestartIsPendingOnAHostapdChip) {
  UseHostapdChip();
  Script({{kSsid, 3}, {kFilter, 3, 6}, {kMainStatus, 1}, {kFilter, 2, 6}});
}

// A filter or block change the chip does not take leaves what is shown in force, with the filter
// before it: where the chip does not take that back either, the AP is down and reported off (on
// the 8192 taken down), also once the failure is gone, until the switch turns it on; a hostapd
// that does not stop runs on as it was.
TEST_F(WifiUserState, ARefusedFilterOrBlockOnAHostapdChip) {
  UseHostapdChip();
  Script({{kFilter, 3},
          {kFilterRefused, 4},
          {kJsonOn, 0},
          {kFilterRefused, 5},
          {kFilter, 0},
          {kFormOn, 0},
          {kFilterRefused, 7},
          {kFilterRefused, Arg(12, 1)},
          {kFilterRefused, Arg(13, 1)}});
}

TEST_F(WifiUserState, ARefusedFilterOrBlockOn8192) {
  Script({{kFilter, 3},
          {kFilterRefused, 4},
          {kJsonOn, 0},
          {kFilterRefused, 5},
          {kFilter, 0},
          {kFormOn, 0},
          {kFilterRefused, 7}});
}

// WPS, by PIN or push button, answers as with Wi-Fi off while the AP it needs does not run, however
// it went down: a filter change hostapd did not start again for, a restart whose start failed.
// Filters set meanwhile are taken for the next start, which the switch makes; then WPS starts.
TEST_F(WifiUserState, WpsWhileARefusedFilterLeftTheApDownOnAHostapdChip) {
  UseHostapdChip();
  Script(
      {{kFilterRefused, Arg(20, 0)}, {kWps, 0}, {kWps, 1}, {kFilter, 3}, {kJsonOn, 0}, {kWps, 0}});
}

TEST_F(WifiUserState, WpsWhileARefusedFilterLeftTheApDownOn8189) {
  Use8189();
  Script(
      {{kFilterRefused, Arg(20, 0)}, {kWps, 0}, {kWps, 1}, {kFilter, 3}, {kJsonOn, 0}, {kWps, 1}});
}

TEST_F(WifiUserState, WpsWhileAFailedStartLeftTheApDownOn8192) {
  Script({{kStartFails, Arg(10, 0)},
          {kWps, 0},
          {kWps, 1},
          {kFormOn, 0},
          {kStartFails, Arg(10, 1)},
          {kWps, 1},
          {kFilter, 3},
          {kJsonOn, 0},
          {kWps, 0}});
}

// hostapd stopping on its own takes its AP with it in what is shown and what the other requests
// act on: a filter change is taken for the next start rather than starting hostapd, WPS answers as
// with Wi-Fi off, power save switches off what the user had on, and each way back on starts it.
TEST_F(WifiUserState, HostapdGoneOnItsOwnIsShownOffOnAHostapdChip) {
  UseHostapdChip();
  Script({{kHostapdGone, 0},
          {kFilterRefused, Arg(21, 0)},
          {kWps, 0},
          {kSsid, 5, 6},
          {kHostapdGone, 0},
          {kPowerSave, 1, 6},
          {kPowerSave, 0, 6},
          {kHostapdGone, 0},
          {kFormOn, 0},
          {kWps, 1},
          {kHostapdGone, 0},
          {kWpsCancel, 0}});
}

TEST_F(WifiUserState, HostapdGoneOnItsOwnIsShownOffOn8189) {
  Use8189();
  Script({{kHostapdGone, 0}, {kFilterRefused, Arg(21, 0)}, {kWps, 0}, {kJsonOn, 0}, {kWps, 0}});
}

// A guest AP whose interface does not come up is reported off alone: the main AP runs and is shown
// on, WPS and filters act on it; and the other way round.
TEST_F(WifiUserState, AGuestApThatFailsLeavesTheMainApOnOnTheGuestVariant) {
  UseGuestAp();
  Script({{kStartFails, Arg(10, 0)},
          {kWps, 0},
          {kWpsCancel, 0},
          {kFilterRefused, Arg(20, 1)},
          {kFormOn, 0},
          {kStartFails, Arg(10, 1)},
          {kWps, 1},
          {kJsonOn, 0}});
}

// A driver that refuses a filter and then the filter before it may hold part of a list: the AP is
// taken down and reported off rather than shown denying what its table lets in, for a deny list
// and a block alike, by whichever of its commands refuses; a driver that refuses only entries
// takes back a filter without any and runs on.
TEST_F(WifiUserState, AFilterTheDriverRefusesTwiceTakesTheApDownOn8192) {
  Script({{kFilter, 11},
          {kFilterRefused, Arg(20, 1)},
          {kWps, 0},
          {kFilter, 15},
          {kJsonOn, 0},
          {kFilterRefused, Arg(21, 1)},
          {kJsonOn, 0},
          {kFilterRefused, Arg(22, 2)},
          {kFormOn, 0},
          {kFilterRefused, Arg(24, 3)},
          {kJsonOn, 0},
          {kFilter, 0},
          {kFilterRefused, Arg(27, 1)}});
}

TEST_F(WifiUserState, AFilterTheDriverRefusesTwiceTakesTheApDownOnTheGuestVariant) {
  UseGuestAp();
  Script({{kFilter, 11},
          {kFilterRefused, Arg(20, 1)},
          {kWps, 0},
          {kJsonOn, 0},
          {kFilterRefused, Arg(21, 1)}});
}

// While ps cannot run, whether hostapd runs is not known, and is not taken for "not running": a
// filter change that would restart it and a settings change are refused whole, so the hostapd in
// force keeps serving the filter shown and no second one starts beside it. With the AP off a
// filter is taken for its next start.
TEST_F(WifiUserState, APsThatCannotRunRefusesWhatRestartsHostapdOnAHostapdChip) {
  UseHostapdChip();
  Script({{kFilter, 1},
          {kPsFails, Arg(21, 0)},
          {kPsFails, Arg(22, 0)},
          {kFormOff, 0},
          {kPsFails, Arg(31, 0)},
          {kFormOn, 0},
          {kPsFails, Arg(33, 0)}});
}

// A switch-off or power save whose hostapd does not stop, whose stop ps cannot confirm, or whose
// interface does not go down answers its error and is shown as what runs; the switch-on after it
// leaves the AP serving (hostapd on its interface up), and WPS starts on it.
TEST_F(WifiUserState, ASwitchOffThatFailsIsShownAsWhatRunsOnAHostapdChip) {
  UseHostapdChip();
  Script({{kSwitchOffFails, Arg(11, 0)},
          {kJsonOn, 0},
          {kWps, 0, 30},
          {kWpsCancel, 0},
          {kSwitchOffFails, Arg(12, 1)},
          {kFormOn, 0},
          {kSwitchOffFails, Arg(13, 2)},
          {kPowerSaveFails, Arg(11, 0)},
          {kPowerSaveFails, Arg(11, 1)},
          {kJsonOn, 0},
          {kWps, 1}});
}

TEST_F(WifiUserState, ASwitchOffThatFailsIsShownAsWhatRunsOn8189) {
  Use8189();
  Script({{kSwitchOffFails, Arg(11, 0)},
          {kJsonOn, 0},
          {kWps, 0, 30},
          {kSwitchOffFails, Arg(12, 1)},
          {kFormOn, 0},
          {kPowerSaveFails, Arg(11, 2)},
          {kWps, 1}});
}

TEST_F(WifiUserState, ASwitchOffThatFailsIsShownAsWhatRunsOn8192) {
  Script({{kSwitchOffFails, 1}, {kFormOn, 0}, {kPowerSaveFails, 0}, {kWps, 0}});
}

// Allow lists and lists of several entries are in force as set, on the chip and in their files;
// blocking a device moves the filter to the deny list, unblocking takes one out.
TEST_F(WifiUserState, AllowListsSeveralEntriesAndUnblockOn8192) {
  Script({{kFilter, 361},
          {kFilter, 181},
          {kBlock, 3},
          {kBlock, 0},
          {kDaemonRestart, 0},
          {kFilter, 361},
          {kBlock, 5},
          {kBlock, 2},
          {kFilterRefused, Arg(21, 1)},
          {kFormOn, 0}});
}

TEST_F(WifiUserState, AllowListsSeveralEntriesAndUnblockOnAHostapdChip) {
  UseHostapdChip();
  Script({{kFilter, 361}, {kFilter, 181}, {kBlock, 3}, {kBlock, 0}, {kFilter, 361}, {kBlock, 5}});
}

// The driver refusing an ACL value inside a restart's apply takes that AP down and reports it off.
TEST_F(WifiUserState, AnAclValueRefusedInsideTheApplyOn8192) {
  Script({{kFilter, 181}, {kStartFails, Arg(10, 2)}, {kWps, 0}, {kJsonOn, 0}});
}

// Each AP keeps its own filter in its own interface's table: the main AP's deny list stays in
// force when the guest AP's is set, across a start; a refusal on the guest AP's interface takes
// the guest AP alone down, one on the main AP's the main AP alone; an ACL value the driver
// refuses inside an apply takes down the AP it belongs to.
TEST_F(WifiUserState, EachApKeepsItsOwnFilterOnTheGuestVariant) {
  UseGuestAp();
  Script({{kFilter, 1},
          {kGuestFilter, 91},
          {kDaemonRestart, 0},
          {kSsid, 3, 6},
          {kGuestFilter, Arg(13, 2)},
          {kFilter, 181},
          {kFormOn, 0},
          {kFilterRefused, Arg(21, 1)},
          {kJsonOn, 0},
          {kStartFails, Arg(10, 2)},
          {kStartFails, Arg(10, 3)},
          {kFormOn, 0},
          {kGuestFilter, 0}});
}

// WPS is refused while a settings restart is pending, which would end the exchange; once the
// restart ran it starts.
TEST_F(WifiUserState, WpsWhileARestartIsPendingIsRefusedOn8192) {
  Script({{kSsid, 3}, {kWps, 0}, {kWps, 1, 6}, {kWps, 0}});
}

TEST_F(WifiUserState, WpsWhileARestartIsPendingIsRefusedOnAHostapdChip) {
  UseHostapdChip();
  Script({{kSsid, 3}, {kWps, 1}, {kWps, 0, 6}, {kWps, 1}});
}

}  // namespace
