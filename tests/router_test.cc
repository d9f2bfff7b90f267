// The router end to end: the real daemon with its modem simulator, requests over the web socket,
// and the packet-filter commands its stand-ins note.
#include <json-c/json.h>
#include <unistd.h>

#include "daemon.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

// The connection module's status, for tests that wait for the start-up call.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n";

class Router : public DaemonRoot {
 protected:
  void SetUp() override {
    DaemonRoot::SetUp();
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    Write(methods, Slurp(methods) + kTestMethods);
    Start();
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return kzr_test_json(root_, method, params);
  }
  static std::string Result(const std::string& text) { return kzr_test_result(text); }
  std::string Form(const std::string& text) { return kzr_test_call(root_, E_TN_MSG_REQ, text); }
  std::string Cmdlog() { return Slurp("/var/cmdlog"); }
};

TEST_F(Router, LanSettingsOverTheWeb) {
  EXPECT_EQ(Result(Json("GetLanSettings")),
            R"({"DNSMode":0,"DNSAddress1":"","DNSAddress2":"","IPv4IPAddress":"192.168.0.1",)"
            R"("host_name":"mobile.router","SubnetMask":"255.255.255.0","DHCPServerStatus":1,)"
            R"("StartIPAddress":"192.168.0.100","EndIPAddress":"192.168.0.200",)"
            R"("DHCPLeaseTime":"24h"})");
  EXPECT_EQ(Result(Json("SetLanSettings", R"({"IPv4IPAddress":"192.168.0.2"})")), "{}");
  EXPECT_NE(Modem(R"({"cmd":"get"})").find(R"("gw":"192.168.0.2")"), std::string::npos);
  EXPECT_EQ(Result(Json("SetLanSettings", R"({"IPv4IPAddress":"192.168.0.3;reboot"})")),
            "error -1");
  EXPECT_NE(Modem(R"({"cmd":"get"})").find(R"("gw":"192.168.0.2")"), std::string::npos);
}

// A LAN the modem refuses changes nothing: the name servers of the same request go back too, in
// memory, in the resolver's file and after a restart.
TEST_F(Router, ARefusedLanPutsTheNameServersBack) {
  const std::string resolv = "/kzr-resource/resource/router/resolv.conf";
  const std::string before = Result(Json("GetLanSettings"));
  const bool had_file = Exists(resolv);
  const std::string file = Slurp(resolv);
  EXPECT_EQ(Result(Json("SetLanSettings", R"({"DNSMode":1,"DNSAddress1":"192.0.2.1",)"
                                          R"("DNSAddress2":"198.51.100.1",)"
                                          R"("StartIPAddress":"10.0.0.5"})")),
            "error -1");
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run ? "after a restart" : "before");
    EXPECT_EQ(Result(Json("GetLanSettings")), before);
    EXPECT_EQ(Exists(resolv), had_file);
    EXPECT_EQ(Slurp(resolv), file);
    if (run) break;
    Stop();
    Start();
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
}

// A lease the web does not offer is refused: nothing reaches the modem, no reboot is asked for.
TEST_F(Router, ALeaseOutsideTheOfferedOnesIsRefused) {
  for (const char* lease : {R"({"DHCPLeaseTime":"3h"})", R"({"DHCPLeaseTime":3})"})
    EXPECT_EQ(Result(Json("SetLanSettings", lease)), "error -1") << lease;
  // The system module has taken whatever the router sent it before this answer.
  EXPECT_NE(Json("GetCurrentLanguage").find("result"), std::string::npos);
  EXPECT_EQ(Slurp("/velmond.out").find("device will reboot"), std::string::npos);
  EXPECT_EQ(Slurp("/var/host_actions").find("reboot"), std::string::npos);
  EXPECT_NE(Modem(R"({"cmd":"get"})").find(R"("lease":86400)"), std::string::npos);
  EXPECT_NE(Result(Json("GetLanSettings")).find(R"("DHCPLeaseTime":"24h")"), std::string::npos);
  // An offered one goes through to the reboot.
  EXPECT_EQ(Result(Json("SetLanSettings", R"({"DHCPLeaseTime":"6h"})")), "{}");
  EXPECT_NE(Modem(R"({"cmd":"get"})").find(R"("lease":21600)"), std::string::npos);
  EXPECT_TRUE(Eventually(
      [this] { return Slurp("/var/host_actions").find("reboot") != std::string::npos; }));
}

TEST_F(Router, ListsOverTheWeb) {
  EXPECT_EQ(Result(Json("getIPFilterList")), R"({"ipFilter_list":[],"total_num":0})");
  EXPECT_EQ(Result(Json("addPortFwding", R"({"private_ip":"192.168.0.10","private_port":"8080",)"
                                         R"("global_port":"80","fwding_protocol":253})")),
            "{}");
  const std::string log = Cmdlog();
  for (const char* proto : {"6", "17"})
    EXPECT_NE(log.find(std::string("iptables -t nat -I PREROUTING -i rmnet_data0 -p ") + proto +
                       " --dport 80 -j DNAT --to-destination 192.168.0.10:8080"),
              std::string::npos)
        << log;
  EXPECT_EQ(Result(Json("getPortFwding")),
            R"({"total_num":1,"portfwd_list":[{"private_ip":"192.168.0.10","private_port":"8080",)"
            R"("global_port":"80","fwding_protocol":253,"port_forward_status":1}]})");
  // An edit that gives the old protocol and no new one keeps the entry's protocol.
  EXPECT_EQ(
      Result(Json("editPortFwding", R"({"old_private_ip":"192.168.0.10","old_private_port":"8080",)"
                                    R"("old_global_port":"80","old_fwding_protocol":253,)"
                                    R"("new_private_ip":"192.168.0.11","new_private_port":"8080",)"
                                    R"("new_global_port":"80"})")),
      "{}");
  EXPECT_EQ(Result(Json("getPortFwding")),
            R"({"total_num":1,"portfwd_list":[{"private_ip":"192.168.0.11","private_port":"8080",)"
            R"("global_port":"80","fwding_protocol":253,"port_forward_status":1}]})");
  EXPECT_EQ(Result(Json("SetUrlFilterSettings",
                        R"({"filter_policy":2,"UrlDenyList":["https://host.example/path"]})")),
            "{}");
  EXPECT_NE(Slurp("/kzr-resource/resource/router/url_filter.conf")
                .find("address=/host.example/127.0.0.1"),
            std::string::npos);
  EXPECT_EQ(Result(Json("SetUrlFilterSettings",
                        R"({"filter_policy":2,"UrlDenyList":["HTTPS://host.example"]})")),
            "error 102001");
  EXPECT_EQ(Result(Json("SetUrlFilterSettings", R"({"filter_policy":0})")), "{}");
  EXPECT_EQ(Result(Json("getUrlFilterSettings")),
            R"({"UrlDenyList":[],"UrlAllowList":[],"filter_policy":0})");
  EXPECT_EQ(Result(Json("SendPingURL")), "error -1");
}

// Each of the four switches takes only a JSON integer: 1 switches it on; a string, a boolean, an
// object or a text with a tail is refused, and the feature is never switched off by it.
TEST_F(Router, SwitchesTakeOnlyAnInteger) {
  const struct {
    const char* set;
    const char* key;
    const char* rest;  // the other members of the request
    const char* get;
  } switches[] = {
      {"SetWanAccess", "disableWanAcess", "", "GetWanAccess"},
      {"SetUrlFilterSettings", "filter_policy", R"(,"UrlAllowList":["host.example"])",
       "getUrlFilterSettings"},
      {"setDMZInfo", "dmz_status", R"(,"dmz_ip":"192.168.0.50")", "getDMZInfo"},
      {"SetUpnpSettings", "upnp_switch", "", "GetUpnpSettings"},
  };
  const auto request = [](const auto& s, const std::string& value) {
    return std::string("{\"") + s.key + "\":" + value + s.rest + "}";
  };
  // The start-up call's status changes each have the router redo its firewall: the last one
  // is taken before any router request sent once both address families are up.
  ASSERT_TRUE(Eventually([this] {
    const std::string state = Json("TestConnState");
    return kzr_test_get(state, "result.ConnectionStatus") == "2" &&
           !kzr_test_get(state, "result.IPv6Adrress").empty();
  }));
  ASSERT_EQ(Result(Json("GetWanAccess")).rfind("{", 0), 0u);
  for (const auto& s : switches) {
    ASSERT_EQ(Result(Json(s.set, request(s, "1"))), "{}") << s.set;
    const std::string on = Result(Json(s.get));
    EXPECT_NE(on.find(std::string("\"") + s.key + "\":1"), std::string::npos) << on;
    const std::string filter = Slurp("/kzr-resource/resource/router/url_filter.conf");
    std::vector<std::string> bad_params;
    for (const char* bad : {R"("1")", "true", "{}", R"("1;x")", "[1]", "1.5"})
      bad_params.push_back(request(s, bad));
    // "params" that is no object: its members must not be read as absent.
    for (const std::string& shape :
         {"[" + request(s, "0") + "]", "\"" + std::string(s.key) + "=0\"", std::string("[0]")})
      bad_params.push_back(shape);
    for (const std::string& bad : bad_params) {
      const size_t before = Cmdlog().size();
      EXPECT_EQ(Result(Json(s.set, bad)).rfind("error ", 0), 0u) << s.set << bad;
      EXPECT_EQ(Result(Json(s.get)), on) << s.set << bad;
      // No rule removed, no service stopped or restarted, no filter rewritten.
      const std::string since = Cmdlog().substr(before);
      for (const char* mark : {"-D ", "miniupnpd", "dnsmasq", "192.168.0.50", "-j DROP"})
        EXPECT_EQ(since.find(mark), std::string::npos) << s.set << bad << since;
      EXPECT_EQ(Slurp("/kzr-resource/resource/router/url_filter.conf"), filter) << s.set << bad;
    }
  }
}

// An IP filter entry whose port or switch is not a whole integer is refused in both kinds of
// request: read as absent, it would store a rule that drops every packet from that host.
TEST_F(Router, IpFilterRefusesMalformedNumbers) {
  for (const char* bad : {R"("22")", R"("22;ls")", "true", "{}"})
    EXPECT_EQ(Result(Json("addIPFilter", std::string(R"({"lan_ip":"192.168.0.9","wan_port":)") +
                                             bad + R"(,"ip_protocol":1,"ip_status":1})")),
              "error -1")
        << bad;
  EXPECT_EQ(Result(Json("addIPFilter", R"({"lan_ip":"192.168.0.9","ip_status":"1;x"})")),
            "error -1");
  for (const char* text : {"addIPFilter&lan_ip=192.168.0.9&wan_port=25;reboot&ip_protocol=1",
                           "addIPFilter&lan_ip=192.168.0.9&ip_status=1;x",
                           "addIPFilter&lan_ip=192.168.0.9&wan_port=%2B25",
                           "addIPFilter&lan_ip=192.168.0.9&wan_port=25%00"})
    EXPECT_NE(kzr_test_get(Form(text), "error"), "0") << text;
  EXPECT_EQ(Result(Json("getIPFilterList")), R"({"ipFilter_list":[],"total_num":0})");
  EXPECT_EQ(Cmdlog().find("192.168.0.9"), std::string::npos);
}

// The whole forwarding list from a form: each item is one JSON object, and its rules go in.
TEST_F(Router, FormForwardingListAddsItsRules) {
  const std::string item =
      R"({"private_ip":"192.168.0.20","private_port":"22","global_port":"2222",)"
      R"("fwding_protocol":6,"fwding_status":1})";
  EXPECT_EQ(kzr_test_get(Form("setPortFwding&total_num=1&portfwd_list=[" + item + "]"), "error"),
            "0");
  EXPECT_NE(Cmdlog().find("iptables -t nat -I PREROUTING -i rmnet_data0 -p 6 --dport 2222 -j "
                          "DNAT --to-destination 192.168.0.20:22"),
            std::string::npos)
      << Cmdlog();
  EXPECT_EQ(kzr_test_get(Result(Json("getPortFwding")), "portfwd_list.0.global_port"), "2222");
  // A count that does not match the list, or an item that is no object, changes nothing.
  for (const std::string& bad :
       {"setPortFwding&total_num=2&portfwd_list=[" + item + "]",
        std::string("setPortFwding&total_num=1&portfwd_list=[x]"),
        "setPortFwding&total_num=1&portfwd_list=[" + item.substr(0, item.size() - 1) + "]"})
    EXPECT_NE(kzr_test_get(Form(bad), "error"), "0") << bad;
  EXPECT_EQ(kzr_test_get(Result(Json("getPortFwding")), "total_num"), "1");
}

// A call that drops puts the firewall back: a rule it lost comes back once, and one still in force
// is never taken out.
TEST_F(Router, ADroppedCallPutsTheFirewallBack) {
  const std::string rule = " INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP";
  auto count = [&](const std::string& op) {
    const std::string log = Cmdlog(), line = "iptables " + op + rule + "\n";
    int n = 0;
    for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) n++;
    return n;
  };
  // The router serves requests, so it hears the call's changes from now on; the call is up once
  // the network module has clamped forwarded TCP to its MTU.
  ASSERT_NE(Result(Json("GetLanSettings")).find("IPv4IPAddress"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return Cmdlog().find("TCPMSS") != std::string::npos; }));
  // The rule lost, and another left in force.
  const std::string kept = "filter INPUT -p ICMP --icmp-type timestamp-request -j DROP";
  Write("/var/standin/iptables", kept + "\n");
  const int added = count("-A"), removed = count("-D");
  Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  EXPECT_TRUE(Eventually([&] { return count("-A") == added + 1; })) << Cmdlog();
  ASSERT_NE(Result(Json("GetLanSettings")).find("IPv4IPAddress"), std::string::npos);
  EXPECT_EQ(count("-D"), removed);
  const std::string rules = Slurp("/var/standin/iptables");
  EXPECT_NE(rules.find("filter" + rule + "\n"), std::string::npos) << rules;
  EXPECT_EQ(rules.find(kept), rules.rfind(kept)) << rules;
}

}  // namespace
