// The wifi module's agreement between what is stored, what its getters answer and what runs.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../web_json.h"
#include "daemon.h"
#include "root_read.h"

// A getter's answer text by its method: the JSON-RPC answer ("result" holding the members) of a
// JSON method, the members themselves of a form-style one; "" when none came.
using kzr_agree_ask = std::function<std::string(bool form, const std::string& method)>;

namespace kzr_agree_detail {

// The chip the root carries, as the daemon picks it: the Qualcomm chip where the device
// configuration names it and its module is there, else the first wireless driver module.
enum class wifi_chip { rtl8192, qca9377, rtl8189, none };

inline wifi_chip root_chip(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string xml = root_text(root, "/kzr-resource/resource/kzrcfg/config.xml");
  const size_t ship = xml.find("<Wifi_ship>");
  if (ship != std::string::npos &&
      xml.find_first_not_of(" \t\n", ship + 11) == xml.find("qca9377", ship) &&
      fs::exists(root + "/lib/modules/3.18.20/extra/wlan.ko", ec))
    return wifi_chip::qca9377;
  const auto sorted = [&](const fs::path& dir, bool dirs) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_directory(ec) == dirs && e.path().filename().string()[0] != '.')
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const fs::path& sub :
       sorted(root + "/lib/modules/3.18.20/kernel/drivers/net/wireless", true)) {
    const std::vector<fs::path> files = sorted(sub, false);
    if (files.empty()) continue;
    const std::string name = files.front().filename().string();
    if (name.find("8192") != std::string::npos) return wifi_chip::rtl8192;
    return name.find("8189") != std::string::npos ? wifi_chip::rtl8189 : wifi_chip::none;
  }
  return wifi_chip::none;
}

// The interface's state in the stand-ins' record: "up", "down", or "" when it does not exist.
inline std::string iface_state(const std::string& root, const std::string& ifc) {
  std::istringstream in(root_text(root, "/var/standin/ifaces"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(ifc + " "))
      return line.substr(ifc.size() + 1, line.find(' ', ifc.size() + 1) - ifc.size() - 1);
  return "";
}

// The value of an uncommented "key=" line of a configuration text; "" when there is none.
inline std::string conf_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

// The elements of a list member of an answer, as texts.
inline std::vector<std::string> answer_list(const std::string& answer, const std::string& path) {
  std::vector<std::string> out;
  for (int i = 0;; i++) {
    const std::string v = kzr_test_get(answer, path + "." + std::to_string(i));
    if (v == "<missing>") return out;
    out.push_back(v);
  }
}

inline std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : " ") + s;
  return "[" + out + "]";
}

// Whether a status as answered is an AP on: 1, or 2 while a WPS exchange runs on it.
inline bool shown_on(const std::string& status) { return status == "1" || status == "2"; }

// Where a getter's answer holds one AP's filter: the policy and its two lists.
struct filter_members {
  std::string policy, allow, deny;
};

// The 8192 driver's ACL mode and table of the interface `ifc` against the AP's filter as
// `answer` shows it; "" when they agree or the answer shows none.
inline std::string driver_table(const std::string& root, const std::string& ifc,
                                const std::string& answer, const filter_members& m) {
  const std::string policy = kzr_test_get(answer, m.policy);
  if (policy == "<missing>") return "";
  std::string out;
  std::string mode = root_text(root, "/var/standin/acl/" + ifc + "/aclmode");
  if (!mode.empty() && mode.back() == '\n') mode.pop_back();
  if ((mode.empty() ? "0" : mode) != policy)
    out +=
        ifc + ": " + m.policy + " shows " + policy + " but the driver's aclmode is " + mode + "\n";
  if (policy != "1" && policy != "2") return out;
  const std::string& member = policy == "1" ? m.allow : m.deny;
  if (kzr_test_get(answer, member) == "<missing>") return out;
  // The driver takes each address without its colons.
  const auto bare = [](std::string mac) {
    std::erase(mac, ':');
    for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return mac;
  };
  std::vector<std::string> shown = answer_list(answer, member), table;
  std::transform(shown.begin(), shown.end(), shown.begin(), bare);
  std::istringstream lines(root_text(root, "/var/standin/acl/" + ifc + "/table"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) table.push_back(bare(line));
  if (shown != table)
    out += ifc + ": " + member + " shows " + joined(shown) + " but the driver's table holds " +
           joined(table) + "\n";
  return out;
}

}  // namespace kzr_agree_detail

// The agreement with the getters answered by `ask`. What runs is the stand-ins' record: the
// interfaces and their states, the processes, hostapd's file and the list files it names.
// - WlanState (and the form-style wifi_state) is on exactly while the main AP runs: its interface
//   is up (wlan0-va0 where the driver made the guest AP's interfaces, else wlan0) and, on a
//   hostapd chip, hostapd runs.
// - With the guest AP's interface there and Wi-Fi shown on, the guest AP's status in the AP list is
//   on exactly while wlan0-va1 is up. A start that failed is shown in WlanState alone: the AP list
//   keeps the statuses the user set, which the next start tries again.
// - While hostapd runs on the Qualcomm chip its file enforces the filter the getter shows: the
//   policy as macaddr_acl with the list file of the policy, holding the list shown. The 8189's
//   hostapd takes no MAC filter at all: its filter is stored and shown but never in force.
// - While the 8192's main AP runs, its interface's ACL mode in the driver is the policy shown and
//   its table holds the list of that policy shown, in order; so does the guest AP's (wlan0-va1)
//   while it is up, against the guest filter the form-style getter shows. Each interface keeps its
//   own mode and table.
// - A WPS exchange runs on the main AP as it runs: no AP in the list shows 2 while it does not.
// A caller checks between a restart's stages at its peril: the APs are down on purpose there.
inline std::string kzr_agree_wifi_shown(const std::string& root, const kzr_agree_ask& ask) {
  using namespace kzr_agree_detail;
  const wifi_chip chip = root_chip(root);
  if (chip == wifi_chip::none) return "";
  const bool hostapd_chip = chip != wifi_chip::rtl8192;
  const bool guest_ifcs = !hostapd_chip && !iface_state(root, "wlan0-va0").empty();
  const std::string main_ifc = guest_ifcs ? "wlan0-va0" : "wlan0";
  const bool hostapd = root_runs(root, "hostapd");
  const bool main_up = iface_state(root, main_ifc) == "up";
  const bool runs = main_up && (!hostapd_chip || hostapd);
  const std::string in_force =
      main_ifc + (main_up ? " up" : " down") +
      (hostapd_chip ? std::string(", hostapd ") + (hostapd ? "runs" : "does not run") : "");
  std::string out;
  const std::string settings = ask(false, "GetWlanSettings");
  const std::string state = kzr_test_get(settings, "result.WlanState");
  if (state != "<missing>" && shown_on(state) != runs)
    out += "WlanState shows " + state + " but " + in_force + "\n";
  const std::string form = kzr_test_get(ask(true, "getWlanInfo"), "wifi_state");
  if (form != "<missing>" && shown_on(form) != runs)
    out += "wifi_state shows " + form + " but " + in_force + "\n";
  for (int i = 0;; i++) {
    const std::string ap = "result.APList." + std::to_string(i);
    const std::string id = kzr_test_get(settings, ap + ".WlanAPID");
    if (id == "<missing>") break;
    const std::string status = kzr_test_get(settings, ap + ".ApStatus");
    if (status == "2" && !runs)
      out += "AP " + id + " shows a WPS exchange (ApStatus 2) but " + in_force + "\n";
    if (id != "2" || !guest_ifcs || !shown_on(state)) continue;
    const bool up = iface_state(root, "wlan0-va1") == "up";
    if (shown_on(status) != up)
      out += "guest AP status shows " + status + " but wlan0-va1 " + (up ? "up" : "down") + "\n";
  }
  if (!runs || chip == wifi_chip::rtl8189) return out;
  const std::string filter = ask(false, "GetMacFilterSettings");
  const std::string policy = kzr_test_get(filter, "result.filter_policy");
  if (policy == "<missing>") return out;
  if (chip == wifi_chip::rtl8192) {
    out += driver_table(root, main_ifc, filter,
                        {"result.filter_policy", "result.MacAllowList", "result.MacDenyList"});
    // The guest AP's filter is answered by the form-style getter alone.
    if (guest_ifcs && iface_state(root, "wlan0-va1") == "up")
      out += driver_table(root, "wlan0-va1", ask(true, "getMACFilterInfo"),
                          {"filter_policy_ssid2", "data_ssid2", "MacBlackList_ssid2"});
    return out;
  }
  const std::string conf = root_text(root, "/tmp/hostapd.conf");
  const std::string acl = conf_value(conf, "macaddr_acl");
  const bool allow = policy == "1";
  const std::string file = conf_value(conf, allow ? "accept_mac_file" : "deny_mac_file");
  if (acl != (allow ? "1" : "0") || (policy != "0") == file.empty()) {
    out += "filter_policy shows " + policy + " but hostapd runs with macaddr_acl=" + acl +
           (file.empty() ? " and no list file\n" : " and " + file + "\n");
    return out;
  }
  if (policy == "0") return out;
  const std::string member = allow ? "result.MacAllowList" : "result.MacDenyList";
  if (kzr_test_get(filter, member) == "<missing>") return out;  // the variant does not show it
  const std::vector<std::string> shown = answer_list(filter, member);
  std::vector<std::string> enforced;
  std::istringstream lines(root_text(root, file));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) enforced.push_back(line.substr(0, line.find(' ')));
  if (shown != enforced)
    out += member.substr(7) + " shows " + joined(shown) + " but hostapd enforces " + file + " " +
           joined(enforced) + "\n";
  return out;
}

// The agreement with the getters of the daemon serving under `root`, the root as it sees it.
// Where no daemon runs on the root nothing is shown; an in-process model passes its own getters to
// kzr_agree_wifi_shown.
inline std::string kzr_agree_wifi(const std::string& root) {
  if (!kzr_agree_daemon_runs(root)) return "";
  const std::string served = kzr_agree_detail::socket_root(root);
  return kzr_agree_wifi_shown(root, [&served](bool form, const std::string& method) {
    return form ? kzr_test_call(served, E_TN_MSG_REQ, method) : kzr_test_json(served, method);
  });
}
