// What an idle daemon costs: each daemon given runs on a fresh root made by tools/mkroot, every
// module started, at the real time scale, all side by side in the same span so that each sees the
// same load. Once each has answered and settled, nothing is asked of it for the span (120 s unless
// KZR_IDLE_BENCH_SECONDS says otherwise, e.g. 10 for a smoke run); then prints its CPU time
// (utime + stime of the whole process, threads that ended included, in whole clock ticks; and the
// exact run time of the threads, from /proc/PID/task/TID/schedstat), the wake-ups of each thread
// (times it was put on a CPU, from the same file, and its voluntary context switches), the threads
// that began or ended in the span, and its resident memory idle, right after 10,000 "GetSimStatus"
// requests over the web socket, and 2 s later. The daemons are this build's velmond and, when
// KZR_IDLE_BENCH_OTHER names one, another binary (say, the previous commit built elsewhere).
//
// Three spans are measured, each after the change before it has settled. A scratch root's data
// call comes up at the start, and no time server answers, so the time module asks again every 5 s
// as it must until the clock is set. Then a time server starts on 127.0.0.1:123 (where a scratch
// root's time module asks): the clock set, the call's accounting is what is left. Then the call is
// put down ("DisConnect"): no client, no call, nothing due, the idle the goal is about.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemon.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_test_dirs.h"
#include "ntp_server.h"
#include "web_client.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kStatus = R"({"jsonrpc":"2.0","id":"1","method":"GetSimStatus","params":{}})";
const std::string kDisconnect = R"({"jsonrpc":"2.0","id":"1","method":"DisConnect","params":{}})";
constexpr int kRequests = 10000;
constexpr int kSettleSeconds = 10;  // start-up work (first SIM reads, module starts) dies down

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A "Name:  value" line of a status file, or -1.
long status_field(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// utime + stime of a /proc stat file, in ms; the fields after the command's closing parenthesis.
double stat_cpu_ms(const std::string& path) {
  std::string text = slurp(path);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct thread_sample {
  std::string name;
  unsigned long long runs = 0;  // times put on a CPU
  unsigned long long on_cpu_ns = 0;
  long voluntary = 0;
  double cpu_ms = 0;
};

struct process_sample {
  double cpu_ms = 0;
  std::map<int, thread_sample> threads;
};

process_sample sample(pid_t pid) {
  process_sample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  s.cpu_ms = stat_cpu_ms(dir + "/stat");
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/task", ec)) {
    const std::string task = e.path().string();
    thread_sample t;
    t.name = slurp(task + "/comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    std::istringstream sched(slurp(task + "/schedstat"));
    unsigned long long waited_ns = 0;
    sched >> t.on_cpu_ns >> waited_ns >> t.runs;
    t.voluntary = status_field(task + "/status", "voluntary_ctxt_switches");
    t.cpu_ms = stat_cpu_ms(task + "/stat");
    s.threads[std::stoi(e.path().filename().string())] = t;
  }
  return s;
}

std::string load_average() {
  std::string avg = slurp("/proc/loadavg");
  if (!avg.empty() && avg.back() == '\n') avg.pop_back();
  return avg;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 0 once one request was answered.
int ask(int fd, const std::string& request = kStatus) {
  kzr_web_answer answer;
  return kzr_web_send(fd, E_JSON_MSG_REQ, request) == 0 &&
                 kzr_web_read_answer(fd, &answer, 60000) == 0
             ? 0
             : -1;
}

bool answers(const std::string& root, const std::string& request = kStatus) {
  int fd = kzr_web_connect(root);
  if (fd < 0) return false;
  bool ok = ask(fd, request) == 0;
  close(fd);
  return ok;
}

struct daemon_run {
  std::string binary;
  bench_daemon d;
  process_sample start[3], end[3];  // per span
  long rss_idle = -1, rss_loaded = -1, rss_settled = -1;
  int answered = 0;
};

void print_idle(const std::string& binary, const process_sample& start, const process_sample& end,
                double span) {
  printf("%s\n", binary.c_str());
  double cpu = end.cpu_ms - start.cpu_ms;
  printf("  CPU in %.0f s idle            %.0f ms (%.1f ms per 120 s)\n", span, cpu,
         cpu * 120.0 / span);
  unsigned long long runs = 0, on_cpu_ns = 0;
  long voluntary = 0;
  int began = 0, ended = 0;
  for (const auto& [tid, t] : end.threads) {
    auto was = start.threads.find(tid);
    if (was == start.threads.end()) {
      began++;
      continue;
    }
    runs += t.runs - was->second.runs;
    on_cpu_ns += t.on_cpu_ns - was->second.on_cpu_ns;
    voluntary += t.voluntary - was->second.voluntary;
  }
  // The clock-tick figure above counts whole ticks; the run time the scheduler keeps per thread
  // is exact (threads alive at both samples only).
  printf("  run time of the threads       %.1f ms (%.1f ms per 120 s)\n",
         static_cast<double>(on_cpu_ns) / 1e6, static_cast<double>(on_cpu_ns) / 1e6 * 120.0 / span);
  for (const auto& [tid, t] : start.threads) ended += end.threads.count(tid) ? 0 : 1;
  printf("  wake-ups                      %.2f /s (%llu runs, %ld voluntary switches)\n",
         static_cast<double>(runs) / span, runs, voluntary);
  printf("  threads                       %zu at the start, %d began, %d ended\n",
         start.threads.size(), began, ended);
  for (const auto& [tid, t] : end.threads) {
    auto was = start.threads.find(tid);
    if (was == start.threads.end() || t.runs == was->second.runs) continue;
    printf("    thread %-7d %-15s %6llu runs %6ld voluntary %7.2f ms\n", tid, t.name.c_str(),
           t.runs - was->second.runs, t.voluntary - was->second.voluntary,
           static_cast<double>(t.on_cpu_ns - was->second.on_cpu_ns) / 1e6);
  }
}

}  // namespace

int main() {
  const char* seconds_text = getenv("KZR_IDLE_BENCH_SECONDS");
  const double span = seconds_text && atoi(seconds_text) > 0 ? atoi(seconds_text) : 120;
  std::vector<daemon_run> runs(1);
  runs[0].binary = kzr_test_binary_dir() + "/bin/velmond";
  if (const char* other = getenv("KZR_IDLE_BENCH_OTHER"); other && *other) {
    runs.emplace_back();
    runs[1].binary = other;
  }
  printf("load average at the start: %s\n", load_average().c_str());
  bool ok = true;
  for (daemon_run& r : runs) {
    r.d.root = bench_make_root("idle_bench");
    if (r.d.root.empty() || bench_spawn(&r.d, r.binary) != 0) {
      fprintf(stderr, "cannot start %s\n", r.binary.c_str());
      ok = false;
    }
  }
  for (daemon_run& r : runs) {
    auto t0 = Clock::now();
    while (ok && !answers(r.d.root)) {
      if (seconds_since(t0) > 60) {
        fprintf(stderr, "%s never answered\n", r.binary.c_str());
        ok = false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Kept to the end: the later spans are the clock set.
  std::unique_ptr<NtpServer> time_server;
  const char* kSpans[] = {"a data call up, no time server (a retry every 5 s)",
                          "the call up, the clock set", "no call, the clock set: nothing due"};
  for (int span_no = 0; ok && span_no < 3; span_no++) {
    if (span_no == 1) {
      time_server = std::make_unique<NtpServer>();
      if (!time_server->bound()) {
        printf(
            "no time server on 127.0.0.1:123 (port taken, or no right to bind it): the spans "
            "with the clock set are not measured\n");
        break;
      }
    }
    if (span_no == 2)
      for (daemon_run& r : runs)
        if (!answers(r.d.root, kDisconnect)) {
          fprintf(stderr, "%s did not answer DisConnect\n", r.binary.c_str());
          ok = false;
        }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    for (daemon_run& r : runs) r.start[span_no] = sample(r.d.pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    double measured = seconds_since(t0);
    for (daemon_run& r : runs) r.end[span_no] = sample(r.d.pid);
    printf("idle span of %.1f s, %s, at load %s\n", measured, kSpans[span_no],
           load_average().c_str());
    for (const daemon_run& r : runs)
      print_idle(r.binary, r.start[span_no], r.end[span_no], measured);
  }
  if (ok) {
    for (daemon_run& r : runs)
      r.rss_idle = status_field("/proc/" + std::to_string(r.d.pid) + "/status", "VmRSS");
    for (daemon_run& r : runs) {
      const std::string status = "/proc/" + std::to_string(r.d.pid) + "/status";
      int fd = kzr_web_connect(r.d.root);
      for (int i = 0; fd >= 0 && i < kRequests && ask(fd) == 0; i++) r.answered++;
      if (fd >= 0) close(fd);
      r.rss_loaded = status_field(status, "VmRSS");
      std::this_thread::sleep_for(std::chrono::seconds(2));
      r.rss_settled = status_field(status, "VmRSS");
      ok = r.answered == kRequests && ok;
    }
    printf("resident memory: idle, after %d GetSimStatus on one connection, 2 s later\n",
           kRequests);
    for (const daemon_run& r : runs)
      printf("  %-40s %ld / %ld / %ld KiB%s\n", r.binary.c_str(), r.rss_idle, r.rss_loaded,
             r.rss_settled, r.answered == kRequests ? "" : "  (not every request answered)");
  }
  printf("load average at the end: %s\n", load_average().c_str());
  for (daemon_run& r : runs) bench_stop(&r.d);
  return ok ? 0 : 1;
}
