// Clients that flood the web socket or hold its slots: a flooder that never reads is pushed back
// by its own socket buffer and its leftover work dropped when it goes; an honest client is served
// in turn while the others flood or stall, whatever they do.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kzr_main/sock_srv.h"
#include "web_abuse.h"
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
  // The daemon's open sockets.
  int Sockets() const {
    int n = 0;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      std::error_code ec;
      n += std::filesystem::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0;
    }
    return n;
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

// Every way of taking up the socket's clients, each kind alone and all mixed, with as many
// clients as the table holds beside the honest one, or all of its slots: the honest request is
// answered while the others keep going. One daemon serves the cases in turn.
TEST_F(WebFlood, AnHonestClientIsAnsweredWhileOthersFloodOrStall) {
  const struct {
    const char* name;
    int silent, half_frame, flood, flood_reading;
  } kCases[] = {
      {"silent", 64, 0, 0, 0},        {"half frame", 0, 64, 0, 0}, {"flood", 0, 0, 63, 0},
      {"flood reading", 0, 0, 0, 63}, {"mixed", 16, 16, 16, 16},
  };
  StartDaemon("", {"KZR_TIME_SCALE=20"});
  ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  const std::string get = R"({"jsonrpc":"2.0","id":"1","method":"GetWlanSettings"})";
  const int idle_sockets = Sockets();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The clients of the case before are gone.
    ASSERT_TRUE(Eventually([&] { return Sockets() <= idle_sockets; }));
    const bool flood = c.flood + c.flood_reading > 0;
    kzr_web_abusers abusers(root_, get);
    ASSERT_TRUE(abusers.Add(kzr_web_abuse::SILENT, c.silent));
    ASSERT_TRUE(abusers.Add(kzr_web_abuse::HALF_FRAME, c.half_frame));
    ASSERT_TRUE(abusers.Add(kzr_web_abuse::FLOOD, c.flood));
    ASSERT_TRUE(abusers.Add(kzr_web_abuse::FLOOD_READING, c.flood_reading));
    abusers.Start();
    long reads = Reads();
    if (flood) {
      ASSERT_TRUE(Eventually([&] { return Reads() > reads; }));
    }

    auto t0 = std::chrono::steady_clock::now();
    std::string answer = Call(E_JSON_MSG_REQ, get);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    bool answered = Get(answer, "result.APList.0.WlanAPID") == "0";
    EXPECT_TRUE(answered) << answer;
    printf("%s: honest request %s after %lld ms\n", c.name, answered ? "answered" : "unanswered",
           static_cast<long long>(ms));
    // Answered while the flood goes on: the daemon still serves the flooders.
    reads = Reads();
    if (flood) {
      EXPECT_TRUE(Eventually([&] { return Reads() > reads; }));
    }
    // The table was full only with 64 others; then exactly one stalling client made room.
    int others = c.silent + c.half_frame + c.flood + c.flood_reading;
    EXPECT_EQ(abusers.StallersClosed(), others == KZR_SOCK_MAX_CLIENTS ? 1 : 0);
    abusers.Stop();
  }
  EXPECT_TRUE(Running());
}

}  // namespace
