// The NTP client and the time module against real servers on port 123: chronyd, and a responder
// that sends faulty replies. The whole process runs in a network namespace of its own, entered
// before any thread starts, so port 123 is free and nothing leaves the machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_test_child.h"
#include "kzr_test_netns.h"
#include "ntp_test_packets.h"
#include "ntpclient/ntpclient.h"
#include "time_module_fixture.h"

namespace {

int udp_socket_at(const char* addr, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sin.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Answers NTP requests on port 123 of the given loopback addresses. The reply function sees the
// server's index and the request's transmit stamp and returns the datagrams to send back, each
// with the port to send it from.
class Responder {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    uint16_t from_port = NTP_PORT;
  };
  using ReplyFn = std::function<std::vector<Datagram>(int server, const ntp_stamp& sent)>;

  Responder(const std::vector<std::string>& addrs, ReplyFn reply) : reply_(std::move(reply)) {
    for (const auto& a : addrs) {
      fds_.push_back(udp_socket_at(a.c_str(), NTP_PORT));
      other_fds_.push_back(udp_socket_at(a.c_str(), NTP_PORT + 1));
      EXPECT_GE(fds_.back(), 0) << a;
      EXPECT_GE(other_fds_.back(), 0) << a;
    }
    requests_.resize(addrs.size());
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
    for (int fd : other_fds_) close(fd);
  }
  // The requests each server got.
  std::vector<std::vector<uint8_t>> Requests(int server) {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_[server];
  }
  size_t Total() {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const auto& r : requests_) n += r.size();
    return n;
  }

 private:
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> pfds;
      for (int fd : fds_) pfds.push_back({fd, POLLIN, 0});
      if (poll(pfds.data(), pfds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < pfds.size(); i++) {
        if (!(pfds[i].revents & POLLIN)) continue;
        uint8_t buf[2048];
        struct sockaddr_in client = {};
        socklen_t len = sizeof client;
        ssize_t n =
            recvfrom(fds_[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
        if (n < static_cast<ssize_t>(NTP_PACKET_SIZE)) continue;
        {
          std::lock_guard<std::mutex> guard(lock_);
          requests_[i].emplace_back(buf, buf + n);
        }
        for (const auto& d : reply_(static_cast<int>(i), ntp_test_request_transmit(buf))) {
          int fd = d.from_port == NTP_PORT ? fds_[i] : other_fds_[i];
          sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), len);
        }
      }
    }
  }
  ReplyFn reply_;
  std::vector<int> fds_, other_fds_;
  std::mutex lock_;
  std::vector<std::vector<std::vector<uint8_t>>> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A transmit stamp per server, so the clock line tells which reply set the clock.
ntp_stamp server_time(int server) { return {3990000000u + 1000u * server, 0x40000000u}; }

Responder::Datagram good_reply(int server, const ntp_stamp& sent) {
  return {ntp_test_pack(ntp_test_good_reply(sent, server_time(server)))};
}

class NtpNetns : public TimeModule {
 protected:
  void SetUp() override {
    if (!kzr_test_netns_error.empty())
      GTEST_SKIP() << "no private network namespace: " << kzr_test_netns_error;
    TestRoot::SetUp();
    log_ = fopen((root_ + "/velmond.log").c_str(), "ae");
    ASSERT_NE(log_, nullptr);
    kzr_oem_log_set_file(log_);
  }
  void TearDown() override {
    if (!kzr_test_netns_error.empty()) return;
    // A run still under way must not outlive the root it writes to.
    ntpclient_stop();
    EXPECT_TRUE(eventually([] { return ntpclient_is_running() == 0; }));
    kzr_oem_log_set_file(nullptr);
    fclose(log_);
    TestRoot::TearDown();
  }
  // The servers the client asks, as the setting names them; set before the database opens.
  void Servers(const std::string& list) {
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/sqlite3/default"));
    Write("/kzr-resource/resource/sqlite3/default/time_config.tbl", "ntp_servers text " + list);
  }
  // One client run started directly, waited for to its end.
  void RunClient() {
    ntpclient_init();
    ASSERT_EQ(ntpclient_start(), 0);
    ASSERT_TRUE(eventually([] { return ntpclient_is_running() == 0; }));
  }
  std::string Log() const { return Slurp("/velmond.log"); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  int ClockSets() const { return Count(Slurp("/var/host_actions"), "clock_settime"); }
  FILE* log_ = nullptr;
};

TEST_F(NtpNetns, FaultyRepliesAreRejectedUntilAGoodOneSetsTheClock) {
  Servers("127.0.0.1");
  auto sent_at = std::chrono::system_clock::now();
  Responder responder({"127.0.0.1"}, [](int server, const ntp_stamp& sent) {
    std::vector<Responder::Datagram> out;
    uint32_t n = 0;
    for (const auto& f : ntp_test_faults()) {
      ntp_test_reply r = ntp_test_good_reply(sent, {3980000000u + n++, 0});
      f.edit(r);
      out.push_back({ntp_test_pack(r)});
    }
    std::vector<uint8_t> good = good_reply(server, sent).bytes;
    out.push_back({std::vector<uint8_t>(good.begin(), good.begin() + 47)});  // short
    out.push_back({good, NTP_PORT + 1});  // not from the server's port: never seen
    out.push_back({good});
    return out;
  });
  RunClient();
  EXPECT_EQ(ntpclient_is_synced(), 1);
  EXPECT_EQ(Slurp("/var/host_actions"), ntp_test_clock_line(server_time(0)) + "\n");
  EXPECT_EQ(Count(Log(), "rejected packet"), static_cast<int>(ntp_test_faults().size()) + 1);

  // One request, the client's words, stamped with the client's clock.
  auto requests = responder.Requests(0);
  ASSERT_EQ(requests.size(), 1u);
  std::vector<uint8_t> want(NTP_PACKET_SIZE);
  ntp_stamp xmit = ntp_test_request_transmit(requests[0].data());
  ntp_build_request(want.data(), &xmit);
  EXPECT_EQ(requests[0], want);
  struct timespec now = {std::chrono::system_clock::to_time_t(sent_at), 0};
  EXPECT_NEAR(static_cast<double>(xmit.seconds), ntp_stamp_from_timespec(&now).seconds, 5.0);
}

TEST_F(NtpNetns, EmptyAndOversizeRepliesEndTheExchangeWithThatServer) {
  Servers("127.0.0.1 127.0.0.2 127.0.0.3 127.0.0.4");
  Responder responder({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"},
                      [](int server, const ntp_stamp& sent) {
                        Responder::Datagram d = good_reply(server, sent);
                        if (server == 0) d.bytes.resize(NTP_RECV_BUF_SIZE);
                        if (server == 1) d.bytes.clear();
                        if (server == 2) d.bytes.resize(1500);
                        return std::vector<Responder::Datagram>{d};
                      });
  auto start = std::chrono::steady_clock::now();
  RunClient();
  // Well under one server's 10 s wait: each bad datagram ended its exchange at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Count(Log(), "Ooops.  pack_len=1300"), 2);
  EXPECT_EQ(Count(Log(), "Ooops.  pack_len=0"), 1);
  for (int s = 0; s < 4; s++) EXPECT_EQ(responder.Requests(s).size(), 1u) << s;
  EXPECT_EQ(Slurp("/var/host_actions"), ntp_test_clock_line(server_time(3)) + "\n");
}

TEST_F(NtpNetns, OnlyAConnectedStatusStartsTheClient) {
  Servers("127.0.0.1");
  Responder responder({"127.0.0.1"}, [](int server, const ntp_stamp& sent) {
    return std::vector<Responder::Datagram>{good_reply(server, sent)};
  });
  StartTimeModule();
  for (int32_t status : {0, 1, 3, 7, -1})  // all but E_WWAN_CONNECTED
    Status(status);
  Status(E_WWAN_CONNECTED, MODULE_CONNECTION, 1);     // another indication of the module
  Status(E_WWAN_CONNECTED, MODULE_USIM, 0);           // another module
  Status(E_WWAN_CONNECTED, MODULE_CONNECTION, 0, 2);  // too short to hold a status
  Status(E_WWAN_CONNECTED, MODULE_CONNECTION, 0, 0);
  Request(1);                            // every indication before it has been handled
  EXPECT_EQ(ntpclient_is_running(), 0);  // no run was started, so no query is on its way
  EXPECT_EQ(responder.Total(), 0u);
  Connected();
  ASSERT_TRUE(eventually([this] { return ClockSets() == 1; }));
  EXPECT_EQ(responder.Total(), 1u);
}

// Servers that refuse (nothing listens) end a run at once; the 5 s step starts the next run, and
// the step after the clock was set publishes the ready indication, once.
TEST_F(NtpNetns, RetriesEveryStepUntilTheClockIsSetThenPublishesOnce) {
  Servers("127.0.0.1,127.0.0.2");
  StartTimeModule();
  Connected();
  Request(1);
  ASSERT_TRUE(eventually([] { return ntpclient_is_running() == 0; }));
  EXPECT_EQ(ntpclient_is_synced(), 0);
  EXPECT_EQ(ClockSets(), 0);

  Responder responder({"127.0.0.2"}, [](int, const ntp_stamp& sent) {
    return std::vector<Responder::Datagram>{good_reply(1, sent)};
  });
  ASSERT_EQ(kzr_timer_test_advance(KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
  ASSERT_TRUE(eventually([this] { return ClockSets() == 1; }));
  EXPECT_EQ(Slurp("/var/host_actions"), ntp_test_clock_line(server_time(1)) + "\n");
  EXPECT_EQ(time_ready_inds.load(), 0);  // not before the next step
  ASSERT_EQ(kzr_timer_test_advance(KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
  ASSERT_TRUE(eventually([] { return time_ready_inds.load() == 1; }));
  ASSERT_EQ(kzr_timer_test_advance(3 * KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
  Request(1);  // the module has handled what the timers posted
  EXPECT_EQ(ntpclient_is_running(), 0);
  EXPECT_EQ(time_ready_inds.load(), 1);
  EXPECT_EQ(responder.Total(), 1u);
}

// The threads of this process, by id.
std::set<std::string> task_ids() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(e.path().filename().string());
  return ids;
}

// Every sync step while unsynchronised starts a run, and runs must not cost a thread each. The
// responder looks at the threads while the run waits for its reply, so each run's thread is seen
// alive: every run on one thread adds exactly one id to those the process had before.
TEST_F(NtpNetns, EveryRunOfTheSyncStepsIsServedByOneThread) {
  Servers("127.0.0.1");
  StartTimeModule();
  std::mutex seen_lock;
  std::set<std::string> seen;
  // An empty reply ends the exchange at once, so the run ends unsynchronised.
  Responder responder({"127.0.0.1"}, [&](int, const ntp_stamp&) {
    std::set<std::string> now = task_ids();
    std::lock_guard<std::mutex> guard(seen_lock);
    seen.insert(now.begin(), now.end());
    return std::vector<Responder::Datagram>{{}};
  });
  const std::set<std::string> before = task_ids();
  Connected();
  Request(1);
  constexpr size_t kRuns = 4;
  for (size_t run = 1; run <= kRuns; run++) {
    ASSERT_TRUE(eventually([&] { return responder.Total() >= run; })) << run;
    ASSERT_TRUE(eventually([] { return ntpclient_is_running() == 0; })) << run;
    if (run < kRuns) {
      ASSERT_EQ(kzr_timer_test_advance(KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
    }
  }
  EXPECT_EQ(ntpclient_is_synced(), 0);
  std::lock_guard<std::mutex> guard(seen_lock);
  seen.insert(before.begin(), before.end());
  EXPECT_EQ(seen.size(), before.size() + 1) << "threads that served " << kRuns << " runs";
}

// chronyd from the distribution, serving its own (unadjusted) clock on 127.0.0.1.
class Chronyd {
 public:
  explicit Chronyd(const std::string& dir) : dir_(dir) {
    std::ofstream(dir_ + "/chrony.conf") << "bindaddress 127.0.0.1\n"
                                            "port 123\n"
                                            "allow 127.0.0.1\n"
                                            "local stratum 10\n"
                                            "cmdport 0\n"
                                            "bindcmdaddress /\n"
                                            "pidfile "
                                         << dir_ << "/chronyd.pid\n";
    std::string conf = dir_ + "/chrony.conf", log = dir_ + "/chronyd.log";
    // -x: never touch the clock; -d: stay in the foreground, our child.
    pid_ = kzr_test_spawn("/usr/sbin/chronyd", {"chronyd", "-x", "-d", "-u", "root", "-f", conf},
                          {}, log);
  }
  ~Chronyd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // True once it answers a request of our own.
  bool Serving() {
    int fd = udp_socket_at("127.0.0.1", 0);
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(NTP_PORT);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    bool answered = false;
    for (int i = 0; i < 50 && !answered && pid_ > 0; i++) {
      uint8_t req[NTP_PACKET_SIZE], reply[256];
      ntp_stamp now;
      ntp_clock_to_stamp(&now);
      ntp_build_request(req, &now);
      sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      pollfd p = {fd, POLLIN, 0};
      answered = poll(&p, 1, 100) == 1 && recv(fd, reply, sizeof reply, 0) >= 48;
    }
    close(fd);
    return answered;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(NtpNetns, RealServerSetsTheClockAndReadyFollowsAtTheNextStep) {
  Servers("127.0.0.1");
  Chronyd chronyd(root_);
  ASSERT_TRUE(chronyd.Serving()) << Slurp("/chronyd.log");
  StartTimeModule();
  Connected();
  ASSERT_TRUE(eventually([this] { return ClockSets() == 1; })) << Log();
  EXPECT_EQ(Count(Log(), "rejected packet"), 0);
  // chronyd serves this machine's clock: the clock is set to about now.
  long long sec = 0;
  std::string actions = Slurp("/var/host_actions");
  ASSERT_EQ(sscanf(actions.c_str(), "clock_settime %lld.", &sec), 1) << actions;
  EXPECT_NEAR(static_cast<double>(sec), static_cast<double>(time(nullptr)), 5.0);
  EXPECT_EQ(time_ready_inds.load(), 0);
  ASSERT_EQ(kzr_timer_test_advance(KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
  ASSERT_TRUE(eventually([] { return time_ready_inds.load() == 1; }));
  // Synchronised: a new connection asks no server and publishes nothing.
  Connected();
  Request(1);
  ASSERT_EQ(kzr_timer_test_advance(KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
  Request(1);  // the module has handled what the timer posted; a run it started shows below
  EXPECT_EQ(ntpclient_is_running(), 0);
  EXPECT_EQ(ClockSets(), 1);
  EXPECT_EQ(time_ready_inds.load(), 1);
}

}  // namespace
