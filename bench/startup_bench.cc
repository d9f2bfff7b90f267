// Start-up of the daemon: from exec to the first connect to its web socket that succeeds (the
// socket listens; the daemon has not necessarily accepted it yet) and to its first answer
// ("GetCurrentLanguage", answered by the system module once the main loop runs), each start on a
// fresh root made by tools/mkroot, every module started. Several daemon binaries take turns, start
// by start, so that each sees the same load. Prints the minimum, median and maximum of each figure
// over an odd number of starts, and the load average at the start and the end of the run. A daemon
// given as VELMOND,MKROOT starts on roots made by that mkroot (another tree's stand-ins, for a
// before and after of the stand-ins themselves).
//
//   build-rel/bin/startup_bench [-n starts, odd, default 11] VELMOND[,MKROOT]...
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemon.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "web_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Start {
  double connect_ms = -1, answer_ms = -1;
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Start run_once(const std::string& daemon) {
  Start s;
  size_t comma = daemon.find(',');
  std::string velmond = daemon.substr(0, comma);
  bench_daemon d;
  d.root =
      bench_make_root("startup_bench", comma == std::string::npos ? "" : daemon.substr(comma + 1));
  if (d.root.empty()) return s;
  auto t0 = Clock::now();
  if (bench_spawn(&d, velmond) == 0) {
    int fd = -1;
    while ((fd = kzr_web_connect(d.root)) < 0 && ms_since(t0) < 30000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (fd >= 0) {
      s.connect_ms = ms_since(t0);
      kzr_web_answer answer;
      if (kzr_web_send(fd, E_JSON_MSG_REQ,
                       R"({"jsonrpc":"2.0","id":"1","method":"GetCurrentLanguage","params":{}})") ==
              0 &&
          kzr_web_read_answer(fd, &answer, 30000) == 0)
        s.answer_ms = ms_since(t0);
      close(fd);
    }
  }
  bench_stop(&d);
  return s;
}

void print_figure(const char* what, std::vector<double> v) {
  v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
  if (v.empty()) {
    printf("  %-26s none\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  // A failed start can leave an even count: then the median is the mean of the middle two.
  const size_t mid = v.size() / 2;
  const double median = v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  printf("  %-26s min %6.1f  median %6.1f  max %6.1f ms  (%zu starts)\n", what, v.front(), median,
         v.back(), v.size());
}

std::string load_average() {
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  return avg;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 11;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-n") == 0) {
    starts = atoi(argv[2]);
    first = 3;
  }
  if (first >= argc || starts < 1 || starts % 2 == 0) {
    fprintf(stderr, "usage: %s [-n starts, odd] VELMOND[,MKROOT]...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> binaries(argv + first, argv + argc);
  printf("load average at the start: %s\n", load_average().c_str());
  std::vector<std::vector<Start>> runs(binaries.size());
  for (int i = 0; i < starts; i++)
    for (size_t b = 0; b < binaries.size(); b++) runs[b].push_back(run_once(binaries[b]));
  for (size_t b = 0; b < binaries.size(); b++) {
    printf("%s\n", binaries[b].c_str());
    std::vector<double> connect, answer;
    for (const Start& s : runs[b]) {
      connect.push_back(s.connect_ms);
      answer.push_back(s.answer_ms);
    }
    print_figure("exec to first connect", connect);
    print_figure("exec to first answer", answer);
  }
  printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
