// The download manager over real connections: the stand-in master on 127.0.0.1 authorises, Range
// hosts on 127.0.0.2-4 (the same stand-in, sharing its port) serve the chunks, waits shortened.
#include "multidownloader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "filelog.h"
#include "master_test_util.h"
#include "session.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * seed + i / 4099);
  return data;
}

class MultiDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fwx_waits();
    FwxWaits& w = fwx_waits();
    w.chunk_connect_timeout_ms = 5000;
    w.chunk_retry_wait_ms = 200;
    w.chunk_retry_spread_ms = 100;
    w.chunk_error_pause_ms = 300;
    w.chunk_tick_ms = 100;
    w.auth_retry_ms = 300;
    w.stop_wait_ms = 5000;
    files_ = dir_.file("files");
    repo_ = dir_.file("repo");
    mkdir(files_.c_str(), 0755);
    log_ = std::make_unique<FileLog>(dir_.file("fwx.log"));
    log_->SetDebugMode(true);
  }
  void TearDown() override {
    if (manager_) {
      manager_->Shutdown();
      WaitFor([&] { return manager_->state() == eTS_Terminated; }, 30);
      manager_->join();
      manager_.reset();
    }
    session_ = SmartPointer<Session>();
    master_.reset();
    servers_.reset();
    fwx_waits() = saved_;
  }

  // Serves `files` (name -> bytes) from four stand-ins; the master answers with `scenario`.
  void Serve(const std::map<std::string, std::string>& files, const std::string& scenario,
             std::vector<std::string> extra = {}) {
    for (const auto& f : files) WriteWholeFile(files_ + "/" + f.first, f.second);
    served_ = files;
    if (!scenario.empty())
      WriteWholeFile(dir_.file("scenario"), "{\"/download_request.php\": \"" + scenario + "\"}");
    extra.insert(extra.end(), {"--files", files_, "--scenario", dir_.file("scenario"),
                               "--validation-constant", DefaultValidationConstant()});
    servers_ = std::make_unique<StandInMasters>(dir_, 4, extra);
    ASSERT_TRUE(servers_->ready());
    master_ = std::make_unique<RunningMaster>(std::vector<std::string>{"127.0.0.1"},
                                              servers_->port(), eHTTP, log_.get());
    device_ = MakeDevice("dev-1");
    ASSERT_TRUE(master_->Check(&device_));
    ASSERT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
    info_ = master_->manager.sessions().back();
    session_ = SmartPointer<Session>(new Session(info_, nullptr, repo_, log_.get()));
  }
  void Make(unsigned limit = 20, unsigned multiplier = 1, bool start = true) {
    manager_ = std::make_unique<MultiDownloader>(
        std::vector<std::string>{}, 0, static_cast<unsigned short>(servers_->port()), limit,
        multiplier, &master_->notifiable, master_->connection.get(), 0, false, log_.get(), eHTTP,
        false);
    manager_->SetSession(session_);
    if (start) Run();
  }
  void Run() {
    manager_->start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return manager_->GetState() != eMDS_Created; }));
  }
  // Starts the download as the library object does; the termination count before it.
  int Start(tFWXStatus expected = eOS_Ok) {
    int before = master_->notifiable.terminations();
    session_->ApplyFileMask(info_->file_set_info->file_mask);
    EXPECT_EQ(manager_->DownloadStart(info_, 0), expected);
    return before;
  }
  bool Ended(int before, int seconds = 60) {
    return WaitFor([&] { return master_->notifiable.terminations() > before; }, seconds);
  }
  tFWXStatus Last() { return master_->notifiable.statuses().back(); }
  std::string Log() const { return ReadWholeFile(dir_.file("fwx.log")); }
  // Download connections started on host n, as the manager logged them.
  size_t Connections(int n) {
    std::set<std::string> threads;
    std::string log = Log();
    std::regex assigned("Thread #([0-9]+) uses SUDH '" + StandInMasters::Address(n) + "'");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), assigned);
         it != std::sregex_iterator(); ++it)
      threads.insert((*it)[1]);
    return threads.size();
  }
  // Chunk requests that reached host n.
  size_t ChunkRequests(int n) {
    size_t count = 0;
    for (const LoggedRequest& r : servers_->requests(n))
      if (r.line.find("GET /files/") == 0) ++count;
    return count;
  }
  size_t AuthRequests() {
    size_t n = 0;
    for (const LoggedRequest& r : servers_->requests(1))
      if (r.line.find("/download_request.php") != std::string::npos) ++n;
    return n;
  }

  FwxWaits saved_;
  ScratchDir dir_;
  std::string files_, repo_;
  std::map<std::string, std::string> served_;
  std::unique_ptr<FileLog> log_;
  std::unique_ptr<StandInMasters> servers_;
  std::unique_ptr<RunningMaster> master_;
  fwx_device_info device_{};
  session_info* info_ = nullptr;
  SmartPointer<Session> session_;
  std::unique_ptr<MultiDownloader> manager_;
};

constexpr size_t kChunk = ADConnection::kChunkSize;

}  // namespace

TEST_F(MultiDownloaderTest, ATwoFileSetDownloadsOverThreeHosts) {
  Serve({{"a.bin", Pattern(5 * kChunk + 1000, 7)}, {"b.bin", Pattern(2 * kChunk, 13)}},
        "three_slaves");
  Make();
  int before = Start();
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Ok);
  EXPECT_EQ(master_->notifiable.terminations(), before + 1);  // one end signal
  auto statuses = master_->notifiable.statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), eOS_WaitingAuth), statuses.end());
  EXPECT_EQ(manager_->GetState(), eMDS_Completed);
  for (const auto& f : served_) EXPECT_EQ(ReadWholeFile(repo_ + "/" + f.first), f.second);
  unsigned short bad = 9;
  EXPECT_TRUE(session_->check_all_files_ok(&bad));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(ChunkRequests(1), 0u);  // the master serves no chunk
  // Every host gets a connection; how the chunks spread over them depends on scheduling, and
  // one request may carry a run of chunks.
  size_t chunks = 0;
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(Connections(n), 1u) << "host " << n;
    chunks += ChunkRequests(n);
  }
  EXPECT_GT(chunks, 0u);
  EXPECT_NE(Log().find("Going to use 3 servers for download!"), std::string::npos);
  EXPECT_GT(manager_->Speed(true), 0.0);
}

TEST_F(MultiDownloaderTest, ConnectionsGoRoundRobinOverTheHosts) {
  Serve({{"a.bin", Pattern(8 * kChunk, 3)}, {"b.bin", Pattern(8 * kChunk, 5)}}, "three_slaves");
  Make(7, 3);
  int before = Start();
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Ok);
  // Seven connections on three hosts: 1, 2, 3, 1, 2, 3, 1.
  EXPECT_EQ(Connections(2), 3u);
  EXPECT_EQ(Connections(3), 2u);
  EXPECT_EQ(Connections(4), 2u);
  for (const auto& f : served_) EXPECT_EQ(ReadWholeFile(repo_ + "/" + f.first), f.second);
}

TEST_F(MultiDownloaderTest, AtMostAHundredHostsAreKept) {
  Serve({{"a.bin", Pattern(3 * kChunk, 3)}}, "slaves_150");
  Make();
  int before = Start();
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Ok);
  EXPECT_NE(Log().find("Number of SUDH servers (150) is more than the allowed limit (100). Only "
                       "the first 100 listed are retained."),
            std::string::npos);
  EXPECT_EQ(manager_->GetSUDHNb(), 100u);
}

TEST_F(MultiDownloaderTest, AnAnswerShortOfUrlsIsAskedAgain) {
  Serve({{"a.bin", Pattern(kChunk, 3)}, {"b.bin", Pattern(kChunk, 5)}}, "fewer_urls");
  Make();
  int before = Start();
  ASSERT_TRUE(WaitFor([&] { return AuthRequests() >= 3; }, 30));
  EXPECT_GE(Count(Log(), "file nb not equal to  file url! Trying again"), 2u);
  size_t asked = master_->notifiable.statuses().size();
  EXPECT_EQ(manager_->RequestDownloadPause(eOS_Paused), eOS_Ok);
  ASSERT_TRUE(Ended(before));
  EXPECT_TRUE(WaitFor([&] { return manager_->GetState() == eMDS_Paused; }));
  // The master connection may still report on an answer in flight; the pause is reported.
  auto statuses = master_->notifiable.statuses();
  EXPECT_NE(std::find(statuses.begin() + asked, statuses.end(), eOS_Paused), statuses.end());
}

TEST_F(MultiDownloaderTest, ThreeRefusedAuthorisationsPause) {
  Serve({{"a.bin", Pattern(kChunk, 3)}}, "500");
  Make();
  int before = Start();
  ASSERT_TRUE(WaitFor([&] { return manager_->GetState() == eMDS_Paused; }, 60));
  EXPECT_EQ(Last(), MultiDownloader::kAuthorisationFailed);
  EXPECT_GE(master_->notifiable.terminations(), before + 1);
  EXPECT_EQ(AuthRequests(), 3u);
}

TEST_F(MultiDownloaderTest, StartsAndPausesOutsideADownload) {
  Serve({{"a.bin", Pattern(2 * kChunk, 3)}}, "three_slaves", {"--rate", "100000"});
  Make(20, 1, false);
  // A pause asked for before the thread runs is carried out once it is idle.
  EXPECT_EQ(manager_->RequestDownloadPause(eOS_Paused), eOS_Ok);
  int before = master_->notifiable.terminations();
  Run();
  ASSERT_TRUE(WaitFor([&] { return manager_->GetState() == eMDS_Paused; }));
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Paused);
  EXPECT_TRUE(WaitFor([&] { return master_->connection->Status() == eOS_ResetDone; }));
  // A pause while paused reports at once.
  master_->notifiable.AtomicSetFWXStatus(eOS_Unknown);
  int paused = master_->notifiable.terminations();
  EXPECT_EQ(manager_->RequestDownloadPause(eOS_Paused), eOS_Ok);
  EXPECT_EQ(Last(), eOS_Paused);
  EXPECT_EQ(master_->notifiable.terminations(), paused + 1);
  // A start while downloading is refused.
  Start();
  ASSERT_TRUE(WaitFor([&] { return manager_->GetState() == eMDS_Downloading; }));
  EXPECT_EQ(manager_->DownloadStart(info_, 0), eOS_ThreadNotReadyError);
  int running = master_->notifiable.terminations();
  manager_->RequestDownloadPause(eOS_Paused);
  ASSERT_TRUE(Ended(running));
  EXPECT_EQ(Last(), eOS_Paused);
}

// The manager is ready from construction: a start made before its thread's first step is taken
// and carried out once the thread runs, and a completed download leaves it ready for the next.
TEST_F(MultiDownloaderTest, AStartBeforeTheThreadRunsOrAfterACompletionIsTaken) {
  Serve({{"a.bin", Pattern(3 * kChunk + 5, 29)}}, "three_slaves");
  Make(20, 1, false);
  int before = Start();
  EXPECT_EQ(manager_->GetState(), eMDS_WaitAuthorization);
  Run();
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Ok);
  EXPECT_EQ(manager_->GetState(), eMDS_Completed);
  EXPECT_EQ(ReadWholeFile(repo_ + "/a.bin"), served_["a.bin"]);
  int again = Start();
  ASSERT_TRUE(Ended(again));
  EXPECT_EQ(Last(), eOS_Ok);
  EXPECT_EQ(manager_->GetState(), eMDS_Completed);
  EXPECT_EQ(ReadWholeFile(repo_ + "/a.bin"), served_["a.bin"]);
}

TEST_F(MultiDownloaderTest, NoConnectionAllowedIsAConfigurationError) {
  Serve({{"a.bin", Pattern(kChunk, 3)}}, "three_slaves");
  Make(0);
  session_->ApplyFileMask(info_->file_set_info->file_mask);
  EXPECT_EQ(manager_->DownloadStart(info_, 0), eOS_ConfigFileError);
  EXPECT_EQ(manager_->GetState(), eMDS_Idle);
}

TEST_F(MultiDownloaderTest, JobsAreSpreadOverTheIdleConnections) {
  // One file of 1000 chunks (sparse) on slow hosts, so no job ends while the jobs are counted.
  std::string path = files_ + "/big.bin";
  std::ofstream(path, std::ios::binary).flush();
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(1000 * kChunk)), 0);
  Serve({}, "three_slaves", {"--rate", "20000"});
  const struct {
    unsigned limit, multiplier, jobs;
    const char* job;
  } cases[] = {
      {4, 2, 4, " to download 250 chunks with SUDH"},  // 1000/4, 750/3, 500/2, 250
      {1, 1, 1, " to download 682 chunks with SUDH"},  // the longest job
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    WriteWholeFile(dir_.file("fwx.log"), "");
    Make(c.limit, c.multiplier);
    int before = Start();
    ASSERT_TRUE(
        WaitFor([&] { return Count(Log(), "MultiDownloader::AssignJob: Assigning") >= c.jobs; }));
    EXPECT_EQ(Count(Log(), c.job), c.jobs);
    manager_->RequestDownloadPause(eOS_Paused);
    ASSERT_TRUE(Ended(before));
    EXPECT_EQ(Last(), eOS_Paused);
    // The jobs went back to the session: nothing is lost or counted twice.
    unsigned short kind = 0;
    EXPECT_EQ(session_->get_remain_chunks_num(&kind), 1000u);
    manager_->Shutdown();
    manager_->join();
    manager_.reset();
  }
}

TEST_F(MultiDownloaderTest, FewChunksGoToTheFirstWaitingConnection) {
  Serve({{"a.bin", Pattern(3 * kChunk, 3)}}, "three_slaves", {"--rate", "200000"});
  Make(5, 2);
  int before = Start();
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Ok);
  // The first job takes them all; idle connections may later be handed chunks still in flight.
  std::string log = Log();
  size_t first = log.find("MultiDownloader::AssignJob: Assigning");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(" to download 3 chunks with SUDH", first), log.find(" to download", first));
}

TEST_F(MultiDownloaderTest, ConnectionsFailingSevenTimesAreStoppedThenTheDownloadPauses) {
  Serve({{"a.bin", Pattern(3 * kChunk, 3)}}, "three_slaves");
  for (int n = 2; n <= 4; ++n) servers_->Stop(n);  // every download host refuses
  Make();
  int before = Start();
  ASSERT_TRUE(Ended(before, 120));
  EXPECT_EQ(Last(), eOS_DownloadUnreachableError);
  EXPECT_EQ(Count(Log(), ":reach max error shutdown! _nb_error_stop="), 3u);
  EXPECT_EQ(manager_->GetState(), eMDS_Paused);
  unsigned short kind = 0;
  EXPECT_EQ(session_->get_remain_chunks_num(&kind), 3u);  // nothing lost
}

TEST_F(MultiDownloaderTest, AChunkThatCannotBeSavedPausesWithItsStatus) {
  Serve({{"a.bin", Pattern(6 * kChunk, 3)}}, "three_slaves", {"--rate", "600000"});
  Make(1);
  int before = Start();
  ASSERT_TRUE(WaitFor([&] { return manager_->GetState() == eMDS_Downloading; }));
  // The target goes away under the download.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(repo_ + "/a.bin"); }));
  std::filesystem::remove(repo_ + "/a.bin");
  ASSERT_TRUE(Ended(before, 60));
  EXPECT_NE(Last(), eOS_Ok);
  EXPECT_NE(Last(), eOS_Paused);
  EXPECT_NE(Log().find("Failed to save chunk"), std::string::npos);
  EXPECT_EQ(manager_->GetState(), eMDS_Paused);
}

TEST_F(MultiDownloaderTest, AHostClosingMidJobGivesItsChunksBack) {
  Serve({{"a.bin", Pattern(4 * kChunk, 11)}}, "three_slaves", {"--close-after", "200000"});
  Make(1);
  int before = Start();
  // Every answer is cut short: the chunks go back and are asked for again.
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "FAILED to download") >= 3; }, 60));
  manager_->RequestDownloadPause(eOS_Paused);
  ASSERT_TRUE(Ended(before));
  unsigned short kind = 0;
  EXPECT_EQ(session_->get_remain_chunks_num(&kind), 4u);
  EXPECT_EQ(kind, 1);
}

TEST_F(MultiDownloaderTest, ATargetFileBeyondTheSizeLimitEndsTheDownload) {
  Serve({{"a.bin", Pattern(3 * kChunk, 3)}}, "three_slaves");
  Make();
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit low = saved;
  low.rlim_cur = kChunk;  // the log stays far below
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  int before = Start();
  bool ended = Ended(before);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(ended);
  EXPECT_EQ(Last(), MultiDownloader::kTargetFilesFailed);
  EXPECT_NE(Log().find("Failed to write  '" + repo_ +
                       "/a.bin' due to file system maximum limit "
                       "reached."),
            std::string::npos);
  // The manager keeps serving: a later start is accepted.
  EXPECT_EQ(manager_->GetState(), eMDS_Paused);
  before = Start();
  ASSERT_TRUE(Ended(before));
  EXPECT_EQ(Last(), eOS_Ok);
  EXPECT_EQ(ReadWholeFile(repo_ + "/a.bin"), served_["a.bin"]);
}

// A host that cuts a range and then answers every request with 500: each connection is tried a
// bounded number of times with a pause between tries, then the download ends with its error.
TEST_F(MultiDownloaderTest, ErrorAnswersAfterACutRangeEndTheDownload) {
  Serve({{"a.bin", Pattern(4 * kChunk, 5)}}, "three_slaves", {"--close-after", "200000"});
  Make();
  int before = Start();
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "FAILED to download") >= 1; }, 60));
  WriteWholeFile(dir_.file("scenario"),
                 R"({"/download_request.php": "three_slaves", "/files/a.bin": "500"})");
  ASSERT_TRUE(Ended(before, 120));
  EXPECT_EQ(Last(), eOS_DownloadUnreachableError);
  EXPECT_EQ(manager_->GetState(), eMDS_Paused);
  EXPECT_EQ(Count(Log(), ":reach max error shutdown! _nb_error_stop="), 3u);
  size_t requests = ChunkRequests(2) + ChunkRequests(3) + ChunkRequests(4);
  EXPECT_LE(requests, 3 * (MultiDownloader::kMaxCountedFailures + 1));
  EXPECT_GE(Count(Log(), "the thread will temporary pause before resuming download"), 3u);
  unsigned short kind = 0;
  EXPECT_EQ(session_->get_remain_chunks_num(&kind), 4u);  // nothing lost
}

// A host serving half of each asked range with headers that agree: no piece is taken for a whole
// chunk, and once the host is honest the same session completes byte for byte.
TEST_F(MultiDownloaderTest, HalfRangesAreNotRecordedAndTheSessionCompletesLater) {
  fwx_waits().chunk_idle_timeout_ms = 500;  // an answer that ends short leaves nothing to wait for
  fwx_waits().chunk_idle_step_ms = 0;
  Serve({{"a.bin", Pattern(4 * kChunk + 4321, 9)}}, "three_slaves");
  WriteWholeFile(dir_.file("scenario"),
                 R"({"/download_request.php": "three_slaves", "/files/a.bin": "half_range"})");
  Make();
  int before = Start();
  ASSERT_TRUE(Ended(before, 120));
  EXPECT_EQ(Last(), eOS_DownloadUnreachableError);
  EXPECT_GE(Count(Log(), "Shuting down connection."), 1u);
  unsigned short bad = 0;
  EXPECT_FALSE(session_->check_all_files_ok(&bad));
  // Only whole chunks were written: a chunk holding the first half of its bytes holds them all.
  std::string stored = ReadWholeFile(repo_ + "/a.bin");
  const std::string& served = served_["a.bin"];
  ASSERT_EQ(stored.size(), served.size());
  for (size_t at = 0; at < served.size(); at += kChunk) {
    size_t length = std::min(kChunk, served.size() - at);
    if (stored.compare(at, length / 2, served, at, length / 2) == 0) {
      EXPECT_EQ(stored.substr(at, length), served.substr(at, length)) << "chunk " << at / kChunk;
    }
  }

  WriteWholeFile(dir_.file("scenario"), R"({"/download_request.php": "three_slaves"})");
  before = Start();
  ASSERT_TRUE(Ended(before, 120));
  EXPECT_EQ(Last(), eOS_Ok);
  EXPECT_EQ(ReadWholeFile(repo_ + "/a.bin"), served_["a.bin"]);
  EXPECT_TRUE(session_->check_all_files_ok(&bad));
  EXPECT_EQ(bad, 0);
}
