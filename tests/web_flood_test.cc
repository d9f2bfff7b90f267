// A client that floods the web socket with requests and never reads: the daemon takes no more of
// them than a client may have in flight, the kernel's socket buffer pushes back on the sender, and
// once the client has gone the work it left unstarted is dropped.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "kzr_main/sock_srv.h"
#include "web_daemon.h"

namespace {

class WebFlood : public WebDaemon {
 protected:
  // Lines of the stand-ins' log that the Wi-Fi settings read runs.
  long Reads() const {
    auto lines = CmdLines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("iwpriv") != std::string::npos;
    });
  }
};

TEST_F(WebFlood, AClientThatNeverReadsIsPushedBackAndItsLeftoverWorkDropped) {
  StartDaemon("", {"KZR_TIME_SCALE=20"});
  ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  const std::string get = R"({"jsonrpc":"2.0","id":"1","method":"GetWlanSettings"})";
  long before = Reads();
  ASSERT_EQ(Get(Call(E_JSON_MSG_REQ, get), "result.APList.0.WlanAPID"), "0");
  long per_read = Reads() - before;
  ASSERT_GT(per_read, 0);

  // Large frames, so that the socket buffer holds few of them beyond what the daemon takes.
  const std::string big =
      R"({"jsonrpc":"2.0","method":"GetWlanSettings","id":")" + std::string(7000, 'i') + "\"}";
  int flood = kzr_web_connect(root_);
  ASSERT_GE(flood, 0);
  // Written without waiting: the first refusal is the daemon no longer reading.
  fcntl(flood, F_SETFL, fcntl(flood, F_GETFL) | O_NONBLOCK);
  int sent = 0;
  while (sent < 2000 && kzr_web_send(flood, E_JSON_MSG_REQ, big) == 0) sent++;
  close(flood);
  EXPECT_LT(sent, 2000);

  // Served in turn behind what the flood left queued, so once this is answered the flood's work
  // is over: at most what was running when the client went.
  long at_close = Reads();
  int asked = 0;
  ASSERT_TRUE(Eventually([&] {
    asked++;
    return Get(Call(E_JSON_MSG_REQ, get), "result.APList.0.WlanAPID") == "0";
  }));
  long flood_reads = Reads() - at_close - asked * per_read;
  EXPECT_LE(flood_reads, 4 * per_read) << sent;
  EXPECT_LT(sent, KZR_SOCK_MAX_IN_FLIGHT * 4);
  EXPECT_TRUE(Running());
}

}  // namespace
