// The router end to end: the real daemon with its modem simulator, requests over the web socket,
// and the packet-filter commands its stand-ins note.
#include <json-c/json.h>
#include <unistd.h>

#include "daemon.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

class Router : public DaemonRoot {
 protected:
  void SetUp() override {
    DaemonRoot::SetUp();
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

// A call that drops puts the firewall back: every rule is removed, then added again, so none is
// doubled and none is lost.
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
  const int removed = count("-D");
  Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  EXPECT_TRUE(Eventually([&] { return count("-D") > removed; })) << Cmdlog();
  EXPECT_TRUE(Eventually([&] { return count("-A") == count("-D") + 1; })) << Cmdlog();
}

}  // namespace
