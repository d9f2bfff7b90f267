// The data connection end to end: the real daemon on a modem with a ready card, registered and
// attached at home with the mobile AP up; the call is driven over the web socket and through the
// simulator's control socket, and the pushes are read on a client held open.
#include <json-c/json.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "kzr_db.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

constexpr const char* kTempStatus = "/kzr-resource/bin/conn_temp_status";

// A JSON row of the root's method file for the call's status without the usage module's steps.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2},{\"module\":4,\"act\":5},"
    "{\"module\":4,\"act\":6}]}\n;\n";

class Connection : public DaemonRoot {
 protected:
  void SetUp() override {
    DaemonRoot::SetUp();
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    Write(methods, Slurp(methods) + kTestMethods);
  }
  void TearDown() override {
    if (push_fd_ >= 0) close(push_fd_);
    DaemonRoot::TearDown();
  }
  // Integer settings of "Connection", written before the daemon starts.
  void Settings(const std::vector<std::pair<const char*, int32_t>>& rows) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    for (auto [key, value] : rows)
      ASSERT_EQ(kzr_db_update_value("Connection", key, &value, KZR_DB_TYPE_INT32), 0) << key;
    kzr_db_close_sqlite();
  }
  // full: a device folder on a full filesystem (see kzr_test_full_disk.h), or none.
  void StartDaemon(const std::string& qcmap = "{}", const std::string& full = "") {
    Write("/etc/modem-sim.json", R"({"qcmap":)" + qcmap + "}");
    if (full.empty())
      Start();
    else
      StartOnFullDisk({}, full);
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
    // A client held open for the pushes, once the daemon has answered on it: it has been taken,
    // so pushes reach it from then on. A daemon still starting may drop an early connection.
    ASSERT_TRUE(Eventually([this] {
      if (push_fd_ >= 0) close(push_fd_);
      push_fd_ = kzr_web_connect(root_);
      kzr_web_answer answer;
      return push_fd_ >= 0 &&
             kzr_web_send(push_fd_, E_JSON_MSG_REQ,
                          R"({"jsonrpc":"2.0","id":"1","method":"GetConnectionSettings"})") == 0 &&
             kzr_web_read_answer(push_fd_, &answer, 5000) == 0;
    }));
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return kzr_test_json(root_, method, params);
  }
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
  std::string Error(const std::string& text) { return Get(text, "code", "error"); }
  // A form-style request's answer and its "error" member.
  std::string Form(const std::string& text) { return kzr_test_call(root_, E_TN_MSG_REQ, text); }
  static std::string FormError(const std::string& text) { return kzr_test_get(text, "error"); }
  // The IP type the modem's profile 1 holds.
  std::string ModemPdpType() {
    return kzr_test_get(Modem(R"({"cmd":"get"})"), "state.wds.profiles.1.pdp_type");
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  std::string SimState(const char* member) {
    json_object* o = json_tokener_parse(Modem(R"({"cmd":"get"})").c_str());
    json_object *state, *q, *m;
    std::string out;
    if (json_object_object_get_ex(o, "state", &state) &&
        json_object_object_get_ex(state, "qcmap", &q) && json_object_object_get_ex(q, member, &m))
      out = json_object_get_string(m);
    json_object_put(o);
    return out;
  }
  std::string Status() { return Get(Json("TestConnState"), "ConnectionStatus"); }
  // The IP type the getter shows once the profile module has its profile (-1 before).
  std::string IpType() {
    std::string type;
    EXPECT_TRUE(Eventually([&] {
      type = kzr_test_get(Form("getWanConnectMode"), "wan_ip_mode");
      return type != "-1";
    }));
    return type;
  }
  // "Connect" once the module has its profile and network (it answers 12418 or 12422 before).
  bool Connected() {
    return Eventually([this] { return Error(Json("Connect")) == "<missing>"; });
  }
  // Waits for a push of the connection status; true when `status` came.
  bool Pushed(int32_t status) {
    for (;;) {
      kzr_web_frame f;
      if (kzr_web_read_frame(push_fd_, &f, 20000) != 0) return false;
      if (!f.indication || f.ind_num != 1 || f.text.size() != 4) continue;
      int32_t v;
      memcpy(&v, f.text.data(), 4);
      if (v == status) return true;
    }
  }
  // Bring-up requests (0x22) the modem took since the last call.
  int BringUps() {
    std::string answer = Modem(R"({"cmd":"requests"})");
    int n = 0;
    for (size_t at = 0; (at = answer.find("\"msg_id\":34,", at)) != std::string::npos; at++) n++;
    return n;
  }
  int push_fd_ = -1;
};

TEST_F(Connection, FirstStartComesUpByItselfAndDisconnectSticks) {
  StartDaemon();
  // The call may be up before the client above was taken: its push is not waited for here.
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  EXPECT_EQ(Get(Json("TestConnState"), "IPv4Adrress"), "10.64.12.7");
  EXPECT_EQ(Slurp(kTempStatus), "1");
  // The network module hands the modem's MTU to the kernel and clamps forwarded TCP once.
  auto clamps = [this] {
    std::istringstream cmdlog(Slurp("/var/cmdlog"));
    int n = 0;
    for (std::string line; std::getline(cmdlog, line);)
      n += line == "iptables -A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --set-mss 1460";
    return n;
  };
  EXPECT_TRUE(
      Eventually([&] { return Slurp("/sys/kernel/oem_mtu/mtu") == "1500\n" && clamps() >= 1; }));
  EXPECT_EQ(clamps(), 1);
  std::string answer = Json("DisConnect");
  EXPECT_EQ(Error(answer), "<missing>") << answer;
  ASSERT_TRUE(Pushed(0));
  EXPECT_EQ(Slurp(kTempStatus), "4");
  EXPECT_TRUE(Eventually([this] { return Status() == "0"; }));
  // A restart stays down.
  Stop();
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  EXPECT_EQ(Error(Json("GetConnectionSettings")), "<missing>");
  EXPECT_EQ(Status(), "0");
  EXPECT_TRUE(Connected());
  EXPECT_TRUE(Pushed(2));
  EXPECT_EQ(Status(), "2");
  EXPECT_EQ(Slurp(kTempStatus), "9");
}

// On a fresh root the time limit is switched on together with a limit the call is below: the
// call stays up. A limit the usage module passes on at once is in the connection module's queue
// before the request is answered, so the status read after the answer would show it.
TEST_F(Connection, SwitchingTheTimeLimitOnWithItsLimitKeepsTheCallUp) {
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  EXPECT_EQ(Get(Json("GetUsageSettings"), "TimeLimitTimes"), "1440");
  std::string answer =
      Json("SetUsageSettings", R"({"BillingDay":1,"MonthlyPlan":0,"Unit":0,"TimeLimitFlag":1,)"
                               R"("TimeLimitTimes":90,"AutoDisconnFlag":0})");
  EXPECT_EQ(Error(answer), "<missing>") << answer;
  EXPECT_EQ(Status(), "2");
  EXPECT_EQ(Slurp(kTempStatus), "1");
  EXPECT_EQ(Get(Json("GetUsageSettings"), "TimeLimitTimes"), "90");
  EXPECT_EQ(Get(Json("GetUsageSettings"), "TimeLimitFlag"), "1");
}

TEST_F(Connection, ConnectWhileComingUpKeepsTheUsersWish) {
  Settings({{"ConnMode", 0}});
  StartDaemon(R"({"v4":{"hold":true},"v6":{"hold":true}})");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  EXPECT_TRUE(Connected());
  EXPECT_TRUE(Eventually([this] { return Status() == "1"; }));
  EXPECT_EQ(Error(Json("Connect")), "<missing>");  // already connecting
  EXPECT_EQ(Slurp(kTempStatus), "9");
  Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":false},"v6":{"hold":false}}}})");
  Modem(R"({"cmd":"wwan","family":4,"status":"up"})");
  Modem(R"({"cmd":"wwan","family":6,"status":"up"})");
  ASSERT_TRUE(Pushed(2));
  EXPECT_EQ(Error(Json("Connect")), "<missing>");  // already connected
  EXPECT_EQ(Slurp(kTempStatus), "9");
  // A drop is reconnected.
  BringUps();
  Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
  Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  EXPECT_TRUE(Eventually([this] { return BringUps() > 0; }));
  EXPECT_TRUE(Eventually([this] { return Status() == "2"; }));
}

TEST_F(Connection, ReconnectLimitCountsTheBringUps) {
  Settings({{"ReconnectLimitTimes", 3}, {"ConnMode", 0}});
  StartDaemon(R"({"v4":{"fail":true,"end_type":2,"end_code":36},"v6":{"fail":true}})");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ASSERT_TRUE(
      Eventually([this] { return Get(Json("GetConnectionSettings"), "ConnectMode") == "0"; }));
  // The limit holds the reconnections only: a network report brings the call up again. The
  // network module reports once more when it learns the card's country, so that comes first.
  ASSERT_TRUE(Eventually([this] { return Get(Json("GetNetworkInfo"), "mcc") == "208"; }));
  BringUps();                // the requests log keeps only the latest: start counting from here
  EXPECT_TRUE(Connected());  // every attempt fails
  // Dual stack: each attempt asks for both families; the limit stops the fourth attempt.
  int total = 0;
  EXPECT_TRUE(Eventually([&] {
    total += BringUps();
    return total >= 6;
  }));
  // Once the limit is reached nothing asks again; the web answers show the module still serves.
  for (int i = 0; i < 3; i++) EXPECT_EQ(Status(), "0");
  total += BringUps();
  EXPECT_EQ(total, 6);
}

TEST_F(Connection, StaleHandleRestartsTheMobileAp) {
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  std::string handle = SimState("handle");
  // The reconnect after a drop finds the client's handle stale for both families.
  Modem(R"({"cmd":"fail","service":"qcmap","msg_id":34,"error":9,"count":2})");
  Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
  Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  EXPECT_TRUE(Eventually([&] { return SimState("handle") != handle; }));
  EXPECT_TRUE(Eventually([this] { return Status() == "2"; }));
  EXPECT_EQ(SimState("v4_status"), "3");
}

TEST_F(Connection, SettingsAndPrompt) {
  Settings({{"ConnMode", 0}});
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  // Once the module knows it is at home (the call can come up), the call is taken down again.
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  EXPECT_EQ(Error(Json("DisConnect")), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  // A mode out of range refuses the whole request: the other mode given beside it stays too.
  const std::string roaming = Get(Json("GetConnectionSettings"), "RoamingConnect");
  for (const char* params : {R"({"ConnectMode":3})", R"({"ConnectMode":0,"RoamingConnect":9})",
                             R"({"ConnectMode":7,"RoamingConnect":1})"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(Error(Json("SetConnectionSettings", params)), "-1");
    EXPECT_EQ(Get(Json("GetConnectionSettings"), "ConnectMode"), "0");
    EXPECT_EQ(Get(Json("GetConnectionSettings"), "RoamingConnect"), roaming);
  }
  EXPECT_EQ(Error(Json("SetConnectionSettings")), "-1");
  EXPECT_EQ(Error(Json("SetConnectionSettings", R"({"ConnectMode":1})")), "<missing>");
  EXPECT_TRUE(Eventually([this] { return Status() == "2"; }));
  EXPECT_EQ(Error(Json("SetConnectionSettings", R"({"RoamingConnect":2})")), "<missing>");
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "RoamingConnect"), "2");
  EXPECT_EQ(Error(Json("SetRoamConnPromptSettings", R"({"RoamConnPrompt":1})")), "<missing>");
  EXPECT_EQ(Get(Json("GetRoamConnPromptSettings"), "RoamConnPrompt"), "1");
  Stop();
  StartDaemon();
  EXPECT_EQ(Get(Json("GetRoamConnPromptSettings"), "RoamConnPrompt"), "1");
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "ConnectMode"), "1");
}

// The user's wish for the call lives in a file the next start reads: a wish that file cannot keep
// is refused and changes nothing, rather than hold until the next start follows the old one.
TEST_F(Connection, AWishItsFileCannotKeepIsRefused) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  struct Case {
    int32_t mode;  // the stored connect mode: whether the call comes up by itself
    const char* request;
    const char* status;  // before and after the request
  };
  for (const Case& c : {Case{0, "Connect", "0"}, Case{1, "DisConnect", "2"}}) {
    SCOPED_TRACE(c.request);
    Stop();
    Settings({{"ConnMode", c.mode}});
    StartDaemon("{}", "/kzr-resource/bin");
    ASSERT_TRUE(Eventually([&] { return Status() == c.status; }));
    BringUps();
    // A module without its profile or network yet answers 12418 or 12422 to a connect.
    std::string error;
    ASSERT_TRUE(Eventually([&] {
      error = Error(Json(c.request));
      return error != "12418" && error != "12422";
    }));
    EXPECT_EQ(error, "-1");
    // The act decides on the call before it answers: nothing was asked of the modem.
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(BringUps(), 0);
  }
}

// Switching to automatic mode at home asks for the call, a wish its file must keep: one that file
// cannot keep refuses the request whole, the mode as it was and the call down.
TEST_F(Connection, AutomaticModeWhoseWishItsFileCannotKeepIsRefused) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  Settings({{"ConnMode", 0}});
  StartDaemon("{}", "/kzr-resource/bin");
  // With its profile and network, the module takes a connect as far as the wish's file.
  ASSERT_TRUE(Eventually([&] { return Error(Json("Connect")) == "-1"; }));
  BringUps();
  EXPECT_EQ(Error(Json("SetConnectionSettings", R"({"ConnectMode":1})")), "-1");
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "ConnectMode"), "0");
  EXPECT_EQ(Status(), "0");
  EXPECT_EQ(BringUps(), 0);
}

// A teardown the modem refuses for IPv4 leaves IPv6 up too: the error answered matches a call
// that is still up on both, as the user's wish (kept up) says.
TEST_F(Connection, ARefusedTeardownLeavesBothFamiliesUp) {
  StartDaemon();
  ASSERT_TRUE(Eventually([this] {
    std::string state = Json("TestConnState");
    return Get(state, "ConnectionStatus") == "2" && Get(state, "IPv6Adrress") != "0::0";
  }));
  const std::string v6 = Get(Json("TestConnState"), "IPv6Adrress");
  const std::string modem_v6 = SimState("v6_status");
  Modem(R"({"cmd":"fail","service":"qcmap","msg_id":35,"count":1})");
  EXPECT_EQ(Error(Json("DisConnect")), "-1");
  const std::string state = Json("TestConnState");
  EXPECT_EQ(Get(state, "ConnectionStatus"), "2") << state;
  EXPECT_EQ(Get(state, "IPv6Adrress"), v6) << state;
  EXPECT_EQ(SimState("v6_status"), modem_v6);
  EXPECT_EQ(Slurp(kTempStatus), "1");
}

// Form setWanConnectMode sets the IP type (the profile module) and the connect mode (this
// module) in one request: a value either refuses stops both, and a type the database cannot keep
// reaches neither the modem nor the getter.
TEST_F(Connection, SetWanConnectModeIsOneOutcome) {
  // With the call up the IP type is refused, and the connect mode with it.
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  const std::string type = IpType();
  ASSERT_NE(type, "<missing>");
  ASSERT_EQ(kzr_test_get(Form("getWanConnectMode"), "wan_conn_mode"), "1");
  // The profile module learns that the call is up from the call's status: until then it takes a
  // type, so the request is repeated with the type in force until it is refused.
  ASSERT_TRUE(Eventually([&] {
    return FormError(Form("setWanConnectMode&wan_ip_mode=" + type + "&wan_conn_mode=1")) == "-1";
  }));
  EXPECT_EQ(FormError(Form("setWanConnectMode&wan_ip_mode=" + type + "&wan_conn_mode=0")), "-1");
  EXPECT_EQ(kzr_test_get(Form("getWanConnectMode"), "wan_conn_mode"), "1");
  Stop();
  StartDaemon();
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "ConnectMode"), "1");
  Stop();

  // With the call down, a malformed connect mode stops the IP type. The next start decides by
  // the stored mode alone.
  std::filesystem::remove(Path(kTempStatus));
  Settings({{"ConnMode", 0}});
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ASSERT_EQ(IpType(), type);  // the profile module has its profile: a refusal is the request's
  const std::string pdp = ModemPdpType();
  const std::string other = pdp == "0" ? "3" : "0";
  // So does one out of range, also after a restart.
  for (const char* mode : {"x", "7"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(FormError(Form("setWanConnectMode&wan_ip_mode=" + other + "&wan_conn_mode=" + mode)),
              "-1");
    EXPECT_EQ(ModemPdpType(), pdp);
    EXPECT_EQ(IpType(), type);
  }
  Stop();
  StartDaemon();
  ASSERT_TRUE(Eventually([&] { return IpType() == type; }));
  EXPECT_EQ(ModemPdpType(), pdp);
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "ConnectMode"), "0");
  Stop();

  // A full database: neither the modem's profile nor the getter has the new type.
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  StartDaemon("{}", "/kzr-resource/resource/sqlite3");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ASSERT_TRUE(Eventually([&] { return ModemPdpType() == pdp; }));
  ASSERT_EQ(IpType(), type);
  EXPECT_EQ(FormError(Form("setWanConnectMode&wan_ip_mode=" + other + "&wan_conn_mode=0")), "-1");
  EXPECT_EQ(ModemPdpType(), pdp);
  EXPECT_EQ(IpType(), type);
}

// The modem refusing the new IP type refuses the whole request: the connect mode beside it is
// neither stored nor in force, and the type stays what the modem and the getter had.
TEST_F(Connection, SetWanConnectModeWhoseTypeTheModemRefusesKeepsTheMode) {
  std::filesystem::remove(Path(kTempStatus));
  Settings({{"ConnMode", 0}});
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  const std::string type = IpType();
  const std::string other = type == "0" ? "3" : "0";
  const std::string pdp = ModemPdpType();
  Modem(R"({"cmd":"fail","service":"wds","msg_id":40,"count":1000})");
  EXPECT_EQ(FormError(Form("setWanConnectMode&wan_ip_mode=" + other + "&wan_conn_mode=2")), "-1");
  Modem(R"({"cmd":"unfail"})");
  const std::string got = Form("getWanConnectMode");
  EXPECT_EQ(kzr_test_get(got, "wan_conn_mode"), "0") << got;
  EXPECT_EQ(kzr_test_get(got, "wan_ip_mode"), type) << got;
  EXPECT_EQ(ModemPdpType(), pdp);
  Stop();
  StartDaemon();
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "ConnectMode"), "0");
}

// Form setWanConnect makes a profile current and connects with it: a connect the modem refuses
// is answered with its error, and the profile current before is current again by then.
TEST_F(Connection, ARefusedSetWanConnectPutsTheProfileBack) {
  Settings({{"ConnMode", 0}});
  StartDaemon();
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  auto current = [this] { return kzr_test_get(Json("getCurrentProfile"), "result.ProfileID"); };
  ASSERT_TRUE(Eventually([&] { return current() != "<missing>"; }));
  ASSERT_EQ(FormError(Form("AddNewProfile&profile_name=Spare&profile_apn=spare.apn")), "0");
  const std::string list = Json("GetProfileList");
  std::string spare;
  for (int i = 0; spare.empty(); i++) {
    const std::string row = "result.ProfileList." + std::to_string(i) + ".";
    const std::string name = kzr_test_get(list, row + "ProfileName");
    ASSERT_NE(name, "<missing>") << list;
    if (name == "Spare") spare = kzr_test_get(list, row + "ProfileID");
  }
  const std::string before = current();
  ASSERT_NE(before, spare);
  Modem(R"({"cmd":"fail","service":"qcmap","msg_id":34,"count":1000})");
  // Refused once the module has its profile and network (12418 or 12422 before). A connect
  // writes the current profile to the modem first: that is the profile to find again.
  ASSERT_TRUE(Eventually([this] { return Error(Json("Connect")) == "12417"; }));
  const std::string apn = kzr_test_get(Modem(R"({"cmd":"get"})"), "state.wds.profiles.1.apn");
  EXPECT_EQ(FormError(Form("setWanConnect&profile_id=" + spare)), "12417");
  EXPECT_EQ(current(), before);
  EXPECT_EQ(kzr_test_get(Modem(R"({"cmd":"get"})"), "state.wds.profiles.1.apn"), apn);
  Modem(R"({"cmd":"unfail"})");
  EXPECT_EQ(Status(), "0");
}

}  // namespace
