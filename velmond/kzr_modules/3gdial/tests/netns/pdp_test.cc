// The pppd manager with the root's stand-in pppd, which runs the real chat against the stand-in
// modem card and brings up a real ppp0 (a tun device) in the test's network namespace.
#include "kzr_modules/3gdial/pdp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kzr_modules/3gdial/tests/dial_test.h"
#include "kzr_test_dirs.h"
#include "kzr_test_netns.h"

namespace {

// pppd receives this whole text as the one argument after "connect", so it is compared character
// by character, double space included. chat sends AT at once, waits for OK, dials, then waits for
// CONNECT; one of the ABORT words ends it early.
constexpr const char* kChat =
    "/usr/sbin/chat -v ABORT 'NODIALTONE' ABORT 'ERROR' ABORT 'NO ANSWER' ABORT 'BUSY' TIMEOUT 15 "
    "'' AT OK  ATDT*99***1# CONNECT";

// Why the stand-in pppd cannot bring ppp0 up here, "" when it can.
std::string tun_unusable() {
  // The namespace is checked first, because the probe further down creates a network device and
  // must not do so among the host's interfaces.
  if (!kzr_test_netns_error.empty()) return "no private network namespace: " + kzr_test_netns_error;
  if (access("/usr/sbin/chat", X_OK) != 0) return "chat (package ppp) is not installed";
  // Making and deleting the probe device must both succeed, so a passing probe leaves nothing
  // behind.
  if (system("ip tuntap add dev kzrprobe0 mode tun 2>/dev/null && ip link del kzrprobe0") != 0)
    return "no tun device can be made in the namespace";
  return "";
}

std::string dial_answer(const std::string& answer) {
  return R"({"answers": {"ATDT*99***1#": [")" + answer + R"("]}})";
}

class Pdp : public DialTest {
 protected:
  void SetUp() override {
    std::string why = tun_unusable();
    // Skipping returns before the base SetUp, so root_ stays empty. gtest still runs TearDown,
    // which uses that to leave early.
    if (!why.empty()) GTEST_SKIP() << why;
    // 25 checks 2 s apart become 10 s.
    setenv("KZR_TIME_SCALE", "5", 0);
    DialTest::SetUp();
    std::string cmd = "'" + kzr_test_source_dir() + "/tools/mkroot' '" + root_ + "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void TearDown() override {
    if (root_.empty()) return;
    // The manager goes first, so that it is no longer looking after pppd when the signal is sent.
    pdp_handle_uninit();
    // A pppd left running (never up, stopped without success) must not outlive the test.
    std::string pid = Slurp("/var/standin/pppd.pid");
    if (!pid.empty()) kill(atoi(pid.c_str()), SIGTERM);
    // Waits for pppd to remove its pid file before the base class takes the root away from under
    // it.
    dial_eventually([&] { return !Exists("/var/standin/pppd.pid"); });
    DialTest::TearDown();
  }
  void StartModem(const std::string& answer) {
    // The modem's terminal is asked for under the scratch root, while the manager is given the
    // path as seen from inside that root.
    ASSERT_TRUE(modem_.Start(root_, 1, dial_answer(answer), {root_ + "/dev/ttyUSB0"}));
    pdp_set_tty("/dev/ttyUSB0");
  }
  std::vector<std::string> PppdArgs() {
    std::ifstream in(root_ + "/var/standin/pppd_argv");
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  int PppdStarts() {
    std::string log = Slurp("/var/cmdlog");
    int n = 0;
    for (size_t at = 0; (at = log.find("pppd ", at)) != std::string::npos; at++) n++;
    return n;
  }
  // Signal 0 delivers nothing and only reports whether the process exists.
  bool PppdRunning() {
    std::string pid = Slurp("/var/standin/pppd.pid");
    return !pid.empty() && kill(atoi(pid.c_str()), 0) == 0;
  }
  // The number of interface checks the last start made.
  int Checks() {
    // The log keeps the lines of earlier checks, so the loop runs to the last match and returns
    // its number; -1 means no check was logged.
    std::smatch m;
    std::string log = Log();
    int n = -1;
    std::regex re("check_ppp_connection interface\\[ppp0\\] count (\\d+) rc");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator();
         ++it)
      n = std::stoi((*it)[1]);
    return n;
  }
};

TEST_F(Pdp, SetUpRunsPppdWithTheChatScriptAndConnects) {
  StartModem("CONNECT");
  ASSERT_EQ(pdp_handle_init(), 0);
  EXPECT_EQ(pdp_setup_data_call("3gnet", "", ""), 0);
  EXPECT_EQ(pdp_get_call_state(), PDP_CALL_CONNECTED);
  const std::vector<std::string> args = {"/dev/ttyUSB0",
                                         "115200",
                                         "crtscts",
                                         "nodetach",
                                         "connect",
                                         kChat,
                                         "ipcp-accept-local",
                                         "ipcp-accept-remote",
                                         "defaultroute",
                                         "usepeerdns",
                                         "user",
                                         "",
                                         "password",
                                         ""};
  EXPECT_EQ(PppdArgs(), args);
  EXPECT_EQ(modem_.Received(), (std::vector<std::string>{"AT", "ATDT*99***1#"}));
  int flags = 0;
  EXPECT_EQ(check_ppp_interface(&flags), 0);
  // Bit 0 of the interface flags is IFF_UP.
  EXPECT_TRUE(flags & 1);

  // Up already: no second pppd.
  EXPECT_EQ(pdp_setup_data_call("3gnet", "", ""), 0);
  EXPECT_EQ(PppdStarts(), 1);

  pdp_deactivate_data_call();
  // The idle state and the log line are waited for separately, because the state may change before
  // the clean-up is finished. The pid and the interface are read only after the log line.
  EXPECT_TRUE(dial_eventually([] { return pdp_get_call_state() == PDP_CALL_IDLE; }));
  EXPECT_TRUE(dial_eventually([&] { return Logged("deactivate data done"); }));
  EXPECT_EQ(pdp_get_pppd_pid(), 0);
  EXPECT_EQ(check_ppp_interface(nullptr), -1);
}

TEST_F(Pdp, ChatAbortEndsTheChecksEarly) {
  for (const char* answer : {"BUSY", "ERROR"}) {
    SCOPED_TRACE(answer);
    StartModem(answer);
    ASSERT_EQ(pdp_handle_init(), 0);
    EXPECT_EQ(pdp_setup_data_call("3gnet", "", ""), -1);
    EXPECT_GE(Checks(), 1);
    // The full run is 25 checks, so a lower number shows that the failed chat ended the wait.
    EXPECT_LT(Checks(), 25);
    EXPECT_TRUE(dial_eventually([&] { return Logged("setup_data_call script error"); }));
    EXPECT_EQ(pdp_get_call_state(), PDP_CALL_IDLE);
    EXPECT_TRUE(dial_eventually([] { return pdp_get_pppd_pid() == 0; }));
    pdp_handle_uninit();
    modem_.Stop();
    // The second round must not find the first round's lines. The log is open in append mode, so
    // later writes start at the new end of the emptied file.
    TestRoot::Write("/velmond.log", "");
  }
}

TEST_F(Pdp, LinkThatNeverComesUpFailsAfterTheChecksAndTearDownEndsPppd) {
  StartModem("CONNECT");
  TestRoot::Write("/var/standin/pppd_mode", "down");
  ASSERT_EQ(pdp_handle_init(), 0);
  EXPECT_EQ(pdp_setup_data_call("3gnet", "", ""), -1);
  EXPECT_EQ(Checks(), 25);
  // A failed set-up leaves pppd running; it is the deactivation below that ends it.
  EXPECT_TRUE(PppdRunning());
  EXPECT_NE(pdp_get_pppd_pid(), 0);
  pdp_deactivate_data_call();
  EXPECT_TRUE(dial_eventually([&] { return Logged("setup_data_call script error"); }));
  EXPECT_TRUE(dial_eventually([] { return pdp_get_pppd_pid() == 0; }));
  EXPECT_FALSE(PppdRunning());
}

TEST_F(Pdp, CredentialsReachPppdInAPrivateFileOnly) {
  StartModem("CONNECT");
  ASSERT_EQ(pdp_handle_init(), 0);
  EXPECT_EQ(pdp_setup_data_call("3gnet", "alice", "pa\"ss\\word"), 0);
  auto args = PppdArgs();
  // Without credentials there are 14 arguments. Here "file" and a path replace the four for user
  // and password, which leaves 12.
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[10], "file");
  EXPECT_EQ(args[11], "/var/kzr_3gdial_ppp_secrets");
  struct stat st;
  ASSERT_EQ(stat((root_ + args[11]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Quotes and backslashes are escaped for pppd's option file: pa"ss\word is written as
  // "pa\"ss\\word".
  EXPECT_EQ(Slurp(args[11]), "user \"alice\"\npassword \"pa\\\"ss\\\\word\"\n");
  EXPECT_EQ(Slurp("/var/cmdlog").find("pa\"ss"), std::string::npos);
  EXPECT_EQ(Log().find("pa\"ss"), std::string::npos);
  pdp_deactivate_data_call();
  EXPECT_TRUE(dial_eventually([&] { return !Exists(args[11]); }));

  // A line end would start an option of its own: refused, nothing started.
  EXPECT_EQ(pdp_setup_data_call("3gnet", "alice", "pw\nnoauth"), -1);
  // Still the one start from the first call.
  EXPECT_EQ(PppdStarts(), 1);
}

TEST(PdpManager, TtyIsCutAndUninitBeforeInitDoesNothing) {
  // The manager keeps 12 characters of the path, so the 13 of "/dev/ttyUSB10" lose the final 0.
  pdp_set_tty("/dev/ttyUSB10");
  EXPECT_STREQ(pdp_get_tty(), "/dev/ttyUSB1");
  pdp_handle_uninit();
  EXPECT_EQ(pdp_setup_data_call("3gnet", "", ""), -1);  // no manager to start pppd
  EXPECT_EQ(pdp_get_call_state(), PDP_CALL_IDLE);
}

}  // namespace
