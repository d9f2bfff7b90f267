// The usage module counting real calls of the daemon: the process runs in a network namespace of
// its own, where a small NTP server on 127.0.0.1:123 lets the daemon's clock synchronise, so the
// traffic reports count. The modem simulator's byte counters run on across calls and go on being
// reported between them; what the calls carried is what they count up to.
#include "kzr_test_netns.h"
#include "modem_client.h"
#include "ntp_server.h"
#include "web_daemon.h"

namespace {

// The call's status without the usage module's steps.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n";

class UsageCall : public WebDaemon {
 protected:
  void SetUp() override {
    if (!kzr_test_netns_error.empty()) GTEST_SKIP() << kzr_test_netns_error;
    WebDaemon::SetUp();
  }
  void Run() { StartDaemon(kTestMethods, {"KZR_TIME_SCALE=60"}); }
  std::string Status() { return Get(Json("TestConnState"), "result.ConnectionStatus"); }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  // The bytes the modem counted in both directions, over all calls.
  uint64_t ModemBytes() {
    std::string state = Modem(R"({"cmd":"get"})");
    return std::stoull(Get(state, "state.wds.tx_bytes")) +
           std::stoull(Get(state, "state.wds.rx_bytes"));
  }
  // Bytes per second the modem carries in each direction while a call is up.
  void Traffic(int rate) {
    Modem(R"({"cmd":"set","state":{"wds":{"tx_rate":)" + std::to_string(rate) + R"(,"rx_rate":)" +
          std::to_string(rate) + "}}}");
  }
  uint64_t Counted() {
    std::string total = Total();
    return total.empty() || total == "<missing>" ? 0 : std::stoull(total);
  }
  std::string Total() { return Get(Form("getUseHistory"), "total_usage"); }
  // Once the traffic stopped: the figures reach all the modem carried.
  bool AllCounted(uint64_t* carried) {
    return Eventually([&] { return Total() == std::to_string(*carried = ModemBytes()); });
  }
};

// A call, its disconnect and the reports after it, a connection attempt that fails, a second call
// and a restart: the figures, and after the restart the history they are built from, hold what
// the modem counted.
TEST_F(UsageCall, FiguresAndHistoryHoldWhatTheCallsCarried) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  // Reports count once the clock is synchronised. The call runs for some seconds of the
  // history's clock, then its traffic stops, so that the last report holds all it carried.
  ASSERT_TRUE(Eventually([this] { return Counted() >= 1000000; }));
  Traffic(0);
  uint64_t carried = 0;
  ASSERT_TRUE(AllCounted(&carried)) << Total() << " counted of " << carried;
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  EXPECT_EQ(Total(), std::to_string(carried));

  Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"fail":true},"v6":{"fail":true}}}})");
  ASSERT_EQ(Get(Json("Connect"), "error"), "<missing>");
  // The attempt may be over before a poll sees it connecting: the modem tells it failed.
  ASSERT_TRUE(Eventually(
      [this] { return Get(Modem(R"({"cmd":"get"})"), "state.qcmap.v4_status") == "2"; }));
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  EXPECT_EQ(Total(), std::to_string(carried));
  EXPECT_EQ(Get(Form("getUseHistory"), "monthly_home_usage"), std::to_string(carried));

  Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"fail":false},"v6":{"fail":false}}}})");
  Traffic(1000);
  ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  const uint64_t first = carried;
  ASSERT_TRUE(Eventually([&] { return Counted() >= first + 400000; }));
  Traffic(0);
  ASSERT_TRUE(AllCounted(&carried)) << Total() << " counted of " << carried;
  EXPECT_GT(carried, first);
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  EXPECT_EQ(Total(), std::to_string(carried));

  Restart();  // the figures are built from the history again
  EXPECT_EQ(Total(), std::to_string(carried));
  EXPECT_EQ(Get(Form("getUseHistory"), "monthly_home_usage"), std::to_string(carried));
}

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
