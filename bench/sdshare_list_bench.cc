// A list of a card folder of 1,000 entries: one "GetSDFileList" request over the local web socket,
// answered by the SD-sharing module, and the list text alone with the heap it takes per entry
// (the design figure for a record was about 340 bytes an entry) and what it keeps afterwards
// (nothing). Then a folder of 20,000 entries listed by the release daemon on a fresh root, beside
// `ls -f` on the same folder: time per list, and peak resident memory (the daemon's growth over
// its resident memory before its first list, and the whole of `ls`), and what the daemon still
// holds over that right after the last list.
//
//   build-rel/bin/sdshare_list_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "bench_daemon.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_main.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_main/sock_srv.h"
#include "kzr_root.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"
#include "kzr_timer.h"
#include "web_client.h"

namespace {

constexpr int kEntries = 1000;
std::string root_dir;

void* main_loop(void*) {
  kzr_oem_main_loop();
  return nullptr;
}

void start_daemon_parts() {
  root_dir = kzr_test_mkdtemp("velmond_bench");
  if (root_dir.empty()) abort();
  setenv("KZR_ROOT", root_dir.c_str(), 1);
  namespace fs = std::filesystem;
  for (const char* d : {"/kzr-resource/resource/kzrcfg", "/dev/socket/qmux_webs", "/var",
                        "/usr/local/samba/lib", "/media/card"})
    fs::create_directories(root_dir + d);
  std::ofstream(root_dir + "/dev/mmcblk0p1");
  std::ofstream(root_dir + "/usr/local/samba/lib/sd_back.conf") << "1\n";
  for (int i = 0; i < kEntries; i++) {
    char name[64];
    snprintf(name, sizeof name, "/media/card/holiday_photo_%04d.jpg", i);
    std::ofstream(root_dir + name) << std::string(1500, 'x');
  }
  std::ofstream(root_dir + "/kzr-resource/resource/kzrcfg/json_req_config_file")
      << "{\"req\":\"GetSDFileList\",\"info\":[{\"module\":11,\"act\":8}]}\n;\n";
  if (kzr_timer_init() != 0) std::abort();
  if (kzr_oem_json_web_data_init() != 0) std::abort();
  kzr_thread_info_lock_init();
  if (kzr_oem_main_init() != 0) std::abort();
  kzr_thread t = {};
  t.start = main_loop;
  if (kzr_thread_create(&t) != 0) std::abort();
  if (kzr_oem_sdshare_init() != 0) std::abort();
  if (kzr_sock_init() != 0) std::abort();
}

}  // namespace

// The list record is C++ containers: counting operator new measures its heap in every build,
// sanitizers included (whose allocators mallinfo does not see).
std::atomic<size_t> g_heap_in_use{0};
constexpr size_t kHead = alignof(std::max_align_t);

void* counted_new(size_t n) noexcept {
  void* p = malloc(n + kHead);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = n;
  g_heap_in_use += n;
  return static_cast<char*>(p) + kHead;
}
// Kept out of line: inlined into operator delete, GCC takes its free() for a mismatched one.
[[gnu::noinline]] void counted_delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHead;
  g_heap_in_use -= *reinterpret_cast<size_t*>(base);
  free(base);
}

void* operator new(size_t n) {
  if (void* p = counted_new(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted_new(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace {

size_t heap_in_use() { return g_heap_in_use.load(); }

void BM_ListOverTheSocket(benchmark::State& state) {
  const std::string request = R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList"})";
  size_t answer_bytes = 0;
  for (auto _ : state) {
    int fd = kzr_web_connect(root_dir);
    kzr_web_answer answer;
    if (fd < 0 || kzr_web_send(fd, E_JSON_MSG_REQ, request) != 0 ||
        kzr_web_read_answer(fd, &answer, 30000) != 0) {
      state.SkipWithError("no answer");
      break;
    }
    close(fd);
    answer_bytes = answer.text.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}
BENCHMARK(BM_ListOverTheSocket)->Unit(benchmark::kMillisecond);

void BM_ListText(benchmark::State& state) {
  int fd = sdshare_open_card_dir(nullptr, nullptr);
  if (fd < 0) {
    state.SkipWithError("no card");
    return;
  }
  size_t per_entry = 0, kept = 0;
  for (auto _ : state) {
    const size_t before = heap_in_use();
    {
      std::string text;
      int32_t count = 0;
      if (sdshare_list_text(fd, &text, &count) != 0 || count == 0) std::abort();
      per_entry = (heap_in_use() - before) / static_cast<size_t>(count);
    }
    kept = heap_in_use() - before;
  }
  close(fd);
  state.counters["heap_per_entry_bytes"] = static_cast<double>(per_entry);
  state.counters["heap_kept_bytes"] = static_cast<double>(kept);
}
BENCHMARK(BM_ListText)->Unit(benchmark::kMicrosecond);

// The folder of 20,000 entries, on the release daemon's own root.
constexpr int kManyEntries = 20000;
bench_daemon many_daemon;
long many_idle_kib = -1;  // its resident memory before its first list

std::string many_folder() { return many_daemon.root + "/media/card/many"; }

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long proc_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

[[nodiscard]] int start_many_daemon() {
  many_daemon.root = bench_make_root("sdshare_list_bench");
  if (many_daemon.root.empty()) return -1;
  bench_card_folder(many_daemon.root, "/many", kManyEntries, "/holiday_photo_%05d.jpg", 1500);
  if (bench_spawn(&many_daemon, kzr_test_binary_dir() + "/bin/velmond") != 0) return -1;
  for (int i = 0; i < 6000; i++) {
    int fd = kzr_web_connect(many_daemon.root);
    if (fd >= 0) {
      close(fd);
      many_idle_kib = proc_kib(many_daemon.pid, "VmRSS");
      return 0;
    }
    usleep(10000);
  }
  return -1;
}

void BM_List20000Daemon(benchmark::State& state) {
  const std::string request =
      R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList","params":{"Path":"/many"}})";
  const pid_t pid = many_daemon.pid;
  // Writing "5" starts the peak again from the resident memory now. The framework runs this more
  // than once: growth is counted from before the first list, so memory an earlier run kept shows.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  size_t answer_bytes = 0;
  for (auto _ : state) {
    int fd = kzr_web_connect(many_daemon.root);
    kzr_web_answer answer;
    if (fd < 0 || kzr_web_send(fd, E_JSON_MSG_REQ, request) != 0 ||
        kzr_web_read_answer(fd, &answer, 60000) != 0) {
      state.SkipWithError("no answer");
      break;
    }
    close(fd);
    answer_bytes = answer.text.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.counters["rss_idle_kib"] = static_cast<double>(many_idle_kib);
  state.counters["peak_growth_kib"] = static_cast<double>(proc_kib(pid, "VmHWM") - many_idle_kib);
  state.counters["kept_kib"] = static_cast<double>(proc_kib(pid, "VmRSS") - many_idle_kib);
}
BENCHMARK(BM_List20000Daemon)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_List20000LsF(benchmark::State& state) {
  const std::string folder = many_folder();
  long max_rss = 0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int out = open("/dev/null", O_WRONLY);
      if (out < 0 || dup2(out, 1) < 0) _exit(127);
      execlp("ls", "ls", "-f", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage ru = {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("ls -f failed");
      break;
    }
    max_rss = std::max(max_rss, ru.ru_maxrss);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(max_rss);
}
BENCHMARK(BM_List20000LsF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  start_daemon_parts();
  // The module's start (restoring the service chosen last) runs before its first request.
  for (int i = 0; i < 1000; i++) {
    int fd = kzr_web_connect(root_dir);
    if (fd >= 0) {
      close(fd);
      break;
    }
    usleep(10000);
  }
  if (start_many_daemon() != 0) {
    fprintf(stderr, "the release daemon for the 20,000-entry folder did not start\n");
    bench_stop(&many_daemon);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  bench_stop(&many_daemon);
  std::error_code ec;
  kzr_test_remove_tree(root_dir, ec);
  return 0;
}
