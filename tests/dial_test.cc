// External-modem dial-up end to end: the real daemon in a network namespace of its own (started
// through unshare), a USB tree and power file in its root, the stand-in modem card on
// pseudo-terminals linked as the root's /dev/ttyUSBn, the root's stand-in pppd running the real
// chat, and requests over the web socket to methods the test adds to the method file.
#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "daemon.h"
#include "kzr_test_at_modem.h"
#include "kzr_test_dirs.h"
#include "web_client.h"

namespace fs = std::filesystem;

namespace {

// Methods for acts 0 to 7 of module 24; the shipped file names none.
constexpr const char* kMethods[] = {
    R"({ "req": "DialEcardOn", "info": [ { "module": 24, "act": 0, "id": [ ] } ] })",
    R"({ "req": "DialInitPhase1", "info": [ { "module": 24, "act": 1, "id": [ ] } ] })",
    R"({ "req": "DialInitPhase2", "info": [ { "module": 24, "act": 2, "id": [ ] } ] })",
    R"({ "req": "DialSetupDataCall", "info": [ { "module": 24, "act": 3, "id": [ 3, 4 ] } ] })",
    R"({ "req": "DialDeactivateDataCall", "info": [ { "module": 24, "act": 4, "id": [ ] } ] })",
    R"({ "req": "DialEcardOff", "info": [ { "module": 24, "act": 5, "id": [ 1 ] } ] })",
    R"({ "req": "DialManualOperation", "info": [ { "module": 24, "act": 6, "id": [ 2 ] } ] })",
    R"({ "req": "DialActSeven", "info": [ { "module": 24, "act": 7, "id": [ ] } ] })",
};
constexpr const char* kUsb = "/sys/bus/usb/devices";
constexpr const char* kPower = "/sys/devices/platform/ecard_power_control.0/state";

std::string unshare_flag() { return getuid() == 0 ? "-n" : "-rn"; }

// Why the daemon cannot have a namespace with a tun ppp0 here, "" when it can.
std::string namespace_unusable() {
  if (access("/usr/bin/unshare", X_OK) != 0) return "unshare is not installed";
  if (access("/usr/sbin/chat", X_OK) != 0) return "chat (package ppp) is not installed";
  std::string probe = "/usr/bin/unshare " + unshare_flag() +
                      " sh -c 'ip tuntap add dev p0 mode tun && ip link del p0' >/dev/null 2>&1";
  if (system(probe.c_str()) != 0) return "no network namespace with a tun device can be made";
  return "";
}

std::string get(const std::string& text, const std::string& path) {
  json_object* obj = json_tokener_parse(text.c_str());
  json_object* v = obj;
  size_t start = 0;
  while (v) {
    size_t dot = path.find('.', start);
    std::string key =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!json_object_object_get_ex(v, key.c_str(), &v)) v = nullptr;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::string out = v ? json_object_get_string(v) : "<missing>";
  json_object_put(obj);
  return out;
}

class Dial : public DaemonRoot {
 protected:
  void SetUp() override {
    std::string why = namespace_unusable();
    if (!why.empty()) GTEST_SKIP() << why;
    DaemonRoot::SetUp();
    std::string methods = Slurp("/kzr-resource/resource/kzrcfg/json_req_config_file");
    for (const char* m : kMethods) methods += std::string(m) + "\n;\n";
    Write("/kzr-resource/resource/kzrcfg/json_req_config_file", methods);
    Write(kPower, "");
    Write("/kzr-resource/resource/velmond_log_enable", "");
  }
  void TearDown() override {
    // What the daemon did, for a failure seen only under load.
    if (HasFailure()) {
      std::string log = Log();
      fprintf(stderr, "--- daemon log (end) ---\n%s\n",
              log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
    }
    Stop();
    // A pppd the daemon left behind.
    std::string pid = Slurp("/var/standin/pppd.pid");
    if (!pid.empty()) kill(atoi(pid.c_str()), SIGTERM);
    modem_.Stop();
    DaemonRoot::TearDown();
  }
  void StartDaemon(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {unshare_flag(), kzr_test_binary_dir() + "/bin/velmond"});
    binary_ = "/usr/bin/unshare";
    Start(args, {"KZR_TIME_SCALE=10"});
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  std::string Call(const std::string& method, const std::string& params = "{}") {
    int fd = kzr_web_connect(root_);
    if (fd < 0) return "";
    std::string text =
        R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"(","params":)" + params + "}";
    kzr_web_answer answer;
    bool ok = kzr_web_send(fd, E_JSON_MSG_REQ, text) == 0 &&
              kzr_web_read_answer(fd, &answer, 120000) == 0;
    close(fd);
    return ok ? answer.text : "";
  }
  // "ok" for an answer without error, else its error code.
  std::string Outcome(const std::string& answer) {
    std::string code = get(answer, "error.code");
    return code == "<missing>" ? "ok" : code;
  }
  std::string Log() { return Slurp("/data/velmond.log"); }
  // Log messages that begin with text (a line is "... file func(line): message").
  int Count(const std::string& text) {
    std::string log = Log(), key = "): " + text;
    int n = 0;
    for (size_t at = 0; (at = log.find(key, at)) != std::string::npos; at++) n++;
    return n;
  }
  // A USB device with its id files; interfaces by name, each with its ports.
  void Device(const std::string& name, const std::string& vid, const std::string& pid,
              const std::map<std::string, std::vector<std::string>>& subdirs = {}) {
    std::string dir = Path(kUsb) + "/" + name;
    fs::create_directories(dir);
    Write(std::string(kUsb) + "/" + name + "/idVendor", vid + "\n");
    Write(std::string(kUsb) + "/" + name + "/idProduct", pid + "\n");
    for (const auto& [sub, ports] : subdirs) {
      fs::create_directories(dir + "/" + sub);
      for (const auto& p : ports) fs::create_directories(dir + "/" + sub + "/" + p);
    }
  }
  void ClearUsb() {
    fs::remove_all(Path(kUsb));
    fs::create_directories(Path(kUsb));
  }
  // The ports the daemon finds on a device, in the order it reads them (directory order).
  std::vector<std::string> Slots(const std::string& name) {
    std::vector<std::string> slots;
    for (const auto& iface : fs::directory_iterator(Path(kUsb) + "/" + name)) {
      if (iface.path().filename().string().rfind(name + ":", 0) != 0) continue;
      for (const auto& p : fs::directory_iterator(iface.path()))
        if (p.path().filename().string().rfind("ttyUSB", 0) == 0 && slots.size() < 3)
          slots.push_back(p.path().filename().string());
    }
    return slots;
  }
  // A card of the default port roles with two ports: the modem's port 0 is its AT port, port 1
  // its data port. Returns the data port's name.
  std::string TwoPortCard(const std::string& script) {
    ClearUsb();
    Device("1-1", "21f5", "2012", {{"1-1:1.0", {"ttyUSB0"}}, {"1-1:1.1", {"ttyUSB1"}}});
    auto slots = Slots("1-1");
    EXPECT_EQ(slots.size(), 2u);
    EXPECT_TRUE(
        modem_.Start(root_, 2, script, {Path("/dev/" + slots[1]), Path("/dev/" + slots[0])}));
    return slots[0];
  }
  bool PppdRunning() {
    std::string pid = Slurp("/var/standin/pppd.pid");
    return !pid.empty() && kill(atoi(pid.c_str()), 0) == 0;
  }

  KzrTestAtModem modem_;
};

constexpr const char* kReady =
    R"({"answers": {"AT+CPIN?": ["+CPIN: READY", "OK"], "ATDT*99***1#": ["CONNECT"]}})";

TEST_F(Dial, PortSearchFindsTheCardAndItsRoles) {
  ASSERT_TRUE(modem_.Start(
      root_, 4, "{}",
      {Path("/dev/ttyUSB0"), Path("/dev/ttyUSB1"), Path("/dev/ttyUSB2"), Path("/dev/ttyUSB3")}));
  ClearUsb();
  StartDaemon();

  // A known card whose driver made no ports yet: the AT port "/dev/" does not open, at once.
  Device("1-1", "05c6", "90b6", {{"1-1:1.0", {}}});
  EXPECT_EQ(Outcome(Call("DialInitPhase1")), "-1");
  EXPECT_EQ(Count("open at_port(/dev/) fail"), 1);
  EXPECT_EQ(Count("have not found /dev/ttyUSB"), 0);

  // A hub, then a card of the first role row with one port: AT and data port are the same.
  ClearUsb();
  Device("1-1", "1d6b", "0002");
  Device("2-1", "05c6", "90b6", {{"2-1:1.0", {"ttyUSB0"}}});
  EXPECT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  EXPECT_EQ(Count("data_port(/dev/ttyUSB0) at_port(/dev/ttyUSB0)"), 1);
  // The ports are links to this machine's pseudo-terminals: their modes are not the daemon's to
  // change on a PC.
  EXPECT_NE(Slurp("/var/host_actions")
                .find("refused command (path leads out of the device root: " +
                      Path("/dev/ttyUSB0") + " -> /dev/pts/"),
            std::string::npos);

  // The second role row: data slot 1, AT slot 2. A fourth port has no slot; a hub's child device
  // "1-1.2" is not one of the card's interfaces.
  ClearUsb();
  Device("1-1", "1508", "1001",
         {{"1-1:1.0", {"ttyUSB0"}},
          {"1-1:1.1", {"ttyUSB1"}},
          {"1-1:1.2", {"ttyUSB2"}},
          {"1-1:1.3", {"ttyUSB3"}},
          {"1-1.2", {"ttyUSB9"}}});
  auto slots = Slots("1-1");
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  EXPECT_EQ(Count("data_port(/dev/" + slots[1] + ") at_port(/dev/" + slots[2] + ")"), 1);
  EXPECT_EQ(Count("no slot for port ttyUSB"), 1);
  EXPECT_EQ(Log().find("have found = ttyUSB9"), std::string::npos);

  // Vendor and product of different groups match nothing: ten tries, then the names under /dev.
  ClearUsb();
  Device("1-1", "20a6", "2012");
  EXPECT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  EXPECT_EQ(Count("have not found /dev/ttyUSB"), 1);
  EXPECT_EQ(Count("cmd_get_ttyUSB success (ttyUSB0) (ttyUSB1) (ttyUSB2)"), 1);
  EXPECT_EQ(Count("data_port(/dev/ttyUSB0) at_port(/dev/ttyUSB1)"), 1);
}

TEST_F(Dial, CardComesUpDialsAndSwitchesOff) {
  std::string data_port = TwoPortCard(
      R"({"answers": {"AT+CPIN?": ["+CPIN: SIM PIN", "OK"], "ATDT*99***1#": ["CONNECT"]}})");
  StartDaemon();
  EXPECT_EQ(Outcome(Call("DialInitPhase2")), "-1");
  EXPECT_EQ(Count("radio unavailable"), 1);
  EXPECT_EQ(Outcome(Call("DialEcardOn")), "ok");
  EXPECT_EQ(Slurp(kPower), "1\n");

  // A SIM that asks for its PIN every time: eleven tries, then a failure.
  ASSERT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  EXPECT_EQ(Outcome(Call("DialInitPhase2")), "-1");
  EXPECT_EQ(modem_.Count("AT+CPIN?"), 11);
  EXPECT_EQ(modem_.Count("ATE0"), 1);
  EXPECT_EQ(modem_.Count("AT+GMR"), 1);
  EXPECT_EQ(Count("sim not ready"), 1);

  ASSERT_TRUE(modem_.Script(kReady));
  ASSERT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  EXPECT_EQ(Outcome(Call("DialInitPhase2")), "ok");
  EXPECT_EQ(Count("sim ready"), 1);

  std::string up = Call("DialSetupDataCall");
  EXPECT_EQ(get(up, "result.ecard_errno"), "0");
  EXPECT_EQ(get(up, "result.ecard_result_list"), "ppp0 up");
  EXPECT_EQ(Slurp("/var/standin/pppd_argv").substr(0, data_port.size() + 6),
            "/dev/" + data_port + "\n");
  EXPECT_EQ(get(Call("DialSetupDataCall"), "result.ecard_errno"), "0");
  EXPECT_EQ(Count("pppd_manager_thread_func started"), 1);

  // Mode 0: pppd stays, the power file gets 10.
  EXPECT_EQ(Outcome(Call("DialEcardOff", R"({"EcardOFFMode":0})")), "ok");
  EXPECT_EQ(Slurp(kPower), "10\n");
  EXPECT_TRUE(PppdRunning());
  EXPECT_EQ(Count("AT channel closed"), 1);

  // Mode 7 counts as 1: pppd and its manager end, the channel closes, and the card, judged as it
  // was before the close, is switched off.
  ASSERT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  ASSERT_EQ(Outcome(Call("DialInitPhase2")), "ok");
  EXPECT_EQ(Outcome(Call("DialEcardOff", R"({"EcardOFFMode":7})")), "ok");
  EXPECT_EQ(Count("power_ecard: way off g_ecard_off_mode 1"), 1);
  EXPECT_EQ(Slurp(kPower), "2\n");
  EXPECT_FALSE(PppdRunning());
  EXPECT_EQ(Count("pppd_manager_thread_func exit."), 1);
  std::string log = Log();
  EXPECT_LT(log.rfind("AT channel closed"), log.rfind("power_ecard: way off"));

  // The manager starts again with the next set-up.
  ASSERT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  ASSERT_EQ(Outcome(Call("DialInitPhase2")), "ok");
  EXPECT_EQ(get(Call("DialSetupDataCall"), "result.ecard_errno"), "0");
  EXPECT_EQ(Count("pppd_manager_thread_func started"), 2);
  EXPECT_EQ(Outcome(Call("DialDeactivateDataCall")), "ok");
  EXPECT_TRUE(Eventually([&] { return !PppdRunning(); }));

  // No mode given: mode 1.
  Write(kPower, "");
  EXPECT_EQ(Outcome(Call("DialEcardOff")), "ok");
  EXPECT_EQ(Count("power_ecard: way off g_ecard_off_mode 1"), 2);
}

TEST_F(Dial, FailuresAreAnsweredAndOddActsRunNothing) {
  TwoPortCard(R"({"answers": {"AT+CPIN?": ["+CPIN: READY", "OK"], "ATDT*99***1#": ["BUSY"]}})");
  StartDaemon();
  ASSERT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  ASSERT_EQ(Outcome(Call("DialInitPhase2")), "ok");
  std::string failed = Call("DialSetupDataCall");
  EXPECT_EQ(Outcome(failed), "ok");
  EXPECT_EQ(get(failed, "result.ecard_errno"), "-1");
  EXPECT_EQ(get(failed, "result.ecard_result_list"), "<missing>");

  EXPECT_EQ(Outcome(Call("DialActSeven")), "-1");
  EXPECT_EQ(Outcome(Call("DialManualOperation", R"({"ManualOperationPlmn":"20801"})")), "ok");
  EXPECT_EQ(Count("morbanel operation_plmn 20801"), 1);

  // The card hangs up while phase 2 waits for its SIM.
  ASSERT_TRUE(modem_.Script(R"({"answers": {"AT+CPIN?": null}})"));
  ASSERT_EQ(Outcome(Call("DialInitPhase1")), "ok");
  int asked = modem_.Count("AT+CPIN?");
  auto phase2 = std::async(std::launch::async, [&] { return Call("DialInitPhase2"); });
  ASSERT_TRUE(Eventually([&] { return modem_.Count("AT+CPIN?") > asked; }));
  ASSERT_TRUE(modem_.Hangup(0));
  EXPECT_EQ(Outcome(phase2.get()), "-1");
  EXPECT_EQ(Count("AT channel closed"), 1);
  EXPECT_EQ(Count("sim not ready"), 1);
}

TEST_F(Dial, TestFlagRunsBothPhasesAtStartUp) {
  ClearUsb();
  Write("/kzr-resource/resource/kzr_3gdial_test_flag", "");
  StartDaemon();
  ASSERT_TRUE(Eventually([&] { return Count("radio unavailable") == 1; }));
  std::string log = Log();
  EXPECT_LT(log.find("have not found /dev/ttyUSB"), log.find("open at_port(/dev/) fail"));
  EXPECT_LT(log.find("open at_port(/dev/) fail"), log.find("radio unavailable"));
}

TEST_F(Dial, DisabledThreadStartsNothing) {
  Write("/usr/oem/my_disable", "thread_3gdial\n");
  StartDaemon({"/usr/oem/my_disable"});
  EXPECT_EQ(Outcome(Call("DialEcardOn")), "111111111");
  EXPECT_EQ(Count("The 3gdial thread is disabled!"), 2);
  EXPECT_EQ(Slurp(kPower), "");
}

}  // namespace
