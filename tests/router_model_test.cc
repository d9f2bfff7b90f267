// The router's lists against its agreement: the real daemon, requests over its web socket and
// the rules its iptables stand-in holds. Named cases of entries that share a rule, and random
// sequences of list changes (overlapping and identical entries, edits into another entry's twin,
// lists and hosts set again, VPN passthrough set and moved, switches, call changes, any rule
// command refused, a full device, restarts) with the agreement checked after every step.
#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "agreement/router.h"
#include "kzr_test_seed.h"
#include "web_daemon.h"

namespace {

constexpr const char* kRules = "/var/standin/iptables";
constexpr const char* kListFolder = "/kzr-resource/resource/router";

// The call's status alone, to wait for the start-up call; VPN passthrough shown and set, which no
// method of the shipped table reaches.
const std::string kTestMethods =
    std::string("{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n") +
    kzr_agree_router_detail::kVpnGetterRecord +
    "{\"req\":\"TestSetVpnPassthrough\",\"info\":[{\"module\":8,\"act\":27}]}\n;\n";

// The rules a router's redo after a call change looks at last: once this is noted, a request the
// router serves comes after the redo.
constexpr const char* kRedoMark =
    "iptables -C INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443";

class RouterModel : public WebDaemon {
 protected:
  void SetUp() override {
    WebDaemon::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartDaemon(kTestMethods));
    ASSERT_NO_FATAL_FAILURE(AwaitCall(0));
    ASSERT_EQ(Result(Json("setFirewallSwitch", R"({"firewall_status":1,"ipflt_status":1})")), "{}");
  }
  // Waits until the start-up call is up and the network module has clamped forwarded TCP (noted
  // in var/cmdlog past `logged`): the router's redo for the call is then queued before any
  // request of the test.
  void AwaitCall(size_t logged) {
    ASSERT_TRUE(Eventually([&] {
      const std::string state = Json("TestConnState");
      return Get(state, "result.ConnectionStatus") == "2" &&
             !Get(state, "result.IPv6Adrress").empty() &&
             Slurp("/var/cmdlog").find("TCPMSS", logged) != std::string::npos;
    }));
  }
  // A kill and a start, with the lists' folder full when asked.
  void Restart(bool full = false) {
    const size_t logged = Slurp("/var/cmdlog").size();
    Stop();
    if (full) {
      StartOnFullDisk({}, kListFolder);
      ASSERT_TRUE(Eventually([this] { return !Json("getDMZInfo").empty(); }));
    } else {
      ASSERT_NO_FATAL_FAILURE(StartDaemon());
    }
    ASSERT_NO_FATAL_FAILURE(AwaitCall(logged));
  }
  // The call taken down and brought up again, each change with the router's redo of its rules
  // done before the next request. "{}".
  std::string CallChange() {
    for (const auto& [method, status] : {std::pair{"DisConnect", "0"}, std::pair{"Connect", "2"}}) {
      const size_t logged = Slurp("/var/cmdlog").size();
      EXPECT_EQ(Result(Json(method)), "{}");
      EXPECT_TRUE(Eventually([&] {
        return Get(Json("TestConnState"), "result.ConnectionStatus") == status &&
               Slurp("/var/cmdlog").find(kRedoMark, logged) != std::string::npos;
      })) << method;
      // Served on the router's thread after the redo that noted the mark.
      Json("getDMZInfo");
    }
    return "{}";
  }
  static std::string Result(const std::string& text) { return kzr_test_result(text); }
  // A request's answer as Result gives it ("{}" or "error N"); the whole forwarding list is set by
  // a form only.
  std::string Ask(const std::string& method, const std::string& params) {
    if (method == "callChange") return CallChange();
    if (method != "setPortFwding") return Result(Json(method, params));
    const std::string error = Get(Form(method + params), "error");
    return error == "0" ? "{}" : "error " + error;
  }
  // How many times the rule "TABLE CHAIN SPEC" is in force.
  int InForce(const std::string& rule) {
    int n = 0;
    std::istringstream in(Slurp(kRules));
    for (std::string l; std::getline(in, l);) n += l == rule;
    return n;
  }
  void ClearFilter() {
    while (Get(Result(Json("getIPFilterList")), "total_num") != "0")
      ASSERT_EQ(Result(Json("deleteIPFilter", R"({"ip_id":0})")), "{}");
  }
  // No IP-filter entry, no forward, and the DMZ and VPN passthrough off.
  void ClearLists() {
    ASSERT_NO_FATAL_FAILURE(ClearFilter());
    ASSERT_EQ(Ask("setPortFwding", "&total_num=0"), "{}");
    ASSERT_EQ(Result(Json("setDMZInfo", R"({"dmz_status":0})")), "{}");
    ASSERT_EQ(Result(Json("TestSetVpnPassthrough", R"({"vpn_status":0})")), "{}");
  }
};

// Two entries that form the same rule both own it: a change to one leaves the rule in force for
// the other.
TEST_F(RouterModel, AnEntryKeepsTheRuleItSharesWithAnother) {
  const char* wide = R"({"lan_ip":"192.168.0.50","ip_protocol":253,"ip_status":1})";
  const char* narrow = R"({"lan_ip":"192.168.0.50","ip_protocol":6,"ip_status":1})";
  const char* smtp = R"({"lan_ip":"192.168.0.60","wan_port":25,"ip_protocol":6,"ip_status":1})";
  const struct {
    const char* what;
    std::vector<const char*> adds;
    const char* method;
    const char* params;
    const char* kept;
  } cases[] = {
      {"the narrower of two overlapping entries deleted",
       {wide, narrow},
       "deleteIPFilter",
       R"({"ip_id":1})",
       "filter FORWARD -s 192.168.0.50 -p 6 -j DROP"},
      {"the wider of two overlapping entries deleted",
       {wide, narrow},
       "deleteIPFilter",
       R"({"ip_id":0})",
       "filter FORWARD -s 192.168.0.50 -p 6 -j DROP"},
      {"one of two identical entries edited off",
       {smtp, smtp},
       "editIPFilter",
       R"({"list_id":1,"lan_ip":"192.168.0.60","wan_port":25,"ip_protocol":6,"ip_status":0})",
       "filter FORWARD -s 192.168.0.60 -p 6 --dport 25 -j DROP"},
      {"one of two identical entries edited to another host",
       {smtp, smtp},
       "editIPFilter",
       R"({"list_id":0,"lan_ip":"192.168.0.61","wan_port":25,"ip_protocol":6,"ip_status":1})",
       "filter FORWARD -s 192.168.0.60 -p 6 --dport 25 -j DROP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ClearFilter());
    for (const char* entry : c.adds) ASSERT_EQ(Result(Json("addIPFilter", entry)), "{}") << entry;
    EXPECT_EQ(Result(Json(c.method, c.params)), "{}");
    EXPECT_EQ(kzr_agree_router(root_), "");
    EXPECT_EQ(InForce(c.kept), 1);
  }
}

// A change the full device cannot store answers the error, and the listed entry whose twin it
// names keeps its rule.
TEST_F(RouterModel, AChangeNotStoredLeavesTheListedEntrysRule) {
  if (!kzr_test_full_disk_missing().empty()) GTEST_SKIP() << kzr_test_full_disk_missing();
  const char* entry = R"({"lan_ip":"192.168.0.50","wan_port":25,"ip_protocol":6,"ip_status":1})";
  const char* other = R"({"lan_ip":"192.168.0.60","wan_port":25,"ip_protocol":6,"ip_status":1})";
  const struct {
    const char* what;
    const char* method;
    const char* params;
  } cases[] = {
      {"a repeat added", "addIPFilter", entry},
      {"another entry edited into its twin", "editIPFilter",
       R"({"list_id":1,"lan_ip":"192.168.0.50","wan_port":25,"ip_protocol":6,"ip_status":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_NO_FATAL_FAILURE(ClearFilter());
    for (const char* e : {entry, other}) ASSERT_EQ(Result(Json("addIPFilter", e)), "{}");
    ASSERT_NO_FATAL_FAILURE(Restart(true));
    EXPECT_EQ(Result(Json(c.method, c.params)).rfind("error ", 0), 0u);
    EXPECT_EQ(kzr_agree_router(root_), "");
    EXPECT_EQ(InForce("filter FORWARD -s 192.168.0.50 -p 6 --dport 25 -j DROP"), 1);
  }
}

// A change with one of its rule commands refused leaves the rules of what is shown all in force:
// what is new goes in first and what goes comes out last, so a rule the old and the new setting
// share is never taken out, and a refused add of a rule in force is never met.
TEST_F(RouterModel, ARefusedCommandLeavesTheShownRulesInForce) {
  const std::string fwd = R"("private_ip":"192.168.0.41","private_port":"80","global_port":"8041")";
  const std::string fwd_old = R"("old_private_ip":"192.168.0.41","old_private_port":"80",)"
                              R"("old_global_port":"8041")";
  const std::string fwd_new = R"("new_private_ip":"192.168.0.41","new_private_port":"80",)"
                              R"("new_global_port":"8041")";
  const std::string fwd_dnat =
      "iptables -t nat -I PREROUTING -i rmnet_data0 -p 6 --dport 8041 -j DNAT --to-destination "
      "192.168.0.41:80";
  const std::string dmz_dnat =
      "iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.51";
  const std::pair<std::string, std::string> vpn30 = {"TestSetVpnPassthrough",
                                                     R"({"vpn_status":1,"vpn_ip":"192.168.0.30"})"};
  const std::string vpn31 = R"({"vpn_status":1,"vpn_ip":"192.168.0.31"})";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    std::string refused;
    std::string method, params;
    const char* answer;
    const char* kept;
  } cases[] = {
      {"an IP filter edited to a narrower protocol",
       {{"addIPFilter", R"({"lan_ip":"192.168.0.50","ip_protocol":253,"ip_status":1})"}},
       "iptables -A FORWARD -s 192.168.0.50 -p 6 -j DROP",
       "editIPFilter",
       R"({"list_id":0,"lan_ip":"192.168.0.50","ip_protocol":6,"ip_status":1})",
       "{}",
       "filter FORWARD -s 192.168.0.50 -p 6 -j DROP"},
      {"an IP filter edited to another host",
       {{"addIPFilter", R"({"lan_ip":"192.168.0.50","ip_protocol":253,"ip_status":1})"}},
       "iptables -A FORWARD -s 192.168.0.60 -p 6 -j DROP",
       "editIPFilter",
       R"({"list_id":0,"lan_ip":"192.168.0.60","ip_protocol":6,"ip_status":1})",
       "error -1",
       "filter FORWARD -s 192.168.0.50 -p 17 -j DROP"},
      {"a forward edited to a narrower protocol",
       {{"setFirewallSwitch", R"({"port_forward_status":1})"},
        {"addPortFwding", "{" + fwd + R"(,"fwding_protocol":253})"}},
       fwd_dnat,
       "editPortFwding",
       "{" + fwd_old + "," + fwd_new + R"(,"old_fwding_protocol":253,"new_fwding_protocol":6})",
       "{}",
       "nat PREROUTING -i rmnet_data0 -p 6 --dport 8041 -j DNAT --to-destination 192.168.0.41:80"},
      {"the forwarding list set again",
       {{"setFirewallSwitch", R"({"port_forward_status":1})"},
        {"addPortFwding", "{" + fwd + R"(,"fwding_protocol":6})"}},
       fwd_dnat,
       "setPortFwding",
       "&total_num=1&portfwd_list=[{" + fwd + R"(,"fwding_protocol":6,"fwding_status":1}])",
       "{}",
       "nat PREROUTING -i rmnet_data0 -p 6 --dport 8041 -j DNAT --to-destination 192.168.0.41:80"},
      {"the DMZ set again on its host",
       {{"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.51"})"}},
       dmz_dnat,
       "setDMZInfo",
       R"({"dmz_status":1,"dmz_ip":"192.168.0.51"})",
       "{}",
       "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.51"},
      {"the DMZ moved to a host whose rule is refused",
       {{"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})"}},
       dmz_dnat,
       "setDMZInfo",
       R"({"dmz_status":1,"dmz_ip":"192.168.0.51"})",
       "error -1",
       "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.50"},
      {"VPN passthrough moved with its chain's making refused",
       {vpn30},
       "iptables -t nat -N ipsec",
       "TestSetVpnPassthrough",
       vpn31,
       "{}",
       "nat ipsec -p 50 -j DNAT --to 192.168.0.31"},
      {"VPN passthrough moved with the jump to its chain refused",
       {vpn30},
       "iptables -t nat -A PREROUTING -i rndis0 -j ipsec",
       "TestSetVpnPassthrough",
       vpn31,
       "{}",
       "nat PREROUTING -i rndis0 -j ipsec"},
      {"VPN passthrough moved to a host whose rule is refused",
       {vpn30},
       "iptables -t nat -A ipsec -p 51 -j DNAT --to 192.168.0.31",
       "TestSetVpnPassthrough",
       vpn31,
       "error -1",
       "nat ipsec -p 51 -j DNAT --to 192.168.0.30"},
      {"VPN passthrough switched off with its chain's removal refused",
       {vpn30},
       "iptables -t nat -X ipsec",
       "TestSetVpnPassthrough",
       R"({"vpn_status":0})",
       "error -1",
       "nat ipsec -p 51 -j DNAT --to 192.168.0.30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ClearLists());
    for (const auto& [method, params] : c.before) ASSERT_EQ(Ask(method, params), "{}") << params;
    Write("/var/cmdfail", "1 " + c.refused + "\n");
    EXPECT_EQ(Ask(c.method, c.params), c.answer);
    std::filesystem::remove(Path("/var/cmdfail"));
    EXPECT_EQ(kzr_agree_router(root_), "");
    EXPECT_EQ(InForce(c.kept), 1);
  }
}

// A call change puts the rules of what is shown in force again and takes out none that stands, so
// a refused add of a rule in force leaves it standing.
TEST_F(RouterModel, ACallChangeKeepsARuleInForceWhoseAddIsRefused) {
  const std::string fwd = R"("private_ip":"192.168.0.41","private_port":"80","global_port":"8041")";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    const char* refused;
    const char* kept;
  } cases[] = {
      {"an IP filter entry",
       {{"addIPFilter", R"({"lan_ip":"192.168.0.50","ip_protocol":6,"ip_status":1})"}},
       "iptables -A FORWARD -s 192.168.0.50 -p 6 -j DROP",
       "filter FORWARD -s 192.168.0.50 -p 6 -j DROP"},
      {"a forward",
       {{"setFirewallSwitch", R"({"port_forward_status":1})"},
        {"addPortFwding", "{" + fwd + R"(,"fwding_protocol":6})"}},
       "iptables -t nat -I PREROUTING -i rmnet_data0 -p 6 --dport 8041 *",
       "nat PREROUTING -i rmnet_data0 -p 6 --dport 8041 -j DNAT --to-destination 192.168.0.41:80"},
      {"the DMZ host",
       {{"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.51"})"}},
       "iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.51",
       "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ClearLists());
    for (const auto& [method, params] : c.before) ASSERT_EQ(Ask(method, params), "{}") << params;
    Write("/var/cmdfail", std::string("1 ") + c.refused + "\n");
    CallChange();
    std::filesystem::remove(Path("/var/cmdfail"));
    EXPECT_EQ(kzr_agree_router(root_), "");
    EXPECT_EQ(InForce(c.kept), 1);
  }
}

// A change refused, and its put-back's delete refused too, leaves no rule in force that no entry
// shows: the rule the put-back could not take out goes as soon as the refusal is lifted, before
// the next request is served.
TEST_F(RouterModel, ARefusedPutBackLeavesNoRuleNoEntryShows) {
  const std::string dmz52 = "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.52";
  const std::string fwd42 =
      "nat PREROUTING -i rmnet_data0 -p 6 --dport 8042 -j DNAT --to-destination 192.168.0.42:22";
  const std::string fwd41 = R"("private_ip":"192.168.0.41","private_port":"80",)"
                            R"("global_port":"8041","fwding_protocol":6)";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    const char* refused;
    std::string method, params;
    std::string stray;
    // The request that then takes the shown setting away, leaving no rule.
    std::string off, off_params;
  } cases[] = {
      {"the DMZ moved",
       {{"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.51"})"}},
       "iptables -t nat -D PREROUTING -i rmnet_data0 -j DNAT *",
       "setDMZInfo",
       R"({"dmz_status":1,"dmz_ip":"192.168.0.52"})",
       dmz52,
       "setDMZInfo",
       R"({"dmz_status":0})"},
      {"a forward edited",
       {{"setFirewallSwitch", R"({"port_forward_status":1})"},
        {"addPortFwding", "{" + fwd41 + "}"}},
       "iptables -t nat -D PREROUTING *",
       "editPortFwding",
       R"({"old_private_ip":"192.168.0.41","old_private_port":"80","old_global_port":"8041",)"
       R"("old_fwding_protocol":6,"new_private_ip":"192.168.0.42","new_private_port":"22",)"
       R"("new_global_port":"8042","new_fwding_protocol":6})",
       fwd42,
       "deletePortFwding",
       "{" + fwd41 + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ClearLists());
    for (const auto& [method, params] : c.before) ASSERT_EQ(Ask(method, params), "{}") << params;
    Write("/var/cmdfail", std::string("1 ") + c.refused + "\n");
    EXPECT_EQ(Ask(c.method, c.params), "error -1");
    std::filesystem::remove(Path("/var/cmdfail"));
    EXPECT_EQ(kzr_agree_router(root_), "");
    EXPECT_EQ(InForce(c.stray), 0);
    EXPECT_EQ(Ask(c.off, c.off_params), "{}");
    EXPECT_EQ(kzr_agree_router(root_), "");
    EXPECT_EQ(InForce(c.stray), 0);
  }
}

// A start makes the chains hold the stored entries' rules alone: what a run killed inside a change
// left, or what was changed outside the daemon, is taken out.
TEST_F(RouterModel, AStartTakesOutWhatNoStoredEntryOwns) {
  const std::string dmz51 = "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.51";
  const std::string dmz52 = "nat PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.52";
  ASSERT_EQ(Ask("setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.51"})"), "{}");
  // Killed once the move has added the new host's rule.
  Write("/var/cmdafter", "1 kill:" + std::to_string(pid_) +
                             " iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT "
                             "--to-destination 192.168.0.52\n");
  Ask("setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.52"})");
  ASSERT_FALSE(std::filesystem::exists(Path("/var/cmdafter")));
  ASSERT_TRUE(Eventually([this] { return !Running(); }));
  // Left by hand as well: a drop and VPN passthrough no stored setting owns.
  std::string rules = Slurp(kRules);
  for (const std::string& r : kzr_agree_router_detail::vpn_rules("192.168.0.30")) rules += r + "\n";
  Write(kRules, rules + "filter FORWARD -s 192.168.0.77 -p 6 -j DROP\n");
  ASSERT_NO_FATAL_FAILURE(Restart());
  const std::string dmz = Json("getDMZInfo");
  EXPECT_EQ(Get(dmz, "result.dmz_ip"), "192.168.0.51");
  EXPECT_EQ(kzr_agree_router(root_), "");
  EXPECT_EQ(InForce(dmz51), 1);
  EXPECT_EQ(InForce(dmz52), 0);
  EXPECT_EQ(InForce("filter FORWARD -s 192.168.0.77 -p 6 -j DROP"), 0);
  EXPECT_EQ(Ask("setDMZInfo", R"({"dmz_status":0})"), "{}");
  EXPECT_EQ(InForce(dmz51) + InForce(dmz52), 0);
  EXPECT_EQ(kzr_agree_router(root_), "");
}

// The WAN block's accept of replies, lost outside the daemon, comes back before its drop: at a
// call change and at a start.
TEST_F(RouterModel, TheWanBlockComesBackInItsOrder) {
  const std::string accept =
      "filter INPUT -i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT";
  const std::string drop = "filter INPUT -i rmnet_data0 -j DROP";
  ASSERT_EQ(Result(Json("SetWanAccess", R"({"disableWanAcess":1})")), "{}");
  for (const char* how : {"call change", "start"}) {
    SCOPED_TRACE(how);
    std::string rules;
    for (const std::string& l : kzr_agree_router_detail::lines(Slurp(kRules)))
      if (l != accept) rules += l + "\n";
    Write(kRules, rules);
    if (how == std::string("start")) {
      ASSERT_NO_FATAL_FAILURE(Restart());
    } else {
      ASSERT_EQ(CallChange(), "{}");
    }
    const std::string now = Slurp(kRules);
    EXPECT_EQ(InForce(accept), 1);
    EXPECT_EQ(InForce(drop), 1);
    EXPECT_LT(now.find(accept + "\n"), now.find(drop + "\n")) << now;
  }
}

// The model's requests, drawn from small pools so that entries overlap, repeat and name one
// another's places.
// One host twice as often as the other: entries that overlap or repeat are the point.
constexpr const char* kFilterHosts[] = {"192.168.0.50", "192.168.0.50", "192.168.0.60"};
constexpr const char* kFilterProtocols[] = {"1", "6", "17", "253"};
constexpr const char* kFilterPorts[] = {"0", "25"};
constexpr const char* kForwardHosts[] = {"192.168.0.41", "192.168.0.42"};
constexpr const char* kForwardPorts[] = {"8041", "8042"};
constexpr const char* kForwardProtocols[] = {"6", "17", "253"};
constexpr const char* kDmzHosts[] = {"192.168.0.50", "192.168.0.51"};
constexpr const char* kVpnHosts[] = {"192.168.0.30", "192.168.0.31"};

// Every rule the pools can form, "TABLE CHAIN SPEC".
std::vector<std::string> PoolRules() {
  namespace d = kzr_agree_router_detail;
  std::vector<std::string> rules;
  auto take = [&](const std::vector<std::string>& more) {
    rules.insert(rules.end(), more.begin(), more.end());
  };
  for (const char* host : kFilterHosts)
    for (const char* port : kFilterPorts)
      for (const char* proto : kFilterProtocols)
        take(d::ipfilter_rules(std::string(host) + " 0 0.0.0.0 " + port + " " + proto + " 1"));
  for (const char* host : kForwardHosts)
    for (const char* port : kForwardPorts)
      for (const char* proto : kForwardProtocols)
        take(d::forward_rules(std::string(host) + " 80 " + port + " " + proto + " 1"));
  for (const char* host : kDmzHosts) take({d::dmz_rule(host)});
  for (const char* host : kVpnHosts) take(d::vpn_rules(host));
  return rules;
}

// A request of the model: method, parameters, the rules of the settings it names (the entries it
// adds, edits or deletes, before and after, the list or host it sets, all those in force for a
// call change), and the command lines it may run that are no single rule.
struct Step {
  std::string method, params;
  std::vector<std::string> rules, lines;
};

// What the getters show: each list entry's fields in its file's order, and the DMZ and VPN
// passthrough hosts while they are on ("" while off, or on without a host).
struct Shown {
  std::vector<kzr_agree_router_detail::Entry> filters, forwards;
  std::string dmz, vpn;
};

struct Draw {
  std::mt19937 rng;
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  template <size_t N>
  const char* Of(const char* const (&pool)[N]) {
    return pool[Pick(N)];
  }
  template <typename T>
  const T& Of(const std::vector<T>& pool) {
    return pool[static_cast<size_t>(Pick(static_cast<int>(pool.size())))];
  }
  static void Take(std::vector<std::string>* rules, const std::vector<std::string>& more) {
    rules->insert(rules->end(), more.begin(), more.end());
  }
  // An IP-filter entry's parameters, and its rules into `rules`; ICMP without a port, which it
  // would refuse. An active twin of the listed entry `twin`, or of any a third of the time.
  // With `other_protocol`, the twin's protocol is drawn again: an edit that narrows or widens.
  std::string Filter(const Shown& shown, std::vector<std::string>* rules, int twin = -1,
                     bool other_protocol = false) {
    namespace d = kzr_agree_router_detail;
    if (twin < 0 && !shown.filters.empty() && !Pick(3))
      twin = Pick(static_cast<int>(shown.filters.size()));
    if (twin >= 0) {
      std::vector<std::string> f = d::words(shown.filters[static_cast<size_t>(twin)].text);
      if (other_protocol) f[4] = Of(kFilterProtocols);
      // ICMP takes no port.
      if (f[4] == "1") f[1] = f[3] = "0";
      const std::string text = f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " 1";
      Take(rules, d::ipfilter_rules(text));
      return R"("lan_ip":")" + f[0] + R"(","lan_port":)" + f[1] + R"(,"wan_ip":")" + f[2] +
             R"(","wan_port":)" + f[3] + R"(,"ip_protocol":)" + f[4] + R"(,"ip_status":1)";
    }
    static const char* const kStatus[] = {"0", "1", "1", "1"};
    const std::string proto = Of(kFilterProtocols), host = Of(kFilterHosts);
    const std::string port = proto == "1" ? "0" : Of(kFilterPorts), status = Of(kStatus);
    Take(rules, d::ipfilter_rules(host + " 0 0.0.0.0 " + port + " " + proto + " " + status));
    return R"("lan_ip":")" + host + R"(","wan_port":)" + port + R"(,"ip_protocol":)" + proto +
           R"(,"ip_status":)" + status;
  }
  // A forward's place: its host and global port.
  struct Spot {
    std::string host, port;
  };
  Spot Where() {
    Spot w;
    w.host = Of(kForwardHosts);
    w.port = Of(kForwardPorts);
    return w;
  }
  // A place's parameters with the given prefix, and the rules a forward there may form into
  // `rules`.
  static std::string Place(const std::string& prefix, const Spot& w,
                           std::vector<std::string>* rules) {
    Take(rules, kzr_agree_router_detail::forward_rules(w.host + " 80 " + w.port + " 253 1"));
    return "\"" + prefix + "private_ip\":\"" + w.host + "\",\"" + prefix +
           "private_port\":\"80\",\"" + prefix + "global_port\":\"" + w.port + "\"";
  }
  // The whole forwarding list set again: mostly what is shown, an entry left out, another's
  // protocol or switch changed, a new one added; the form's parameters.
  std::string Forwards(const Shown& shown, std::vector<std::string>* rules) {
    namespace d = kzr_agree_router_detail;
    std::vector<std::string> items;
    std::set<std::string> places;
    auto item = [&](const std::string& host, const std::string& port, const std::string& proto,
                    const std::string& status) {
      if (!places.insert(host + " " + port).second) return;
      Take(rules, d::forward_rules(host + " 80 " + port + " " + proto + " " + status));
      items.push_back(R"({"private_ip":")" + host + R"(","private_port":"80","global_port":")" +
                      port + R"(","fwding_protocol":)" + proto + R"(,"fwding_status":)" + status +
                      "}");
    };
    for (const d::Entry& e : shown.forwards) {
      const std::vector<std::string> f = d::words(e.text);
      Take(rules, d::forward_rules(e.text));
      if (!Pick(5)) continue;
      const std::string proto = Pick(4) ? f[3] : Of(kForwardProtocols);
      item(f[0], f[2], proto, Pick(6) ? f[4] : "0");
    }
    if (!Pick(3)) {
      const Spot w = Where();
      item(w.host, w.port, Of(kForwardProtocols), "1");
    }
    std::string list;
    for (const std::string& i : items) list += (list.empty() ? "" : ",") + i;
    // An empty list is no list a form can carry: the count alone says it.
    return "&total_num=" + std::to_string(items.size()) +
           (items.empty() ? "" : "&portfwd_list=[" + list + "]");
  }
  // A listed entry other than the one at `at` two times in three, or -1.
  int Other(int at, int listed) {
    const int others = listed - (at < listed ? 1 : 0);
    if (others <= 0 || !Pick(3)) return -1;
    const int i = Pick(others);
    return at < listed && i >= at ? i + 1 : i;
  }
  // One or more of the switches; off a quarter of the time, so that the IP filter's gate is
  // mostly open.
  std::string Switches() {
    static const char* const kNames[] = {"firewall_status", "ipflt_status", "port_forward_status"};
    std::string s;
    for (const char* name : kNames)
      if (Pick(2) || (s.empty() && name == kNames[2]))
        s += (s.empty() ? "\"" : ",\"") + std::string(name) + "\":" + (Pick(4) ? "1" : "0");
    return "{" + s + "}";
  }
  // A request on what is shown. On the full device, three in four edit an entry, mostly into
  // another's twin, whose put-back must leave the twin its rules.
  Step Request(const Shown& shown, bool full, const std::string& in_force) {
    namespace d = kzr_agree_router_detail;
    const int listed = static_cast<int>(shown.filters.size());
    const int at = Pick(listed + 1);
    const std::string id = std::to_string(at);
    Step s;
    if (at < listed) Take(&s.rules, d::ipfilter_rules(shown.filters[static_cast<size_t>(at)].text));
    switch (full && Pick(4) ? 3 : Pick(18)) {
      case 0:
      case 1:
      case 2:
        s.method = "addIPFilter";
        s.params = "{" + Filter(shown, &s.rules) + "}";
        break;
      case 3:
      case 4: {
        s.method = "editIPFilter";
        // Off the full device half of them draw the entry's protocol again.
        const bool narrow = !full && at < listed && Pick(2);
        s.params = R"({"list_id":)" + id + "," +
                   Filter(shown, &s.rules,
                          full     ? Other(at, listed)
                          : narrow ? at
                                   : -1,
                          narrow) +
                   "}";
        break;
      }
      case 5:
      case 6:
        s.method = "deleteIPFilter";
        s.params = R"({"ip_id":)" + id + "}";
        break;
      case 7:
      case 8: {
        s.method = Pick(2) ? "addPortFwding" : "deletePortFwding";
        const Spot w = Where();
        s.params =
            "{" + Place("", w, &s.rules) + R"(,"fwding_protocol":)" + Of(kForwardProtocols) + "}";
        break;
      }
      case 9: {
        // The same place half the time: the forward set again, its protocol changed or kept.
        s.method = "editPortFwding";
        const Spot from = Where();
        const Spot to = Pick(2) ? from : Where();
        s.params = "{" + Place("old_", from, &s.rules) + "," + Place("new_", to, &s.rules);
        if (Pick(2)) {
          const std::string was = Of(kForwardProtocols);
          s.params += R"(,"old_fwding_protocol":)" + was + R"(,"new_fwding_protocol":)" +
                      Of(kForwardProtocols);
        }
        s.params += "}";
        break;
      }
      case 10:
      case 11:
        s.method = "setPortFwding";
        s.params = Forwards(shown, &s.rules);
        break;
      case 12:
      case 13: {
        s.method = "setDMZInfo";
        // The host in force is named too: set again on it, the DMZ shares its rule.
        const std::string host = Of(kDmzHosts);
        Take(&s.rules, {d::dmz_rule(host)});
        if (!shown.dmz.empty()) Take(&s.rules, {d::dmz_rule(shown.dmz)});
        s.params = Pick(4) ? R"({"dmz_status":1,"dmz_ip":")" + host + "\"}"
                           : std::string(R"({"dmz_status":0})");
        break;
      }
      case 14: {
        // Set again on its host, moved to the other, or switched off.
        s.method = "TestSetVpnPassthrough";
        const std::string host = Of(kVpnHosts);
        Take(&s.rules, d::vpn_rules(host));
        if (!shown.vpn.empty()) Take(&s.rules, d::vpn_rules(shown.vpn));
        s.lines = {"iptables -t nat -N ipsec", "iptables -t nat -F ipsec",
                   "iptables -t nat -X ipsec"};
        s.params = Pick(4) ? R"({"vpn_status":1,"vpn_ip":")" + host + "\"}"
                           : std::string(R"({"vpn_status":0})");
        break;
      }
      case 15:
        // Every rule in force is named: the redo puts each in force again.
        s.method = "callChange";
        for (const std::string& l : d::lines(in_force))
          if (d::list_rule(l)) s.rules.push_back(l);
        break;
      default:
        s.method = "setFirewallSwitch";
        s.params = Switches();
    }
    return s;
  }
  // A line of var/cmdfail for the next request, or "": iptables that cannot be run, or either
  // command of one rule refused, the add of a rule in force included: a rule the request names,
  // one in force, or any the pools form.
  std::string Failure(const Step& step, const std::vector<std::string>& pool,
                      const std::string& in_force) {
    // A rule the request names twice (the old and the new entry both form it): half of the
    // requests that have one meet its add refused, the change the wrong order of steps loses.
    std::vector<std::string> shared;
    for (const std::string& r : step.rules)
      if (std::count(step.rules.begin(), step.rules.end(), r) > 1) shared.push_back(r);
    if (!shared.empty() && Pick(2)) return Refused(Of(shared), Pick(4) ? "-[AI]" : "-D");
    if (!step.lines.empty() && !Pick(3)) return "1 " + Of(step.lines) + "\n";
    if (Pick(3)) return "";
    if (!Pick(8)) return "127 iptables *\n";
    std::vector<std::string> there;
    for (const std::string& l : kzr_agree_router_detail::lines(in_force))
      if (kzr_agree_router_detail::list_rule(l) || kzr_agree_router_detail::vpn_rule(l))
        there.push_back(l);
    const int from = Pick(3);
    const std::string& rule = from == 0 && !step.rules.empty() ? Of(step.rules)
                              : from == 1 && !there.empty()    ? Of(there)
                                                               : Of(pool);
    return Refused(rule, Pick(2) ? "-D" : "-[AI]");
  }
  // A refusal of every command of one kind that lasts through the request, or is lifted at a
  // drawn command of it (a var/cmdafter line, or ""); or the deletes of two rules the request
  // names refused, so that a change and its put-back both meet a refusal.
  std::pair<std::string, std::string> Lasting(const Step& step) {
    if (step.rules.size() > 1 && Pick(2)) {
      const std::string a = Of(step.rules), b = Of(step.rules);
      return {Refused(a, "-D") + Refused(b, "-D"), ""};
    }
    static const char* const kKinds[] = {"iptables *-D *", "iptables -t nat -D PREROUTING *",
                                         "iptables *-[AI] *", "iptables -t nat *", "iptables *"};
    // Exit 4, as iptables exits while another holds its lock: a check refused tells nothing.
    const std::string kind = Of(kKinds);
    return {"4 " + kind + "\n", Pick(2) ? "" : std::to_string(1 + Pick(8)) + " lift iptables *\n"};
  }
  // The var/cmdfail line that refuses `rule`'s add ("-[AI]") or delete ("-D").
  static std::string Refused(const std::string& rule, const char* op) {
    return std::string("1 iptables *") + op + rule.substr(rule.find(' ')) + "\n";
  }
};

constexpr int kSteps = 80;

TEST_F(RouterModel, RandomListChangesKeepTheAgreement) {
  namespace d = kzr_agree_router_detail;
  Draw draw{std::mt19937(kzr_test_seed("KZR_ROUTER_WALK_SEED"))};
  const std::vector<std::string> pool = PoolRules();
  const bool can_fill = kzr_test_full_disk_missing().empty();
  // Requests left on the full device, and one more for the restart that ends it; 0 when not full.
  int full_left = 0;
  // Forwarding on from the start, so that the forwards' rules are judged.
  ASSERT_EQ(Result(Json("setFirewallSwitch", R"({"port_forward_status":1})")), "{}");
  std::vector<std::string> trail;
  for (int step = 0; step < kSteps; step++) {
    const int kind = draw.Pick(40);
    if (kind < 2 || full_left == 1) {
      // A restart, every other one on a full device when one can be made, for a few requests
      // that store no list.
      const bool full = kind == 0 && can_fill && full_left == 0;
      full_left = full ? 2 + draw.Pick(4) : 0;
      trail.push_back(full ? "restart with the lists' folder full" : "restart");
      ASSERT_NO_FATAL_FAILURE(Restart(full));
    } else {
      if (full_left > 0) full_left--;
      const std::string dmz = Json("getDMZInfo");
      const std::string vpn = Json(kzr_agree_router_detail::kVpnGetter);
      const Shown shown = {
          d::shown_list(Json("getIPFilterList"), "ipFilter_list",
                        {"lan_ip", "lan_port", "wan_ip", "wan_port", "ip_protocol", "ip_status"}),
          d::shown_list(Json("getPortFwding"), "portfwd_list",
                        {"private_ip", "private_port", "global_port", "fwding_protocol",
                         "port_forward_status"}),
          Get(dmz, "result.dmz_status") == "1" ? Get(dmz, "result.dmz_ip") : "",
          Get(vpn, "result.vpn_status") == "1" ? Get(vpn, "result.vpn_ip") : ""};
      const std::string in_force = Slurp(kRules);
      const Step s = draw.Request(shown, full_left > 0, in_force);
      // One fault at a time: on the full device the put-back of a list not stored must run. A
      // call change is no request a kill or a lasting refusal is drawn for.
      const int fault = full_left > 0 || s.method == "callChange" ? 0 : draw.Pick(20);
      std::string failure, after;
      if (fault >= 1 && fault <= 4) {
        std::tie(failure, after) = draw.Lasting(s);
      } else if (fault == 5) {
        // Killed once a drawn rule command of the request is done, then started again.
        after = std::to_string(1 + draw.Pick(4)) + " kill:" + std::to_string(pid_) +
                " iptables *-[AID] *\n";
      } else if (full_left == 0) {
        failure = draw.Failure(s, pool, in_force);
      }
      if (!failure.empty()) Write("/var/cmdfail", failure);
      if (!after.empty()) Write("/var/cmdafter", after);
      const std::string answer = Ask(s.method, s.params);
      const bool killed = fault == 5 && !std::filesystem::exists(Path("/var/cmdafter"));
      std::filesystem::remove(Path("/var/cmdfail"));
      std::filesystem::remove(Path("/var/cmdafter"));
      std::string faults = failure + after;
      while (!faults.empty() && faults.back() == '\n') faults.pop_back();
      trail.push_back(s.method + " " + s.params + " -> " + (killed ? "killed" : answer) +
                      (faults.empty() ? "" : ", faults: " + faults));
      if (killed) {
        ASSERT_TRUE(Eventually([this] { return !Running(); }));
        ASSERT_NO_FATAL_FAILURE(Restart());
      }
    }
    const std::string disagreement = kzr_agree_router(root_);
    if (disagreement.empty()) continue;
    std::string steps;
    for (const std::string& t : trail) steps += t + "\n";
    FAIL() << "after step " << step << ":\n" << disagreement << "steps:\n" << steps;
  }
}

}  // namespace
