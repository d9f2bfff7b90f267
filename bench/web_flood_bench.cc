// A client that writes "GetWlanSettings" frames for two seconds without reading any answer, then
// closes, against a release daemon with every module at the real time scale: prints how many
// frames the daemon took, its resident memory before, at the peak of and after the flood, and how
// long after the flood's end an honest client's "GetWlanSettings" on a new connection was
// answered. Then the latency of an honest request (the median and the worst of five) while N
// others misbehave: flood (reading their answers or not; with 64 they fill the client table and
// keep requests waiting; the honest client asking on a new connection each time, or on one it
// keeps), stall (silent, or half a frame sent; 64 fill the table, 80 leave 16
// more waiting to get in), hold slow requests (pings to a host that takes 2 s to answer; the
// honest request then asks the router too), or trickle (ask for a 20,000-file folder list once and
// take it at 4 KiB/s; the honest request then asks the card's module too), or ask for that list
// over and over (reading it at full speed). Then readers that take their answers at four times the
// socket's floor, beside what other clients do: two lists asked at once on one connection; a list
// while 64 newcomers arrive; lists beside six and twelve clients that keep the answers held at
// their bound (asking again, on a new connection when theirs was closed, and emptying their socket
// every 0.3 s), with the daemon's peak memory; and the
// peak memory while 64 clients hold the list unread. Then an honest request asked at the same
// moment as 63 or 64 requests for the list (each on a connection of its own, read at full speed).
// Last, an honest request every 0.5 s for 30 s beside 6 and 16 readers that take the list at
// 40,000 B/s (just above the floor) with 4 asked at once each, beside 64 clients that ask for it
// once and never read, and beside 5 such clients that come back on a new connection every 9.5 s:
// its worst wait and the daemon's peak memory; --slow-readers runs only these.
//
//   build-rel/bin/web_flood_bench [VELMOND, default the build's own] [--slow-readers]
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemon.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_test_dirs.h"
#include "web_abuse.h"
#include "web_client.h"
#include "web_paced_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kGet = R"({"jsonrpc":"2.0","id":"1","method":"GetWlanSettings"})";
const std::string kDmz = R"({"jsonrpc":"2.0","id":"1","method":"getDMZInfo"})";
const std::string kBigList =
    R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList","params":{"Path":"/big","Page":1}})";
const std::string kCardStatus = R"({"jsonrpc":"2.0","id":"1","method":"GetSDcardStatus"})";
const std::string kMidList =
    R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList","params":{"Path":"/mid","Page":1}})";
const std::string kSimStatus = R"({"jsonrpc":"2.0","id":"1","method":"GetSimStatus"})";
const std::string kPing =
    R"({"jsonrpc":"2.0","id":"1","method":"SendPingURL","params":{"PingURL":"127.0.0.1"}})";

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A request as an honest client makes it, on a new connection: 0 when its result came in time,
// or -1.
int honest_get(const std::string& root, int timeout_ms, const std::string& text = kGet) {
  int fd = kzr_web_connect(root);
  if (fd < 0) return -1;
  kzr_web_answer answer;
  int rc = kzr_web_send(fd, E_JSON_MSG_REQ, text) == 0 &&
                   kzr_web_read_answer(fd, &answer, timeout_ms) == 0 &&
                   answer.text.find("\"result\"") != std::string::npos
               ? 0
               : -1;
  close(fd);
  return rc;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct abuse_kind {
  const char* name;
  kzr_web_abuse kind;
  const std::string& sent;    // what flooders send
  const std::string& honest;  // what the honest client asks
  bool kept = false;          // the honest client asks on one connection it keeps
};

// A request on a connection the honest client keeps: 0 when its result came in time, or -1.
int honest_ask(int fd, int timeout_ms, const std::string& text) {
  kzr_web_answer answer;
  return kzr_web_send(fd, E_JSON_MSG_REQ, text) == 0 &&
                 kzr_web_read_answer(fd, &answer, timeout_ms) == 0 &&
                 answer.text.find("\"result\"") != std::string::npos
             ? 0
             : -1;
}

// Honest requests while n clients of the kind keep at it: prints the median and the worst latency
// of five. False when one went unanswered.
bool honest_under_abuse(const std::string& root, const abuse_kind& k, int n) {
  kzr_web_abusers abusers(root, k.sent);
  if (!abusers.Add(k.kind, n)) {
    printf("  %-17s N=%-2d  cannot connect\n", k.name, n);
    return false;
  }
  abusers.Start();
  // Stallers hold their slots once connected; a flood reaches its full pace first.
  if (k.kind == kzr_web_abuse::FLOOD || k.kind == kzr_web_abuse::FLOOD_READING)
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // A trickler's list is made and its answer under way.
  for (auto t0 = Clock::now();
       k.kind == kzr_web_abuse::TRICKLE && !abusers.AnswersBegun() && ms_since(t0) < 60000;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<double> ms;
  bool all = true;
  int kept = k.kept ? kzr_web_connect(root) : -1;
  for (int i = 0; i < 5; i++) {
    auto t0 = Clock::now();
    int rc = k.kept ? honest_ask(kept, 60000, k.honest) : honest_get(root, 60000, k.honest);
    all = rc == 0 && all;
    ms.push_back(ms_since(t0));
  }
  if (kept >= 0) close(kept);
  std::sort(ms.begin(), ms.end());
  printf("  %-17s N=%-2d  median %7.1f ms  worst %7.1f ms%s\n", k.name, n, ms[2], ms.back(),
         all ? "" : "  (unanswered)");
  return all;
}

// Four times the floor: the slowest Wi-Fi link a web server passes answers on to.
constexpr size_t kHonestPace = 4 * 32 * 1024;

// The next answer at the honest pace: whether it came whole as a folder list.
bool paced_list(int fd, kzr_web_pace* pace) {
  kzr_web_answer answer;
  return kzr_web_read_answer(fd, &answer, 120000, pace) == 0 && answer.well_formed &&
         answer.text.find("\"FileList\"") != std::string::npos;
}

long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// From here on, the peak is the resident memory now.
void peak_reset(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Readers at four times the floor beside other clients; false when an answer did not come whole.
bool honest_readers(const bench_daemon& d) {
  printf("a reader at 4x the floor (%zu B/s)\n", kHonestPace);
  bool ok = true;
  {
    int fd = kzr_web_connect(d.root);
    kzr_web_pace pace{kHonestPace};
    auto t0 = Clock::now();
    bool sent = kzr_web_send(fd, E_JSON_MSG_REQ, kBigList) == 0 &&
                kzr_web_send(fd, E_JSON_MSG_REQ, kMidList) == 0;
    int whole = sent ? paced_list(fd, &pace) + paced_list(fd, &pace) : 0;
    printf("  two lists asked at once on one connection  %d of 2 whole in %.1f s\n", whole,
           ms_since(t0) / 1000);
    ok = whole == 2 && ok;
    close(fd);
  }
  {
    int fd = kzr_web_connect(d.root);
    kzr_web_pace pace{kHonestPace};
    kzr_web_frame first;
    bool begun = kzr_web_send(fd, E_JSON_MSG_REQ, kBigList) == 0 &&
                 kzr_web_read_frame(fd, &first, 120000, &pace) == 0;
    std::atomic<bool> whole{false};
    std::thread reader([&] {
      kzr_web_answer rest;  // the answer without its first frame
      whole = begun && kzr_web_read_answer(fd, &rest, 120000, &pace) == 0;
    });
    // Each is answered and stays: the last finds every slot taken.
    std::vector<int> newcomers;
    int answered = 0;
    double worst = 0;
    for (int i = 0; i < 64; i++) {
      int n = kzr_web_connect(d.root);
      if (n < 0) continue;
      newcomers.push_back(n);
      kzr_web_answer a;
      auto t0 = Clock::now();
      answered += kzr_web_send(n, E_JSON_MSG_REQ, kSimStatus) == 0 &&
                  kzr_web_read_answer(n, &a, 120000) == 0;
      worst = std::max(worst, ms_since(t0));
    }
    for (int n : newcomers) close(n);
    reader.join();
    printf(
        "  a list while 64 newcomers arrive           %s; %d of 64 newcomers answered, the slowest "
        "after %.1f ms\n",
        whole ? "whole" : "CUT", answered, worst);
    ok = whole && answered == 64 && ok;
    close(fd);
  }
  for (int n : {6, 12}) {
    peak_reset(d.pid);
    long before = rss_kb(d.pid);
    kzr_web_abusers bursty(d.root, kBigList);
    bool added = bursty.Add(kzr_web_abuse::BURSTY, n);
    bursty.Start();
    for (auto t0 = Clock::now(); bursty.Taken() < 8L * 1024 * 1024 && ms_since(t0) < 60000;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int fd = kzr_web_connect(d.root);
    kzr_web_pace pace{kHonestPace};
    int whole = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < 3; i++)
      whole += kzr_web_send(fd, E_JSON_MSG_REQ, kBigList) == 0 && paced_list(fd, &pace);
    double s = ms_since(t0) / 1000;
    bursty.Stop();
    close(fd);
    printf(
        "  lists beside %2d clients keeping the bound full  %d of 3 whole in %.1f s; RSS before "
        "%ld, peak %ld KiB; they took %.1f MB and were closed %ld times\n",
        n, whole, s, before, peak_kb(d.pid), static_cast<double>(bursty.Taken()) / 1e6,
        bursty.Reconnects());
    ok = added && whole == 3 && ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  {
    peak_reset(d.pid);
    long before = rss_kb(d.pid);
    kzr_web_abusers unread(d.root, kBigList);
    bool added = unread.Add(kzr_web_abuse::UNREAD, 64);
    for (auto t0 = Clock::now(); added && !unread.AnswersBegun() && ms_since(t0) < 60000;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // what is made meanwhile is held
    printf("  RSS under 64 clients holding the list unread  before %ld, peak %ld KiB\n", before,
           peak_kb(d.pid));
  }
  return ok;
}

// An honest request on a new connection asked at the same moment as n requests for the big list,
// each on a connection of its own and read at full speed: the median and worst of five.
bool honest_beside_lists(const bench_daemon& d, int n) {
  std::vector<double> ms;
  bool all = true;
  for (int round = 0; round < 5; round++) {
    std::vector<int> askers;
    for (int i = 0; i < n; i++) {
      int fd = kzr_web_connect(d.root);
      if (fd >= 0) askers.push_back(fd);
    }
    std::vector<std::thread> readers;
    for (int fd : askers) {
      readers.emplace_back([fd] {
        kzr_web_answer a;
        if (kzr_web_send(fd, E_JSON_MSG_REQ, kBigList) == 0)
          (void)kzr_web_read_answer(fd, &a, 120000);
      });
    }
    auto t0 = Clock::now();
    all = honest_get(d.root, 120000, kSimStatus) == 0 && all;
    ms.push_back(ms_since(t0));
    for (std::thread& t : readers) t.join();
    for (int fd : askers) close(fd);
  }
  std::sort(ms.begin(), ms.end());
  printf("  beside %d list askers  median %7.1f ms  worst %7.1f ms%s\n", n, ms[2], ms.back(),
         all ? "" : "  (unanswered)");
  return all;
}

// Readers just above the socket's floor: each asks for the big list kFloorDepth times at once,
// takes its answers at kFloorPace and asks again as each comes whole.
constexpr size_t kFloorPace = 40000;
constexpr int kFloorDepth = 4;
// Each scenario's honest requests, one on a new connection every 0.5 s.
constexpr int kScenarioMs = 30000;

// Runs `n` floor readers until stop; how many the daemon closed goes to *closed.
void floor_readers(const bench_daemon& d, int n, const std::atomic<bool>& stop,
                   std::atomic<int>* closed) {
  const std::atomic<bool> never{false};
  std::vector<std::unique_ptr<kzr_web_paced_reader>> readers;
  for (int i = 0; i < n; i++)
    readers.push_back(
        std::make_unique<kzr_web_paced_reader>(d.root, kBigList, kFloorPace, kFloorDepth, &never));
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& r : readers) *closed += r->Closed() || !r->Asked();
}

// `n` clients that ask for the big list and never read, each on a new connection again every
// 9.5 s, before the floor drops it.
void reconnecting_unread(const bench_daemon& d, int n, const std::atomic<bool>& stop) {
  std::vector<int> fds(n, -1);
  while (!stop) {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = kzr_web_connect(d.root);
      if (fd >= 0) (void)kzr_web_send(fd, E_JSON_MSG_REQ, kBigList);
    }
    for (int t = 0; t < 95 && !stop; t++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

// An honest GetSimStatus on a new connection every 0.5 s for kScenarioMs beside what `others`
// does (until told to stop), once the others have had `lead_ms` to fill the socket's bound: the
// answers, the worst wait and the daemon's peak resident memory. False when the worst passed 2 s.
bool honest_beside(const bench_daemon& d, const char* name, int lead_ms,
                   const std::function<void(const std::atomic<bool>&)>& others) {
  peak_reset(d.pid);
  const long before = rss_kb(d.pid);
  std::atomic<bool> stop{false};
  std::thread them([&] { others(stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(lead_ms));
  int asked = 0, answered = 0;
  double worst = 0;
  for (auto t0 = Clock::now(); ms_since(t0) < kScenarioMs; asked++) {
    auto ask = Clock::now();
    answered += honest_get(d.root, kScenarioMs, kSimStatus) == 0;
    worst = std::max(worst, ms_since(ask));
    const double rest = 500 - ms_since(ask);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(rest));
  }
  stop = true;
  them.join();
  printf("  %-34s %d of %d answered, worst %7.1f ms; RSS before %ld, peak %ld KiB\n", name,
         answered, asked, worst, before, peak_kb(d.pid));
  // What the others leave held goes once their connections are closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return answered == asked && worst <= 2000;
}

// An honest request beside clients whose answers wait for them: readers just above the floor,
// clients that never read, and such clients coming back on new connections.
bool honest_beside_slow_readers(const bench_daemon& d) {
  printf("an honest GetSimStatus every 0.5 s for %d s beside\n", kScenarioMs / 1000);
  bool ok = true;
  for (int n : {6, 16}) {
    std::atomic<int> closed{0};
    char name[64];
    snprintf(name, sizeof name, "%d readers at %zu B/s, %d lists each", n, kFloorPace, kFloorDepth);
    ok =
        honest_beside(d, name, 3000,
                      [&](const std::atomic<bool>& stop) { floor_readers(d, n, stop, &closed); }) &&
        ok;
    printf("  %-34s %d readers closed by the daemon\n", "", closed.load());
  }
  ok = honest_beside(d, "64 clients asking once, unread", 3000,
                     [&](const std::atomic<bool>& stop) {
                       kzr_web_abusers unread(d.root, kBigList);
                       (void)unread.Add(kzr_web_abuse::UNREAD, 64);
                       while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     }) &&
       ok;
  ok = honest_beside(d, "5 unread, reconnecting every 9.5 s", 3000,
                     [&](const std::atomic<bool>& stop) { reconnecting_unread(d, 5, stop); }) &&
       ok;
  return ok;
}

// The ping stand-in as a host that takes 2 s to answer.
bool slow_ping_host(const std::string& root) {
  std::string path = root + "/bin/ping";
  std::filesystem::remove(path);
  std::ofstream(path) << "#!/bin/sh\nsleep 2\n";
  return chmod(path.c_str(), 0755) == 0;
}

}  // namespace

void print_load() {
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  printf("load average: %s\n", avg.c_str());
}

int main(int argc, char** argv) {
  // --slow-readers runs only the honest request beside clients slow to take their answers.
  const bool slow_only = argc > 1 && std::string(argv[argc - 1]) == "--slow-readers";
  if (slow_only) argc--;
  std::string velmond = argc > 1 ? argv[1] : kzr_test_binary_dir() + "/bin/velmond";
  bench_daemon d;
  d.root = bench_make_root("web_flood_bench");
  if (!d.root.empty()) {
    bench_card_folder(d.root, "/big", 20000, "/file-with-a-longer-name-%d", 0);
    bench_card_folder(d.root, "/mid", 3000, "/file-with-a-longer-name-%d", 0);
  }
  if (d.root.empty() || !slow_ping_host(d.root) || bench_spawn(&d, velmond) != 0) {
    fprintf(stderr, "cannot start %s\n", velmond.c_str());
    bench_stop(&d);
    return 1;
  }
  auto t0 = Clock::now();
  while (honest_get(d.root, 2000) != 0 && ms_since(t0) < 60000)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (slow_only) {
    print_load();
    const bool ok = honest_beside_slow_readers(d);
    print_load();
    bench_stop(&d);
    return ok ? 0 : 1;
  }
  long before = rss_kb(d.pid);

  int flood = kzr_web_connect(d.root);
  std::atomic<long> sent{0};
  std::thread writer([&] {
    while (kzr_web_send(flood, E_JSON_MSG_REQ, kGet) == 0) sent++;
  });
  long peak = before;
  auto flood_start = Clock::now();
  while (ms_since(flood_start) < 2000) {
    peak = std::max(peak, rss_kb(d.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  shutdown(flood, SHUT_RDWR);  // a send the daemon no longer reads returns
  writer.join();
  close(flood);
  auto flood_end = Clock::now();
  int answered = honest_get(d.root, 600000);
  double answer_ms = ms_since(flood_end);
  long after = rss_kb(d.pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long settled = rss_kb(d.pid);

  printf("%s\n", velmond.c_str());
  printf("  frames written in 2 s            %ld\n", sent.load());
  printf("  RSS before / peak / after / +2 s %ld / %ld / %ld / %ld KiB\n", before, peak, after,
         settled);
  if (answered == 0)
    printf("  honest answer after the flood   %.0f ms\n", answer_ms);
  else
    printf("  honest answer after the flood   none\n");
  const abuse_kind kinds[] = {
      {"flood", kzr_web_abuse::FLOOD, kGet, kGet},
      {"flood+read", kzr_web_abuse::FLOOD_READING, kGet, kGet},
      {"flood+read, kept", kzr_web_abuse::FLOOD_READING, kGet, kGet, true},
      {"silent", kzr_web_abuse::SILENT, kGet, kGet},
      {"half frame", kzr_web_abuse::HALF_FRAME, kGet, kGet},
      {"slow pings", kzr_web_abuse::FLOOD_READING, kPing, kDmz},
      {"trickle, same mod", kzr_web_abuse::TRICKLE, kBigList, kCardStatus},
      {"big lists", kzr_web_abuse::FLOOD_READING, kBigList, kSimStatus},
  };
  printf("honest request while N clients misbehave (real time scale)\n");
  bool abuse_ok = true;
  for (const auto& k : kinds) {
    bool stall = k.kind == kzr_web_abuse::SILENT || k.kind == kzr_web_abuse::HALF_FRAME;
    for (int n : {1, 8, 63, 64, 80}) {
      if (n == 80 && !stall) continue;  // past the table only newcomers that stall matter
      // One list under way is the case; more are the same module making more of them.
      if (n > 1 && k.kind == kzr_web_abuse::TRICKLE) continue;
      abuse_ok = honest_under_abuse(d.root, k, n) && abuse_ok;
      // The daemon closes the abusers' connections before the next round.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  abuse_ok = honest_readers(d) && abuse_ok;
  printf("an honest request asked at the same moment as N requests for the 20,000-file list\n");
  for (int n : {63, 64}) abuse_ok = honest_beside_lists(d, n) && abuse_ok;
  abuse_ok = honest_beside_slow_readers(d) && abuse_ok;
  print_load();
  bench_stop(&d);
  return answered == 0 && abuse_ok ? 0 : 1;
}
