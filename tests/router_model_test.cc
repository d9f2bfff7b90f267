// The router's lists against its agreement: the real daemon, requests over its web socket and
// the rules its iptables stand-in holds. Named cases of entries that share a rule, and random
// sequences of list changes (overlapping and identical entries, switches, failing commands, a
// full device, restarts) with the agreement checked after every step.
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agreement/router.h"
#include "kzr_test_seed.h"
#include "web_daemon.h"

namespace {

constexpr const char* kRules = "/var/standin/iptables";
constexpr const char* kListFolder = "/kzr-resource/resource/router";

// The call's status alone, to wait for the start-up call.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n";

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
  static std::string Result(const std::string& text) { return kzr_test_result(text); }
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

// A repeat of a listed entry that the full device cannot store answers the error, and the listed
// entry keeps its rule.
TEST_F(RouterModel, ARepeatNotStoredLeavesTheListedEntrysRule) {
  if (!kzr_test_full_disk_missing().empty()) GTEST_SKIP() << kzr_test_full_disk_missing();
  const char* entry = R"({"lan_ip":"192.168.0.50","wan_port":25,"ip_protocol":6,"ip_status":1})";
  ASSERT_EQ(Result(Json("addIPFilter", entry)), "{}");
  ASSERT_NO_FATAL_FAILURE(Restart(true));
  EXPECT_EQ(Result(Json("addIPFilter", entry)).rfind("error ", 0), 0u);
  EXPECT_EQ(kzr_agree_router(root_), "");
  EXPECT_EQ(InForce("filter FORWARD -s 192.168.0.50 -p 6 --dport 25 -j DROP"), 1);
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
  return rules;
}

struct Draw {
  std::mt19937 rng;
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  template <size_t N>
  const char* Of(const char* const (&pool)[N]) {
    return pool[Pick(N)];
  }
  // An IP-filter entry; ICMP without a port, which it would refuse.
  std::string Filter() {
    static const char* const kStatus[] = {"0", "1", "1", "1"};
    const std::string proto = Of(kFilterProtocols);
    return std::string(R"("lan_ip":")") + Of(kFilterHosts) + R"(","wan_port":)" +
           (proto == "1" ? "0" : Of(kFilterPorts)) + R"(,"ip_protocol":)" + proto +
           R"(,"ip_status":)" + Of(kStatus);
  }
  std::string Place(const std::string& prefix) {
    return "\"" + prefix + "private_ip\":\"" + Of(kForwardHosts) + "\",\"" + prefix +
           "private_port\":\"80\",\"" + prefix + "global_port\":\"" + Of(kForwardPorts) + "\"";
  }
  std::string Forward() {
    return "{" + Place("") + R"(,"fwding_protocol":)" + Of(kForwardProtocols) + "}";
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
  // A request: method and parameters; `listed` entries are in the IP filter.
  std::pair<std::string, std::string> Request(int listed) {
    const std::string id = std::to_string(Pick(listed + 1));
    switch (Pick(12)) {
      case 0:
      case 1:
      case 2:
        return {"addIPFilter", "{" + Filter() + "}"};
      case 3:
      case 4:
        return {"editIPFilter", R"({"list_id":)" + id + "," + Filter() + "}"};
      case 5:
      case 6:
        return {"deleteIPFilter", R"({"ip_id":)" + id + "}"};
      case 7:
        return {"addPortFwding", Forward()};
      case 8:
        return {"deletePortFwding", Forward()};
      case 9:
        return {"editPortFwding", "{" + Place("old_") + "," + Place("new_") + "}"};
      case 10:
        return {"setDMZInfo",
                Pick(3) ? std::string(R"({"dmz_status":1,"dmz_ip":")") + Of(kDmzHosts) + "\"}"
                        : std::string(R"({"dmz_status":0})")};
      default:
        return {"setFirewallSwitch", Switches()};
    }
  }
  // A line of var/cmdfail for the next request, or "": iptables that cannot be run, or one rule
  // refused: its delete when it is in force, its add when not. A refusal the request's own
  // put-back would meet again (the add of a rule it took out) is not drawn: no order of steps
  // could keep the agreement through it.
  std::string Failure(const std::vector<std::string>& pool, const std::string& in_force) {
    if (Pick(5)) return "";
    if (!Pick(4)) return "127 iptables *\n";
    const std::string rule = pool[static_cast<size_t>(Pick(static_cast<int>(pool.size())))];
    const bool there = ("\n" + in_force).find("\n" + rule + "\n") != std::string::npos;
    return std::string("1 iptables *") + (there ? "-D" : "-[AI]") + rule.substr(rule.find(' ')) +
           "\n";
  }
};

constexpr int kSteps = 80;

TEST_F(RouterModel, RandomListChangesKeepTheAgreement) {
  Draw draw{std::mt19937(kzr_test_seed("KZR_ROUTER_WALK_SEED"))};
  const std::vector<std::string> pool = PoolRules();
  const bool can_fill = kzr_test_full_disk_missing().empty();
  // Requests left on the full device, and one more for the restart that ends it; 0 when not full.
  int full_left = 0;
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
      const int listed = std::stoi(Get(Result(Json("getIPFilterList")), "total_num"));
      const auto [method, params] = draw.Request(listed);
      // One fault at a time: on the full device the put-back of a list not stored must run.
      const std::string failure = full_left > 0 ? "" : draw.Failure(pool, Slurp(kRules));
      if (!failure.empty()) Write("/var/cmdfail", failure);
      const std::string answer = Result(Json(method, params));
      std::filesystem::remove(Path("/var/cmdfail"));
      trail.push_back(
          method + " " + params + " -> " + answer +
          (failure.empty() ? "" : ", var/cmdfail: " + failure.substr(0, failure.size() - 1)));
    }
    const std::string disagreement = kzr_agree_router(root_);
    if (disagreement.empty()) continue;
    std::string steps;
    for (const std::string& t : trail) steps += t + "\n";
    FAIL() << "after step " << step << ":\n" << disagreement << "steps:\n" << steps;
  }
}

}  // namespace
