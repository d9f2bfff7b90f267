// The host tool end to end: a 64 MiB two-file set from the stand-in master and three rate-limited
// Range hosts, the host killed with SIGKILL part-way and started again until the files are whole.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "fwx_types.h"
#include "master_test_util.h"

namespace {

std::string Hex(const unsigned char* data, unsigned len, const char* digits) {
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return Hex(out, len, "0123456789abcdef");
}

// The session master-file name model: SHA-1 over the name and the block counter laid into 200
// filler bytes, upper-case hex, ".bin".
std::string MasterFileName(const std::string& name, uint32_t counter) {
  std::string input(200, '\0');
  for (unsigned k = 0; k < 200; ++k) input[k] = static_cast<char>((k * k + k + 124) % 255);
  input.replace(0, name.size(), name);
  for (int i = 0; i < 4; ++i) input[name.size() + i] = static_cast<char>(counter >> (8 * i));
  unsigned char out[20];
  unsigned len = 0;
  EVP_Digest(input.data(), input.size(), out, &len, EVP_sha1(), nullptr);
  return Hex(out, len, "0123456789ABCDEF") + ".bin";
}

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The chunks a plain chunk-info file records as (file id, chunk index), and its downloaded
// bytes. A file cut short (a write broken off) counts its whole records, as the library does.
struct ChunkInfo {
  bool header = false;
  bool whole = false;
  uint32_t downloaded = 0;
  std::set<std::pair<uint32_t, uint32_t>> chunks;
};

ChunkInfo ReadChunkInfo(const std::string& path) {
  ChunkInfo info;
  std::string s = ReadWholeFile(path);
  if (s.size() < 24) return info;
  uint32_t records = U32(s, 4), backups = U32(s, 20);
  size_t at = 24 + 4 * static_cast<size_t>(backups);
  if (s.size() < at) return info;
  info.header = true;
  info.whole = s.size() == at + 38 * static_cast<size_t>(records);
  for (uint32_t r = 0; r < records && at + 38 <= s.size(); ++r, at += 38) {
    uint32_t chunk = static_cast<unsigned char>(s[at + 4]) | static_cast<unsigned char>(s[at + 5])
                                                                 << 8;
    info.chunks.insert({U32(s, at), chunk});
  }
  info.downloaded = U32(s, 0);
  return info;
}

// One range the hosts served: file id (the stand-in numbers files in name order) and bytes.
struct Served {
  uint32_t file_id;
  uint64_t first, last;
};

std::vector<Served> ReadRangeLog(const std::string& path, const std::vector<std::string>& names) {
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

class FwxHostTest : public ::testing::Test {
 protected:
  static constexpr size_t kSizes[] = {40u << 20, 24u << 20};

  static void SetUpTestSuite() {
    key_dir_ = new ScratchDir;
    std::string script = "cd " + key_dir_->path() +
                         " && openssl genpkey -genparam -algorithm DSA -pkeyopt "
                         "dsa_paramgen_bits:1024 -out p.pem 2>/dev/null"
                         " && openssl genpkey -paramfile p.pem -out k.pem 2>/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0);
  }
  static void TearDownTestSuite() { delete key_dir_; }

  void SetUp() override {
    setenv("KZR_SOURCE_DIR", KZR_SOURCE_DIR, 0);
    std::filesystem::create_directory(dir_.file("files"));
    std::filesystem::create_directory(dir_.file("work"));
    std::mt19937 fill(static_cast<unsigned>(kSizes[0]));
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      std::string data(kSizes[i], '\0');
      for (size_t k = 0; k < data.size(); k += 4) {
        uint32_t v = fill();
        memcpy(&data[k], &v, 4);
      }
      names_.push_back(std::string(1, static_cast<char>('a' + i)) + ".bin");
      WriteWholeFile(dir_.file("files/" + names_.back()), data);
      sha256_.push_back(Digest(EVP_sha256(), data));
    }
    WriteWholeFile(dir_.file("scenario"), "{\"/download_request.php\": \"three_slaves\"}");
    // Slow enough per connection that a kill lands part-way, fast enough for many rounds.
    servers_ = std::make_unique<StandInMasters>(
        dir_, 4,
        std::vector<std::string>{"--files", dir_.file("files"), "--scenario", dir_.file("scenario"),
                                 "--validation-constant", DefaultValidationConstant(), "--rate",
                                 "6000000", "--range-log", range_log(), "--sent-log", sent_log()});
    ASSERT_TRUE(servers_->ready());
  }

  std::string range_log() const { return dir_.file("ranges"); }
  std::string sent_log() const { return dir_.file("sent"); }
  // Body bytes the hosts wrote, from an offset of their log.
  uint64_t SentBytes(size_t from) const {
    std::istringstream lines(ReadWholeFile(sent_log()).substr(from));
    std::string target;
    uint64_t first, bytes, sum = 0;
    while (lines >> target >> first >> bytes) sum += bytes;
    return sum;
  }
  std::string work(const std::string& name) const { return dir_.file("work/" + name); }

  // Starts fwx-host in the work directory, its output in "out".
  pid_t Start() {
    std::string port = std::to_string(servers_->port());
    std::vector<std::string> args = {KZR_BINARY_DIR "/bin/fwx-host",
                                     "--key",
                                     key_dir_->file("k.pem"),
                                     "--master",
                                     "127.0.0.1",
                                     "--master-port",
                                     port,
                                     "--host-port",
                                     port,
                                     "--protocol",
                                     "2",
                                     "--repository",
                                     "downloaded",
                                     "--connections",
                                     "4",
                                     "--multiplier",
                                     "2"};
    unlink(work("out").c_str());
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.file("work").c_str()) != 0) _exit(126);
      int fd = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  // The exit status once the host has ended; -1 when it did not end in time (then it is killed).
  int Finish(pid_t pid, int seconds = 120) {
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

  static ScratchDir* key_dir_;
  ScratchDir dir_;
  std::vector<std::string> names_;
  std::vector<std::string> sha256_;
  std::unique_ptr<StandInMasters> servers_;
};

ScratchDir* FwxHostTest::key_dir_ = nullptr;

class FwxHostKillTest : public FwxHostTest, public ::testing::WithParamInterface<int> {};

// Each round: a fresh download, SIGKILL at a random point past 20 %, a restart that finds and
// resumes the session and completes it byte for byte, re-fetching nothing the chunk-info file had
// recorded. Rounds run in parallel test instances, a few kills in a row in each.
TEST_P(FwxHostKillTest, KilledAndResumedDownloadsEndWhole) {
  constexpr int kRounds = 5;
  const uint64_t total = kSizes[0] + kSizes[1];
  std::random_device seed_source;
  unsigned seed = seed_source();
  std::mt19937 random(seed);
  uint64_t twice = 0;
  int cut_files = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    std::filesystem::remove_all(work("downloaded"));
    unlink(range_log().c_str());
    size_t sent_from = ReadWholeFile(sent_log()).size();
    uint64_t kill_at = total / 5 + random() % (total * 3 / 5);
    pid_t pid = Start();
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
    ASSERT_TRUE(partial) << Output();
    ASSERT_LT(before.downloaded, total) << "the download ended before the kill";
    // What the file held when the process died: rewritten in place, it may be cut.
    before = ReadChunkInfo(chunk_info);
    if (!before.whole) ++cut_files;
    size_t served_before = ReadRangeLog(range_log(), names_).size();

    pid = Start();
    ASSERT_EQ(Finish(pid), 0) << Output();
    std::string out = Output();
    EXPECT_NE(out.find("Session availability: 999\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Session resume: 999 "), std::string::npos) << out;
    EXPECT_NE(out.find("Files: ok, 0 bad\n"), std::string::npos) << out;
    for (size_t i = 0; i < names_.size(); ++i) {
      EXPECT_EQ(Digest(EVP_sha256(), ReadWholeFile(work("downloaded/" + names_[i]))), sha256_[i])
          << names_[i];
    }
    std::vector<Served> served = ReadRangeLog(range_log(), names_);
    for (size_t i = served_before; i < served.size(); ++i) {
      for (uint64_t c = served[i].first / FWX_CHUNK_SIZE; c <= served[i].last / FWX_CHUNK_SIZE;
           ++c) {
        EXPECT_EQ(before.chunks.count({served[i].file_id, static_cast<uint32_t>(c)}), 0u)
            << "chunk " << served[i].file_id << ":" << c << " fetched again";
      }
    }
    // Bodies are logged once written: wait until the whole set has been counted.
    uint64_t sent = 0;
    WaitFor([&] { return (sent = SentBytes(sent_from)) >= total; }, 10);
    ASSERT_GE(sent, total);
    twice += sent - total;
  }
  printf(
      "bytes fetched twice over %d kills: %llu (%.2f%% of one file set); %d kills cut the "
      "chunk-info file\n",
      kRounds, static_cast<unsigned long long>(twice), 100.0 * twice / (kRounds * total),
      cut_files);
  RecordProperty("bytes_fetched_twice", std::to_string(twice));
}

INSTANTIATE_TEST_SUITE_P(FourByFive, FwxHostKillTest, ::testing::Range(0, 4));

}  // namespace
