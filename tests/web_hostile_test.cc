// The web road under hostile and careless clients: the real daemon, the SIM module and its modem
// simulator, requests over the real socket.
#include <json-c/json.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <set>

#include "daemon.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

class Hostile : public DaemonRoot {
 protected:
  void StartDaemon(const std::vector<std::string>& env = {}) {
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start({}, env);
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0 && Get(Json("GetSimStatus"), "result.SIMState") == "7";
    }));
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":")" + method +
                                    R"(","params":)" + params + "}");
  }
  std::string Form(const std::string& text) { return Call(E_TN_MSG_REQ, text); }
  // One request on a new connection; "" when no answer came.
  std::string Call(uint32_t msg_type, const std::string& text) {
    int fd = kzr_web_connect(root_);
    if (fd < 0) return "";
    std::string out = Ask(fd, msg_type, text);
    close(fd);
    return out;
  }
  static std::string Ask(int fd, uint32_t msg_type, const std::string& text) {
    kzr_web_answer answer;
    bool ok = kzr_web_send(fd, msg_type, text) == 0 && kzr_web_read_answer(fd, &answer, 10000) == 0;
    return ok ? answer.text : "";
  }
  // A member of a JSON text: "a" or "a.b.c".
  static std::string Get(const std::string& text, const std::string& path) {
    return kzr_test_get(text, path);
  }
  std::string PinEnabled() { return Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.enabled"); }
  long RssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  int OpenFds() const {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      (void)e;
      n++;
    }
    return n;
  }
  std::string Logs() { return Slurp("/data/velmond.log") + Slurp("/velmond.out"); }
};

// Every integer parameter of the SIM methods, given a value of another kind: an error answer, and
// neither the card nor a USSD dialogue is touched.
TEST_F(Hostile, WrongTypedIntegersAreRefusedAndChangeNothing) {
  StartDaemon();
  ASSERT_EQ(Get(Json("ChangePinState", R"({"State":1,"Pin":"1234"})"), "result"), "{ }");
  ASSERT_EQ(PinEnabled(), "true");
  for (const char* bad : {"{}", "[[1]]", "[{}]", "\"0\"", "true", "null", "0.5", "4294967296"}) {
    std::string v = bad;
    EXPECT_NE(Get(Json("ChangePinState", R"({"State":)" + v + R"(,"Pin":"1234"})"), "error.code"),
              "<missing>")
        << bad;
    EXPECT_NE(
        Get(Json("SendUSSD", R"({"UssdType":)" + v + R"(,"UssdContent":"*100#"})"), "error.code"),
        "<missing>")
        << bad;
  }
  for (const char* bad : {"state=%zz", "state", "state=", "state=-", "state=[x]", "state=x1"}) {
    std::string b = bad;
    EXPECT_NE(Get(Form("switchPIN&" + b + "&pin=1234"), "error"), "0") << bad;
    EXPECT_NE(Get(Form("setPINAutoValidate&" + b + "&pin=1234"), "error"), "0") << bad;
  }
  EXPECT_EQ(PinEnabled(), "true");
  EXPECT_EQ(Get(Json("GetAutoValidatePinState"), "result.State"), "0");
  EXPECT_EQ(Get(Json("GetUSSDSendResult"), "result.SendState"), "0");
  EXPECT_TRUE(Running());
}

// A client that sends and never reads holds nobody up: its answers fill its socket, its share of
// requests fills with answers not taken, and what it sends more is left unread. Once it has taken
// nothing for the floor's window it is dropped, and the memory its answers took is returned.
TEST_F(Hostile, AClientThatNeverReadsIsDroppedWithoutHoldingUpOthers) {
  StartDaemon({"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=1"});
  // Each refusal carries the request's 7000-byte id back: about 7 KB of answer per request.
  const std::string big =
      R"({"jsonrpc":"2.0","method":"NoSuchMethod","id":")" + std::string(7000, 'i') + "\"}";
  for (int i = 0; i < 20; i++) ASSERT_NE(Call(E_JSON_MSG_REQ, big), "");
  long start_kib = RssKiB();

  int mute = kzr_web_connect(root_);
  ASSERT_GE(mute, 0);
  timeval limit = {10, 0};
  setsockopt(mute, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::atomic<bool> done{false};
  std::atomic<int> slow{0}, answered{0};
  std::thread reader([&] {
    int fd = kzr_web_connect(root_);
    while (!done) {
      auto t0 = std::chrono::steady_clock::now();
      if (Get(Ask(fd, E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":"GetSimStatus"})"),
              "result.SIMState") == "7")
        answered++;
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(1)) slow++;
    }
    close(fd);
  });
  int sent = 0;
  for (; sent < 5000; sent++) {
    if (kzr_web_send(mute, E_JSON_MSG_REQ, big) != 0) break;  // dropped: the socket is shut
  }
  // Whatever was queued before the drop can be read, then the connection ends.
  char buf[65536];
  ssize_t n;
  while ((n = recv(mute, buf, sizeof buf, 0)) > 0) {
  }
  close(mute);
  ASSERT_TRUE(Eventually([&] { return answered > 20; }));
  done = true;
  reader.join();
  EXPECT_LT(sent, 5000);
  EXPECT_EQ(slow.load(), 0);
  EXPECT_NE(Logs().find("dropped: it took nothing of its answers"), std::string::npos);
  EXPECT_LT(RssKiB() - start_kib, 16 * 1024) << start_kib;
  EXPECT_EQ(Get(Json("GetSimStatus"), "result.SIMState"), "7");
}

// With descriptors short, a new client is refused at once while the clients already served get
// their answers; no answer needs a new descriptor.
TEST_F(Hostile, DescriptorLimitRefusesNewClientsAndServesOldOnes) {
  StartDaemon();
  int old_client = kzr_web_connect(root_);
  ASSERT_GE(old_client, 0);
  ASSERT_EQ(
      Get(Ask(old_client, E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":"GetSimStatus"})"),
          "result.SIMState"),
      "7");
  // Counted once: the daemon's threads open files of their own, so two counts can differ and a
  // soft limit above the hard one is refused.
  const rlim_t limit = static_cast<rlim_t>(OpenFds() + 4);
  struct rlimit rl = {limit, limit};
  ASSERT_EQ(prlimit(pid_, RLIMIT_NOFILE, &rl, nullptr), 0) << strerror(errno);
  std::vector<int> idle;
  for (int i = 0; i < 100; i++) {
    int fd = kzr_web_connect(root_);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // A client past the limit sees its connection end without an answer.
  int late = kzr_web_connect(root_);
  ASSERT_GE(late, 0);
  kzr_web_send(late, E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"2","method":"GetSimStatus"})");
  kzr_web_answer answer;
  EXPECT_NE(kzr_web_read_answer(late, &answer, 10000), 0);
  close(late);
  EXPECT_EQ(
      Get(Ask(old_client, E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"3","method":"GetSimStatus"})"),
          "id"),
      "3");
  for (int fd : idle) close(fd);
  close(old_client);
  EXPECT_TRUE(Running());
  EXPECT_NE(Logs().find("refused a new client"), std::string::npos);
}

// Outside text can neither forge log lines nor slip a secret past the trace under another
// spelling of its key.
TEST_F(Hostile, LogsShowForgedLinesEscapedAndNoEncodedSecret) {
  StartDaemon();
  Form("noSuch\n[2026-01-01 00:00:00.000] kzr_main.cc main(1): FORGED&x=1");
  Json("noSuch\nFORGED2");
  Form("setPINAutoValidate&state=0&p%69n=45671230");
  Form("changePIN&new%70in=76541230&old%70in=65451230");
  Form("SendUSSD&UssdType=1&Ussd%43ontent=*42421230%23");
  Json("UnlockPin", R"({"P\u0069n":"89891230"})");
  Stop();
  std::string logs = Logs();
  // A secret is a number of its own: the same digits inside a longer one (a time, a size, an id)
  // are not it. Eight digits, so that no count or time the logs carry comes out equal to one by
  // chance.
  for (const std::string secret : {"45671230", "76541230", "65451230", "42421230", "89891230"})
    for (size_t at = 0; (at = logs.find(secret, at)) != std::string::npos; at++)
      EXPECT_TRUE((at > 0 && isdigit(static_cast<unsigned char>(logs[at - 1]))) ||
                  isdigit(static_cast<unsigned char>(logs[at + secret.size()])))
          << logs.substr(at < 80 ? 0 : at - 80, 160);
  std::istringstream lines(logs);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("[2026-01-01", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("FORGED", 0), std::string::npos) << line;
  }
  EXPECT_NE(logs.find("noSuch\\n[2026-01-01"), std::string::npos);
}

// Under umask 000 no file the daemon makes is writable by others, the identity and settings it
// keeps are its own alone, and the PIN remembered with a cut key file is entered at the next start.
TEST_F(Hostile, FilesAreNotWorldWritableAndACutKeyFileIsReplaced) {
  std::filesystem::remove(Path("/kzr-resource/resource/sqlite3/user_info.db3"));
  Write("/usr/oem/kzr_usim_pin.key", "");  // what a power cut may leave
  Write("/kzr-resource/resource/velmond_log_enable", "");
  std::set<std::string> before;
  for (auto& e : std::filesystem::recursive_directory_iterator(root_)) before.insert(e.path());
  mode_t old = umask(0);
  StartDaemon();
  umask(old);
  for (const char* file : {"/data/velmond.log", "/var/velmond_thread_pid"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << file;
  }
  for (const char* file : {"/kzr-resource/resource/sqlite3/user_info.db3",
                           "/kzr-resource/resource/profile/create/imsi"}) {
    struct stat st;
    // The identity is written once the SIM has been read, which may come after the first answer.
    ASSERT_TRUE(Eventually([&] { return stat(Path(file).c_str(), &st) == 0; })) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  EXPECT_EQ(std::filesystem::file_size(Path("/usr/oem/kzr_usim_pin.key")), 32u);
  for (auto& e : std::filesystem::recursive_directory_iterator(root_)) {
    struct stat st;
    if (before.count(e.path()) || lstat(e.path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 022, 0u) << e.path() << " " << std::oct << (st.st_mode & 0777);
    }
  }
  Stop();
  Write("/etc/modem-sim.json", R"({"uim":{"pin1":{"enabled":true,"verified":false}}})");
  std::filesystem::remove(Path("/var/velmond_thread_pid"));
  StartDaemon();
  EXPECT_EQ(Get(Json("GetSimStatus"), "result.PinRemainingTimes"), "3");
  // A key that cannot be written: the request fails instead of storing nothing.
  std::filesystem::remove(Path("/usr/oem/kzr_usim_pin.key"));
  std::filesystem::create_directory(Path("/usr/oem/kzr_usim_pin.key"));
  EXPECT_NE(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
}

}  // namespace
