// The host tool run as a child against stand-in masters and Range hosts: a two-file set, the
// chunk-info file found with the session master-file name model, and a download killed with
// SIGKILL part-way and started again.
#ifndef LIBTARVO_TESTS_FWX_HOST_TEST_UTIL_H
#define LIBTARVO_TESTS_FWX_HOST_TEST_UTIL_H

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "chunk_info_file.h"
#include "fwx_types.h"
#include "kzr_test_child.h"
#include "kzr_test_dirs.h"
#include "master_test_util.h"
#include "socket_test_util.h"

inline ChunkInfo ReadChunkInfo(const std::string& path) {
  return ParseChunkInfo(ReadWholeFile(path));
}

// One range the hosts served: file id (the stand-in numbers files in name order) and bytes.
struct Served {
  uint32_t file_id;
  uint64_t first, last;
};

inline std::vector<Served> ReadRangeLog(const std::string& path,
                                        const std::vector<std::string>& names) {
  std::vector<Served> out;
  std::istringstream lines(ReadWholeFile(path));
  std::string target, asked, served;
  while (lines >> target >> asked >> served) {
    std::string name = target.substr(target.rfind('/') + 1);
    auto it = std::find(names.begin(), names.end(), name);
    uint64_t first = std::stoull(served), last = std::stoull(served.substr(served.find('-') + 1));
    out.push_back({static_cast<uint32_t>(it - names.begin() + 1), first, last});
  }
  return out;
}

// A DSA key for the host's signing callback, made by the openssl command as "k.pem" in `dir`.
inline void MakeDsaKey(const ScratchDir& dir) {
  std::string script = "cd " + dir.path() +
                       " && openssl genpkey -genparam -algorithm DSA -pkeyopt "
                       "dsa_paramgen_bits:1024 -out p.pem 2>/dev/null"
                       " && openssl genpkey -paramfile p.pem -out k.pem 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
}

// A 64 MiB two-file set served by a master on 127.0.0.1 and Range hosts on 127.0.0.2-4 sharing
// its port, and fwx-host run in a work directory of its own.
class HostDownload {
 public:
  static constexpr size_t kSizes[] = {40u << 20, 24u << 20};
  static constexpr uint64_t kTotal = kSizes[0] + kSizes[1];

  explicit HostDownload(const ScratchDir& key_dir) : _key_dir(key_dir) {
    setenv("KZR_SOURCE_DIR", kzr_test_source_dir().c_str(), 0);
    std::filesystem::create_directory(_dir.file("files"));
    std::filesystem::create_directory(_dir.file("work"));
    std::mt19937 fill(static_cast<unsigned>(kSizes[0]));
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      std::string data(kSizes[i], '\0');
      for (size_t k = 0; k < data.size(); k += 4) {
        uint32_t v = fill();
        memcpy(&data[k], &v, 4);
      }
      _names.push_back(std::string(1, static_cast<char>('a' + i)) + ".bin");
      WriteWholeFile(_dir.file("files/" + _names.back()), data);
      _sha256.push_back(Digest(EVP_sha256(), data));
    }
    WriteWholeFile(_dir.file("scenario"), "{\"/download_request.php\": \"three_slaves\"}");
  }

  // Starts the servers; `extra` adds server options (TLS, a fixed port). Slow enough per
  // connection that a kill lands part-way, fast enough for many rounds.
  bool Serve(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--files",
                                     _dir.file("files"),
                                     "--scenario",
                                     _dir.file("scenario"),
                                     "--validation-constant",
                                     DefaultValidationConstant(),
                                     "--rate",
                                     "6000000",
                                     "--range-log",
                                     range_log(),
                                     "--sent-log",
                                     sent_log(),
                                     "--conn-log",
                                     conn_log()};
    args.insert(args.end(), extra.begin(), extra.end());
    _servers = std::make_unique<StandInMasters>(_dir, 4, args);
    return _servers->ready();
  }
  int port() const { return _servers->port(); }
  const ScratchDir& dir() const { return _dir; }
  std::string work(const std::string& name) const { return _dir.file("work/" + name); }

  // Starts fwx-host in the work directory, its output in "out". `args` name the masters,
  // ports and protocol.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = {kzr_test_binary_dir() + "/bin/fwx-host",
                                          "--key",
                                          _key_dir.file("k.pem"),
                                          "--repository",
                                          "downloaded",
                                          "--connections",
                                          "4",
                                          "--multiplier",
                                          "2"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    unlink(work("out").c_str());
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      kzr_test_die_with_parent(parent);
      if (chdir(_dir.file("work").c_str()) != 0) _exit(126);
      int fd = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  // The exit status once the host has ended; -1 when it did not end in time (then it is killed).
  static int Finish(pid_t pid, int seconds = 120) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Output() const { return ReadWholeFile(work("out")); }
  std::string SessionName() const {
    std::string out = Output();
    size_t at = out.find("\nSession: ");
    if (at == std::string::npos) return "";
    at += 10;
    size_t end = out.find('\n', at);
    return end == std::string::npos ? "" : out.substr(at, end - at);
  }

  // One round: a fresh download, SIGKILL at a random point between 20 % and 80 %, a restart that
  // finds and resumes the session and completes it byte for byte, re-fetching nothing the
  // chunk-info file had recorded. Adds the bytes the hosts sent beyond one file set to `twice`
  // and counts a chunk-info file the kill left cut in `cut`. False when the download ended before
  // the kill came (a busy machine can hold the watcher back that long): the round is to be run
  // again.
  bool KillRound(std::mt19937& random, const std::vector<std::string>& args, uint64_t* twice,
                 int* cut) {
    std::filesystem::remove_all(work("downloaded"));
    unlink(range_log().c_str());
    size_t sent_from = ReadWholeFile(sent_log()).size();
    uint64_t kill_at = kTotal / 5 + random() % (kTotal * 3 / 5);
    pid_t pid = Start(args);
    std::string chunk_info;
    ChunkInfo before;
    bool partial = WaitFor(
        [&] {
          if (chunk_info.empty()) {
            std::string name = SessionName();
            if (!name.empty())
              chunk_info = work("downloaded/" + MasterFileName(name + "chunk_info", 0));
            return false;
          }
          before = ReadChunkInfo(chunk_info);
          return before.whole && before.downloaded >= kill_at;
        },
        120);
    kill(pid, SIGKILL);
    Finish(pid);
    EXPECT_TRUE(partial) << Output();
    if (!partial) return true;
    // What the file held when the process died: rewritten in place, it may be cut.
    before = ReadChunkInfo(chunk_info);
    if (before.whole && before.downloaded >= kTotal) return false;
    if (!before.whole) ++*cut;
    // A request the dead host sent last may reach a server's log later than its death: those
    // are not the restart's.
    EXPECT_TRUE(Quiet());
    size_t served_before = ReadRangeLog(range_log(), _names).size();

    pid = Start(args);
    EXPECT_EQ(Finish(pid), 0) << Output();
    std::string out = Output();
    EXPECT_NE(out.find("Session availability: 999\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Session resume: 999 "), std::string::npos) << out;
    EXPECT_NE(out.find("Files: ok, 0 bad\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Report: 999 "), std::string::npos) << out;
    for (size_t i = 0; i < _names.size(); ++i) {
      EXPECT_EQ(Digest(EVP_sha256(), ReadWholeFile(work("downloaded/" + _names[i]))), _sha256[i])
          << _names[i];
    }
    std::vector<Served> served = ReadRangeLog(range_log(), _names);
    for (size_t i = served_before; i < served.size(); ++i) {
      for (uint64_t c = served[i].first / FWX_CHUNK_SIZE; c <= served[i].last / FWX_CHUNK_SIZE;
           ++c) {
        EXPECT_EQ(before.chunks.count({served[i].file_id, static_cast<uint32_t>(c)}), 0u)
            << "chunk " << served[i].file_id << ":" << c << " fetched again";
      }
    }
    // Bodies are logged once written: wait until the whole set has been counted.
    uint64_t sent = 0;
    WaitFor([&] { return (sent = SentBytes(sent_from)) >= kTotal; }, 60);
    EXPECT_GE(sent, kTotal);
    if (sent >= kTotal) *twice += sent - kTotal;
    return true;
  }

 private:
  std::string range_log() const { return _dir.file("ranges"); }
  std::string conn_log() const { return _dir.file("connections"); }
  // True once every connection the servers had accepted, or had yet to accept, is over: a
  // connection opened now to each server is accepted after those, and every opened one closed.
  bool Quiet() const {
    // Only openings logged after this point are the barrier's: another server's client may have
    // had the same port before.
    const size_t from = ReadWholeFile(conn_log()).size();
    std::multiset<int> mine;
    for (int n = 1; n <= 4; ++n) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = LoopbackAddress(n, port());
      sockaddr_in own{};
      socklen_t len = sizeof(own);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) != 0) {
        if (fd >= 0) close(fd);
        return false;
      }
      mine.insert(ntohs(own.sin_port));
      close(fd);
    }
    return WaitFor(
        [&] {
          const std::string log = ReadWholeFile(conn_log());
          std::map<int, int> balance, fresh;
          std::istringstream lines(log);
          std::string what;
          int client;
          while (lines >> what >> client) {
            balance[client] += what == "open" ? 1 : -1;
            if (what == "open" && static_cast<size_t>(lines.tellg()) > from) ++fresh[client];
          }
          for (int client : mine)
            if (fresh[client] < static_cast<int>(mine.count(client))) return false;
          return std::all_of(balance.begin(), balance.end(),
                             [](const auto& e) { return e.second == 0; });
        },
        60);
  }
  std::string sent_log() const { return _dir.file("sent"); }
  // Body bytes the hosts wrote, from an offset of their log.
  uint64_t SentBytes(size_t from) const {
    std::istringstream lines(ReadWholeFile(sent_log()).substr(from));
    std::string target;
    uint64_t first, bytes, sum = 0;
    while (lines >> target >> first >> bytes) sum += bytes;
    return sum;
  }

  const ScratchDir& _key_dir;
  ScratchDir _dir;
  std::vector<std::string> _names;
  std::vector<std::string> _sha256;
  std::unique_ptr<StandInMasters> _servers;
};

#endif  // LIBTARVO_TESTS_FWX_HOST_TEST_UTIL_H
