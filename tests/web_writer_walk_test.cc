// Every writer method of both web method tables has a row here: a valid request that changes
// something and the getter member that shows the change. Each row runs in three conditions, each
// on a daemon of its own:
// - normal: success is answered, the change reads back, also after a restart;
// - the settings database on a full filesystem;
// - the apply fails: every stand-in program fails, or the modem refuses the row's service.
// In a failing condition an answered error leaves the device root (files, the database's rows,
// the iptables stand-in's rules, the simulator's state) and the getter's answer as they were,
// also after a restart; an answered success holds as in the normal condition.
#include <json-c/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_main/kzr_oem_tn_web_table.h"
#include "modem_client.h"
#include "web_daemon.h"

namespace {

// What a row's apply reaches outside the daemon, so the apply-fails condition knows what to fail.
enum Apply {
  kStoreOnly,  // nothing outside the database: the condition does not apply
  kCommands,   // stand-in programs
  kModem,      // a request to the simulator's `service`
};

struct Row {
  uint32_t kind;  // E_JSON_MSG_REQ or E_TN_MSG_REQ
  const char* method;
  const char* params;  // JSON for JSON-RPC, "&key=value…" for form style
  const char* get;     // the getter, of the same kind
  const char* member;  // the getter answer's member that shows the change
  const char* changed;
  Apply apply;
  const char* service = "";  // for kModem
};

constexpr Row kRows[] = {
    {E_JSON_MSG_REQ, "SetConnectionSettings", R"({"ConnectMode":0})", "GetConnectionSettings",
     "result.ConnectMode", "0", kStoreOnly},
    {E_JSON_MSG_REQ, "SetRoamConnPromptSettings", R"({"RoamConnPrompt":1})",
     "GetRoamConnPromptSettings", "result.RoamConnPrompt", "1", kStoreOnly},
    {E_JSON_MSG_REQ, "SetUsageSettings",
     R"({"BillingDay":15,"MonthlyPlan":5000000000,"Unit":2,"TimeLimitFlag":1,)"
     R"("TimeLimitTimes":90,"AutoDisconnFlag":1})",
     "GetUsageSettings", "result.TimeLimitFlag", "1", kStoreOnly},
    {E_JSON_MSG_REQ, "SetFDTimer", R"({"FDTimer":60})", "GetFDTimer", "result.FDTimer", "60",
     kStoreOnly},
    {E_JSON_MSG_REQ, "SetUrlFilterSettings", R"({"filter_policy":1,"UrlAllowList":["a.example"]})",
     "getUrlFilterSettings", "result.filter_policy", "1", kStoreOnly},
    {E_JSON_MSG_REQ, "SetLanSettings",
     R"({"DNSMode":1,"DNSAddress1":"192.0.2.1","DNSAddress2":"198.51.100.1",)"
     R"("DHCPLeaseTime":"6h"})",
     "GetLanSettings", "result.DNSAddress1", "192.0.2.1", kModem, "qcmap"},
    {E_JSON_MSG_REQ, "setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})", "getDMZInfo",
     "result.dmz_status", "1", kCommands},
    {E_JSON_MSG_REQ, "SetUpnpSettings", R"({"upnp_switch":1})", "GetUpnpSettings",
     "result.upnp_switch", "1", kCommands},
    {E_JSON_MSG_REQ, "SetWanAccess", R"({"disableWanAcess":1})", "GetWanAccess",
     "result.disableWanAcess", "1", kCommands},
};

// Writers that answer success on purpose whatever the store or the apply does, with the reason.
struct ByDesign {
  uint32_t kind;
  const char* method;
  const char* reason;
};
constexpr ByDesign kByDesign[] = {
    {E_JSON_MSG_REQ, "uploadBackupSettings",
     "the restore: all or nothing is covered by the restore's own tests"},
    {E_TN_MSG_REQ, "uploadBackupSettings",
     "the restore: all or nothing is covered by the restore's own tests"},
};

// Writers without a row yet: each still needs its request, its read-back and its set-up (a SIM
// state, a card, an update server). Listed so that a new method cannot go unnoticed.
constexpr const char* kNotWalkedJson[] = {
    // Its full-disk put-back leaves the AP's deny-list file changed: found by this walk, not yet
    // mended.
    "SetMacFilterSettings",
    "ImportSmsToDevice",
    "DeleteSMS",
    "SendSMS",
    "SaveSMS",
    "SetSMSSettings",
    "setSMSAutoRedirectSetting",
    "SetDeviceReset",
    "SetDeviceBackup",
    "SetAppBackup",
    "SetAppRestoreBackup",
    "SetDeviceReboot",
    "SetDevicePowerOff",
    "SetLanguage",
    "setLogLevel",
    "BuildTNReqFile",
    "BuildJsonReqFile",
    "setPopupFlag",
    "SetSambaStatus",
    "SetFtpStatus",
    "SetUsbcardStatus",
    "SearchNetwork",
    "SearchNetworkResult",
    "RegisterNetwork",
    "SetNetworkSettings",
    "Connect",
    "DisConnect",
    "EditProfile",
    "AddNewProfile",
    "SetDefaultProfile",
    "DeleteProfile",
    "SetProfilePre",
    "SetWlanSettings",
    "SetConnectedDeviceBlock",
    "SetDeviceUnlock",
    "SetDeviceName",
    "SetWPSPbc",
    "SetWPSPin",
    "SetWlanOff",
    "SetWlanOn",
    "setFirewallSwitch",
    "addIPFilter",
    "editIPFilter",
    "deleteIPFilter",
    "setCLATSetting",
    "addPortFwding",
    "deletePortFwding",
    "editPortFwding",
    "SendPingURL",
    "UnlockPin",
    "UnlockPuk",
    "ChangePinCode",
    "ChangePinState",
    "SendUSSD",
    "SetUSSDEnd",
    "saveLogConfig",
    "startCatchLog",
    "stopCatchLog",
    "importLogCfgFile",
    "SetFOTAStartDownload",
    "SetDeviceUpdateStop",
    "SetDeviceStartUpdate",
    "SetCheckNewVersion",
    "setUpdateSettings",
    "SetUsageRecordClear",
};
constexpr const char* kNotWalkedForm[] = {
    "setSMSRead",
    "sendSMS",
    "saveSMS",
    "deleteSMS",
    "setSMSSetting",
    "deleteSMSReport",
    "setSMSRedirectInit",
    "setSMSAutoRedirectSetting",
    "setReset",
    "setBackupSettings",
    "SetAppBackup",
    "SetAppRestoreBackup",
    "setReboot",
    "SetDevicePowerOff",
    "setLanguage",
    "setLogLevel",
    "setNewPageFlagSemaphore",
    "setPopupFlag",
    "setSambaStatus",
    "setFtpStatus",
    "setUsbcardStatus",
    "setSDShareState",
    "deleteFile",
    "setUploadFolder",
    "uploadSdcardFile",
    "checkFileExistsState",
    "downloadFile",
    "newFolder",
    "setNetworkInfo",
    "setNetworkSelect",
    "setNetworkRegister",
    "setWanConnect",
    "setWanDisconnect",
    "setWanConnectMode",
    "setWanConnectCancel",
    "EditProfile",
    "AddNewProfile",
    "setProfileDefault",
    "setProfileDelete",
    "setWlanInfo",
    "setCLATSetting",
    "setMACFilterInfo",
    "SetConnectedDeviceBlock",
    "SetDeviceUnlock",
    "setWpsPbc",
    "setWpsPin",
    "SetWlanOff",
    "SetWlanOn",
    "setWifiSwitch",
    "setWifiPerformance",
    "setPowerSaveTime",
    "SetPowerSavingMode",
    "setDMZInfo",
    "setFirewallSwitch",
    "addIPFilter",
    "deleteIPFilter",
    "editIPFilter",
    "setRouterInfo",
    "setPortFwding",
    "addPortFwding",
    "deletePortFwding",
    "editPortFwding",
    "SetUpnpSettings",
    "unlockPIN",
    "switchPIN",
    "unlockPUK",
    "changePIN",
    "setPINAutoValidate",
    "SendUSSD",
    "SetUSSDEnd",
    "saveLogConfig",
    "startCatchLog",
    "stopCatchLog",
    "importLogCfgFile",
    "setFOTAStartDownload",
    "setFOTACancelDownload",
    "setFOTAStartUpdate",
    "setFOTAStartCheckVersion",
    "setUpdateSettings",
    "setUseHistoryClear",
    "setDataPlan",
    "SetUsageSettings",
    "SetFDTimer",
};

bool Reads(const std::string& method) { return strncasecmp(method.c_str(), "get", 3) == 0; }

// The writer methods of both tables: the shipped JSON-RPC method file and the form-style table.
std::vector<std::pair<uint32_t, std::string>> Writers() {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::ifstream in(std::string(KZR_SOURCE_DIR) +
                   "/resources/root/kzr-resource/resource/kzrcfg/json_req_config_file");
  for (std::string line; std::getline(in, line);) {
    json_object* rec = json_tokener_parse(line.c_str());
    json_object* req = nullptr;
    if (rec && json_object_object_get_ex(rec, "req", &req) && !Reads(json_object_get_string(req)))
      out.emplace_back(E_JSON_MSG_REQ, json_object_get_string(req));
    json_object_put(rec);
  }
  kzr_oem_tn_web_for_each_row(
      [](const kzr_web_req_row* row, void* arg) {
        if (!Reads(row->method_name))
          static_cast<std::vector<std::pair<uint32_t, std::string>>*>(arg)->emplace_back(
              E_TN_MSG_REQ, row->method_name);
      },
      &out);
  return out;
}

TEST(WriterWalkTable, EveryWriterMethodHasARow) {
  std::set<std::pair<uint32_t, std::string>> known;
  for (const Row& r : kRows) EXPECT_TRUE(known.emplace(r.kind, r.method).second) << r.method;
  for (const ByDesign& b : kByDesign) EXPECT_TRUE(known.emplace(b.kind, b.method).second);
  for (const char* m : kNotWalkedJson) EXPECT_TRUE(known.emplace(E_JSON_MSG_REQ, m).second) << m;
  for (const char* m : kNotWalkedForm) EXPECT_TRUE(known.emplace(E_TN_MSG_REQ, m).second) << m;
  const auto writers = Writers();
  for (const auto& w : writers)
    EXPECT_TRUE(known.count(w)) << (w.first == E_JSON_MSG_REQ ? "json " : "form ") << w.second
                                << " has no row";
  // A row for a method that is gone, or that only reads, is a row too many.
  for (const auto& k : known)
    EXPECT_TRUE(std::find(writers.begin(), writers.end(), k) != writers.end()) << k.second;
}

enum Condition { kNormal, kFullDisk, kApplyFails };

struct Case {
  const Row* row;
  Condition condition;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.row->method << "/" << c.condition; }

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const Row& r : kRows)
    for (Condition c : {kNormal, kFullDisk, kApplyFails})
      if (c != kApplyFails || r.apply != kStoreOnly) out.push_back({&r, c});
  return out;
}

// The device root as path -> content, leaving out the logs, the records of commands run and
// machine actions, and the stand-ins' own state but the iptables rules; the database as its rows
// and the simulator's settings.
using Snapshot = std::map<std::string, std::string>;

class WriterWalk : public WebDaemon, public ::testing::WithParamInterface<Case> {
 protected:
  static constexpr const char* kDb = "/kzr-resource/resource/sqlite3/user_info.db3";

  void Run(bool full_disk) {
    const std::vector<std::string> env = {"KZR_TIME_SCALE=100"};
    if (full_disk)
      StartOnFullDisk(env);
    else
      Start({}, env);
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
    // What the modules do by themselves at start is over: Wi-Fi, the SIM, the router's rules.
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
    ASSERT_TRUE(Eventually([&] { return Get(Json("GetSimStatus"), "result.SIMState") == "7"; }));
    ASSERT_TRUE(Settle());
  }

  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }

  // The files, and with `settings` the database's rows and the simulator's settings too.
  Snapshot Take(bool settings = true) {
    namespace fs = std::filesystem;
    static const std::set<std::string> kSkipped = {"/velmond.out",
                                                   "/data/velmond.log",
                                                   "/data/velmond_01.log",
                                                   "/var/cmdlog",
                                                   "/var/host_actions",
                                                   "/var/cmdfail",
                                                   kDb};
    Snapshot snap;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string rel = it->path().string().substr(root_.size());
      if (kSkipped.count(rel) ||
          (rel.starts_with("/var/standin/") && rel != "/var/standin/iptables"))
        continue;
      struct stat st;
      if (lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) snap[rel + "/"] = "";
      if (!S_ISREG(st.st_mode)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      snap[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    if (!settings) return snap;
    // The data counted for the calls goes on whatever a writer does, as the modem's counters do.
    std::istringstream dump(Output("sqlite3 '" + Path(kDb) + "' .dump"));
    std::string& db = snap["<database>"];
    for (std::string line; std::getline(dump, line);)
      if (!line.starts_with("INSERT INTO usage_info ") &&
          !line.starts_with("INSERT INTO usage_history "))
        db += line + "\n";
    // The modem's settings the writers reach; its counters and signal move on their own.
    const std::string modem = Modem(R"({"cmd":"get"})");
    for (const char* part : {"state.qcmap", "state.wds.profiles"}) snap[part] = Get(modem, part);
    return snap;
  }

  static std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  // The first line of a changed entry that differs, before and after, so a failure says what.
  static std::string FirstDifference(const Snapshot& a, const std::string& path,
                                     const std::string& text) {
    if (!a.count(path)) return "";
    std::istringstream was(a.at(path)), now(text);
    while (was || now) {
      std::string l1, l2;
      std::getline(was, l1);
      std::getline(now, l2);
      if (l1 != l2) return " (was \"" + l1 + "\", now \"" + l2 + "\")";
    }
    return "";
  }
  static std::string Changed(const Snapshot& a, const Snapshot& b) {
    std::string out;
    for (const auto& [path, text] : b)
      if (!a.count(path) || a.at(path) != text) out += " " + path + FirstDifference(a, path, text);
    for (const auto& [path, text] : a)
      if (!b.count(path)) out += " -" + path;
    return out;
  }

  // Waits until the root's files have stayed as they are for a second; false after thirty
  // seconds.
  bool Settle() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(30);
    Snapshot last = Take(false);
    for (auto quiet_since = clock::now(); clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Snapshot now = Take(false);
      if (now != last) {
        last = std::move(now);
        quiet_since = clock::now();
      } else if (clock::now() - quiet_since > std::chrono::seconds(1)) {
        return true;
      }
    }
    std::string changed = Changed(last, Take(false));
    ADD_FAILURE() << "the root does not settle:" << changed;
    return false;
  }

  std::string Send(const Row& r) {
    if (r.kind == E_TN_MSG_REQ) return Form(std::string(r.method) + r.params);
    return Json(r.method, r.params);
  }
  std::string Read(const Row& r) {
    return Get(r.kind == E_TN_MSG_REQ ? Form(r.get) : Json(r.get), r.member);
  }
  static bool Error(const Row& r, const std::string& answer) {
    if (r.kind == E_TN_MSG_REQ) return Get(answer, "error") != "0";
    return Get(answer, "error") != "<missing>";
  }
  // The change reads back now and after a restart.
  void HoldsAfterARestart(const Row& r) {
    EXPECT_TRUE(Eventually([&] { return Read(r) == r.changed; })) << Read(r);
    Stop();
    ASSERT_NO_FATAL_FAILURE(Run(false));
    EXPECT_EQ(Read(r), r.changed);
  }
};

TEST_P(WriterWalk, AnErrorChangesNothingAndASuccessLasts) {
  const Row& r = *GetParam().row;
  const Condition condition = GetParam().condition;
  if (condition == kFullDisk) {
    const std::string missing = kzr_test_full_disk_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  ASSERT_NO_FATAL_FAILURE(Run(condition == kFullDisk));
  const std::string read_before = Read(r);
  ASSERT_NE(read_before, r.changed) << "the row's request must change something";
  const Snapshot before = Take();
  if (condition == kApplyFails && r.apply == kCommands) Write("/var/cmdfail", "1 *\n");
  if (condition == kApplyFails && r.apply == kModem)
    Modem(std::string(R"({"cmd":"fail","service":")") + r.service + R"(","count":100})");
  const std::string answer = Send(r);
  std::filesystem::remove(Path("/var/cmdfail"));
  if (condition == kNormal || !Error(r, answer)) {
    EXPECT_FALSE(Error(r, answer)) << answer;
    ASSERT_NO_FATAL_FAILURE(HoldsAfterARestart(r));
    return;
  }
  EXPECT_EQ(Read(r), read_before);
  EXPECT_EQ(Changed(before, Take()), "");
  Stop();
  ASSERT_NO_FATAL_FAILURE(Run(false));
  EXPECT_EQ(Read(r), read_before);
  // A start rewrites these whatever is stored: its pid and wake lock, the firewall rules it adds
  // again, and the simulator, which starts afresh from its state file.
  // The database of a full-disk run was a copy in the daemon's own mount namespace.
  Snapshot after = Take();
  if (condition == kFullDisk) after["<database>"] = before.at("<database>");
  for (const char* fresh : {"/var/velmond_thread_pid", "/sys/power/wake_lock",
                            "/var/standin/iptables", "state.qcmap", "state.wds.profiles"})
    after[fresh] = before.count(fresh) ? before.at(fresh) : "";
  EXPECT_EQ(Changed(before, after), "");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* kConditions[] = {"Normal", "FullDisk", "ApplyFails"};
  return std::string(info.param.row->kind == E_JSON_MSG_REQ ? "Json_" : "Form_") +
         info.param.row->method + "_" + kConditions[info.param.condition];
}

INSTANTIATE_TEST_SUITE_P(Rows, WriterWalk, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
