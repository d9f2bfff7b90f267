// The daemon left alone: what it does while nobody asks anything. It runs in PID and network
// namespaces of its own, so the kernel's numbering there counts every thread and process it
// creates, and the namespace's UDP counters count the time client's requests to its server (the
// mkroot setting: 127.0.0.1, where nothing listens).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon.h"

namespace {

// The time module retries every 5 s until the clock is set: at this scale a step every 100 ms.
constexpr const char* kTimeScale = "KZR_TIME_SCALE=50";

class Idle : public DaemonRoot {
 protected:
  // The daemon, the only child of unshare (the first process of its namespace).
  void StartAlone() {
    if (system("/usr/bin/unshare --net --pid --fork /bin/true 2>/dev/null") != 0)
      GTEST_SKIP() << "no private PID and network namespaces here";
    const std::string velmond = binary_;
    binary_ = "/usr/bin/unshare";
    Start({"--net", "--pid", "--fork", "--kill-child", "/bin/sh", "-c",
           "/usr/bin/ip link set lo up && exec \"$0\"", velmond},
          {kTimeScale});
    binary_ = velmond;
    ASSERT_TRUE(Eventually([this] {
      std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                             "/children");
      pid_t child = -1;
      if (!(children >> child)) return false;
      std::ifstream exe_name("/proc/" + std::to_string(child) + "/comm");
      std::string comm;
      exe_name >> comm;
      daemon_ = child;
      return comm == "velmond";
    }));
  }
  // Datagrams the namespace sent to a port where nothing listens: the time client's requests.
  long NoPorts() const {
    std::ifstream in("/proc/" + std::to_string(daemon_) + "/net/snmp");
    std::string names, values;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Udp:", 0) != 0) continue;
      if (names.empty())
        names = line;
      else
        values = line;
    }
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "NoPorts") return std::stol(value);
    return -1;
  }
  // The number the namespace gave its latest task: one more for the process that asks.
  long LastTask() const {
    std::string out = Output("/usr/bin/nsenter --target " + std::to_string(daemon_) +
                             " --pid -- /bin/sh -c 'echo $$'");
    return std::stol(out);
  }
  pid_t daemon_ = -1;
};

// A sync step while the clock is unset starts a time-client run; runs share one long-lived
// thread, so a daemon that only retries creates no thread and no process.
TEST_F(Idle, TimeSyncRetriesCreateNoThread) {
  StartAlone();
  if (IsSkipped() || HasFatalFailure()) return;
  // The retries run and start-up is over (Wi-Fi's commands done): the client's worker exists, and
  // what comes now is the retries alone.
  ASSERT_TRUE(Eventually([this] {
    return NoPorts() >= 2 && Slurp("/var/cmdlog").find("wifi_improve_tp") != std::string::npos;
  })) << Slurp("/velmond.out");
  const long runs = NoPorts();
  const long before = LastTask();
  constexpr long kRuns = 10;
  ASSERT_TRUE(Eventually([&] { return NoPorts() >= runs + kRuns; }));
  const long after = LastTask();
  EXPECT_EQ(after - before - 1, 0) << "tasks created during " << NoPorts() - runs << " runs";
}

}  // namespace
