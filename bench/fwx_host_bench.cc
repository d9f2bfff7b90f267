// Download throughput of fwx-host beside aria2c and curl: Debian's nginx serves a 256 MiB file
// with Range on loopback, and the stand-in update server answers fwx-host's master requests. The
// library requires a lower-case hex "Content-MD5" header on every 206 answer but checks no chunk
// against it, so nginx adds one fixed value.
//
// The tools run interleaved, each once per round, 21 rounds unless the first argument says
// otherwise, so a busy machine weighs on all of them alike; the ratios are the medians of the
// ratios within each round, and the load average is printed before and after. Every tool is timed
// to its end; fwx-host's end includes its file check, which rides along with the download. Every
// downloaded file is compared with the served one, and a round whose tool fails or whose file
// differs fails; its output, the library's log and what it downloaded are kept in a folder of
// their own under TMPDIR. The bytes nginx sent beyond the file's size are printed per round.
// Each round also times the digest anchor: the machine's own md5sum and sha1sum over the served
// file at once, as the library's digest threads run side by side (the MD5 of the whole file costs
// what the MD5s of its chunks do, without a program started per chunk); one connection's goal is
// 0.9 times the slower of curl and that anchor, four connections' is aria2c -x4's speed. CPU time
// comes from getrusage of the child; the digests the library must compute (an MD5 per chunk, a
// SHA-1 of the file) are timed alone here, and the CPU ratios are printed with and without them.
// Then each multi-connection tool is killed with SIGKILL once half of the file is on disk (its
// allocated blocks) and started again (aria2c with -c, saving its progress every second in both
// runs and without --allow-overwrite, so that it can resume; its killed run is throttled, and
// killed only once its control file records half the file, so that the restart measures its resume
// and not its save interval), and what the restart fetched of the data that was already on disk at
// the kill is printed two ways: the bytes nginx sent for the restart's requests less those that
// were not on disk in their place (an upper bound: it counts what nginx wrote into the socket of a
// connection the tool then closed), and for fwx-host the chunks its connections received (its log
// has a line per piece) less the chunks that were not on disk. The goal is at most one chunk per
// connection. The chunks written but named nowhere in fwx-host's chunk-info file at the kill are
// printed too.
//
//   build/bin/fwx_host_bench [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chunk_info_file.h"
#include "kzr_test_dirs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 256u << 20;
constexpr size_t kChunk = 307200;
constexpr int kDefaultRounds = 21;
constexpr const char* kFileName = "big.bin";
constexpr size_t kChunks = (kFileSize + kChunk - 1) / kChunk;
// aria2c's rate in the run that is killed: half the file takes several of its one-second saves.
const std::string kAria2KilledLimit = "32M";

struct Figures {
  double wall = 0;  // seconds, to the tool's end
  double cpu = 0;   // user + system seconds of the child and its threads
  bool ok = false;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double CpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// CPU seconds of the digests the library computes for one file: an MD5 per chunk and the SHA-1 of
// the whole file.
double DigestCpu(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data(kFileSize);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  double start = CpuNow();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (size_t at = 0; at < data.size(); at += kChunk)
    EVP_Digest(data.data() + at, std::min(kChunk, data.size() - at), out, &len, EVP_md5(), nullptr);
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
  return CpuNow() - start;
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

// Waits up to a minute: a loaded machine can take that long to start python3 or nginx.
bool Listening(int port) {
  for (int i = 0; i < 6000; ++i) {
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
  f.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// Where scratch folders go.
std::string TempBase() {
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// nginx (its access log gives the body bytes sent per answer), the stand-in master and the host's
// key.
class Servers {
 public:
  Servers() {
    std::string tmpl = TempBase() + "/fwx_bench_XXXXXX";
    _dir = mkdtemp(tmpl.data());
    // nginx started by root runs its workers as another user unless told otherwise, and they
    // could not reach the served file under a private TMPDIR (mktemp -d makes it 0700).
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
    _port = FreePort();
    std::ofstream conf(_dir + "/nginx.conf");
    conf << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 2;\npid "
         << _dir << "/nginx.pid;\n"
         << "error_log " << _dir << "/error.log;\nevents { worker_connections 256; }\n"
         << "http {\n  log_format sent '$msec $request_time $body_bytes_sent';\n"
         << "  access_log " << access_log() << " sent;\n  sendfile on;\n"
         << "  client_body_temp_path " << _dir << "/tmp;\n  proxy_temp_path " << _dir << "/tmp;\n"
         << "  fastcgi_temp_path " << _dir << "/tmp;\n  uwsgi_temp_path " << _dir << "/tmp;\n"
         << "  scgi_temp_path " << _dir << "/tmp;\n"
         << "  server {\n    listen 127.0.0.1:" << _port << ";\n"
         << "    location /files/ {\n      alias " << _dir << "/files/;\n"
         << "      add_header Content-MD5 \"0123456789abcdef0123456789abcdef\" always;\n"
         << "    }\n  }\n}\n";
    conf.close();
    _nginx = Spawn({"nginx", "-p", _dir, "-e", _dir + "/error.log", "-c", _dir + "/nginx.conf"}, "",
                   _dir + "/nginx.out");
    std::string script = kzr_test_source_dir() + "/tests/servers/update_server.py";
    _master_port = FreePort();
    _master = Spawn(
        {"python3", script, "--port", std::to_string(_master_port), "--files", _dir + "/files"}, "",
        _dir + "/master.out");
    std::string key = "cd " + _dir +
                      " && openssl genpkey -genparam -algorithm DSA -pkeyopt "
                      "dsa_paramgen_bits:1024 -out p.pem 2>/dev/null"
                      " && openssl genpkey -paramfile p.pem -out k.pem 2>/dev/null";
    // The stand-in hashes an offered file once; a first check here keeps that out of the runs.
    std::string warm =
        "curl -s -o /dev/null http://127.0.0.1:" + std::to_string(_master_port) + "/check.php";
    _failed = std::system(key.c_str()) != 0    ? "the key"
              : !Listening(_port)              ? "nginx"
              : !Listening(_master_port)       ? "the stand-in master"
              : std::system(warm.c_str()) != 0 ? "the master's first check"
                                               : nullptr;
  }
  ~Servers() {
    kill(_nginx, SIGTERM);
    kill(_master, SIGTERM);
    waitpid(_nginx, nullptr, 0);
    waitpid(_master, nullptr, 0);
    fs::remove_all(_dir);
  }
  // What did not start, or null.
  const char* failed() const { return _failed; }
  const std::string& dir() const { return _dir; }
  int port() const { return _port; }
  int master_port() const { return _master_port; }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(_port) + "/files/" + kFileName;
  }
  std::string access_log() const { return _dir + "/access.log"; }
  // Body bytes nginx sent for the requests that began at `since` (seconds of the epoch) or later.
  uint64_t SentForRequestsSince(double since) const {
    std::ifstream in(access_log());
    double ended = 0, took = 0;
    uint64_t n = 0, sum = 0;
    while (in >> ended >> took >> n)
      if (ended - took >= since) sum += n;
    return sum;
  }

 private:
  std::string _dir;
  int _port = 0;
  int _master_port = 0;
  pid_t _nginx = -1, _master = -1;
  const char* _failed = "nothing yet";
};

Servers* g_servers = nullptr;

// A timed download, the run killed half way, or the restart after the kill.
enum class Phase { kTimed, kKilled, kRestart };

struct Tool {
  const char* name;
  int connections;
  std::vector<std::string> (*args)(int connections, Phase phase);
};

std::vector<std::string> FwxHostArgs(int n, Phase) {
  const Servers& s = *g_servers;
  return {kzr_test_binary_dir() + "/bin/fwx-host",
          "--key",
          s.dir() + "/k.pem",
          "--master",
          "127.0.0.1",
          "--master-port",
          std::to_string(s.master_port()),
          "--host-port",
          std::to_string(s.port()),
          "--protocol",
          "2",
          "--repository",
          "downloaded",
          "--connections",
          std::to_string(n),
          "--multiplier",
          std::to_string(n)};
}
std::vector<std::string> Aria2Args(int n, Phase phase) {
  std::vector<std::string> a = {"aria2c", "-q",      "--file-allocation=none", "-d", "downloaded",
                                "-o",     kFileName, "-x" + std::to_string(n)};
  if (n > 1) a.push_back("-s" + std::to_string(n));
  // Its progress file is saved every 60 s by default: a kill before that leaves nothing to resume.
  if (phase != Phase::kTimed) a.push_back("--auto-save-interval=1");
  // Unthrottled, half the file lands before the first save, and the restart would measure the
  // save interval rather than the resume.
  if (phase == Phase::kKilled) a.push_back("--max-overall-download-limit=" + kAria2KilledLimit);
  if (phase == Phase::kRestart) a.push_back("-c");
  a.push_back(g_servers->url());
  return a;
}
std::vector<std::string> CurlArgs(int, Phase) {
  return {"curl", "-s", "-f", "-o", "downloaded/" + std::string(kFileName), g_servers->url()};
}

const Tool kTools[] = {
    {"fwx-host", 4, FwxHostArgs}, {"aria2c", 4, Aria2Args}, {"fwx-host", 1, FwxHostArgs},
    {"aria2c", 1, Aria2Args},     {"curl", 1, CurlArgs},
};

// The row of the digest anchor among the tools' rows.
constexpr const char* kAnchor = "digest anchor";

std::string Key(const Tool& t) { return std::string(t.name) + "/" + std::to_string(t.connections); }

std::string Work() { return g_servers->dir() + "/work"; }

// The library's log, in the working folder; each timed run starts it anew.
std::string LibraryLog() { return Work() + "/fwxdll.log"; }

void FreshWork() {
  fs::remove_all(Work() + "/downloaded");
  fs::create_directories(Work() + "/downloaded");
}

// Moves the failed run's output, the library's log and what it downloaded into a folder of its
// own under TMPDIR, where the next round does not write over them; the folder, or why not.
std::string KeepFailure(const std::string& what) {
  std::string name = what;
  std::replace(name.begin(), name.end(), '/', '-');
  std::string tmpl = TempBase() + "/fwx_bench_failed_" + name + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::string("nowhere: ") + strerror(errno);
  for (const char* kept : {"out", "fwxdll.log", "downloaded"}) {
    std::error_code error;
    fs::rename(Work() + "/" + kept, tmpl + "/" + kept, error);
  }
  return tmpl;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double EpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Target() { return Work() + "/downloaded/" + kFileName; }

// Body bytes nginx sent since `since` beyond the file's size. An answer is logged once it has
// ended; the tool has ended, and an answer it dropped ends with its socket.
double SentBeyondFile(double since) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return static_cast<double>(g_servers->SentForRequestsSince(since)) - kFileSize;
}

Figures Download(const Tool& tool, const std::string& served, double* beyond) {
  FreshWork();
  fs::remove(LibraryLog());
  double since = EpochSeconds();
  Figures f = RunTimed(tool.args(tool.connections, Phase::kTimed), Work());
  f.ok = f.ok && ReadAll(Target()) == served;
  *beyond = SentBeyondFile(since);
  return f;
}

// A kill half way and the restart, seen from the disk and from nginx.
struct Resume {
  bool ok = false;
  double sent_again = 0;      // bytes nginx sent the restart beyond what was missing on disk
  double received_again = 0;  // chunks fwx-host's restart received beyond what was missing
  size_t held = 0;            // chunks on disk and equal to the served file at the kill
  size_t unrecorded = 0;      // of those, chunks fwx-host's chunk-info file had not recorded
};

// The chunks of `target` that hold the served file's bytes; the last chunk may be short.
std::set<uint32_t> ChunksOnDisk(const std::string& target, const std::string& served) {
  std::string have = ReadAll(target);
  std::set<uint32_t> held;
  for (size_t c = 0; c < kChunks; ++c) {
    size_t at = c * kChunk, len = std::min(kChunk, served.size() - at);
    if (have.size() >= at + len && have.compare(at, len, served, at, len) == 0)
      held.insert(static_cast<uint32_t>(c));
  }
  return held;
}

// What fwx-host's log says for every piece a connection takes from its socket.
constexpr const char* kPieceLine = ":this is the chunk ";

size_t ChunkBytes(uint32_t c) { return std::min(kChunk, kFileSize - c * kChunk); }

// The chunks fwx-host's chunk-info file records, found from the session name the killed run
// printed.
std::set<uint32_t> RecordedChunks(const std::string& out) {
  std::set<uint32_t> recorded;
  size_t at = out.find("\nSession: ");
  if (at == std::string::npos) return recorded;
  at += 10;
  std::string name = out.substr(at, out.find('\n', at) - at);
  ChunkInfo info =
      ParseChunkInfo(ReadAll(Work() + "/downloaded/" + MasterFileName(name + "chunk_info", 0)));
  for (const auto& chunk : info.chunks) recorded.insert(chunk.second);
  return recorded;
}

// Bytes of the target that are on disk: its allocated blocks (the tools write at offsets, leaving
// holes for what has not come).
size_t BytesOnDisk() {
  struct stat st;
  return stat(Target().c_str(), &st) == 0 ? static_cast<size_t>(st.st_blocks) * 512 : 0;
}

uint64_t BigEndian(const std::string& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Bytes aria2c's control file records as complete: its whole pieces (version 1 layout: version,
// extension, info hash length and hash, piece length, total length, upload length, bitfield
// length and bitfield, all big-endian). 0 while the file is missing or not yet whole.
size_t RecordedByControlFile() {
  std::string b = ReadAll(Target() + ".aria2");
  if (b.size() < 10 || BigEndian(b, 0, 2) != 1) return 0;
  size_t at = 10 + BigEndian(b, 6, 4);
  if (b.size() < at + 24) return 0;
  uint64_t piece = BigEndian(b, at, 4), total = BigEndian(b, at + 4, 8);
  size_t bits = BigEndian(b, at + 20, 4);
  at += 24;
  if (b.size() < at + bits) return 0;
  uint64_t pieces = 0;
  for (size_t i = 0; i < bits; ++i) pieces += std::popcount(static_cast<unsigned char>(b[at + i]));
  return static_cast<size_t>(std::min(total, pieces * piece));
}

// Half the file is on disk; for aria2c, also recorded in its control file, since it resumes
// from that alone.
bool HalfKept(const Tool& tool) {
  if (BytesOnDisk() < kFileSize / 2) return false;
  return std::string(tool.name) != "aria2c" || RecordedByControlFile() >= kFileSize / 2;
}

// The tool killed with SIGKILL once half of the file is kept, and started again.
Resume KillAndResume(const Tool& tool, const std::string& served) {
  FreshWork();
  pid_t pid = Spawn(tool.args(tool.connections, Phase::kKilled), Work(), Work() + "/out");
  while (!HalfKept(tool) && waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double killed_at = EpochSeconds();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  Resume r;
  std::set<uint32_t> held = ChunksOnDisk(Target(), served);
  size_t held_bytes = 0;
  for (uint32_t c : held) held_bytes += ChunkBytes(c);
  r.held = held.size();
  if (std::string(tool.name) == "fwx-host") {
    std::set<uint32_t> recorded = RecordedChunks(ReadAll(Work() + "/out"));
    for (uint32_t c : held) r.unrecorded += recorded.count(c) == 0;
  }
  std::string log = LibraryLog();
  size_t log_from = ReadAll(log).size();
  r.ok = RunTimed(tool.args(tool.connections, Phase::kRestart), Work()).ok &&
         ReadAll(Target()) == served;
  std::string after_restart = ReadAll(log);
  std::string received = after_restart.substr(std::min(log_from, after_restart.size()));
  size_t pieces = 0;
  for (size_t at = 0; (at = received.find(kPieceLine, at)) != std::string::npos; ++at) ++pieces;
  r.received_again = static_cast<double>(pieces) - static_cast<double>(kChunks - held.size());
  r.sent_again = SentBeyondFile(killed_at) + static_cast<double>(held_bytes);
  return r;
}

// Seconds md5sum and sha1sum take over `path`, started together; not ok when either fails.
Figures DigestAnchor(const std::string& path) {
  Figures f;
  auto start = Clock::now();
  pid_t md5 = Spawn({"md5sum", path}, "", "");
  pid_t sha1 = Spawn({"sha1sum", path}, "", "");
  f.ok = true;
  for (pid_t pid : {md5, sha1}) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    f.ok = f.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage() {
  std::string text = ReadAll("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it comes: a run on a busy machine takes long.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;
  Servers servers;
  if (servers.failed()) {
    fprintf(stderr, "fwx_host_bench: %s did not start (%s)\n", servers.failed(),
            servers.dir().c_str());
    return 1;
  }
  g_servers = &servers;
  double mb = kFileSize / 1e6;
  double digests = DigestCpu(servers.dir() + "/files/" + kFileName);
  const std::string served = ReadAll(servers.dir() + "/files/" + kFileName);
  std::map<std::string, std::vector<Figures>> runs;  // per tool, one entry per round (ok or not)
  bool failed = false;
  printf("load average before: %s; %d rounds\n", LoadAverage().c_str(), rounds);
  printf("%-6s %-14s %10s %16s %16s\n", "round", "tool", "MB/s", "MiB beyond file",
         "CPU s / 100 MB");
  const std::string file = servers.dir() + "/files/" + kFileName;
  for (int round = 1; round <= rounds; ++round) {
    for (const Tool& t : kTools) {
      double beyond = 0;
      Figures f = Download(t, served, &beyond);
      runs[Key(t)].push_back(f);
      if (!f.ok) {
        printf("%-6d %-14s failed or differs from the served file; kept in %s\n", round,
               Key(t).c_str(), KeepFailure("round" + std::to_string(round) + "_" + Key(t)).c_str());
        failed = true;
        continue;
      }
      printf("%-6d %-14s %10.1f %16.2f %16.3f\n", round, Key(t).c_str(), mb / f.wall,
             beyond / (1 << 20), f.cpu / mb * 100);
    }
    Figures anchor = DigestAnchor(file);
    runs[kAnchor].push_back(anchor);
    if (!anchor.ok) {
      printf("%-6d %-14s md5sum or sha1sum failed\n", round, kAnchor);
      failed = true;
      continue;
    }
    printf("%-6d %-14s %10.1f %16s %16.3f\n", round, kAnchor, mb / anchor.wall, "-",
           anchor.cpu / mb * 100);
  }
  printf("load average after: %s\n", LoadAverage().c_str());
  printf("\ndigests alone (MD5 per chunk, SHA-1 of the file): %.3f CPU s / 100 MB\n",
         digests / mb * 100);
  printf("\n%-14s %10s %16s\n", "median", "MB/s", "CPU s / 100 MB");
  for (const auto& [key, list] : runs) {
    std::vector<double> speed, cpu;
    for (const Figures& f : list) {
      if (!f.ok) continue;
      speed.push_back(mb / f.wall);
      cpu.push_back(f.cpu / mb * 100);
    }
    printf("%-14s %10.1f %16.3f\n", key.c_str(), Median(speed), Median(cpu));
  }
  // Each ratio is taken within a round, the tools back to back, then the median over rounds. The
  // other side is the slower of `other` and `or_slower` when that is set.
  const struct {
    const char* fwx;
    const char* other;
    const char* or_slower;
    double goal;
  } pairs[] = {{"fwx-host/4", "aria2c/4", nullptr, 1.0},
               {"fwx-host/1", "aria2c/1", nullptr, 0},
               {"fwx-host/1", "curl/1", nullptr, 0},
               {"fwx-host/1", "curl/1", kAnchor, 0.9}};
  printf("\n%-46s %8s %6s %8s %16s\n", "fwx-host / other (median)", "speed", "goal", "CPU",
         "CPU w/o digests");
  for (const auto& p : pairs) {
    const auto& a = runs[p.fwx];
    const auto& b = runs[p.other];
    const auto& c = runs[p.or_slower ? p.or_slower : p.other];
    std::vector<double> speed, cpu, beyond;
    for (size_t i = 0; i < a.size() && i < b.size() && i < c.size(); ++i) {
      if (!a[i].ok || !b[i].ok || !c[i].ok) continue;
      speed.push_back(std::max(b[i].wall, c[i].wall) / a[i].wall);
      cpu.push_back(a[i].cpu / b[i].cpu);
      beyond.push_back((a[i].cpu - digests) / b[i].cpu);
    }
    if (speed.empty()) continue;
    std::string name = std::string(p.fwx) + " / " + p.other;
    if (p.or_slower) name += " or " + std::string(p.or_slower) + ", slower";
    std::string goal = p.goal > 0 ? ">=" + std::to_string(p.goal).substr(0, 3) : "-";
    printf("%-46s %8.2f %6s %8.2f %16.2f\n", name.c_str(), Median(speed), goal.c_str(), Median(cpu),
           Median(beyond));
  }
  printf("\n%-16s %18s %22s %8s %12s %20s\n", "killed half way", "MiB sent again",
         "chunks received again", "goal", "chunks kept", "written, unnamed");
  for (const Tool& t : kTools) {
    if (t.connections == 1 || runs[Key(t)].empty()) continue;
    Resume r = KillAndResume(t, served);
    if (!r.ok) {
      printf("%-16s restart failed or its file differs; kept in %s\n", Key(t).c_str(),
             KeepFailure("killed_" + Key(t)).c_str());
      failed = true;
      continue;
    }
    bool fwx = std::string(t.name) == "fwx-host";
    std::string goal = "<=" + std::to_string(t.connections);
    printf("%-16s %18.2f %22s %8s %12zu %20s\n", Key(t).c_str(), r.sent_again / (1 << 20),
           fwx ? std::to_string(static_cast<long>(r.received_again)).c_str() : "-", goal.c_str(),
           r.held, fwx ? std::to_string(r.unrecorded).c_str() : "-");
  }
  printf(
      "(a chunk is %zu bytes, %zu in the file; aria2c's killed run is throttled to %s/s and "
      "killed once its control file records half the file)\n",
      kChunk, kChunks, kAria2KilledLimit.c_str());
  g_servers = nullptr;
  return failed ? 1 : 0;
}
