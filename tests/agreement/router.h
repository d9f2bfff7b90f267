// The router module's agreement between what is stored, what its getters answer and what runs.
//
// Stored: the list files under the root. Shown: the getters of the daemon on the root's socket.
// In force: the rules the root's iptables stand-in holds (var/standin/iptables, one
// "TABLE CHAIN SPEC" a line), or, where the root's iptables wraps the real program (a test in a
// network namespace of its own), the kernel's. The getters are asked first: they are served on
// the router's thread after the work queued there before them (a firewall redo after a call
// change), so the rules read afterwards are the ones that work left.
//
// What must agree:
// - each list as shown is the list its file stores, entry by entry;
// - every rule of a list is in force once;
// - while the IP filter is shown on, each active entry shown has each of its rules in force, and
//   while it is shown off no IP-filter rule stands; two entries that form the same rule both own
//   it;
// - while forwarding is shown on, each active forward shown has its rules in force;
// - the DMZ host's rule stands exactly while the DMZ is shown on, for the host shown;
// - no FORWARD drop and no DNAT of the data interface stands without an active entry (or the DMZ)
//   shown that owns it;
// - VPN passthrough: its rules (the jump to its chain and the host's DNATs in it, each once) stand
//   exactly while it is shown on with a host, for the host shown, and its switch as shown is the
//   one router_info stores. No method of the shipped table shows it: where the root's method file
//   has none (kVpnGetter, which a test adds), its rules are judged against the stored switch alone,
//   whole for one host while on, none while off.
// Not examined, as the device does them:
// - forwarding switched off: a start puts the active forwards' rules in force whatever the switch
//   says, so with the switch off their rules may stand or not (never a rule without its forward);
// - a start's failed step: a start goes on past a rule it could not add, and the entry stays
//   shown active without it until the next change puts it in force. A caller judges a start only
//   when its commands could run.
// Where no daemon runs on the root nothing is shown, and nothing is judged.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../db_text.h"
#include "../web_json.h"
#include "daemon.h"

namespace kzr_agree_router_detail {

// The words of a text, blank-separated.
inline std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One list entry as the getter shows it and the file stores it: its fields in the file's order,
// blank-separated, and whether it is active.
struct Entry {
  std::string text;
  bool active;
};

// A getter's list: each element's members, named in the file's order, the last being the status.
inline std::vector<Entry> shown_list(const std::string& answer, const std::string& list,
                                     const std::vector<std::string>& members) {
  std::vector<Entry> out;
  for (size_t i = 0;; i++) {
    const std::string at = "result." + list + "." + std::to_string(i) + ".";
    if (kzr_test_get(answer, at + members[0]) == "<missing>") break;
    Entry e{"", false};
    for (const std::string& m : members)
      e.text += (e.text.empty() ? "" : " ") + kzr_test_get(answer, at + m);
    e.active = kzr_test_get(answer, at + members.back()) == "1";
    out.push_back(e);
  }
  return out;
}

// A list file's entry lines (after `skip` lines), each as its blank-separated fields.
inline std::vector<Entry> stored_list(const std::string& path, size_t skip) {
  std::vector<Entry> out;
  const std::vector<std::string> all = lines(slurp(path));
  for (size_t i = skip; i < all.size(); i++) {
    const std::vector<std::string> w = words(all[i]);
    if (w.empty()) continue;
    std::string text;
    for (const std::string& f : w) text += (text.empty() ? "" : " ") + f;
    out.push_back({text, w.back() == "1"});
  }
  return out;
}

// The FORWARD drop rules of an IP-filter entry "LAN-IP LAN-PORT WAN-IP WAN-PORT PROTOCOL STATUS":
// each match only when its value is not 0, TCP and UDP as two rules, ICMP with both addresses.
inline std::vector<std::string> ipfilter_rules(const std::string& text) {
  const std::vector<std::string> f = words(text);
  if (f.size() != 6) return {};
  const std::string &src = f[0], &sport = f[1], &dst = f[2], &dport = f[3], &proto = f[4];
  if (proto == "1") return {"filter FORWARD -p icmp -s " + src + " -d " + dst + " -j DROP"};
  auto drop = [&](const std::string& p) {
    std::string r = "filter FORWARD";
    if (src != "0.0.0.0") r += " -s " + src;
    if (dst != "0.0.0.0") r += " -d " + dst;
    if (p != "0") r += " -p " + p;
    if (sport != "0") r += " --sport " + sport;
    if (dport != "0") r += " --dport " + dport;
    return r + " -j DROP";
  };
  if (proto == "253") return {drop("6"), drop("17")};
  return {drop(proto)};
}

// The DNAT rules of a forward "PRIVATE-IP PRIVATE-PORT GLOBAL-PORT PROTOCOL STATUS".
inline std::vector<std::string> forward_rules(const std::string& text) {
  const std::vector<std::string> f = words(text);
  if (f.size() != 5 || f[2] == "0") return {};
  auto dnat = [&](const std::string& p) {
    return "nat PREROUTING -i rmnet_data0 -p " + p + " --dport " + f[2] +
           " -j DNAT --to-destination " + f[0] + ":" + f[1];
  };
  if (f[3] == "253") return {dnat("6"), dnat("17")};
  return {dnat(f[3])};
}

inline std::string dmz_rule(const std::string& host) {
  return "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination " + host;
}

// A method record that shows VPN passthrough (the router's act 26), for a test's method file.
constexpr const char* kVpnGetter = "TestVpnPassthrough";
constexpr const char* kVpnGetterRecord =
    "{\"req\":\"TestVpnPassthrough\",\"info\":[{\"module\":8,\"act\":26}]}\n;\n";

constexpr const char* kVpnJump = "nat PREROUTING -i rndis0 -j ipsec";

// VPN passthrough's rules for a host: the jump to its chain, then the host's DNATs there.
inline std::vector<std::string> vpn_rules(const std::string& host) {
  return {kVpnJump, "nat ipsec -p tcp --dport 500 -j DNAT --to " + host + ":500",
          "nat ipsec -p tcp --dport 4500 -j DNAT --to " + host + ":4500",
          "nat ipsec -p 50 -j DNAT --to " + host, "nat ipsec -p 51 -j DNAT --to " + host};
}

inline bool vpn_rule(const std::string& rule) {
  return rule == kVpnJump || rule.starts_with("nat ipsec ");
}

constexpr const char* kRealIptables = "/usr/sbin/iptables";

inline std::string output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The rules in force: the stand-in's record with each rule's copies, or the kernel's rules of the
// lists' chains as iptables -S prints them (asked with the real program, so that nothing is noted
// in var/cmdlog).
struct Rules {
  bool kernel = false;
  std::map<std::string, int> record;
  std::vector<std::string> listed;
  // The kernel's VPN passthrough rules: the jumps to its chain and the rules in it.
  size_t vpn_listed = 0;
};

inline Rules read_rules(const std::string& root) {
  Rules r;
  std::error_code ec;
  if (std::filesystem::read_symlink(root + "/bin/iptables", ec) == "kzr-standin") {
    for (const std::string& l : lines(slurp(root + "/var/standin/iptables"))) r.record[l]++;
    return r;
  }
  r.kernel = true;
  const std::string real = kRealIptables;
  for (const std::string& l : lines(output(real + " -S FORWARD")))
    if (l.starts_with("-A FORWARD ") && l.ends_with(" -j DROP")) r.listed.push_back(l);
  for (const std::string& l : lines(output(real + " -t nat -S PREROUTING")))
    if (l.find(" -i rmnet_data0 ") != std::string::npos && l.find(" -j DNAT ") != std::string::npos)
      r.listed.push_back(l);
  for (const std::string& l : lines(output(real + " -t nat -S PREROUTING")))
    r.vpn_listed += l.starts_with("-A PREROUTING ") && l.ends_with(" -j ipsec");
  for (const std::string& l : lines(output(real + " -t nat -S ipsec")))
    r.vpn_listed += l.starts_with("-A ipsec ");
  return r;
}

// Whether a rule "TABLE CHAIN SPEC" is in force.
inline bool in_force(const Rules& r, const std::string& rule) {
  if (!r.kernel) return r.record.contains(rule);
  const size_t table = rule.find(' ');
  return system((std::string(kRealIptables) + " -t " + rule.substr(0, table) + " -C" +
                 rule.substr(table) + " >/dev/null 2>&1")
                    .c_str()) == 0;
}

// Whether a rule in force belongs to one of the router's lists.
inline bool list_rule(const std::string& rule) {
  return (rule.starts_with("filter FORWARD ") && rule.ends_with(" -j DROP")) ||
         (rule.starts_with("nat PREROUTING -i rmnet_data0 ") &&
          rule.find(" -j DNAT ") != std::string::npos);
}

// Shown and stored lists side by side: one line per place where they differ.
inline void compare_lists(const char* what, const std::vector<Entry>& shown,
                          const std::vector<Entry>& stored, std::string* out) {
  for (size_t i = 0; i < std::max(shown.size(), stored.size()); i++) {
    const std::string s = i < shown.size() ? shown[i].text : "<none>";
    const std::string f = i < stored.size() ? stored[i].text : "<none>";
    if (s != f)
      *out += std::string(what) + " entry " + std::to_string(i) + ": shown \"" + s +
              "\" but stored \"" + f + "\"\n";
  }
}

// VPN passthrough's rules in force against what is shown (or, shown nowhere, stored): one line per
// disagreement into out.
inline void judge_vpn(const std::string& root, const Rules& rules, std::string* out) {
  const std::string db = root + "/kzr-resource/resource/sqlite3/user_info.db3";
  const bool hot = access((db + "-journal").c_str(), F_OK) == 0;
  std::string stored = kzr_test_db_query(db, "SELECT VPN FROM router_info", !hot);
  if (!stored.empty() && stored.back() == '\n') stored.pop_back();
  const std::string answer = kzr_test_json(root, kVpnGetter);
  const bool shown = kzr_test_result(answer).rfind("{", 0) == 0;
  const std::string status = shown ? kzr_test_get(answer, "result.vpn_status") : stored;
  std::string host = shown ? kzr_test_get(answer, "result.vpn_ip") : "";
  if (shown && status != stored)
    *out += "VPN passthrough is shown " + status + " but stored " + stored + "\n";
  // Shown nowhere, the host is the one the rules in force name.
  std::vector<std::string> standing;
  for (const auto& [rule, n] : rules.record)
    if (vpn_rule(rule)) standing.insert(standing.end(), static_cast<size_t>(n), rule);
  if (!shown && status == "1")
    for (const std::string& r : standing)
      if (r.starts_with("nat ipsec -p 50 -j DNAT --to ")) host = r.substr(r.rfind(' ') + 1);
  std::vector<std::string> want;
  if (status == "1" && !host.empty()) want = vpn_rules(host);
  if (rules.kernel) {
    size_t found = 0;
    for (const std::string& r : want) found += in_force(rules, r);
    if (found != want.size() || rules.vpn_listed != want.size())
      *out += "VPN passthrough " + status + " \"" + host +
              "\": " + std::to_string(rules.vpn_listed) + " of its rules in force, " +
              std::to_string(found) + " of the " + std::to_string(want.size()) + " it needs\n";
    return;
  }
  std::sort(want.begin(), want.end());
  if (standing == want) return;
  *out += "VPN passthrough " + status + " \"" + host + "\" needs";
  for (const std::string& r : want) *out += " \"" + r + "\"";
  *out += ", but in force:";
  for (const std::string& r : standing) *out += " \"" + r + "\"";
  *out += "\n";
}

}  // namespace kzr_agree_router_detail

inline std::string kzr_agree_router(const std::string& root) {
  namespace d = kzr_agree_router_detail;
  if (!kzr_agree_daemon_runs(root)) return "";
  const struct {
    const char* method;
    std::string answer;
  } getters[] = {
      {"getFirewallSwitch", kzr_test_json(root, "getFirewallSwitch")},
      {"getIPFilterList", kzr_test_json(root, "getIPFilterList")},
      {"getPortFwding", kzr_test_json(root, "getPortFwding")},
      {"getDMZInfo", kzr_test_json(root, "getDMZInfo")},
  };
  std::string out;
  for (const auto& g : getters)
    if (kzr_test_result(g.answer).rfind("{", 0) != 0)
      out += std::string(g.method) + " shows nothing: " + g.answer + "\n";
  if (!out.empty()) return out;
  const std::string& switches = getters[0].answer;
  const bool filter_on = kzr_test_get(switches, "result.ipflt_status") != "0";
  const bool forwarding_on = kzr_test_get(switches, "result.port_forward_status") != "0";
  const std::vector<d::Entry> filters =
      d::shown_list(getters[1].answer, "ipFilter_list",
                    {"lan_ip", "lan_port", "wan_ip", "wan_port", "ip_protocol", "ip_status"});
  const std::vector<d::Entry> forwards = d::shown_list(
      getters[2].answer, "portfwd_list",
      {"private_ip", "private_port", "global_port", "fwding_protocol", "port_forward_status"});
  const std::string router = root + "/kzr-resource/resource/router/";
  d::compare_lists("IP filter", filters, d::stored_list(router + "ip_filter.conf", 1), &out);
  // The forwarding file's count line comes before its entries.
  d::compare_lists("forward", forwards, d::stored_list(router + "port_fwding.conf", 2), &out);

  const d::Rules rules = d::read_rules(root);
  // Each rule a shown setting needs in force, and each rule some shown setting owns, with whom.
  std::map<std::string, std::string> needed, owned;
  auto own = [&](const std::vector<std::string>& rules, const std::string& owner, bool need) {
    for (const std::string& r : rules) {
      owned.emplace(r, owner);
      if (need) needed.emplace(r, owner);
    }
  };
  for (size_t i = 0; i < filters.size(); i++)
    if (filter_on && filters[i].active)
      own(d::ipfilter_rules(filters[i].text), "active IP filter entry " + std::to_string(i), true);
  for (size_t i = 0; i < forwards.size(); i++)
    if (forwards[i].active)
      own(d::forward_rules(forwards[i].text), "active forward " + std::to_string(i), forwarding_on);
  if (kzr_test_get(getters[3].answer, "result.dmz_status") == "1")
    own({d::dmz_rule(kzr_test_get(getters[3].answer, "result.dmz_ip"))}, "the DMZ host", true);

  for (const auto& [rule, owner] : needed)
    if (!d::in_force(rules, rule))
      out += owner + " is shown, but its rule \"" + rule + "\" is not in force\n";
  for (const auto& [rule, n] : rules.record) {
    if (!d::list_rule(rule)) continue;
    if (n > 1) out += "rule \"" + rule + "\" is in force " + std::to_string(n) + " times\n";
    if (!owned.contains(rule))
      out += "rule \"" + rule + "\" is in force, but no setting shown owns it\n";
  }
  d::judge_vpn(root, rules, &out);
  if (rules.kernel) {
    // The kernel prints a rule in its own words: the owned ones found in force must be all of
    // the lists' rules there, each once.
    size_t found = 0;
    for (const auto& owner : owned) found += d::in_force(rules, owner.first);
    if (found != rules.listed.size()) {
      out += std::to_string(rules.listed.size()) + " rules of the lists are in force, " +
             std::to_string(found) + " of them owned by a setting shown:";
      for (const std::string& l : rules.listed) out += " \"" + l + "\"";
      out += "\n";
    }
  }
  return out;
}
