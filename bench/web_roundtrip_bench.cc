// Round trip of a JSON-RPC method over the local web socket, answered by one module and by three,
// with 1 and with 16 concurrent clients, beside a plain UNIX-socket echo of the same frames
// measured in the same run, at the daemon's default log level (its standard output goes to
// /dev/null, as a daemon's does); then "GetSimStatus" of the whole release daemon on a fresh root.
// Prints the median and 99th percentile of each, their ratios to the echo, the answers per second,
// the daemon's CPU time per request and its context switches per request (its own threads only:
// each is a thread going to sleep or being put off, so they count the wake-ups a request costs).
//
//   build/bin/web_roundtrip_bench [round trips per client, default 2000]
#include <dirent.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemon.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_main.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/sock_srv.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"
#include "kzr_timer.h"
#include "web_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bench's modules register no context.
struct bench_module_ctx;

int act_answer(cmd_data* req, bench_module_ctx*) {
  req->resp_object = json_object_new_object();
  json_object_object_add(req->resp_object, "state", json_object_new_int(1));
  return 0;
}
const kzr_module_act acts[] = {KZR_ACT(0, act_answer)};

kzr_oem_module bench_modules[] = {
    {.name = "bench_sms", .module_id = MODULE_SMS, .acts = acts},
    {.name = "bench_usim", .module_id = MODULE_USIM, .acts = acts},
    {.name = "bench_conn", .module_id = MODULE_CONNECTION, .acts = acts},
};

void* main_loop(void*) {
  kzr_oem_main_loop();
  return nullptr;
}

std::string root_dir;

void start_daemon_parts() {
  root_dir = kzr_test_mkdtemp("velmond_bench");
  if (root_dir.empty()) abort();
  setenv("KZR_ROOT", root_dir.c_str(), 1);
  std::string cfg = root_dir + "/kzr-resource/resource/kzrcfg";
  std::string cmd =
      "mkdir -p '" + cfg + "' '" + root_dir + "/dev/socket/qmux_webs' '" + root_dir + "/var'";
  if (system(cmd.c_str()) != 0) abort();
  std::ofstream(cfg + "/json_req_config_file")
      << "{\"req\":\"OneModule\",\"info\":[{\"module\":2,\"act\":0}]}\n;\n"
         "{\"req\":\"ThreeModules\",\"info\":[{\"module\":2,\"act\":0},{\"module\":3,\"act\":0},"
         "{\"module\":4,\"act\":0}]}\n;\n";
  if (kzr_timer_init() != 0) std::abort();
  if (kzr_oem_json_web_data_init() != 0) std::abort();
  kzr_thread_info_lock_init();
  if (kzr_oem_main_init() != 0) std::abort();
  kzr_thread t = {};
  t.start = main_loop;
  if (kzr_thread_create(&t) != 0) std::abort();
  for (auto& m : bench_modules)
    if (kzr_oem_module_init(&m) != 0) std::abort();
  if (kzr_sock_init() != 0) std::abort();
}

// An echo peer: answers each request frame with an answer frame of the same text.
void echo_client(int fd) {
  std::vector<uint8_t> buf(KZR_SOCK_FRAME_MAX);
  for (;;) {
    size_t got = 0;
    while (got < 8) {
      ssize_t n = read(fd, buf.data() + got, 8 - got);
      if (n <= 0) {
        close(fd);
        return;
      }
      got += n;
    }
    uint32_t len;
    memcpy(&len, buf.data() + 4, 4);
    while (got < len) {
      ssize_t n = read(fd, buf.data() + got, len - got);
      if (n <= 0) {
        close(fd);
        return;
      }
      got += n;
    }
    uint32_t flags = 0x101;
    uint32_t total = len - KZR_SOCK_HEAD_LEN - 1;
    memcpy(buf.data() + 36, &total, 4);
    memcpy(buf.data() + 40, &flags, 4);
    uint32_t word2 = 0;
    memcpy(buf.data() + 16, &word2, 4);
    if (send(fd, buf.data(), len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) {
      close(fd);
      return;
    }
  }
}

std::string echo_root;

void start_echo() {
  echo_root = root_dir + "/echo";
  std::string dir = echo_root + "/dev/socket/qmux_webs";
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) abort();
  int32_t lfd = -1;
  if (server_open_listeners((echo_root + KZR_WEB_SOCK_PATH_TEXT).c_str(), &lfd) != 0) abort();
  std::thread([lfd] {
    for (;;) {
      int fd = accept(lfd, nullptr, nullptr);
      if (fd >= 0) std::thread(echo_client, fd).detach();
    }
  }).detach();
}

// The daemon's CPU time and context switches, from the scheduler's own account: the whole daemon
// process, or (pid 0) the threads of this one that are not the bench's clients.
std::mutex client_lock;
std::set<long> client_tids;

struct sched_count {
  uint64_t cpu_ns = 0;
  uint64_t switches = 0;
};

sched_count daemon_sched(pid_t pid) {
  std::lock_guard<std::mutex> lock(client_lock);
  sched_count sum;
  std::string dir = pid ? "/proc/" + std::to_string(pid) + "/task" : "/proc/self/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return sum;
  while (dirent* e = readdir(d)) {
    long tid = atol(e->d_name);
    if (tid <= 0 || (!pid && client_tids.count(tid))) continue;
    std::string task = dir + "/" + e->d_name;
    std::ifstream in(task + "/schedstat");
    uint64_t ns = 0;
    if (in >> ns) sum.cpu_ns += ns;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos)
        sum.switches += strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  closedir(d);
  return sum;
}

struct figures {
  double median_us, p99_us, per_second, cpu_us, switches;
};

figures run(const std::string& root, const std::string& method, int clients, int trips,
            pid_t pid = 0) {
  std::string text = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"" + method + "\"}";
  std::vector<std::vector<double>> lat(clients);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0}, ready{0};
  std::atomic<bool> go{false};
  for (int c = 0; c < clients; c++) {
    threads.emplace_back([&, c] {
      {
        std::lock_guard<std::mutex> lock(client_lock);
        client_tids.insert(syscall(SYS_gettid));
      }
      int fd = kzr_web_connect(root);
      ready++;
      while (!go) std::this_thread::yield();
      if (fd < 0) {
        failures++;
        return;
      }
      for (int i = 0; i < trips; i++) {
        auto t0 = Clock::now();
        kzr_web_answer a;
        if (kzr_web_send(fd, E_JSON_MSG_REQ, text) != 0 ||
            kzr_web_read_answer(fd, &a, 10000) != 0) {
          failures++;
          break;
        }
        lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      close(fd);
    });
  }
  while (ready < clients) std::this_thread::yield();
  sched_count s0 = daemon_sched(pid);
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sched_count s1 = daemon_sched(pid);
  {
    std::lock_guard<std::mutex> lock(client_lock);
    client_tids.clear();
  }
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  if (failures || all.empty()) {
    fprintf(stderr, "%s: %d failures\n", method.c_str(), failures.load());
    return {0, 0, 0, 0, 0};
  }
  std::sort(all.begin(), all.end());
  return {all[all.size() / 2], all[std::min(all.size() - 1, all.size() * 99 / 100)],
          all.size() / seconds, (s1.cpu_ns - s0.cpu_ns) / 1000.0 / all.size(),
          static_cast<double>(s1.switches - s0.switches) / all.size()};
}

}  // namespace

int main(int argc, char** argv) {
  int trips = argc > 1 ? atoi(argv[1]) : 2000;
  if (trips <= 0) trips = 2000;
  // The table goes to the caller's standard output; the daemon's traces go nowhere.
  FILE* out = fdopen(dup(1), "w");
  if (!out || !freopen("/dev/null", "w", stdout)) return 1;
  start_daemon_parts();
  start_echo();
  run(echo_root, "OneModule", 1, trips / 4 + 1);  // warm-up
  run(root_dir, "OneModule", 1, trips / 4 + 1);
  fprintf(out, "%-26s %7s %10s %10s %11s %9s %12s %12s %13s\n", "case", "clients", "median us",
          "p99 us", "median/echo", "p99/echo", "answers/s", "cpu us/req", "switches/req");
  auto row = [out](const char* name, int clients, const figures& f, const figures& echo) {
    fprintf(out, "%-26s %7d %10.1f %10.1f %11.2f %9.2f %12.0f %12.1f %13.2f\n", name, clients,
            f.median_us, f.p99_us, f.median_us / echo.median_us, f.p99_us / echo.p99_us,
            f.per_second, f.cpu_us, f.switches);
  };
  figures echoes[2];
  for (int i : {0, 1}) {
    int clients = i ? 16 : 1;
    figures echo = echoes[i] = run(echo_root, "OneModule", clients, trips);
    fprintf(out, "%-26s %7d %10.1f %10.1f %11s %9s %12.0f\n", "unix socket echo", clients,
            echo.median_us, echo.p99_us, "", "", echo.per_second);
    row("JSON-RPC, one module", clients, run(root_dir, "OneModule", clients, trips), echo);
    row("JSON-RPC, three modules", clients, run(root_dir, "ThreeModules", clients, trips), echo);
  }
  // The whole daemon: its modules, the modem simulator and every thread it runs beside the road.
  bench_daemon d;
  d.root = bench_make_root("web_roundtrip_daemon");
  if (d.root.empty() || bench_spawn(&d, kzr_test_binary_dir() + "/bin/velmond") != 0) {
    fprintf(stderr, "cannot start the daemon\n");
  } else {
    auto t0 = Clock::now();
    while (run(d.root, "GetSimStatus", 1, 1, d.pid).per_second == 0 &&
           Clock::now() - t0 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run(d.root, "GetSimStatus", 1, trips / 4 + 1, d.pid);  // warm-up
    for (int i : {0, 1}) {
      int clients = i ? 16 : 1;
      row("daemon, GetSimStatus", clients, run(d.root, "GetSimStatus", clients, trips, d.pid),
          echoes[i]);
    }
  }
  bench_stop(&d);
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  fprintf(out, "load average at the end: %s\n", avg.c_str());
  fclose(out);
  std::error_code ec;
  return kzr_test_remove_tree(root_dir, ec) ? 0 : 1;
}
