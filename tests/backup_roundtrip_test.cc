// The device's own backup brings back what it held: random sequences of accepted settings
// changes of both request kinds across the modules, a backup, more random changes, the restore
// and a restart, and every settings getter then reads as it did when the backup was taken. The
// usage counts and history are the device's own, not settings, and are left out.
#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_db.h"
#include "kzr_test_seed.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_daemon.h"

namespace {

constexpr const char* kConfigure = "/kzr-resource/resource/webrc/www/cfgbak/configure.bin";

class Draw {
 public:
  explicit Draw(uint32_t seed) : gen_(seed) {}
  int In(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  bool Coin() { return In(0, 1) == 1; }
  std::string N(int lo, int hi) { return std::to_string(In(lo, hi)); }
  std::string Pick(const std::vector<std::string>& from) {
    return from[static_cast<size_t>(In(0, static_cast<int>(from.size()) - 1))];
  }
  std::string Text(const std::string& alphabet, int lo, int hi) {
    std::string out;
    for (int n = In(lo, hi); n > 0; n--)
      out += alphabet[static_cast<size_t>(In(0, static_cast<int>(alphabet.size()) - 1))];
    return out;
  }
  std::string Word(int lo, int hi) { return Text(kWord, lo, hi); }
  std::string Hex(int n) { return Text("0123456789abcdefABCDEF", n, n); }
  // Printable ASCII without the quote and backslash a JSON text would have to escape, nor the
  // marks a form text gives meaning to.
  std::string Printable(int lo, int hi) {
    return Text(std::string(kWord) + " !#$()*,-./:;<>?@[]^_{|}~", lo, hi);
  }
  std::string LanIp() { return "192.168.0." + N(2, 254); }
  std::string Mac() {
    std::string mac = "02";
    for (int i = 0; i < 5; i++) mac += ":" + Text("0123456789ABCDEF", 2, 2);
    return mac;
  }
  // A WEP key of every form the AP takes (text or hexadecimal, both lengths), or none.
  std::string WepKey() {
    switch (In(0, 4)) {
      case 0:
        return Word(5, 5);
      case 1:
        return Word(13, 13);
      case 2:
        return Hex(10);
      case 3:
        return Hex(26);
      default:
        return "";
    }
  }
  std::string WpaKey() { return Coin() ? Printable(8, 63) : Hex(64); }
  std::string Country() { return Pick({"US", "FR", "DE", "GB", "JP", "CN", "fr", "us"}); }

 private:
  static constexpr const char* kWord =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 gen_;
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string FdTimer(Draw& d) { return d.Pick({"0", "5", "10", "20", "30", "60", "90", "120"}); }

// A JSON array of n texts drawn by one.
std::string List(Draw& d, int lo, int hi, const std::function<std::string()>& one) {
  std::string out = "[";
  for (int n = d.In(lo, hi), i = 0; i < n; i++) out += (i ? "," : "") + Quoted(one());
  return out + "]";
}

// One AP object of the AP list: every member drawn from the range the AP setter takes, the key
// of the mode it does not use included.
std::string ApObject(Draw& d) {
  const int id = d.In(0, 3);
  const int security = d.In(0, 4);
  std::string channel =
      id == 1 ? d.Pick({"0", "36", "44", "149", "157"}) : std::to_string(d.In(0, 13));
  std::string wep = d.WepKey();
  while (security == 1 && wep.empty()) wep = d.WepKey();
  return "{\"WlanAPID\":" + std::to_string(id) + ",\"ApStatus\":" + d.N(0, 1) +
         ",\"WMode\":" + d.N(0, 3) + ",\"Ssid\":" + Quoted(d.Printable(1, 32)) +
         ",\"SsidHidden\":" + d.N(0, 1) + ",\"Channel\":" + channel +
         ",\"SecurityMode\":" + std::to_string(security) + ",\"WepType\":" + d.N(0, 1) +
         ",\"WepKey\":" + Quoted(wep) + ",\"WpaType\":" + d.N(0, 2) +
         ",\"WpaKey\":" + Quoted(d.WpaKey()) + ",\"CountryCode\":" + Quoted(d.Country()) +
         ",\"ApIsolation\":" + d.N(0, 1) + ",\"max_numsta\":" + d.N(1, 32) +
         ",\"Bandwidth\":" + d.N(0, 2) + "}";
}

struct Writer {
  uint32_t kind;
  const char* method;
  // JSON parameters, or "&key=value…" for the form kind.
  std::string (*params)(Draw&);
};

const Writer kWriters[] = {
    {E_JSON_MSG_REQ, "SetWlanSettings",
     [](Draw& d) { return "{\"APList\":[" + ApObject(d) + "]}"; }},
    // One AP by its form names: the main 2.4 GHz one has no suffix, the others "_5g", "_2" (guest)
    // and "_5g_2"; only the main ones take a country code.
    {E_TN_MSG_REQ, "setWlanInfo",
     [](Draw& d) {
       const std::string ap = d.Pick({"", "_5g", "_2", "_5g_2"});
       const int security = d.In(0, 4);
       std::string wep = d.WepKey();
       while (security == 1 && wep.empty()) wep = d.WepKey();
       std::string p = "&ssid" + ap + "=" + d.Word(1, 32) + "&hidden_ssid" + ap + "=" + d.N(0, 1) +
                       "&security_mode" + ap + "=" + std::to_string(security) + "&wep_sec" + ap +
                       "=" + d.N(0, 1) + "&wep_key" + ap + "=" + wep + "&wpa_sec" + ap + "=" +
                       d.N(0, 2) + "&wpa_passphrase" + ap + "=" + d.Word(8, 63) + "&max_numsta" +
                       ap + "=" + d.N(1, 32);
       if (ap == "" || ap == "_5g") p += "&wifi_country_code" + ap + "=" + d.Country();
       return p;
     }},
    {E_JSON_MSG_REQ, "SetNetworkSettings",
     [](Draw& d) { return "{\"NetworkMode\":" + d.N(0, 10) + "}"; }},
    {E_JSON_MSG_REQ, "SetMacFilterSettings",
     [](Draw& d) {
       return "{\"filter_policy\":" + d.N(0, 2) +
              ",\"MacAllowList\":" + List(d, 0, 3, [&] { return d.Mac(); }) +
              ",\"MacDenyList\":" + List(d, 0, 3, [&] { return d.Mac(); }) + "}";
     }},
    {E_TN_MSG_REQ, "setMACFilterInfo",
     [](Draw& d) {
       std::string p = "&filter_policy=" + d.N(0, 2);
       for (int n = d.In(0, 3), i = 0; i < n; i++)
         p += "&adress" + std::to_string(i) + "=" + d.Mac();
       return p;
     }},
    {E_JSON_MSG_REQ, "SetUrlFilterSettings",
     [](Draw& d) {
       const bool allow = d.Coin();
       return "{\"filter_policy\":" + std::string(allow ? "1" : "2") +
              (allow ? ",\"UrlAllowList\":" : ",\"UrlDenyList\":") +
              List(d, 1, 3,
                   [&] { return d.Text("abcdefghijklmnopqrstuvwxyz", 1, 12) + ".example"; }) +
              "}";
     }},
    {E_JSON_MSG_REQ, "setDMZInfo",
     [](Draw& d) {
       return "{\"dmz_status\":" + d.N(0, 1) + ",\"dmz_ip\":" + Quoted(d.LanIp()) + "}";
     }},
    {E_TN_MSG_REQ, "setDMZInfo",
     [](Draw& d) { return "&dmz_status=" + d.N(0, 1) + "&dmz_ip=" + d.LanIp(); }},
    {E_JSON_MSG_REQ, "SetUpnpSettings",
     [](Draw& d) { return "{\"upnp_switch\":" + d.N(0, 1) + "}"; }},
    {E_TN_MSG_REQ, "SetUpnpSettings", [](Draw& d) { return "&upnp_switch=" + d.N(0, 1); }},
    {E_JSON_MSG_REQ, "SetWanAccess",
     [](Draw& d) { return "{\"disableWanAcess\":" + d.N(0, 1) + "}"; }},
    {E_JSON_MSG_REQ, "addIPFilter",
     [](Draw& d) {
       return "{\"lan_ip\":" + Quoted(d.LanIp()) + ",\"wan_port\":" + d.N(1, 65535) +
              ",\"ip_protocol\":" + d.Pick({"6", "17"}) + ",\"ip_status\":" + d.N(0, 1) + "}";
     }},
    {E_TN_MSG_REQ, "addIPFilter",
     [](Draw& d) {
       return "&lan_ip=" + d.LanIp() + "&wan_port=" + d.N(1, 65535) +
              "&ip_protocol=" + d.Pick({"6", "17"}) + "&ip_status=" + d.N(0, 1);
     }},
    {E_JSON_MSG_REQ, "addPortFwding",
     [](Draw& d) {
       return "{\"private_ip\":" + Quoted(d.LanIp()) +
              ",\"private_port\":" + Quoted(d.N(1, 65535)) +
              ",\"global_port\":" + Quoted(d.N(1, 65535)) +
              ",\"fwding_protocol\":" + d.Pick({"6", "17"}) + "}";
     }},
    {E_TN_MSG_REQ, "addPortFwding",
     [](Draw& d) {
       return "&private_ip=" + d.LanIp() + "&private_port=" + d.N(1, 65535) +
              "&global_port=" + d.N(1, 65535) + "&fwding_protocol=" + d.Pick({"6", "17"});
     }},
    {E_JSON_MSG_REQ, "setFirewallSwitch",
     [](Draw& d) {
       return "{\"firewall_status\":" + d.N(0, 1) + ",\"ipflt_status\":" + d.N(0, 1) +
              ",\"port_forward_status\":" + d.N(0, 1) + "}";
     }},
    {E_TN_MSG_REQ, "setFirewallSwitch",
     [](Draw& d) { return "&port_forward_status=" + d.N(0, 1) + "&ipflt_status=" + d.N(0, 1); }},
    {E_JSON_MSG_REQ, "SetConnectionSettings",
     [](Draw& d) { return "{\"ConnectMode\":" + d.N(0, 1) + "}"; }},
    {E_JSON_MSG_REQ, "SetRoamConnPromptSettings",
     [](Draw& d) { return "{\"RoamConnPrompt\":" + d.N(0, 1) + "}"; }},
    {E_JSON_MSG_REQ, "SetUsageSettings",
     [](Draw& d) {
       return "{\"BillingDay\":" + d.N(1, 28) + ",\"MonthlyPlan\":" + d.N(1, 2000000000) +
              ",\"Unit\":" + d.N(1, 2) + ",\"TimeLimitFlag\":" + d.N(0, 1) +
              ",\"TimeLimitTimes\":" + d.N(1, 600) + ",\"AutoDisconnFlag\":" + d.N(0, 1) + "}";
     }},
    {E_TN_MSG_REQ, "SetUsageSettings",
     [](Draw& d) {
       return "&startDate=" + d.N(1, 28) + "&monthlyData=" + d.N(1, 2000000000) +
              "&dataUnit=" + d.N(1, 2) + "&TimeLimitFlag=" + d.N(0, 1) +
              "&TimeLimitTimes=" + d.N(1, 600) + "&AutoDisconnFlag=" + d.N(0, 1);
     }},
    {E_TN_MSG_REQ, "setDataPlan",
     [](Draw& d) {
       return "&startDate=" + d.N(1, 28) + "&monthlyData=" + d.N(1, 2000000000) +
              "&threshold=" + d.N(1, 100) + "&dataUnit=" + d.N(1, 2);
     }},
    {E_JSON_MSG_REQ, "SetFDTimer", [](Draw& d) { return "{\"FDTimer\":" + FdTimer(d) + "}"; }},
    {E_TN_MSG_REQ, "SetFDTimer", [](Draw& d) { return "&FDTimer=" + FdTimer(d); }},
    {E_JSON_MSG_REQ, "AddNewProfile",
     [](Draw& d) {
       return "{\"ProfileName\":" + Quoted(d.Word(1, 16)) +
              ",\"APN\":" + Quoted(d.Text("abcdefghijklmnopqrstuvwxyz0123456789.", 1, 20)) + "}";
     }},
    {E_TN_MSG_REQ, "AddNewProfile",
     [](Draw& d) {
       return "&profile_name=" + d.Word(1, 16) +
              "&profile_apn=" + d.Text("abcdefghijklmnopqrstuvwxyz0123456789.", 1, 20);
     }},
    {E_JSON_MSG_REQ, "SetSMSSettings",
     [](Draw& d) {
       return "{\"SMSCenter\":\"+33609001390\",\"StoreFlag\":" + d.N(0, 1) +
              ",\"SMSReportFlag\":" + d.N(0, 1) + "}";
     }},
    {E_TN_MSG_REQ, "setSMSSetting",
     [](Draw& d) {
       return "&sms_center_num=33609001390&store_flag=" + d.N(0, 1) +
              "&sms_is_report=" + d.N(0, 1) + "&sms_validity_period=" + d.N(0, 3);
     }},
    {E_JSON_MSG_REQ, "setSMSAutoRedirectSetting",
     [](Draw& d) {
       return "{\"redirect_flag\":" + d.N(0, 1) +
              ",\"redirect_number\":" + Quoted("+336" + d.Text("0123456789", 8, 8)) + "}";
     }},
    {E_TN_MSG_REQ, "setSMSAutoRedirectSetting",
     [](Draw& d) {
       return "&redirect_flag=" + d.N(0, 1) + "&redirect_number=336" + d.Text("0123456789", 8, 8);
     }},
    {E_JSON_MSG_REQ, "SetLanguage",
     [](Draw& d) {
       return "{\"Language\":" + Quoted(d.Pick({"en", "fr", "de"})) + "}";
     }},
    {E_TN_MSG_REQ, "setLanguage",
     [](Draw& d) {
       return "&language=" + d.Pick({"en", "fr", "de"});
     }},
};

// A request as sent.
struct Sent {
  uint32_t kind;
  std::string method, params;
};

struct Getter {
  uint32_t kind;
  const char* method;
  // A list a start numbers and orders anew (the profiles): its entries compared as a set, each
  // without its number.
  const char* list = nullptr;
  const char* number = nullptr;
  // Held by the modem, which the daemon reads at start: the simulator starts afresh with each
  // daemon, so the restore's value is read once the modem took it, before the restart.
  bool modem = false;
};

// What the writers above change, read by each getter of either kind.
const Getter kGetters[] = {
    {E_JSON_MSG_REQ, "GetWlanSettings"},
    {E_TN_MSG_REQ, "getWlanInfo"},
    {E_JSON_MSG_REQ, "GetNetworkSettings", nullptr, nullptr, true},
    {E_JSON_MSG_REQ, "GetMacFilterSettings"},
    {E_TN_MSG_REQ, "getMACFilterInfo"},
    {E_JSON_MSG_REQ, "getUrlFilterSettings"},
    {E_JSON_MSG_REQ, "getDMZInfo"},
    {E_TN_MSG_REQ, "getDMZInfo"},
    {E_JSON_MSG_REQ, "GetUpnpSettings"},
    {E_TN_MSG_REQ, "GetUpnpSettings"},
    {E_JSON_MSG_REQ, "GetWanAccess"},
    {E_JSON_MSG_REQ, "getIPFilterList"},
    {E_TN_MSG_REQ, "getIPFilterList"},
    {E_JSON_MSG_REQ, "getPortFwding"},
    {E_TN_MSG_REQ, "getPortFwding"},
    {E_JSON_MSG_REQ, "getFirewallSwitch"},
    {E_TN_MSG_REQ, "getFirewallSwitch"},
    {E_JSON_MSG_REQ, "GetConnectionSettings"},
    {E_JSON_MSG_REQ, "GetRoamConnPromptSettings"},
    {E_JSON_MSG_REQ, "GetUsageSettings"},
    {E_TN_MSG_REQ, "GetUsageSettings"},
    {E_TN_MSG_REQ, "getDataPlan"},
    {E_JSON_MSG_REQ, "GetFDTimer"},
    {E_TN_MSG_REQ, "GetFDTimer"},
    {E_JSON_MSG_REQ, "GetProfileList", "result.ProfileList", "ProfileID"},
    {E_TN_MSG_REQ, "getProfileList", "data", "profile_id"},
    {E_JSON_MSG_REQ, "GetSMSSettings"},
    {E_JSON_MSG_REQ, "getSMSAutoRedirectSetting"},
    {E_TN_MSG_REQ, "getSMSAutoRedirectSetting"},
    {E_JSON_MSG_REQ, "GetCurrentLanguage"},
    {E_TN_MSG_REQ, "getCurrentLanguage"},
};

// Members of the getters' answers that are the device's state rather than a setting: stations
// connected now, the channel the radio picked, and what the usage count has counted so far.
const char* const kState[] = {"curr_num", "CurChannel", "UsedData", "UsedTimes"};

class BackupRoundTrip : public WebDaemon {
 protected:
  void StartDaemon() {
    // The languages offered are loaded at start only; set on each device before its first start.
    if (offered_ != root_) {
      setenv("KZR_ROOT", root_.c_str(), 1);
      ASSERT_EQ(
          kzr_db_update_value("system_config", "LanguageList", "en,fr,de", KZR_DB_TYPE_STRING), 0);
      kzr_db_close_sqlite();
      offered_ = root_;
    }
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start({}, {"KZR_TIME_SCALE=100"});
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      std::string answer;
      kzr_modem_ctl(kzr_modem_ctl_path(root_), R"({"cmd":"get"})", &answer);
      return fd >= 0 && answer.find("\"ok\":true") != std::string::npos;
    }));
  }
  std::string Request(uint32_t kind, const std::string& method, const std::string& params) {
    return kind == E_JSON_MSG_REQ ? Json(method, params) : Form(method + params);
  }
  static bool Accepted(uint32_t kind, const std::string& answer) {
    if (answer.empty()) return false;
    return kind == E_JSON_MSG_REQ
               ? Get(answer, "error") == "<missing>"
               : Get(answer, "error") == "<missing>" || Get(answer, "error") == "0";
  }
  // A request drawn from a writer picked at random; its line for the trace.
  std::string Step(Draw& d) {
    const Writer& w = kWriters[d.In(0, static_cast<int>(std::size(kWriters)) - 1)];
    return Send({w.kind, w.method, w.params(d)});
  }
  std::string Send(const Sent& r) {
    const std::string answer = Request(r.kind, r.method, r.params);
    const bool ok = Accepted(r.kind, answer);
    const std::string line =
        std::string(r.kind == E_JSON_MSG_REQ ? "json " : "form ") + r.method + " " + r.params;
    if (ok) return line;
    refused_++;
    printf("refused: %s\n", line.c_str());
    return line + "  (refused: " + answer + ")";
  }
  // Every getter's answer, the state members left out, one line each.
  std::vector<std::string> Settings() {
    std::vector<std::string> out;
    for (size_t i = 0; i < std::size(kGetters); i++) out.push_back(Settings(i));
    return out;
  }
  std::string Settings(size_t row) {
    const Getter& g = kGetters[row];
    const std::string answer = Request(g.kind, g.method, g.kind == E_JSON_MSG_REQ ? "{}" : "");
    json_object* obj = json_tokener_parse(answer.c_str());
    Strip(obj);
    if (g.list) AsSet(obj, g.list, g.number);
    std::string out = std::string(g.method) + " " +
                      (obj ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : answer);
    json_object_put(obj);
    return out;
  }
  // The list at a dotted path sorted by each entry's text, the entries without their number.
  static void AsSet(json_object* obj, const std::string& path, const char* number) {
    json_object* list = obj;
    for (size_t start = 0; list && start <= path.size();) {
      const size_t dot = path.find('.', start);
      const std::string key = path.substr(start, dot == std::string::npos ? dot : dot - start);
      if (!json_object_object_get_ex(list, key.c_str(), &list)) list = nullptr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (!json_object_is_type(list, json_type_array)) return;
    std::vector<std::string> entries;
    for (size_t i = 0; i < json_object_array_length(list); i++) {
      json_object* e = json_object_array_get_idx(list, i);
      json_object_object_del(e, number);
      entries.push_back(json_object_to_json_string_ext(e, JSON_C_TO_STRING_PLAIN));
    }
    std::sort(entries.begin(), entries.end());
    json_object_array_del_idx(list, 0, json_object_array_length(list));
    for (const std::string& e : entries)
      json_object_array_add(list, json_object_new_string(e.c_str()));
  }
  static void Strip(json_object* obj) {
    if (json_object_is_type(obj, json_type_array)) {
      for (size_t i = 0; i < json_object_array_length(obj); i++)
        Strip(json_object_array_get_idx(obj, i));
    } else if (json_object_is_type(obj, json_type_object)) {
      for (const char* name : kState) json_object_object_del(obj, name);
      json_object_object_foreach(obj, key, value) {
        (void)key;
        Strip(value);
      }
    }
  }
  // Random changes, a backup, more random changes, the restore and a restart.
  void RoundTrip(uint32_t seed, int before, int after) {
    Draw d(seed);
    RoundTrip([&](bool) { return Step(d); }, before, after);
  }
  // The given requests, a backup, the later ones, the restore and a restart.
  void RoundTrip(const std::vector<Sent>& before, const std::vector<Sent>& after) {
    size_t b = 0, a = 0;
    RoundTrip([&](bool later) { return later ? Send(after[a++]) : Send(before[b++]); },
              static_cast<int>(before.size()), static_cast<int>(after.size()));
  }
  // Changes (next(false)), a backup, more changes (next(true)), the restore and a restart: the
  // settings read as at the backup.
  void RoundTrip(const std::function<std::string(bool later)>& next, int before, int after) {
    std::string trace;
    for (int i = 0; i < before; i++) trace += next(false) + "\n";
    ASSERT_EQ(Get(Json("SetDeviceBackup"), "error"), "<missing>");
    const std::string backup = Slurp(kConfigure);
    const std::vector<std::string> backed_up = Settings();
    trace += "-- backup\n";
    for (int i = 0; i < after; i++) trace += next(true) + "\n";
    // Else the restore would have nothing to bring back.
    EXPECT_NE(Settings(), backed_up) << "the later requests changed no setting";
    Write(kConfigure, backup);
    const std::string restored = Json("uploadBackupSettings");
    ASSERT_EQ(Get(restored, "error"), "<missing>") << restored << "\n" << trace;
    // The network thread hands the restored network choice to the modem after the answer.
    for (size_t i = 0; i < std::size(kGetters); i++) {
      if (!kGetters[i].modem) continue;
      Eventually([&] { return Settings(i) == backed_up[i]; });
      EXPECT_EQ(Settings(i), backed_up[i]);
    }
    Restart();
    const std::vector<std::string> now = Settings();
    for (size_t i = 0; i < now.size(); i++) {
      if (!kGetters[i].modem) {
        EXPECT_EQ(now[i], backed_up[i]);
      }
    }
    printf("%d requests, %d of them refused\n", before + after, refused_);
    if (HasFailure()) ADD_FAILURE() << "the requests, in order:\n" << trace;
  }
  void Restart() {
    Stop();
    StartDaemon();
  }
  int refused_ = 0;
  std::string offered_;  // the root whose languages are set
};

TEST_F(BackupRoundTrip, RandomChangesComeBackAsAtTheBackup) {
  StartDaemon();
  RoundTrip(kzr_test_seed("KZR_ROUNDTRIP_SEED"), 25, 25);
}

// Sequences that once failed.
TEST_F(BackupRoundTrip, SeedsThatFoundAFault) {
  // A seed draws from the writer table as it was when the seed failed: a row added since changes
  // its sequence.
  // The network choice made after a backup taken with none stayed after its restore.
  const uint32_t seeds[] = {2897864708};
  for (uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each sequence starts on a device of its own.
    if (seed != seeds[0]) {
      TearDown();
      groups_.clear();
      SetUp();
    }
    StartDaemon();
    RoundTrip(seed, 25, 25);
  }
}

// A list the device had none of at the backup (no file yet) has none after its restore: the
// forwards, filters, MAC lists and profiles made since are gone.
TEST_F(BackupRoundTrip, ListsEmptyAtTheBackupComeBackEmpty) {
  StartDaemon();
  const uint32_t J = E_JSON_MSG_REQ;
  RoundTrip({{J, "setFirewallSwitch",
              R"({"firewall_status":1,"ipflt_status":1,"port_forward_status":1})"}},
            {{J, "addPortFwding",
              R"({"private_ip":"192.168.0.41","private_port":"80","global_port":"8041",)"
              R"("fwding_protocol":6})"},
             {J, "addIPFilter",
              R"({"lan_ip":"192.168.0.31","wan_port":25,"ip_protocol":6,"ip_status":1})"},
             {J, "SetMacFilterSettings",
              R"({"filter_policy":2,"MacDenyList":["02:00:00:00:00:01"],)"
              R"("MacAllowList":["02:00:00:00:00:02"]})"},
             {J, "AddNewProfile", R"({"ProfileName":"Later","APN":"later.apn"})"}});
}

// A backup taken before any network choice was made brings back the automatic choice the device
// had then, not the one made since.
TEST_F(BackupRoundTrip, NoNetworkChoiceAtTheBackupIsTheAutomaticOneAfterIt) {
  StartDaemon();
  const uint32_t J = E_JSON_MSG_REQ;
  RoundTrip({}, {{J, "SetNetworkSettings", R"({"NetworkMode":3})"},
                 {J, "SetNetworkSettings", R"({"NetworkMode":1,"NetworkBand":2})"}});
}

}  // namespace
