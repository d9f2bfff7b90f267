// The router's lists against its agreement: the real daemon, requests over its web socket and
// the rules its iptables stand-in holds. Named cases of entries that share a rule.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agreement/router.h"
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

}  // namespace
