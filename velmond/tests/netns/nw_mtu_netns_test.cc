// The network module's first-connection step against the real iptables: the MTU file under the
// device root and one TCP MSS clamp rule, in the process's own network namespace (entered by this
// binary's main), so the machine's firewall is never touched.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_test_dirs.h"
#include "test_root.h"

namespace {

std::string ns_of(const std::string& pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec);
  return ec ? "" : target.string();
}

// The FORWARD chain as iptables lists it in this namespace.
std::string forward_rules() {
  std::string out;
  FILE* p = popen("/usr/sbin/iptables -S FORWARD 2>&1", "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class NwMtu : public TestRoot {
 protected:
  void SetUp() override {
    std::string self = ns_of("self"), parent = ns_of(std::to_string(getppid()));
    if (self.empty() || parent.empty() || self == parent)
      GTEST_SKIP() << "no private network namespace";
    if (access("/usr/sbin/iptables", X_OK) != 0) GTEST_SKIP() << "no iptables";
    TestRoot::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    std::filesystem::create_directories(kzr_root_path("/sys/kernel/oem_mtu"));
    std::filesystem::create_symlink("/usr/sbin/iptables", kzr_root_path("/bin/iptables"));
    system("/usr/sbin/iptables -F FORWARD");
    c = kzr_nw_get_local_cache();
    memset(c, 0, sizeof *c);
    c->sys_info.nw_type = 11;
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    TestRoot::TearDown();
  }
  int Status(int32_t status) {
    kzr_conn_status_ind_data payload = {status, 1, 0};
    ind_data ind = {MODULE_CONNECTION, KZR_CONN_STATUS_IND, &payload, sizeof payload};
    return kzr_nw_handle_connect_status_ind(&ind, c);
  }
  kzr_nw_cache* c = nullptr;
};

// One test: the clamp is issued once per process.
TEST_F(NwMtu, FirstConnectionSetsTheMtuAndOneClamp) {
  for (int32_t status : {E_WWAN_DISCONNECTED, E_WWAN_CONNECTING, E_WWAN_DISCONNECTING})
    EXPECT_EQ(Status(status), 0);
  EXPECT_FALSE(Exists("/sys/kernel/oem_mtu/mtu"));
  EXPECT_EQ(count(forward_rules(), "TCPMSS"), 0u);
  EXPECT_EQ(Status(E_WWAN_CONNECTED), 0);
  EXPECT_EQ(Slurp("/sys/kernel/oem_mtu/mtu"), "1500\n");
  std::string rules = forward_rules();
  EXPECT_EQ(count(rules, "TCPMSS"), 1u) << rules;
  EXPECT_NE(rules.find("--set-mss 1460"), std::string::npos) << rules;
  EXPECT_EQ(c->mtu_value.lte_mtu, 1500);
  // A second connection adds nothing.
  EXPECT_EQ(Status(E_WWAN_DISCONNECTED), 0);
  EXPECT_EQ(Status(E_WWAN_CONNECTED), 0);
  EXPECT_EQ(count(forward_rules(), "TCPMSS"), 1u);
  ind_data empty = {MODULE_CONNECTION, KZR_CONN_STATUS_IND, nullptr, 0};
  EXPECT_EQ(kzr_nw_handle_connect_status_ind(&empty, c), -1);
}

TEST_F(NwMtu, ConfiguredMtuSetsTheMss) {
  int16_t mtu = 1428;
  ASSERT_EQ(kzr_db_update_value("system_config", "lte_mtu", &mtu, KZR_DB_TYPE_INT16), 0);
  EXPECT_EQ(Status(E_WWAN_CONNECTED), 0);
  EXPECT_EQ(Slurp("/sys/kernel/oem_mtu/mtu"), "1428\n");
  EXPECT_NE(forward_rules().find("--set-mss 1388"), std::string::npos) << forward_rules();
}

// On a CDMA network the MTU file stays unwritten, but the clamp still comes from the values read.
TEST_F(NwMtu, CdmaConnectionClampsFromTheConfiguredMtu) {
  c->sys_info.nw_type = 8;
  EXPECT_EQ(Status(E_WWAN_CONNECTED), 0);
  EXPECT_FALSE(Exists("/sys/kernel/oem_mtu/mtu"));
  std::string rules = forward_rules();
  EXPECT_EQ(count(rules, "TCPMSS"), 1u) << rules;
  EXPECT_NE(rules.find("--set-mss 1460"), std::string::npos) << rules;
}

}  // namespace
