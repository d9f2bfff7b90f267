// Clients that flood the web socket or hold its slots: a flooder that never reads is pushed back
// by its own socket buffer and its leftover work dropped when it goes; an honest client is served
// in turn while the others flood or stall, whatever they do.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
  // Asks on a connection of its own and reads the answer: its text, or "" when none came.
  static std::string Ask(int fd, const std::string& text) {
    kzr_web_answer answer;
    if (kzr_web_send(fd, E_JSON_MSG_REQ, text) != 0 ||
        kzr_web_read_answer(fd, &answer, KZR_TEST_ANSWER_MS) != 0)
      return "";
    return answer.text;
  }
  // An honest request on a new connection: whether it was answered, and after how long.
  bool AnsweredWithin(const std::string& text, const std::string& member, long long bound_ms,
                      long long* ms) {
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = Call(E_JSON_MSG_REQ, text);
    *ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_NE(Get(answer, member), "<missing>") << answer;
    return Get(answer, member) != "<missing>" && *ms <= bound_ms;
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

// A user waits at most this long for an answer, whatever the other clients do.
constexpr long long kHonestBoundMs = 2000;
// Pings the daemon runs at once, whoever asks.
constexpr long kPingsAtOnce = 4;
const std::string kSimStatus = R"({"jsonrpc":"2.0","id":"1","method":"GetSimStatus"})";

// At the real time scale, with the table filled by clients that stall, flood, or keep requests
// waiting, and with more stallers than the table holds: the newcomer makes room at once and is
// answered, and a client that asked before and now only waits (for pushes, say) keeps its
// connection. Behind stallers the answer comes within what a user may wait; behind a flood it
// comes while the flood goes on, however long the flood's own requests take on a loaded machine
// (web_flood_bench measures it).
TEST_F(WebFlood, AFullTableMakesRoomAtOnceForANewcomer) {
  const struct {
    const char* name;
    kzr_web_abuse kind;
    int n;
    long long bound_ms;
  } kCases[] = {
      {"silent", kzr_web_abuse::SILENT, KZR_SOCK_MAX_CLIENTS, kHonestBoundMs},
      {"half frame", kzr_web_abuse::HALF_FRAME, KZR_SOCK_MAX_CLIENTS, kHonestBoundMs},
      {"silent past the table", kzr_web_abuse::SILENT, KZR_SOCK_MAX_CLIENTS + 16, kHonestBoundMs},
      {"flood", kzr_web_abuse::FLOOD, KZR_SOCK_MAX_CLIENTS, KZR_TEST_ANSWER_MS},
      {"flood reading", kzr_web_abuse::FLOOD_READING, KZR_SOCK_MAX_CLIENTS, KZR_TEST_ANSWER_MS},
  };
  StartDaemon();
  ASSERT_TRUE(
      Eventually([&] { return Get(Call(E_JSON_MSG_REQ, kSimStatus), "result") != "<missing>"; }));
  const std::string get = R"({"jsonrpc":"2.0","id":"1","method":"GetWlanSettings"})";
  const int idle_sockets = Sockets();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Eventually([&] { return Sockets() <= idle_sockets; }));
    int idle = kzr_web_connect(root_);
    ASSERT_GE(idle, 0);
    ASSERT_NE(Get(Ask(idle, kSimStatus), "result"), "<missing>");

    kzr_web_abusers abusers(root_, get);
    ASSERT_TRUE(abusers.Add(c.kind, c.n));
    abusers.Start();
    if (c.kind == kzr_web_abuse::FLOOD || c.kind == kzr_web_abuse::FLOOD_READING) {
      long reads = Reads();
      ASSERT_TRUE(Eventually([&] { return Reads() > reads; }));
    }
    long long ms = 0;
    EXPECT_TRUE(AnsweredWithin(kSimStatus, "result", c.bound_ms, &ms)) << ms << " ms";
    printf("%s: honest request answered after %lld ms\n", c.name, ms);
    EXPECT_NE(Get(Ask(idle, kSimStatus), "result"), "<missing>")
        << "the client that only waited was closed";
    abusers.Stop();
    close(idle);
  }
  EXPECT_TRUE(Running());
}

// Clients that keep sending the same module's request hold every slot of the shared budget and fill
// that module's queue; a client that asks one request at a time, on the connection it keeps, goes
// ahead of them at the socket and in the module's queue: between its request and its answer the
// module runs only what was already running and what freed the slot it took, while the flood goes
// on. Counted in the module's own work (its settings reads), not in time.
TEST_F(WebFlood, AClientAskingOneAtATimeGoesAheadOfClientsThatKeepSending) {
  StartDaemon();
  const std::string get = R"({"jsonrpc":"2.0","id":"1","method":"GetWlanSettings"})";
  ASSERT_TRUE(Eventually([&] { return Get(Call(E_JSON_MSG_REQ, get), "result") != "<missing>"; }));
  long before = Reads();
  ASSERT_NE(Get(Call(E_JSON_MSG_REQ, get), "result"), "<missing>");
  const long per_read = Reads() - before;
  ASSERT_GT(per_read, 0);
  int honest = kzr_web_connect(root_);
  ASSERT_GE(honest, 0);

  kzr_web_abusers abusers(root_, get);
  ASSERT_TRUE(abusers.Add(kzr_web_abuse::FLOOD_READING, KZR_SOCK_MAX_CLIENTS - 1));
  abusers.Start();
  // The flood fills the budget and the module's queue before the honest client asks.
  ASSERT_TRUE(
      Eventually([&] { return Reads() >= before + 2 * KZR_SOCK_MAX_IN_FLIGHT * per_read; }));
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    long at_ask = Reads();
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = Ask(honest, get);
    long ran = Reads() - at_ask;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    ASSERT_EQ(Get(answer, "result.APList.0.WlanAPID"), "0") << answer;
    // The one running when it came, the one whose end let it in, those begun after its answer
    // before the test looked (more on a busy machine), and the module's own reads meanwhile:
    // fewer than the budget's worth queued before it, which it waited behind when it took its
    // turn among them (61 of them, each time).
    long others = ran / per_read - 1;
    printf("answer %d after %lld ms, %ld flood requests run meanwhile\n", i,
           static_cast<long long>(ms), others);
    EXPECT_LT(others, KZR_SOCK_MAX_IN_FLIGHT);
    // The flood still goes on: its requests are answered too.
    long reads = Reads();
    EXPECT_TRUE(Eventually([&] { return Reads() >= reads + 2 * per_read; }));
  }
  abusers.Stop();
  close(honest);
  EXPECT_TRUE(Running());
}

// Pings that hang (a stand-in that waits for the test's word) hold neither the socket's shared
// slots nor the router: a client runs one ping at a time and the daemon a few, the rest are
// refused at once, and the router's other requests are answered while the pings still hang.
// (web_flood_bench measures the wait behind pings that take 2 s.)
TEST_F(WebFlood, HangingPingsHoldNeitherTheSocketNorTheRouter) {
  const std::string ping = Path("/bin/ping");
  std::filesystem::remove(ping);
  Write("/bin/ping",
        "#!/bin/sh\n"
        "root=${0%/bin/ping}\n"
        "echo \"$*\" >>\"$root/var/pings\"\n"
        "while [ ! -e \"$root/var/ping-go\" ]; do sleep 0.05; done\n");
  ASSERT_EQ(chmod(ping.c_str(), 0755), 0);
  StartDaemon();
  ASSERT_TRUE(
      Eventually([&] { return Get(Call(E_JSON_MSG_REQ, kSimStatus), "result") != "<missing>"; }));
  auto pings = [&] {
    std::string text = Slurp("/var/pings");
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  };
  auto ping_text = [](const char* id) {
    return std::string(R"({"jsonrpc":"2.0","id":")") + id +
           R"(","method":"SendPingURL","params":{"PingURL":"127.0.0.1"}})";
  };

  // One client's second ping is refused while its first hangs.
  int one = kzr_web_connect(root_);
  ASSERT_GE(one, 0);
  ASSERT_EQ(kzr_web_send(one, E_JSON_MSG_REQ, ping_text("1")), 0);
  ASSERT_TRUE(Eventually([&] { return pings() == 1; }));
  std::string second = Ask(one, ping_text("2"));
  EXPECT_EQ(Get(second, "id"), "2") << second;
  EXPECT_NE(kzr_test_result(second).rfind("error ", 0), std::string::npos) << second;

  // Every slot of the table pinging: the router still answers, and few pings run.
  kzr_web_abusers abusers(root_, ping_text("3"));
  ASSERT_TRUE(abusers.Add(kzr_web_abuse::FLOOD_READING, KZR_SOCK_MAX_CLIENTS - 2));
  abusers.Start();
  ASSERT_TRUE(Eventually([&] { return abusers.Sent() > 4 * KZR_SOCK_MAX_CLIENTS; }));
  long long ms = 0;
  const std::string dmz = R"({"jsonrpc":"2.0","id":"1","method":"getDMZInfo"})";
  EXPECT_TRUE(AnsweredWithin(dmz, "result", KZR_TEST_ANSWER_MS, &ms)) << ms << " ms";
  printf("router request answered after %lld ms while pings hang\n", ms);
  EXPECT_TRUE(AnsweredWithin(kSimStatus, "result", KZR_TEST_ANSWER_MS, &ms)) << ms << " ms";
  abusers.Stop();
  EXPECT_FALSE(Exists("/var/ping-go"));  // none of them has ended
  EXPECT_LE(pings(), kPingsAtOnce);

  // Once the pings end, the first is answered, as done.
  Write("/var/ping-go", "");
  kzr_web_answer first;
  ASSERT_EQ(kzr_web_read_answer(one, &first, KZR_TEST_ANSWER_MS), 0);
  EXPECT_EQ(Get(first.text, "id"), "1") << first.text;
  EXPECT_EQ(kzr_test_result(first.text).rfind("error ", 0), std::string::npos) << first.text;
  close(one);
  EXPECT_TRUE(Running());
}

// At the level a run starts at when none was set, serving requests (each on a new connection, and
// many on one) writes no log line; a run at the debug level logs the same request.
TEST_F(WebFlood, ServedRequestsWriteNoLogLineAtTheDefaultLevel) {
  std::filesystem::remove(Path("/kzr-resource/bin/log_level"));
  StartDaemon();
  ASSERT_TRUE(
      Eventually([&] { return Get(Call(E_JSON_MSG_REQ, kSimStatus), "result") != "<missing>"; }));
  const std::string get = R"({"jsonrpc":"2.0","id":"1","method":"GetWlanSettings"})";
  // What the first settings read finds missing is written once, before the count.
  ASSERT_NE(Get(Call(E_JSON_MSG_REQ, get), "result"), "<missing>");
  ASSERT_NE(Get(Call(E_JSON_MSG_REQ, get), "result"), "<missing>");
  const std::string before = Slurp("/velmond.out");
  int kept = kzr_web_connect(root_);
  ASSERT_GE(kept, 0);
  for (int i = 0; i < 1000; i++) {
    const std::string& text = i % 10 == 0 ? get : kSimStatus;
    std::string answer = i % 2 ? Ask(kept, text) : Call(E_JSON_MSG_REQ, text);
    ASSERT_NE(Get(answer, "result"), "<missing>") << i << ": " << answer;
  }
  close(kept);
  EXPECT_EQ(LinesSince(before.size()), "");

  // The level set from the web is kept for the next run.
  Stop();
  Write("/kzr-resource/bin/log_level", "0");
  StartDaemon();
  ASSERT_TRUE(
      Eventually([&] { return Get(Call(E_JSON_MSG_REQ, kSimStatus), "result") != "<missing>"; }));
  const size_t at_debug = Slurp("/velmond.out").size();
  ASSERT_NE(Get(Call(E_JSON_MSG_REQ, kSimStatus), "result"), "<missing>");
  EXPECT_NE(Slurp("/velmond.out").find("GetSimStatus", at_debug), std::string::npos);
}

// A client can repeat a refusal at will: an unknown method of either kind, any name, and a method
// of a module that did not start are answered with their errors and written once per kind, even
// when the kinds alternate.
TEST_F(WebFlood, RepeatedRefusalsWriteOneLinePerKind) {
  std::filesystem::remove(Path("/kzr-resource/bin/log_level"));
  StartDaemon();
  ASSERT_TRUE(
      Eventually([&] { return Get(Call(E_JSON_MSG_REQ, kSimStatus), "result") != "<missing>"; }));
  const auto json = [](const std::string& method) {
    return R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"("})";
  };
  // The Wi-Fi module answers once its start (which logs) is done.
  ASSERT_TRUE(Eventually([&] {
    return Get(Call(E_JSON_MSG_REQ, json("GetMacFilterSettings")), "result") != "<missing>";
  }));
  const auto refuse = [&](int i) {
    const std::string unknown = "NoSuchMethod" + std::to_string(i);
    EXPECT_NE(Get(Call(E_JSON_MSG_REQ, json(unknown)), "error"), "<missing>") << unknown;
    EXPECT_NE(Get(Call(E_TN_MSG_REQ, unknown), "error"), "0") << unknown;
    const std::string upgrade = Call(E_JSON_MSG_REQ, json("GetDeviceUpgradeState"));
    EXPECT_NE(Get(upgrade, "error"), "<missing>") << upgrade;
  };
  refuse(0);
  const size_t before = Slurp("/velmond.out").size();
  for (int i = 1; i <= 20; i++) refuse(i);
  EXPECT_EQ(LinesSince(before), "");
}

// A refusal of a value a handler checks, asked again, writes nothing more: its kind was written
// the first time, and what came after is counted once the kind changes.
TEST_F(WebFlood, EachRefusedValueAskedAgainWritesNoLine) {
  std::filesystem::remove(Path("/kzr-resource/bin/log_level"));
  StartDaemon();
  const auto json = [](const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"(","params":)" + params + "}";
  };
  // The SIM and Wi-Fi modules answer once their starts (which log) are done.
  ASSERT_TRUE(
      Eventually([&] { return Get(Call(E_JSON_MSG_REQ, kSimStatus), "result") != "<missing>"; }));
  ASSERT_TRUE(Eventually([&] {
    return Get(Call(E_JSON_MSG_REQ, json("GetMacFilterSettings", "{}")), "result") != "<missing>";
  }));
  struct refusal {
    uint32_t kind;
    std::string text;
  };
  const refusal rows[] = {
      {E_JSON_MSG_REQ, json("addIPFilter", R"({"lan_ip":"999.1.1.1"})")},
      {E_JSON_MSG_REQ, json("addPortFwding", "{}")},
      {E_JSON_MSG_REQ,
       json("deletePortFwding", R"({"private_ip":"192.168.1.9","private_port":"80",)"
                                R"("global_port":"8080"})")},
      {E_JSON_MSG_REQ, json("saveLogConfig", R"("x")")},
      {E_JSON_MSG_REQ, json("GetSingleSMS", "{}")},
      {E_JSON_MSG_REQ, json("GetSingleSMS", R"({"sms_id":999})")},
      {E_JSON_MSG_REQ, json("SetWlanSettings", R"({"APList":[{"WlanAPID":0,"SecurityMode":99}]})")},
      {E_TN_MSG_REQ, "getSingleSMS&sms_id=abc"},
  };
  for (const refusal& r : rows) {
    const std::string answer = Call(r.kind, r.text);
    if (r.kind == E_JSON_MSG_REQ)
      EXPECT_NE(Get(answer, "error"), "<missing>") << r.text << ": " << answer;
    else
      EXPECT_NE(Get(answer, "error"), "0") << r.text << ": " << answer;
    const size_t from = Slurp("/velmond.out").size();
    for (int i = 0; i < 20; i++) EXPECT_EQ(Call(r.kind, r.text), answer) << r.text;
    EXPECT_EQ(LinesSince(from), "") << r.text;
  }
}

}  // namespace
