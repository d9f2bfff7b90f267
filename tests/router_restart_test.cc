// The router across restarts of the real daemon, with the real iptables in a network namespace of
// the test process's own: the root's iptables notes its command line, fails on demand as the
// other stand-ins do, and runs the real one. A daemon killed and started again finds its rules
// still in the kernel, and must leave the same rule set, files, rows and lists as the first start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agreement/router.h"
#include "kzr_test_full_disk.h"
#include "kzr_test_netns.h"
#include "web_daemon.h"

namespace {

constexpr const char* kRealIptables = "/usr/sbin/iptables";
constexpr const char* kDb = "/kzr-resource/resource/sqlite3/user_info.db3";

// The call's status alone, to wait for the start-up call.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n";

// The files the router writes from its settings.
const char* const kFiles[] = {
    "/kzr-resource/resource/router/port_fwding.conf",
    "/kzr-resource/resource/router/ip_filter.conf",
    "/kzr-resource/resource/router/url_filter.conf",
    "/etc/dnsmasq.conf",
    "/etc/miniupnpd/miniupnpd.conf",
};

// The getters that show the router's lists and switches.
const char* const kGetters[] = {
    "getPortFwding",        "getIPFilterList", "getDMZInfo",   "getFirewallSwitch",
    "getUrlFilterSettings", "GetUpnpSettings", "GetWanAccess",
};

// Everything the device keeps and shows for the router, at one moment.
struct Snapshot {
  std::string rules;  // iptables-save, every table
  std::map<std::string, std::string> files, answers;
  std::string rows;  // the router's tables in the settings database
  bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "\nrules:\n" << s.rules << "rows:\n" << s.rows;
  for (const auto& [name, text] : s.files) *os << name << ":\n" << text;
  for (const auto& [name, text] : s.answers) *os << name << ": " << text << "\n";
}

class RouterRestart : public WebDaemon {
 protected:
  void SetUp() override {
    if (!kzr_test_netns_error.empty()) GTEST_SKIP() << kzr_test_netns_error;
    if (access(kRealIptables, X_OK) != 0) GTEST_SKIP() << kRealIptables << " is not installed";
    WebDaemon::SetUp();
    // The namespace is the process's: the rules of an earlier test go first.
    ASSERT_NO_FATAL_FAILURE(Flush());
    const std::string wrapper = Path("/bin/iptables");
    unlink(wrapper.c_str());
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "line=\"iptables${*:+ $*}\"\n"
                              "var='"
                           << Path("/var")
                           << "'\n"
                              "printf '%s\\n' \"$line\" >>\"$var/cmdlog\"\n"
                              "if [ -f \"$var/cmdfail\" ]; then\n"
                              "  while read -r code pattern; do\n"
                              "    case $line in $pattern) exit \"$code\" ;; esac\n"
                              "  done <\"$var/cmdfail\"\n"
                              "fi\n"
                              "exec "
                           << kRealIptables << " \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
  }
  // Starts the daemon and waits until its start-up call is up on both families and the router
  // has taken the call's changes: from then on its rules stay as they are.
  // full_folder: a device folder the daemon finds full ("" none).
  void Run(const std::string& full_folder = "") {
    if (!started_) {
      const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
      Write(methods, Slurp(methods) + kTestMethods);
      started_ = true;
    }
    const size_t logged = Slurp("/var/cmdlog").size();
    if (full_folder.empty()) {
      Start();
    } else {
      const std::string velmond = binary_;
      binary_ = kzr_test_full_disk_program();
      Start(kzr_test_full_disk_args(velmond, full_folder));
      binary_ = velmond;
    }
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
    ASSERT_TRUE(Eventually([this] {
      const std::string state = Json("TestConnState");
      return Get(state, "result.ConnectionStatus") == "2" &&
             !Get(state, "result.IPv6Adrress").empty();
    }));
    ASSERT_EQ(Result(Json("GetWanAccess")).rfind("{", 0), 0u);
    // The network module has seen the call too: its clamp of forwarded TCP is in place.
    ASSERT_TRUE(Eventually([&] {
      return Slurp("/var/cmdlog").find("TCPMSS", logged) != std::string::npos &&
             Rules().find("TCPMSS") != std::string::npos;
    }));
  }
  void Kill() { Stop(); }
  // The kernel's rules go, as with a reboot.
  static void Flush() {
    for (const char* table : {"filter", "nat", "mangle", "raw"})
      Output(std::string(kRealIptables) + " -t " + table + " -F; " + kRealIptables + " -t " +
             table + " -X");
    ASSERT_EQ(Rules().find("\n-A "), std::string::npos) << Rules();
  }
  static std::string Result(const std::string& text) { return kzr_test_result(text); }
  // Every table that holds a rule or a chain of its own, without the time stamps and counters
  // that change by themselves (a table no rule ever used is not listed at all).
  static std::string Rules() {
    std::istringstream in(Output("/usr/sbin/iptables-save"));
    std::string out, table;
    bool used = false;
    for (std::string l; std::getline(in, l);) {
      if (l.starts_with("#")) continue;
      if (size_t at = l.find(" ["); l.starts_with(":") && at != std::string::npos) l.erase(at);
      if (l.starts_with("*")) {
        table.clear();
        used = false;
      }
      table += l + "\n";
      used |= l.starts_with("-A ") || (l.starts_with(":") && l.ends_with(" -"));
      if (l == "COMMIT" && used) out += table;
    }
    return out;
  }
  // Also checks that what it shows agrees.
  Snapshot Take() {
    EXPECT_EQ(kzr_agree_router(root_), "");
    Snapshot s;
    s.rules = Rules();
    for (const char* f : kFiles) s.files[f] = Exists(f) ? Slurp(f) : "<none>";
    for (const char* g : kGetters) s.answers[g] = Result(Json(g));
    s.rows = Output("sqlite3 '" + Path(kDb) + "' '.dump router_info'");
    return s;
  }
  // The same with the rules in sorted order: a rule put back may come back in another place.
  static Snapshot Unordered(Snapshot s) {
    std::istringstream in(s.rules);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    s.rules.clear();
    for (const std::string& l : lines) s.rules += l + "\n";
    return s;
  }
  // Every rule line that names text.
  static std::vector<std::string> RulesNaming(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(Rules());
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) found.push_back(l);
    return found;
  }
  bool started_ = false;
};

// The named case: a forward and a DMZ host, then a kill and a start. Each DNAT is there once, and
// deleting them through the web leaves none behind.
TEST_F(RouterRestart, AForwardAndTheDmzHostAreInForceOnceAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(Result(Json("addPortFwding", R"({"private_ip":"192.168.0.41","private_port":"80",)"
                                         R"("global_port":"8041","fwding_protocol":6})")),
            "{}");
  ASSERT_EQ(Result(Json("setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})")), "{}");
  const Snapshot first = Take();
  ASSERT_EQ(RulesNaming("--dport 8041").size(), 1u) << first.rules;
  ASSERT_EQ(RulesNaming("192.168.0.50").size(), 1u) << first.rules;
  Kill();
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_EQ(Take(), first);
  EXPECT_EQ(Result(Json("deletePortFwding", R"({"private_ip":"192.168.0.41","private_port":"80",)"
                                            R"("global_port":"8041","fwding_protocol":6})")),
            "{}");
  EXPECT_EQ(Result(Json("setDMZInfo", R"({"dmz_status":0})")), "{}");
  EXPECT_EQ(RulesNaming("8041"), std::vector<std::string>{});
  EXPECT_EQ(RulesNaming("192.168.0.50"), std::vector<std::string>{});
}

// Every kind of router setting in use; two restarts leave exactly what the first start left, and
// taking each setting back through the web leaves the rules of a device that never had them.
TEST_F(RouterRestart, StartingTwiceIsStartingOnce) {
  ASSERT_NO_FATAL_FAILURE(Run());
  const Snapshot bare = Take();
  const struct {
    const char* method;
    const char* params;
  } set[] = {
      {"setFirewallSwitch", R"({"firewall_status":1,"ipflt_status":1})"},
      {"addPortFwding", R"({"private_ip":"192.168.0.41","private_port":"80",)"
                        R"("global_port":"8041","fwding_protocol":6})"},
      {"addPortFwding", R"({"private_ip":"192.168.0.42","private_port":"22",)"
                        R"("global_port":"2222","fwding_protocol":253})"},
      {"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})"},
      {"addIPFilter", R"({"lan_ip":"192.168.0.9","wan_port":22,"ip_protocol":6,"ip_status":1})"},
      {"addIPFilter", R"({"lan_ip":"192.168.0.10","wan_ip":"198.51.100.7","wan_port":53,)"
                      R"("ip_protocol":253,"ip_status":1})"},
      {"addIPFilter", R"({"lan_ip":"192.168.0.11","ip_protocol":1,"ip_status":1})"},
      {"SetUrlFilterSettings", R"({"filter_policy":2,"UrlDenyList":["deny.example"]})"},
      {"SetUpnpSettings", R"({"upnp_switch":1})"},
      {"SetWanAccess", R"({"disableWanAcess":1})"},
  };
  for (const auto& s : set) ASSERT_EQ(Result(Json(s.method, s.params)), "{}") << s.method;
  const Snapshot first = Take();
  for (const char* rule : {"--dport 8041", "--dport 2222", "192.168.0.50", "192.168.0.9",
                           "192.168.0.10", "192.168.0.11", "-i rmnet_data0 -j DROP"})
    EXPECT_FALSE(RulesNaming(rule).empty()) << rule << first.rules;
  for (int restart = 1; restart <= 2; restart++) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    Kill();
    ASSERT_NO_FATAL_FAILURE(Run());
    EXPECT_EQ(Take(), first);
  }

  const struct {
    const char* method;
    const char* params;
  } unset[] = {
      {"deletePortFwding", R"({"private_ip":"192.168.0.41","private_port":"80",)"
                           R"("global_port":"8041","fwding_protocol":6})"},
      {"deletePortFwding", R"({"private_ip":"192.168.0.42","private_port":"22",)"
                           R"("global_port":"2222","fwding_protocol":253})"},
      {"setDMZInfo", R"({"dmz_status":0})"},
      {"deleteIPFilter", R"({"ip_id":0})"},
      {"deleteIPFilter", R"({"ip_id":0})"},
      {"deleteIPFilter", R"({"ip_id":0})"},
      {"SetUrlFilterSettings", R"({"filter_policy":0})"},
      {"SetUpnpSettings", R"({"upnp_switch":0})"},
      {"SetWanAccess", R"({"disableWanAcess":0})"},
      {"setFirewallSwitch", R"({"firewall_status":0,"ipflt_status":0})"},
  };
  for (const auto& s : unset) EXPECT_EQ(Result(Json(s.method, s.params)), "{}") << s.method;
  EXPECT_EQ(Rules(), bare.rules);
  Kill();
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_EQ(Rules(), bare.rules);
}

// The IP filter's rules, list and file move together: with its folder full, adding, deleting
// and editing an entry each answer the error and leave all three as they were.
TEST_F(RouterRestart, AnIpFilterFileThatCannotBeWrittenChangesNothing) {
  if (!kzr_test_full_disk_missing().empty()) GTEST_SKIP() << kzr_test_full_disk_missing();
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(Result(Json("setFirewallSwitch", R"({"firewall_status":1,"ipflt_status":1})")), "{}");
  for (const char* entry :
       {R"({"lan_ip":"192.168.0.9","wan_port":22,"ip_protocol":6,"ip_status":1})",
        R"({"lan_ip":"192.168.0.10","wan_port":53,"ip_protocol":253,"ip_status":1})"})
    ASSERT_EQ(Result(Json("addIPFilter", entry)), "{}") << entry;
  const Snapshot before = Unordered(Take());
  // Started again after a reboot, with the list's folder full.
  Kill();
  ASSERT_NO_FATAL_FAILURE(Flush());
  const std::string folder = "/kzr-resource/resource/router";
  ASSERT_NO_FATAL_FAILURE(Run(folder));
  ASSERT_EQ(Unordered(Take()).rules, before.rules);
  const struct {
    const char* method;
    const char* params;
  } cases[] = {
      {"addIPFilter", R"({"lan_ip":"192.168.0.11","wan_port":25,"ip_protocol":6,"ip_status":1})"},
      {"deleteIPFilter", R"({"ip_id":0})"},
      {"deleteIPFilter", R"({"ip_id":1})"},
      {"editIPFilter", R"({"list_id":0,"lan_ip":"192.168.0.12","wan_port":23,"ip_protocol":17,)"
                       R"("ip_status":1})"},
      {"editIPFilter", R"({"list_id":1,"lan_ip":"192.168.0.10","wan_port":53,"ip_protocol":253,)"
                       R"("ip_status":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    EXPECT_EQ(Result(Json(c.method, c.params)).rfind("error ", 0), 0u);
    EXPECT_EQ(Unordered(Take()), before);
  }
  // What the full folder kept is what a start reads.
  Kill();
  ASSERT_NO_FATAL_FAILURE(Flush());
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_EQ(Unordered(Take()), before);
}

// A forwarding rule the kernel keeps keeps its entry: the delete answers the error, and a rule of
// the entry that did go comes back.
TEST_F(RouterRestart, AForwardWhoseRuleStaysIsKept) {
  const struct {
    const char* what;
    const char* fail;  // var/cmdfail
  } cases[] = {
      {"every removal refused", "1 iptables -t nat -D *\n"},
      {"the second of two refused", "1 iptables -t nat -D *-p 17 *\n"},
  };
  ASSERT_NO_FATAL_FAILURE(Run());
  const std::string entry = R"({"private_ip":"192.168.0.41","private_port":"80",)"
                            R"("global_port":"8041","fwding_protocol":253})";
  ASSERT_EQ(Result(Json("addPortFwding", entry)), "{}");
  const Snapshot before = Unordered(Take());
  ASSERT_EQ(RulesNaming("--dport 8041").size(), 2u) << before.rules;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("/var/cmdfail", c.fail);
    EXPECT_EQ(Result(Json("deletePortFwding", entry)).rfind("error ", 0), 0u);
    EXPECT_EQ(Unordered(Take()), before);
    EXPECT_NE(Get(Form("deletePortFwding&private_ip=192.168.0.41&private_port=80&"
                       "global_port=8041&fwding_protocol=253"),
                  "error"),
              "0");
    EXPECT_EQ(Unordered(Take()), before);
  }
  Write("/var/cmdfail", "");
  EXPECT_EQ(Result(Json("deletePortFwding", entry)), "{}");
  EXPECT_EQ(RulesNaming("8041"), std::vector<std::string>{});
  EXPECT_EQ(Get(Result(Json("getPortFwding")), "total_num"), "0");
}

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
