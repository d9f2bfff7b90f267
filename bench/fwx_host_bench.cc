// Download throughput of fwx-host beside aria2c and curl: Debian's nginx serves a 256 MiB file
// with Range on loopback, and the stand-in update server answers fwx-host's master requests. The
// library requires a lower-case hex "Content-MD5" header on every 206 answer but checks no chunk
// against it, so nginx adds one fixed value. Each tool downloads the file once without and once
// with nginx's per-connection limit_rate; wall time, and CPU time from getrusage of the child.
// Prints MB/s, CPU seconds per 100 MB and the ratios fwx-host/aria2c and fwx-host/curl at equal
// connection counts.
//
//   build/bin/fwx_host_bench [--benchmark_filter=...]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 256u << 20;
constexpr const char* kLimitRate = "25m";  // nginx's per-connection limit, bytes per second
constexpr const char* kFileName = "big.bin";

struct Figures {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the child and its threads
  bool ok = false;
};

// Results by benchmark name, for the ratios printed at the end.
std::map<std::string, Figures>& results() {
  static std::map<std::string, Figures> r;
  return r;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool Listening(int port) {
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    close(fd);
    if (rc == 0) return true;
    usleep(10000);
  }
  return false;
}

// Starts a program with its output to `log` (or nowhere) in `cwd`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int fd = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

Figures RunTimed(const std::vector<std::string>& args, const std::string& cwd) {
  Figures f;
  auto start = Clock::now();
  pid_t pid = Spawn(args, cwd, cwd + "/out");
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
          usage.ru_stime.tv_usec / 1e6;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// nginx (two ports: unlimited and with limit_rate), the stand-in master and the host's key.
class Servers {
 public:
  Servers() {
    char tmpl[] = "/tmp/fwx_bench_XXXXXX";
    _dir = mkdtemp(tmpl);
    // nginx's worker may run as another user: it must reach the served file.
    chmod(_dir.c_str(), 0755);
    fs::create_directories(_dir + "/files");
    fs::create_directories(_dir + "/work");
    fs::create_directories(_dir + "/tmp");
    {
      std::vector<uint32_t> data(kFileSize / 4);
      std::mt19937 fill(1);
      for (auto& v : data) v = fill();
      std::ofstream(_dir + "/files/" + kFileName, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), kFileSize);
    }
    _ports[0] = FreePort();
    _ports[1] = FreePort();
    std::ofstream conf(_dir + "/nginx.conf");
    conf << "daemon off;\nworker_processes 2;\npid " << _dir << "/nginx.pid;\n"
         << "error_log " << _dir << "/error.log;\nevents { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n"
         << "  client_body_temp_path " << _dir << "/tmp;\n  proxy_temp_path " << _dir << "/tmp;\n"
         << "  fastcgi_temp_path " << _dir << "/tmp;\n  uwsgi_temp_path " << _dir << "/tmp;\n"
         << "  scgi_temp_path " << _dir << "/tmp;\n";
    for (int limited = 0; limited < 2; ++limited) {
      conf << "  server {\n    listen 127.0.0.1:" << _ports[limited] << ";\n"
           << "    location /files/ {\n      alias " << _dir << "/files/;\n"
           << "      add_header Content-MD5 \"0123456789abcdef0123456789abcdef\" always;\n"
           << (limited ? std::string("      limit_rate ") + kLimitRate + ";\n" : "")
           << "    }\n  }\n";
    }
    conf << "}\n";
    conf.close();
    _nginx = Spawn({"nginx", "-p", _dir, "-e", _dir + "/error.log", "-c", _dir + "/nginx.conf"}, "",
                   _dir + "/nginx.out");
    const char* source = getenv("KZR_SOURCE_DIR");
    std::string script =
        std::string(source ? source : KZR_SOURCE_DIR) + "/tests/servers/update_server.py";
    _master_port = FreePort();
    _master = Spawn(
        {"python3", script, "--port", std::to_string(_master_port), "--files", _dir + "/files"}, "",
        _dir + "/master.out");
    std::string key = "cd " + _dir +
                      " && openssl genpkey -genparam -algorithm DSA -pkeyopt "
                      "dsa_paramgen_bits:1024 -out p.pem 2>/dev/null"
                      " && openssl genpkey -paramfile p.pem -out k.pem 2>/dev/null";
    _ready = std::system(key.c_str()) == 0 && Listening(_ports[0]) && Listening(_ports[1]) &&
             Listening(_master_port);
    // The stand-in hashes an offered file once; a first check here keeps that out of the runs.
    std::string warm =
        "curl -s -o /dev/null http://127.0.0.1:" + std::to_string(_master_port) + "/check.php";
    _ready = _ready && std::system(warm.c_str()) == 0;
  }
  ~Servers() {
    kill(_nginx, SIGTERM);
    kill(_master, SIGTERM);
    waitpid(_nginx, nullptr, 0);
    waitpid(_master, nullptr, 0);
    fs::remove_all(_dir);
  }
  bool ready() const { return _ready; }
  const std::string& dir() const { return _dir; }
  int port(bool limited) const { return _ports[limited]; }
  int master_port() const { return _master_port; }
  std::string url(bool limited) const {
    return "http://127.0.0.1:" + std::to_string(port(limited)) + "/files/" + kFileName;
  }

 private:
  std::string _dir;
  int _ports[2] = {0, 0};
  int _master_port = 0;
  pid_t _nginx = -1, _master = -1;
  bool _ready = false;
};

Servers* g_servers = nullptr;

struct Tool {
  const char* name;
  int connections;
  std::vector<std::string> (*args)(bool limited, int connections);
};

std::vector<std::string> FwxHostArgs(bool limited, int n) {
  const Servers& s = *g_servers;
  return {KZR_BINARY_DIR "/bin/fwx-host",
          "--key",
          s.dir() + "/k.pem",
          "--master",
          "127.0.0.1",
          "--master-port",
          std::to_string(s.master_port()),
          "--host-port",
          std::to_string(s.port(limited)),
          "--protocol",
          "2",
          "--repository",
          "downloaded",
          "--connections",
          std::to_string(n),
          "--multiplier",
          std::to_string(n)};
}
std::vector<std::string> Aria2Args(bool limited, int n) {
  std::vector<std::string> a = {
      "aria2c", "-q",      "--allow-overwrite=true", "--file-allocation=none", "-d", "downloaded",
      "-o",     kFileName, "-x" + std::to_string(n)};
  if (n > 1) a.push_back("-s" + std::to_string(n));
  a.push_back(g_servers->url(limited));
  return a;
}
std::vector<std::string> CurlArgs(bool limited, int) {
  return {
      "curl", "-s", "-f", "-o", "downloaded/" + std::string(kFileName), g_servers->url(limited)};
}

const Tool kTools[] = {
    {"fwx-host", 1, FwxHostArgs}, {"fwx-host", 4, FwxHostArgs}, {"aria2c", 1, Aria2Args},
    {"aria2c", 4, Aria2Args},     {"curl", 1, CurlArgs},
};

std::string Key(const Tool& t, bool limited) {
  return std::string(t.name) + "/" + std::to_string(t.connections) +
         (limited ? "/limited" : "/unlimited");
}

void Download(benchmark::State& state, const Tool* tool, bool limited) {
  std::string work = g_servers->dir() + "/work";
  Figures f;
  for (auto _ : state) {
    fs::remove_all(work + "/downloaded");
    fs::create_directories(work + "/downloaded");
    f = RunTimed(tool->args(limited, tool->connections), work);
    state.SetIterationTime(f.wall);
    if (!f.ok)
      state.SkipWithError((std::string(tool->name) + " failed; see " + work + "/out").c_str());
  }
  double mb = kFileSize / 1e6;
  state.counters["MB/s"] = mb / f.wall;
  state.counters["cpu_s_per_100MB"] = f.cpu / mb * 100;
  results()[Key(*tool, limited)] = f;
}

void PrintRatios() {
  double mb = kFileSize / 1e6;
  printf("\n%-28s %10s %16s\n", "download of 256 MiB", "MB/s", "CPU s / 100 MB");
  for (bool limited : {false, true}) {
    for (const Tool& t : kTools) {
      auto it = results().find(Key(t, limited));
      if (it == results().end() || !it->second.ok) continue;
      printf("%-28s %10.1f %16.3f\n", Key(t, limited).c_str(), mb / it->second.wall,
             it->second.cpu / mb * 100);
    }
  }
  const struct {
    const char* fwx;
    const char* other;
  } pairs[] = {{"fwx-host/1", "aria2c/1"}, {"fwx-host/4", "aria2c/4"}, {"fwx-host/1", "curl/1"}};
  printf("\n%-36s %14s %14s\n", "ratio fwx-host / other", "speed", "CPU per byte");
  for (bool limited : {false, true}) {
    const char* suffix = limited ? "/limited" : "/unlimited";
    for (const auto& p : pairs) {
      auto a = results().find(std::string(p.fwx) + suffix);
      auto b = results().find(std::string(p.other) + suffix);
      if (a == results().end() || b == results().end() || !a->second.ok || !b->second.ok) continue;
      printf("%-36s %14.2f %14.2f\n", (std::string(p.fwx) + " / " + p.other + suffix).c_str(),
             b->second.wall / a->second.wall, a->second.cpu / b->second.cpu);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Servers servers;
  if (!servers.ready()) {
    fprintf(stderr, "fwx_host_bench: nginx, the stand-in master or the key did not start (%s)\n",
            servers.dir().c_str());
    return 1;
  }
  g_servers = &servers;
  for (bool limited : {false, true}) {
    for (const Tool& t : kTools) {
      benchmark::RegisterBenchmark(Key(t, limited).c_str(), Download, &t, limited)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  g_servers = nullptr;
  return 0;
}
