// The URL filter files, the UPnP configuration and daemon start, the LAN and DHCP settings through
// the mobile-AP service, the name-server file and the gateway URL.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_modules/router/kzr_router_al.h"
#include "router_test.h"

namespace {

using Lines = std::vector<std::string>;

// Paths as the router code names them. Slurp, Write and Exists take them in this form; a direct
// library call such as std::remove needs kzr_root_path first to reach the test's own root.
constexpr const char* kList = "/kzr-resource/resource/router/url_filter.conf";
// An empty file whose presence is the message: state 1 creates it, state 2 removes it, and state 0
// leaves it as it finds it.
constexpr const char* kMarker = "/kzr-resource/resource/router/url_filter_white";
constexpr const char* kUpnpConf = "/etc/miniupnpd/miniupnpd.conf";
constexpr const char* kResolv = "/kzr-resource/resource/router/resolv.conf";
// First line of every list the setter writes. It starts with '#', so the reader doesn't count it
// as an entry.
constexpr const char* kComment = "#address=/example.com/127.0.0.1\n";

// The record starts zeroed, so copying at most KZR_ROUTER_URL_SIZE - 1 bytes leaves a terminator
// in each slot. The caller must not pass more URLs than the record has slots; a count that is too
// high is set by hand afterwards.
kzr_router_urlfilter_info Urls(uint8_t state, std::vector<std::string> urls) {
  kzr_router_urlfilter_info info = {};
  info.urlfilter_state = state;
  info.url_num = static_cast<uint8_t>(urls.size());
  for (size_t i = 0; i < urls.size(); i++)
    strncpy(info.filter_url[i], urls[i].c_str(), KZR_ROUTER_URL_SIZE - 1);
  return info;
}

// Both arrays start zeroed and the last byte is never written, so the texts are terminated; a
// longer text would be cut.
kzr_router_dns_info Dns(uint8_t mode, const char* primary, const char* alternate) {
  kzr_router_dns_info d = {mode, {}, {}};
  strncpy(d.primary_dns, primary, sizeof d.primary_dns - 1);
  strncpy(d.altemate_dns, alternate, sizeof d.altemate_dns - 1);
  return d;
}

// Lines of a configuration text that begin with the key.
Lines KeyLines(const std::string& text, const std::string& key) {
  Lines out;
  size_t start = 0;
  // Takes text up to each newline, so a last line without one is not seen. The key must stand at
  // the very start: "model_number=" doesn't find "#model_number=1", which lets a test tell an
  // active line from a commented one.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (line.starts_with(key)) out.push_back(line);
  }
  return out;
}

using RouterLan = RouterTest;

TEST_F(RouterLan, DnsmasqHookIncludesTheListOnce) {
  // The test needs the commented include in the starting file, since that is the line the hook
  // turns into its own.
  ASSERT_NE(Slurp("/etc/dnsmasq.conf").find("\n#conf-file=/etc/dnsmasq.more.conf\n"),
            std::string::npos);
  ASSERT_EQ(kzr_sec_urlfilter_dnsmasq_hook(), 0);
  const std::string hooked = Slurp("/etc/dnsmasq.conf");
  EXPECT_NE(hooked.find("\nconf-file=/kzr-resource/resource/router/url_filter.conf\n"),
            std::string::npos);
  // The old line was replaced, not kept beside the new one.
  EXPECT_EQ(hooked.find("dnsmasq.more.conf"), std::string::npos);
  // The list must exist once it is included: dnsmasq won't start when a conf-file is missing.
  EXPECT_TRUE(Exists(kList));
  ASSERT_EQ(kzr_sec_urlfilter_dnsmasq_hook(), 0);
  // A second call finds its line and leaves the text identical; a repeated include would load the
  // list twice.
  EXPECT_EQ(Slurp("/etc/dnsmasq.conf"), hooked);
}

TEST_F(RouterLan, UrlFilterWritesAndReadsItsList) {
  EXPECT_EQ(kzr_oem_set_urlfilter(nullptr), -1);
  auto allow = Urls(1, {"allowed.example"});
  ASSERT_EQ(kzr_oem_set_urlfilter(&allow), 0);
  EXPECT_TRUE(Exists(kMarker));
  // The second entry is cut at its first slash and becomes "x". Slashes separate the fields of an
  // address line, so the rest must not reach the file.
  auto deny = Urls(2, {"blocked.example", "x/conf-file=/etc/x"});
  ASSERT_EQ(kzr_oem_set_urlfilter(&deny), 0);
  EXPECT_FALSE(Exists(kMarker));
  EXPECT_EQ(Slurp(kList), std::string(kComment) +
                              "address=/blocked.example/127.0.0.1\n"
                              "address=/x/127.0.0.1\n");
  // The reader gets the domains back out of the address lines, so the second one returns in its
  // cut form, "x".
  kzr_router_urlfilter_info got = {};
  ASSERT_EQ(kzr_sec_get_urlfilter_conf(&got), 0);
  EXPECT_EQ(got.urlfilter_state, 2);
  ASSERT_EQ(got.url_num, 2);
  EXPECT_STREQ(got.filter_url[0], "blocked.example");
  EXPECT_STREQ(got.filter_url[1], "x");
  // The configuration record follows the list as well.
  EXPECT_EQ(cfg_->url_num, 2);
  // Off: only the comment line; the marker stays as it was.
  auto off = Urls(0, {"ignored.example"});
  // State 2 has just removed the marker, so it is put back by hand; otherwise the check below
  // couldn't tell "left alone" from "never there".
  Write(kMarker, "");
  ASSERT_EQ(kzr_oem_set_urlfilter(&off), 0);
  EXPECT_EQ(Slurp(kList), kComment);
  EXPECT_TRUE(Exists(kMarker));
  // No dnsmasq of this root runs: nothing is killed or run.
  EXPECT_EQ(Commands(), Lines{});
}

// The list may hold more lines than the record has slots. The first sixteen in file order are
// kept, site0 to site15, and the other four are dropped without an error.
TEST_F(RouterLan, UrlFilterReaderStopsAtSixteen) {
  std::string text = kComment;
  for (int i = 0; i < 20; i++) text += "address=/site" + std::to_string(i) + ".example/127.0.0.1\n";
  Write(kList, text + "garbage\n");
  kzr_router_urlfilter_info got = {};
  ASSERT_EQ(kzr_sec_get_urlfilter_conf(&got), 0);
  ASSERT_EQ(got.url_num, 16);
  EXPECT_STREQ(got.filter_url[15], "site15.example");
  std::remove(kzr_root_path(kList).c_str());
  // A missing list is a failure and not an empty list.
  EXPECT_EQ(kzr_sec_get_urlfilter_conf(&got), -1);
}

TEST_F(RouterLan, UrlFilterRefusesWhatIsNotADomain) {
  auto good = Urls(2, {"kept.example"});
  ASSERT_EQ(kzr_oem_set_urlfilter(&good), 0);
  const std::string before = Slurp(kList);
  // "conf-file=/etc/x" shows that the cut at the slash comes first and the check after it:
  // "conf-file=" is left, and '=' is refused. In "a\n/x" the newline stands before the slash, so
  // the cut doesn't remove it.
  for (const char* url : {"a'b", "conf-file=/etc/x", "a b", "a\nb", "a\n/x", ""}) {
    // The bad entry comes second, behind a good one, so a setter that wrote while checking would
    // leave a changed file.
    auto bad = Urls(1, {"fine.example", url});
    EXPECT_EQ(kzr_oem_set_urlfilter(&bad), -1) << url;
  }
  // A slot without its terminator holds no domain.
  auto unterminated = Urls(1, {"fine.example"});
  // Fills the whole slot, terminator included; a plain string read would run on into the next
  // slot.
  memset(unterminated.filter_url[0], 'a', KZR_ROUTER_URL_SIZE);
  EXPECT_EQ(kzr_oem_set_urlfilter(&unterminated), -1);
  auto too_many = Urls(2, {});
  // One more than the sixteen slots. Set after the helper has run, so nothing is written past the
  // array.
  too_many.url_num = 17;
  EXPECT_EQ(kzr_oem_set_urlfilter(&too_many), -1);
  // After all refusals the file, the state and the marker are still those of the good list; state
  // 1 in the bad records would have created the marker.
  EXPECT_EQ(Slurp(kList), before);
  EXPECT_EQ(cfg_->urlfilter_state, 2);
  EXPECT_FALSE(Exists(kMarker));
  EXPECT_EQ(Commands(), Lines{});
}

// The values come from two records: the UUID from info_, the names and URLs from cfg_. Each goes
// into its own key line of the existing file.
TEST_F(RouterLan, UpnpConfigurationFromTheRecords) {
  strcpy(info_->UpnpUuid, "2f5c1a7e-0b1d-4c2a-9e3f-1234567890ab");
  strcpy(cfg_->UpnpFriendlyName, "My Router");
  strcpy(cfg_->UpnpManufacturerUrl, "http://maker-site.example/a-b/");
  strcpy(cfg_->UpnpModelNumber, "0123");
  cfg_->HostName[0] = '\0';
  ASSERT_EQ(kzr_sec_upnp_init(), 0);
  const std::string conf = Slurp(kUpnpConf);
  EXPECT_EQ(KeyLines(conf, "uuid="), Lines{"uuid=2f5c1a7e-0b1d-4c2a-9e3f-1234567890ab"});
  EXPECT_EQ(KeyLines(conf, "friendly_name="), Lines{"friendly_name=My Router"});
  EXPECT_EQ(KeyLines(conf, "manufacturer_url="),
            Lines{"manufacturer_url=http://maker-site.example/a-b/"});
  EXPECT_EQ(KeyLines(conf, "model_number="), Lines{});
  // The model number "0123" isn't taken over: the commented default stays and no active line
  // appears.
  EXPECT_EQ(KeyLines(conf, "#model_number="), Lines{"#model_number=1"});
  EXPECT_EQ(KeyLines(conf, "manufacturer_name="), Lines{});
  EXPECT_EQ(KeyLines(conf, "presentation_url="), Lines{"presentation_url=http:///"});
  EXPECT_EQ(kzr_sec_upnp_conf_set("model_name", "Model-X/2"), 0);
  EXPECT_EQ(KeyLines(Slurp(kUpnpConf), "model_name="), Lines{"model_name=Model-X/2"});
  // A control character refuses the whole configuration; the file stays.
  strcpy(cfg_->UpnpModelName, "bad\nkey=1");
  // The bad model name contains a newline, which would otherwise start a configuration line of its
  // own.
  EXPECT_EQ(kzr_sec_upnp_init(), -1);
  EXPECT_EQ(kzr_sec_upnp_conf_set("model_name", "bad\rvalue"), -1);
  // The key is checked like the value; a space in it is refused.
  EXPECT_EQ(kzr_sec_upnp_conf_set("model name", "x"), -1);
  EXPECT_NE(Slurp(kUpnpConf).find("model_name=Model-X/2\n"), std::string::npos);
  EXPECT_EQ(Commands(), Lines{});
}

// The daemon needs both the offer in cfg_ and the switch in info_. The minidlna stop comes first
// in all four cases, and leaving miniupnpd off still counts as success.
TEST_F(RouterLan, UpnpDaemonStartsOnlyWhenOfferedAndOn) {
  struct {
    uint8_t offer, on;
    Lines commands;
  } cases[] = {
      {0, 1, {"/etc/init.d/minidlna stop"}},
      {1, 0, {"/etc/init.d/minidlna stop"}},
      {1, 1, {"/etc/init.d/minidlna stop", "/etc/init.d/miniupnpd start"}},
      {2, 1, {"/etc/init.d/minidlna stop", "/etc/init.d/miniupnpd start"}},
  };
  for (const auto& c : cases) {
    cfg_->UPNP = c.offer;
    info_->UPNP = c.on;
    EXPECT_EQ(kzr_router_upnp_init(), 0);
    EXPECT_EQ(Commands(), c.commands) << int(c.offer) << " " << int(c.on);
  }
}

TEST_F(RouterLan, DhcpThroughTheMobileAp) {
  StartMobileAp();
  qcmap_msgr_lan_config_v01 lan = {0xC0A80101, 0xFFFFFF00, 1, 0xC0A80164, 0xC0A801C8, 5400};
  int32_t err = 0;
  // This call reports success as 1, unlike the router functions around it, which return 0.
  ASSERT_EQ(kzr_qcmap_qmi_SetLANConfig(lan, &err), 1);
  ASSERT_EQ(kzr_router_dhcp_init(), 0);
  EXPECT_STREQ(info_->DHCPGateway, "192.168.1.1");
  EXPECT_STREQ(info_->DHCPEndIP, "192.168.1.200");
  // The record keeps whole hours: 5400 / 3600 is 1.5 and is cut to 1. On the way back 1 hour
  // becomes 3600 s, so the half hour is gone after a set.
  EXPECT_EQ(info_->DHCPLeaseTime, 1u);
  kzr_router_lan_info set = {1, "192.168.2.1", "255.255.255.0", "192.168.2.10", "192.168.2.20", 1};
  ASSERT_EQ(kzr_router_set_dhcp_info(set), 0);
  EXPECT_EQ(State({"qcmap", "lan", "lease"}), "3600");
  // State gives JSON text, so strings carry their quotes and numbers don't.
  EXPECT_EQ(State({"qcmap", "lan", "gw"}), "\"192.168.2.1\"");
  EXPECT_STREQ(info_->DHCPStartIP, "192.168.2.10");
  // Refused by the service or not an address: router_info keeps its values.
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":69,"error":52})");
  set.DHCPLeaseTime = 2;
  EXPECT_EQ(kzr_router_set_dhcp_info(set), -1);
  // The record is updated after the service has accepted, so the refused 2 hours leave the 1 in
  // place.
  EXPECT_EQ(info_->DHCPLeaseTime, 1u);
  // Empties the request log, so the check below sees just what the bad address causes.
  Requests("qcmap");
  kzr_router_lan_info bad = set;
  strcpy(bad.DHCPGateway, "1.2.3.4;reboot");
  EXPECT_EQ(kzr_router_set_dhcp_info(bad), -1);
  // The address is checked before the service is asked; no request goes out.
  EXPECT_EQ(RequestIds("qcmap"), std::vector<int>{});
  EXPECT_STREQ(info_->DHCPGateway, "192.168.2.1");
}

TEST_F(RouterLan, GatewayUrl) {
  StartMobileAp();
  ASSERT_EQ(kzr_router_set_gateway_url("my.router"), 0);
  EXPECT_EQ(State({"qcmap", "gateway_url"}), "\"my.router\"");
  EXPECT_STREQ(info_->HostName, "my.router");
  // Drops the request of the successful call above, so the empty list below proves that the
  // refused URLs never reached the service.
  Requests("qcmap");
  // Must stay alive through the loop, which holds its c_str() pointer. 33 characters are too many.
  const std::string long_url(33, 'a');
  for (const char* url : {long_url.c_str(), "a b", "x;reboot", "", "a\n"})
    EXPECT_EQ(kzr_router_set_gateway_url(url), -1) << url;
  EXPECT_EQ(kzr_router_set_gateway_url(nullptr), -1);
  EXPECT_EQ(RequestIds("qcmap"), std::vector<int>{});
  EXPECT_STREQ(info_->HostName, "my.router");
}

TEST_F(RouterLan, NameServerFile) {
  ASSERT_EQ(kzr_router_set_dns_info(Dns(1, "8.8.8.8", "2001:4860:4860::8888")), 0);
  // The primary comes first because a resolver asks the servers in file order.
  EXPECT_EQ(Slurp(kResolv), "nameserver 8.8.8.8\nnameserver 2001:4860:4860::8888\n");
  kzr_router_dns_info got = {};
  ASSERT_EQ(kzr_router_get_dns_info(&got), 0);
  EXPECT_EQ(got.dns_mode, 1);
  EXPECT_STREQ(got.primary_dns, "8.8.8.8");
  EXPECT_STREQ(got.altemate_dns, "2001:4860:4860::8888");
  ASSERT_EQ(kzr_router_set_dns_info(Dns(1, "1.1.1.1", "")), 0);
  // The same record is read into again, so the alternate of the earlier read must be cleared and
  // not left standing.
  ASSERT_EQ(kzr_router_get_dns_info(&got), 0);
  EXPECT_STREQ(got.primary_dns, "1.1.1.1");
  EXPECT_STREQ(got.altemate_dns, "");
  // Refused: nothing written, the mode stays.
  cfg_->DnsMode = 0;
  for (const char* bad : {"8.8.8.8;reboot", "8.8.8.8\n", "host.example", "1.2.3"})
    EXPECT_EQ(kzr_router_set_dns_info(Dns(1, bad, "")), -1) << bad;
  EXPECT_EQ(kzr_router_set_dns_info(Dns(1, "8.8.4.4", "x'y")), -1);
  EXPECT_EQ(Slurp(kResolv), "nameserver 1.1.1.1\n");
  EXPECT_EQ(cfg_->DnsMode, 0);
  // Every mode but 1 is automatic: the file goes, both servers read empty.
  cfg_->DnsMode = 1;
  // The mode was set back to 1 just before, so the 2 read below must come from this call.
  ASSERT_EQ(kzr_router_set_dns_info(Dns(2, "", "")), 0);
  EXPECT_FALSE(Exists(kResolv));
  EXPECT_EQ(cfg_->DnsMode, 2);
  ASSERT_EQ(kzr_router_get_dns_info(&got), 0);
  EXPECT_EQ(got.dns_mode, 2);
  EXPECT_STREQ(got.primary_dns, "");
  cfg_->DnsMode = 1;
  // Mode 1 promises servers in the file, and the file is gone: that is an error, while the
  // automatic mode above reads as empty.
  EXPECT_EQ(kzr_router_get_dns_info(&got), -1);
  EXPECT_EQ(Commands(), Lines{});
}

}  // namespace
