// The chunk-download connection against the stand-in chunk host on loopback, with its waits
// shortened: jobs, the container the core collects from, failures and retries, proxies.
#include "adconnection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "filelog.h"
#include "fwxwaits.h"
#include "priv/apppacket.h"
#include "socket_test_util.h"
#include "standin_server.h"
#include "tinyproxy.h"

namespace {

// Works out at 307200 bytes in the ranges expected below, so chunk n starts at byte n * 307200;
// chunk 5 starts at 1536000.
constexpr tUInt32 kChunk = ADConnection::kChunkSize;

enum FileId : tUInt32 { kPkg = 1, kBig = 2, kMissing = 3, kEmpty = 4 };
// 716800 bytes: two whole chunks and a last one of 102400 bytes, so a job over this file also
// covers a short final chunk.
constexpr tUInt32 kPkgSize = 2 * kChunk + 102400;
// Seven chunks, index 0 to 6. The last starts at 6 * 307200 = 1843200 and holds 156800 bytes.
constexpr tUInt32 kBigSize = 2000000;

std::string Pattern(tUInt32 size) {
  std::string data(size, '\0');
  // The i / 1000 term makes the chunks differ. A chunk is 1200 * 256 bytes long, so i * 7 alone
  // would repeat the same bytes in each chunk and data stored at the wrong index would go
  // unnoticed. With it, chunk 0 begins with byte 0 and chunk 1 with 307 mod 256 = 51.
  for (tUInt32 i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
  return data;
}

// The search resumes one character after the last match, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Ends and joins the thread the way the core does, then deletes the connection.
struct StopConnection {
  // A connection that was not started has no thread to end and is simply deleted. Otherwise the
  // shutdown is posted and the state polled up to 10000 times, about a millisecond apart, before
  // the join; the join follows even if the thread has not ended by then, and the object is deleted
  // only after it.
  void operator()(ADConnection* c) const {
    if (c->state() != eTS_NotStarted) {
      c->Shutdown(1000);
      for (int i = 0; i < 10000 && c->state() != eTS_Terminated; ++i) Thread::sleep_ms(1);
      c->join();
    }
    delete c;
  }
};
using Connection = std::unique_ptr<ADConnection, StopConnection>;

// Builds what a chunk download needs: files for the server to offer, a session that lists them
// with their URLs and target files, a log, and one connection at a time. A test calls Start, then
// Job to fill the container, then StartDownload, then JobEnd to wait for the result, and
// CollectAndCheck to compare the saved bytes. The connection runs on its own thread, so tests poll
// its status or read the log instead of assuming that a call has taken effect on return.
class ADConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first change below, since fwx_waits() gives a reference and the assignments
    // alter the shared values in place.
    saved_waits_ = fwx_waits();
    FwxWaits& w = fwx_waits();
    w.chunk_connect_timeout_ms = 5000;
    w.chunk_retry_wait_ms = 200;
    w.chunk_retry_spread_ms = 100;
    w.chunk_error_pause_ms = 300;
    w.chunk_idle_timeout_ms = 10000;
    w.chunk_tick_ms = 100;
    files_ = dir_.file("files");
    mkdir(files_.c_str(), 0755);
    pkg_ = Pattern(kPkgSize);
    big_ = Pattern(kBigSize);
    WriteWholeFile(files_ + "/pkg.bin", pkg_);
    WriteWholeFile(files_ + "/big.bin", big_);
    log_ = std::make_unique<FileLog>(dir_.file("fwx.log"));
    log_->SetDebugMode(true);
    device_.client_type = 1006;
    // Two rows are there to fail: nothing is written for missing.bin, so the session accepts the
    // job but the server has no such file, and kEmpty has a size of zero and therefore no chunk at
    // all.
    FileSet({{kPkg, "/files/pkg.bin", kPkgSize},
             {kBig, "/files/big.bin", kBigSize},
             {kMissing, "/files/missing.bin", 1000},
             {kEmpty, "/files/pkg.bin", 0}});
  }
  void TearDown() override {
    // The connection's thread is stopped first, so that it no longer runs when the waits are put
    // back and the log and session are destroyed.
    connection_.reset();
    fwx_waits() = saved_waits_;
    // The TLS settings belong to the socket class and not to the fixture, so they are set back to
    // defaults here to keep one test's CA file out of the next.
    TcpSocket::set_tls_settings(TlsSettings());
  }

  struct FileRow {
    tUInt32 id;
    const char* url;
    tUInt32 size;
  };
  // A session over these files, each with the URL that the download authorisation gives it.
  void FileSet(std::initializer_list<FileRow> rows) {
    set_ = std::make_unique<file_set_info>();
    // Given its final size before its address is taken: info_ points to set_, and set_ points into
    // the storage of this vector.
    list_.assign(rows.size(), fwx_file{});
    size_t i = 0;
    for (const FileRow& r : rows) {
      list_[i].file_id = r.id;
      list_[i].size = r.size;
      // Rounds up: 716800 bytes give 3 chunks, 1000 bytes give 1 and an empty file gives 0.
      list_[i].nb_chunk = (r.size + kChunk - 1) / kChunk;
      snprintf(list_[i].filename, sizeof(list_[i].filename), "file%u", r.id);
      ++i;
    }
    set_->file_nb = static_cast<tUInt32>(list_.size());
    set_->file_list = list_.data();
    info_.file_set_info = set_.get();
    snprintf(info_.session_name, sizeof(info_.session_name), "adconnection");
    session_ = SmartPointer<Session>(new Session(&info_, nullptr, dir_.file("repo"), nullptr));
    for (const FileRow& r : rows) ASSERT_EQ(session_->set_file_url(r.id, r.url), 1);
    // The targets of the files that have bytes: a connection saves its chunks into them.
    for (unsigned i = 0; i < rows.size(); ++i) {
      bool create = false;
      SmartPointer<SessionFile> file = session_->get_session_file_to_create(i, &create);
      // The empty file gets no target, so a job for it has to be turned down before anything is
      // saved.
      if (file && file->get_file_size() != 0) {
        ASSERT_EQ(file->create(true), eOS_Ok);
      }
    }
  }

  ADConnection& Make(bool use_proxy = false, std::vector<std::string> proxies = {},
                     int proxy_port = 0, tProtoclType protocol = eHTTP) {
    // The new connection is constructed before the old one is stopped and deleted. A reference
    // returned by an earlier Make or Start dangles from here on.
    connection_.reset(
        new ADConnection(proxies, proxy_port, false, &device_, protocol, use_proxy, log_.get()));
    return *connection_;
  }
  // A started connection bound to the download host and the session, as the core sets it up.
  ADConnection& Start(const std::string& host, int port, bool use_proxy = false,
                      std::vector<std::string> proxies = {}, int proxy_port = 0,
                      tProtoclType protocol = eHTTP) {
    ADConnection& c = Make(use_proxy, proxies, proxy_port, protocol);
    c.start(nullptr);
    c.set_sudh(host, static_cast<unsigned>(port));
    c.SetSession(session_);
    // Before the thread runs the status is 0, which JobEnd would not tell from an ended job.
    // Waiting for Idle gives the tests a known starting point.
    EXPECT_TRUE(WaitStatus(ADConnection::eADS_Idle));
    return c;
  }
  // Fills the container with the keys first to first + count - 1 but starts nothing. Clearing it
  // first drops chunks that an earlier failed job left behind, which would otherwise become part
  // of this one.
  void Job(tUInt32 file, tUInt16 first, tUInt16 count) {
    connection_->ResetChunkReqContainer();
    for (tUInt16 i = 0; i < count; ++i) connection_->AddToChunkReqContainer(file, first + i);
  }

  // Tests the condition before the deadline, so it is checked at least once. A time-out is only
  // returned as false, and the caller has to assert on it. The steady clock keeps the limit
  // independent of changes to the system time.
  static bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Thread::sleep_ms(1);
    }
    return true;
  }
  // Works by polling, so a status that lasts less than a poll interval can be missed. Tests that
  // wait for Downloading slow the server down for this reason.
  bool WaitStatus(tUInt32 status, int ms = 30000) {
    return WaitFor([&] { return connection_->Status() == status; }, ms);
  }
  // The status a job ended with, once the connection is no longer busy with it.
  tUInt32 JobEnd(int ms = 30000) {
    WaitFor(
        [&] {
          // Relies on StartDownload making the connection busy before it returns. Without that,
          // the status left by the preceding job would pass for the end of the new one.
          tUInt32 s = connection_->Status();
          return !connection_->IsBusy() && s != ADConnection::eADS_Idle;
        },
        ms);
    // Read again, because the value seen in the loop was taken before the busy check and the job
    // may have ended between the two. After a time-out this is simply the current status, and the
    // caller's comparison has to catch it.
    return connection_->Status();
  }

  // Collects the saved chunks in order, checking each in the target against the file's bytes.
  size_t CollectAndCheck(const std::string& file_bytes) {
    unsigned file = 0;
    unsigned short index = 0;
    ADConnection::ChunkResult result;
    size_t n = 0;
    // Chunks are handed over from the front of the container and leave it, so the loop stops at
    // the first one that has not arrived, and a second call does not see the same chunks again.
    while (connection_->GetDownloadedChunks(file, index, result)) {
      // substr shortens the last chunk by itself: index 2 of pkg.bin starts at 614400 and yields
      // the remaining 102400 bytes.
      std::string expected = file_bytes.substr(static_cast<size_t>(index) * kChunk, kChunk);
      EXPECT_EQ(result.status, eOS_Ok) << "chunk " << index;
      EXPECT_EQ(result.size, expected.size()) << "chunk " << index;
      // The name must agree with the one FileSet gives the file: id 1 is saved as repo/file1.
      std::string target = ReadWholeFile(dir_.file("repo/file" + std::to_string(file)));
      EXPECT_EQ(target.substr(static_cast<size_t>(index) * kChunk, kChunk), expected)
          << "chunk " << index;
      ++n;
    }
    return n;
  }
  std::string Log() const { return ReadWholeFile(dir_.file("fwx.log")); }
  std::string Ranges() const { return ReadWholeFile(dir_.file("ranges")); }
  std::vector<std::string> ServerArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--files", files_, "--range-log", dir_.file("ranges")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  FwxWaits saved_waits_;
  ScratchDir dir_;
  std::string files_;
  std::string pkg_;
  std::string big_;
  std::unique_ptr<FileLog> log_;
  fwx_device_info device_{};
  std::vector<fwx_file> list_;
  std::unique_ptr<file_set_info> set_;
  session_info info_{};
  SmartPointer<Session> session_;
  // Declared last so that it would be destroyed before the device, log and session it was given.
  Connection connection_;
};

}  // namespace

TEST(ChunkRange, BoundsOfAJob) {
  const struct {
    // first and count are in chunks, size is in bytes. The end is the smaller of the job's end and
    // the file's end, less one: for the first row min(7 * 307200, 2000000) - 1 = 1999999.
    tUInt32 first, count, size;
    const char* range;  // null: the job is refused
  } cases[] = {
      {5, 2, 2000000, "bytes=1536000-1999999"},                // cut to the file's last byte
      {0, 2, 2000000, "bytes=0-614399"},                       // whole chunks
      {1, 2, 3 * kChunk, "bytes=307200-921599"},               // ends on a chunk boundary
      {13020, 1, 4000000000u, "bytes=3999744000-3999999999"},  // beyond signed 32 bits
      {0, 1, 0, nullptr},                                      // empty file
      {7, 1, 2000000, nullptr},                                // starts past the end
      {5, 3, 2000000, nullptr},                                // its last chunk is past the end
      {0, 0, 2000000, nullptr},                                // no chunk at all
  };
  for (const auto& c : cases) {
    // On a refused row only the return value is compared; what happens to the string is left open.
    std::string range = "unchanged";
    bool ok = ADConnection::chunk_range(c.first, c.count, c.size, &range);
    EXPECT_EQ(ok, c.range != nullptr) << c.first << "+" << c.count << " of " << c.size;
    if (c.range) {
      EXPECT_EQ(range, c.range);
    }
  }
}

TEST(ChunkSpeed, MeanOfTheLastTenSamplesAndIdleTimeoutGrowth) {
  EXPECT_DOUBLE_EQ(ADConnection::mean_speed(std::list<tUInt32>(10, 307200), 1000), 307200.0);
  EXPECT_DOUBLE_EQ(ADConnection::mean_speed(std::list<tUInt32>(10, 0), 1000), 0.0);
  // One burst among idle samples is spread over all ten: 3072000 / 10 = 307200, the same speed as
  // a steady flow.
  std::list<tUInt32> uneven = {3072000, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(ADConnection::mean_speed(uneven, 1000), 307200.0);

  // Starts from a fresh FwxWaits and not from fwx_waits(), so the first value is the built-in
  // default whatever a test has set.
  tUInt32 t = FwxWaits().chunk_idle_timeout_ms;
  // Each step adds 5000 until 40000 is reached; the repeated last value shows that the time-out
  // stays there.
  const tUInt32 expected[] = {20000, 25000, 30000, 35000, 40000, 40000};
  for (tUInt32 e : expected) {
    t = ADConnection::next_idle_timeout(t);
    EXPECT_EQ(t, e);
  }
}

TEST(ChunkChecksum, ComparesTheLowerCaseHexDigest) {
  // The check needs neither a running thread nor a device or log, so the connection is built
  // without them and is not started.
  ADConnection c({}, 0, false, nullptr, eHTTP, false, nullptr);
  SmartPointer<ChunkBuffer> chunk(new ChunkBuffer(nullptr));
  chunk->set_content(reinterpret_cast<const unsigned char*>("abc"), 3);
  const struct {
    const char* field;  // null: the answer has no checksum field
    // The text is compared exactly: the same digits in upper case fail, and so does a last digit
    // of 3 in place of 2. An answer without the field counts as a mismatch, so a chunk cannot pass
    // for lack of a checksum.
    bool match;
  } cases[] = {{"900150983cd24fb0d6963f7d28e17f72", true},
               {"900150983CD24FB0D6963F7D28E17F72", false},
               {"kAFQmDzST7DWlj99KOF/cg==", false},
               {"900150983cd24fb0d6963f7d28e17f73", false},
               {nullptr, false}};
  for (const auto& k : cases) {
    AppPacket answer;
    if (k.field) {
      // The length leaves out the terminating zero, so the field holds just the characters of the
      // digest.
      answer.append_byte_stream(AppPacket::eAPFT_Chunk_Checksum,
                                reinterpret_cast<const tByte*>(k.field),
                                static_cast<tUInt32>(strlen(k.field)));
    }
    EXPECT_EQ(c.CheckChunkCheckSum(&answer, chunk), k.match) << (k.field ? k.field : "none");
  }
  const unsigned char bytes[] = {0x0A, 0xFF};
  // The string is allocated for the caller, who frees it. Each byte becomes two lower-case digits
  // with its leading zero kept, so 0x0A gives "0a". Zero bytes of input give null and no empty
  // string.
  char* hex = mhex_to_string(bytes, 2);
  ASSERT_NE(hex, nullptr);
  EXPECT_STREQ(hex, "0aff");
  free(hex);
  EXPECT_EQ(mhex_to_string(bytes, 0), nullptr);
}

TEST_F(ADConnectionTest, ContainerKeepsKeysInOrderAndHandsOverOnlyFromTheFront) {
  ADConnection& c = Make();
  EXPECT_EQ(c.Status(), 0u);
  EXPECT_FALSE(c.IsBusy());
  ADConnection::tChunkList listed;
  EXPECT_FALSE(c.GetNotReportedChunk(listed));
  EXPECT_TRUE(listed.empty());

  // Added out of order and with a duplicate on purpose: the container sorts by file and index and
  // holds a key once, so three calls leave two entries and chunk 1 in front.
  c.AddToChunkReqContainer(kPkg, 2);
  c.AddToChunkReqContainer(kPkg, 1);
  c.AddToChunkReqContainer(kPkg, 1);
  EXPECT_EQ(c.GetChunkReqContainerSize(), 2u);
  EXPECT_EQ(c.file_id(), static_cast<tUInt32>(kPkg));
  EXPECT_EQ(c.chunk_index(), 1u);
  EXPECT_FALSE(c.DownloadedChunks());
  unsigned file = 77;
  unsigned short index = 77;
  ADConnection::ChunkResult result;
  EXPECT_FALSE(c.GetDownloadedChunks(file, index, result));
  // A call that hands over nothing leaves the caller's variables as they were, which the preset 77
  // shows.
  EXPECT_EQ(file, 77u);
  EXPECT_FALSE(result.received);
  EXPECT_TRUE(c.GetNotReportedChunk(listed));
  EXPECT_EQ(listed, (ADConnection::tChunkList{{kPkg, 1}, {kPkg, 2}}));

  // Replaces the content instead of adding to it: the kPkg keys are gone afterwards.
  c.copy_task({{kBig, 4}, {kBig, 3}});
  listed.clear();
  c.GetNotReportedChunk(listed);
  EXPECT_EQ(listed, (ADConnection::tChunkList{{kBig, 3}, {kBig, 4}}));

  c.start(nullptr);
  EXPECT_TRUE(WaitStatus(ADConnection::eADS_Idle));
  EXPECT_FALSE(c.IsBusy());
  // The release is carried out by the connection's thread, which is why the thread is started
  // first and the emptied container is checked only after a wait.
  c.ReleaseChunk();
  EXPECT_TRUE(WaitFor([&] { return !c.IsBusy(); }));
  EXPECT_EQ(c.GetChunkReqContainerSize(), 0u);
  EXPECT_EQ(c.file_id(), ADConnection::kNoFile);
  EXPECT_EQ(c.chunk_index(), ADConnection::kNoChunk);
  EXPECT_EQ(c.Status(), ADConnection::eADS_Idle);
}

TEST_F(ADConnectionTest, ShutdownPostedWithAStartIsTakenFirst) {
  ADConnection& c = Make();
  c.SetSession(session_);
  Job(kPkg, 0, 1);
  EXPECT_EQ(c.StartDownload(), eOS_Ok);
  // Start and shutdown are both posted before the thread exists, so it finds them pending together
  // at its first look. The result depends on which one it prefers and not on timing.
  c.Shutdown(1000);
  c.start(nullptr);
  EXPECT_TRUE(WaitFor([&] { return c.state() == eTS_Terminated; }));
  EXPECT_EQ(c.Status(), ADConnection::eADS_Shutdown);
  EXPECT_TRUE(c.IsBusy());                                     // the start was never taken up
  EXPECT_EQ(Count(Log(), "Start downloading 1 chunks."), 1u);  // only StartDownload's line
  // This line is logged when the thread takes up a job, so its absence shows that no connection
  // was attempted.
  EXPECT_EQ(Count(Log(), "SUDH server"), 0u);
}

TEST_F(ADConnectionTest, ThreeChunkJobArrivesInKeyOrder) {
  StandInServer server(dir_, ServerArgs());
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  Job(kPkg, 0, 3);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
  EXPECT_TRUE(c.DownloadedChunks());
  EXPECT_EQ(CollectAndCheck(pkg_), 3u);
  EXPECT_EQ(c.GetChunkReqContainerSize(), 0u);
  // One line for three chunks: the job is sent as a single range request from 0 to 3 * 307200
  // capped at 716800, less one.
  EXPECT_EQ(Ranges(), "/files/pkg.bin bytes=0-716799 0-716799\n");
  std::string log = Log();
  EXPECT_NE(log.find("recieve one chunk, remain  2"), std::string::npos);
  EXPECT_NE(log.find("recieve one chunk, remain  1"), std::string::npos);
  // A completed job drops its connection; the next one connects again.
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), " free all obj  ok.") >= 1; }));
}

TEST_F(ADConnectionTest, RangesAskedForJobsOfABigFile) {
  StandInServer server(dir_, ServerArgs());
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  const struct {
    tUInt16 first, count;
    const char* line;
  } jobs[] = {{5, 2, "/files/big.bin bytes=1536000-1999999 1536000-1999999\n"},
              {0, 2, "/files/big.bin bytes=0-614399 0-614399\n"}};
  // The server's range log grows over both jobs and is compared as a whole, so a repeated or
  // additional request would fail the test too.
  std::string expected;
  for (const auto& j : jobs) {
    Job(kBig, j.first, j.count);
    ASSERT_EQ(c.StartDownload(), eOS_Ok);
    EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
    EXPECT_EQ(CollectAndCheck(big_), j.count);
    expected += j.line;
    EXPECT_EQ(Ranges(), expected);
  }
}

TEST_F(ADConnectionTest, StartIsRefusedOnlyWhileAJobRuns) {
  // Well above the duration of the slowed answer, so that an idle expiry cannot end the job while
  // the test watches it.
  fwx_waits().chunk_idle_timeout_ms = 30000;
  StandInServer server(dir_, ServerArgs({"--rate", "600000"}));
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  Job(kPkg, 0, 3);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  ASSERT_TRUE(WaitStatus(ADConnection::eADS_Downloading));
  // The refusal must not disturb the running job, which goes on to deliver its three chunks below.
  EXPECT_EQ(c.StartDownload(), eOS_BadUsageError);
  EXPECT_TRUE(c.IsBusy());
  // Chunks that have arrived can be collected while the rest is on its way.
  EXPECT_TRUE(WaitFor([&] { return c.DownloadedChunks(); }));
  EXPECT_TRUE(WaitFor([&] { return c.speed() > 0.0; }));
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
  EXPECT_EQ(CollectAndCheck(pkg_), 3u);
  // CollectAndCheck has emptied the container, so this start has nothing to fetch and completes
  // without a request.
  EXPECT_EQ(c.StartDownload(), eOS_Ok);  // completed (here with an empty container)
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
}

TEST_F(ADConnectionTest, EmptyContainerCompletesWithoutSending) {
  StandInServer server(dir_, ServerArgs());
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
  EXPECT_NE(Log().find("no chunk assigned to download"), std::string::npos);
  EXPECT_EQ(Ranges(), "");
}

TEST_F(ADConnectionTest, ErrorAnswersEndTheJobWithAMessageError) {
  const struct {
    std::vector<std::string> server;
    FileId file;
    // Matched letter for letter against the log, so the spelling here has to follow the text that
    // is logged.
    const char* line;
  } cases[] = {{{}, kMissing, ":the donwload url is wrong "},
               {{"--no-md5"}, kPkg, "MarvuNet::get_msg returned 12009"}};
  for (const auto& k : cases) {
    StandInServer server(dir_, ServerArgs(k.server));
    ASSERT_GT(server.port(), 0);
    ADConnection& c = Start("127.0.0.1", server.port());
    Job(k.file, 0, 1);
    ASSERT_EQ(c.StartDownload(), eOS_Ok);
    EXPECT_EQ(JobEnd(), ADConnection::eADS_MessageError) << k.line;
    EXPECT_NE(Log().find(k.line), std::string::npos) << k.line;
    EXPECT_FALSE(c.DownloadedChunks());
    ADConnection::tChunkList rest;
    // A chunk whose answer failed stays in the container as not reported, so that it can be
    // assigned again.
    EXPECT_TRUE(c.GetNotReportedChunk(rest));
    EXPECT_EQ(rest.size(), 1u);
  }
}

TEST_F(ADConnectionTest, JobsOutsideTheFileAreRefusedWithoutARequest) {
  StandInServer server(dir_, ServerArgs());
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  const struct {
    FileId file;
    tUInt16 first, count;
  } jobs[] = {{kEmpty, 0, 1}, {kBig, 6, 2}, {static_cast<FileId>(99), 0, 1}};
  for (const auto& j : jobs) {
    Job(j.file, j.first, j.count);
    ASSERT_EQ(c.StartDownload(), eOS_Ok);
    EXPECT_EQ(JobEnd(), ADConnection::eADS_RequestError) << j.file;
  }
  EXPECT_EQ(Count(Log(), "Refusing the job."), 3u);
  EXPECT_EQ(Ranges(), "");
}

TEST_F(ADConnectionTest, CloseMidBodyKeepsTheChunksAlreadyStored) {
  // 400000 bytes cover chunk 0, which ends at 307200, but stop inside chunk 1, which would end at
  // 614400. One chunk is therefore collected and two remain.
  StandInServer server(dir_, ServerArgs({"--close-after", "400000"}));
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  Job(kPkg, 0, 3);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_NetworkError);
  EXPECT_EQ(CollectAndCheck(pkg_), 1u);
  ADConnection::tChunkList rest;
  EXPECT_TRUE(c.GetNotReportedChunk(rest));
  EXPECT_EQ(rest, (ADConnection::tChunkList{{kPkg, 1}, {kPkg, 2}}));
  EXPECT_NE(Log().find("Remote host suddenly disconnected"), std::string::npos);
}

TEST_F(ADConnectionTest, RefusedConnectsGiveUpAfterTwoWaitsThenTheNextJobPauses) {
  RefusingPort refusing;
  int port = refusing.port();
  ADConnection& c = Start("127.0.0.1", port);
  Job(kPkg, 0, 1);
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_ConnectFailed);
  auto elapsed = std::chrono::steady_clock::now() - begin;
  // Three attempts have two waits between them, 2 * 200 = 400 ms here. Only a lower bound is
  // tested, as a loaded machine may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * fwx_waits().chunk_retry_wait_ms));
  std::string log = Log();
  for (const char* attempt : {"#1.", "#2.", "#3."})
    EXPECT_EQ(Count(log, "attempt " + std::string(attempt)), 1u) << attempt;
  EXPECT_EQ(Count(log, "failed too many times"), 1u);

  // The failed job never had a working channel: the next one waits before connecting.
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_TRUE(WaitStatus(ADConnection::eADS_Paused));
  EXPECT_EQ(JobEnd(), ADConnection::eADS_ConnectFailed);
  EXPECT_NE(Log().find("Download resumed back after a temporary pause"), std::string::npos);
}

TEST_F(ADConnectionTest, SilentConnectTimesOutAndIsRetriedAtOnce) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  // Binding to port 0 lets the system choose a free port; this reads back which one it was.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(fd, 0), 0);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  // Completes without an accept, because the kernel finishes the handshake itself. The filler then
  // occupies the queue until it is closed at the end of the test.
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  fwx_waits().chunk_connect_timeout_ms = 300;
  fwx_waits().chunk_retry_wait_ms = 600000;  // never reached: a time-out retries at once
  ADConnection& c = Start("127.0.0.1", ntohs(a.sin_port));
  Job(kPkg, 0, 1);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  // The limit of 60 s lies far below the 600 s retry wait, so a retry that took that wait would
  // make this check fail.
  EXPECT_EQ(JobEnd(60000), ADConnection::eADS_ConnectFailed);
  std::string log = Log();
  for (const char* attempt : {"#1.", "#2.", "#3."})
    EXPECT_EQ(Count(log, "failed because of timeout after attempt " + std::string(attempt)), 1u)
        << attempt;
  close(filler);
  close(fd);
}

TEST_F(ADConnectionTest, RefusingProxiesGetThreeThenOneAttemptEach) {
  RefusingPort refusing(3);
  int port = refusing.port();
  ADConnection& c =
      Start("download.example", 80, true, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, port);
  Job(kPkg, 0, 1);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_ConnectFailed);
  std::string log = Log();
  std::vector<size_t> attempts;
  size_t total = 0;
  for (const char* proxy : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    std::string failed = "Connection to '" + std::string(proxy) + "' failed";
    // The line that gives up on a proxy starts with the same words as an attempt's line, so those
    // are subtracted; otherwise giving up would count as one more attempt.
    attempts.push_back(Count(log, failed) - Count(log, failed + " too many times"));
    total += attempts.back();
  }
  EXPECT_EQ(total, 5u);
  // Sorted because the test does not assume which of the three proxies is tried first: 3 + 1 + 1
  // attempts in some order.
  std::sort(attempts.begin(), attempts.end());
  EXPECT_EQ(attempts, (std::vector<size_t>{1, 1, 3}));
  // Every proxy may be tried again by the next job: the current one three times, and once more
  // when its turn in the list comes.
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_TRUE(WaitStatus(ADConnection::eADS_Paused));
  EXPECT_EQ(JobEnd(), ADConnection::eADS_ConnectFailed);
  // Five attempts from the first job and six from the second: three on the current proxy, then one
  // on each of the three in the list. The two patterns cover the two ways in which an attempt's
  // line is worded.
  EXPECT_EQ(Count(Log(), "after attempt #") + Count(Log(), "failed on attempt #"), 11u);
}

TEST_F(ADConnectionTest, UseProxiesWithoutAnyFailsAtOnce) {
  ADConnection& c = Start("127.0.0.1", 80, true, {}, 8080);
  Job(kPkg, 0, 1);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_ConnectFailed);
  // With proxies demanded but none given, the connection does not fall back to connecting
  // directly.
  EXPECT_EQ(Count(Log(), "attempt #"), 0u);
}

TEST_F(ADConnectionTest, PlainProxyGetsTheAbsoluteTargetAndTheDownloadHost) {
  // A proxy of our own shows the request exactly as the connection sends it.
  LoopbackListener proxy;
  std::string request;
  std::thread serve([&] {
    int fd = proxy.Accept();
    char buf[4096];
    // The request may arrive in several pieces, so reading goes on to the blank line that ends the
    // headers, or until the peer closes or an error occurs.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const char answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    // The terminating zero is not sent. MSG_NOSIGNAL turns a peer that has already closed into an
    // error return instead of a SIGPIPE that would end the test program.
    send(fd, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
    close(fd);
  });
  ADConnection& c = Start("dl.example", 80, true, {"127.0.0.1"}, proxy.port());
  Job(kBig, 5, 2);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_MessageError);
  // The other thread writes to the request string, so it may be read only after this join.
  serve.join();
  // rfind with position 0 can match only at the start, which makes this a test of the request's
  // beginning.
  EXPECT_EQ(request.rfind("GET http://dl.example//files/big.bin HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHOST: dl.example\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nRange: bytes=1536000-1999999\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: PEXA Client v1.2.7 "), std::string::npos) << request;
}

TEST_F(ADConnectionTest, DownloadsThroughTinyproxy) {
  TinyProxy proxy(dir_);
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(proxy.ready());
  StandInServer server(dir_, ServerArgs());
  ASSERT_GT(server.port(), 0);
  // The download host as the authorisation names it, with its port.
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  ADConnection& c = Start(host, server.port(), true, {"127.0.0.1"}, proxy.port());
  Job(kPkg, 0, 3);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
  EXPECT_EQ(CollectAndCheck(pkg_), 3u);
  EXPECT_EQ(Ranges(), "/files/pkg.bin bytes=0-716799 0-716799\n");
}

TEST_F(ADConnectionTest, HttpsDirectAndThroughATunnel) {
  ScratchDir pki;
  MakeTestPki(pki);
  TlsSettings settings;
  settings.ca_file = pki.file("ca.pem");
  // Set before the connection is started, so that its TLS handshakes check the server against the
  // test CA.
  TcpSocket::set_tls_settings(settings);
  StandInServer server(
      dir_, ServerArgs({"--tls-cert", pki.file("good.pem"), "--tls-key", pki.file("good.key")}));
  ASSERT_GT(server.port(), 0);
  TinyProxy proxy(dir_);
  // The direct run always takes place and the tunnel is added when tinyproxy can be used, so the
  // number of expected requests below is the size of this list.
  std::vector<bool> through_proxy = {false};
  if (proxy.available() && proxy.ready()) through_proxy.push_back(true);
  for (bool use_proxy : through_proxy) {
    ADConnection& c =
        Start("localhost", server.port(), use_proxy, {"127.0.0.1"}, proxy.port(), eHTTPS);
    Job(kPkg, 1, 2);
    ASSERT_EQ(c.StartDownload(), eOS_Ok);
    EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed) << use_proxy;
    EXPECT_EQ(CollectAndCheck(pkg_), 2u) << use_proxy;
  }
  // Through the tunnel the download host is asked with its own path.
  EXPECT_EQ(Count(Ranges(), "/files/pkg.bin bytes=307200-716799 307200-716799\n"),
            through_proxy.size());
}

TEST_F(ADConnectionTest, IdleTimeoutGrowsAfterEachExpiryUpToItsCap) {
  FwxWaits& w = fwx_waits();
  w.chunk_idle_timeout_ms = 200;
  w.chunk_idle_step_ms = 100;
  w.chunk_idle_max_ms = 400;
  LoopbackListener mute;  // connections are made, requests never answered
  ADConnection& c = Start("127.0.0.1", mute.port());
  EXPECT_EQ(c.idle_timeout(), 200u);
  // One connection runs all three jobs, so its time-out carries over: 200 grows to 300, then to
  // 400, and the third expiry leaves it at the cap.
  for (tUInt32 expected : {300u, 400u, 400u}) {
    Job(kPkg, 0, 1);
    ASSERT_EQ(c.StartDownload(), eOS_Ok);
    EXPECT_EQ(JobEnd(), ADConnection::eADS_IdleTimeout);
    EXPECT_EQ(c.idle_timeout(), expected);
  }
  EXPECT_EQ(Count(Log(), "Timeout on idle connection"), 3u);
  // The channel had worked, so no job paused.
  EXPECT_EQ(Count(Log(), "temporary pause"), 0u);
}

// The next job, posted from the connection's own thread the moment the last one shows ended,
// as the core does when it sees the end: the window where the thread still finishes the old job.
// Process-lived: the thread may still read it after a failed row.
struct NextJob {
  // Also the switch that arms the hook. The test fills in the plain fields before storing the
  // pointer, and the connection's thread reads them only after seeing it, so they need no lock. In
  // the other direction `posted` does the same for what the hook recorded.
  std::atomic<ADConnection*> connection{nullptr};
  FileId file = kPkg;
  tUInt16 count = 0;
  std::string log_path;
  // What the first end showed as it became visible; read once `posted` is.
  bool end_seen = false;
  tUInt32 idle_at_end = 0;
  std::string log_at_end;
  std::atomic<tUInt32> ended_with{0};
  std::atomic<bool> posted{false};
} g_next_job;

// Runs on the connection's own thread at its steps. At the job-ended step it records what an
// observer could see at that moment; at a later step, once the connection is no longer busy, it
// refills the container and starts the second job from inside the thread's loop.
void PostNextJobAtTheEnd(ADConnection* c, ADConnection::tStep step) {
  NextJob& next = g_next_job;
  if (next.connection != c || next.posted) return;
  if (step == ADConnection::eStep_JobEnded) {
    // Keeps the first snapshot should the step come up again before the next job is posted.
    if (next.end_seen) return;
    next.end_seen = true;
    next.idle_at_end = c->idle_timeout();
    next.log_at_end = ReadWholeFile(next.log_path);
    return;
  }
  tUInt32 s = c->Status();
  // The same condition that JobEnd waits for, so the job is posted as early as an outside observer
  // could post it.
  if (c->IsBusy() || s == ADConnection::eADS_Idle) return;
  next.ended_with = s;
  c->ResetChunkReqContainer();
  for (tUInt16 i = 0; i < next.count; ++i) c->AddToChunkReqContainer(next.file, i);
  EXPECT_EQ(c->StartDownload(), eOS_Ok);
  // Set last: the test reads the other fields as soon as it sees this, and further calls of the
  // hook return at the top.
  next.posted = true;
}

struct StepHookInstalled {
  StepHookInstalled() { ADConnection::set_step_hook(PostNextJobAtTheEnd); }
  // Runs on an early return from a failed assertion as well. With the pointer cleared, a call of
  // the hook that begins its check after that leaves at once.
  ~StepHookInstalled() {
    ADConnection::set_step_hook(nullptr);
    g_next_job.connection = nullptr;
  }
};

TEST_F(ADConnectionTest, AJobPostedTheMomentTheLastShowsEndedIsTakenUp) {
  FwxWaits& w = fwx_waits();
  w.chunk_idle_step_ms = 100;
  enum Peer { kMute, kRefusing, kServer };
  constexpr ADConnection::tADStatus kIdle = ADConnection::eADS_IdleTimeout,
                                    kRefused = ADConnection::eADS_ConnectFailed,
                                    kAnswer = ADConnection::eADS_MessageError,
                                    kOutside = ADConnection::eADS_RequestError,
                                    kClosed = ADConnection::eADS_NetworkError,
                                    kAborted = ADConnection::eADS_Aborted,
                                    kDone = ADConnection::eADS_Completed;
  const struct {
    const char* name;
    Peer peer;
    std::vector<std::string> server;
    FileId file;
    tUInt16 count;
    bool abort;
    // The status each of the two jobs ends with. They differ only for the aborted row, where the
    // test aborts the first job and lets the second run to completion.
    ADConnection::tADStatus first, second;
    const char* why;  // the line that says why the first job ended, or none
  } cases[] = {
      // clang-format off
      {"idle expiry", kMute, {}, kPkg, 1, false, kIdle, kIdle, "Timeout on idle connection"},
      {"refused connects", kRefusing, {}, kPkg, 1, false, kRefused, kRefused,
       "failed too many times"},
      {"error answer", kServer, {}, kMissing, 1, false, kAnswer, kAnswer,
       ":the donwload url is wrong"},
      {"job outside the file", kServer, {}, kEmpty, 1, false, kOutside, kOutside,
       "Refusing the job."},
      {"close mid body", kServer, {"--close-after", "400000"}, kPkg, 3, false, kClosed, kClosed,
       "Remote host suddenly disconnected"},
      {"abort", kServer, {"--rate", "300000"}, kPkg, 1, true, kAborted, kDone, nullptr},
      {"completed", kServer, {}, kPkg, 1, false, kDone, kDone, nullptr},
      // clang-format on
  };
  StepHookInstalled hooked;
  NextJob& next = g_next_job;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the silent peer is meant to run into the idle time-out; the other rows get a limit far
    // longer than they take.
    w.chunk_idle_timeout_ms = k.peer == kMute ? 200 : 30000;
    LoopbackListener mute;
    RefusingPort refusing;
    std::unique_ptr<StandInServer> server;
    int port = k.peer == kMute ? mute.port() : refusing.port();
    if (k.peer == kServer) {
      server = std::make_unique<StandInServer>(dir_, ServerArgs(k.server));
      ASSERT_GT(server->port(), 0);
      port = server->port();
    }
    // The log is shared by all rows, so the lines of this row are counted as a difference.
    size_t taken_before = Count(Log(), "SUDH server is set to");
    next.file = k.file;
    next.count = k.count;
    next.log_path = dir_.file("fwx.log");
    next.end_seen = false;
    next.ended_with = 0;
    next.posted = false;
    ADConnection& c = Start("127.0.0.1", port);
    // Arms the hook, and therefore comes after the fields above are reset and before the first job
    // is started.
    next.connection = &c;
    Job(k.file, 0, k.count);
    ASSERT_EQ(c.StartDownload(), eOS_Ok);
    if (k.abort) {
      ASSERT_TRUE(WaitStatus(ADConnection::eADS_Downloading));
      c.AbortDownload(1010, ADConnection::eADS_Aborted);
    }
    ASSERT_TRUE(WaitFor([&] { return next.posted.load(); }));
    EXPECT_EQ(next.ended_with, k.first);
    // By the time `posted` is seen the second start has already made the connection busy again, so
    // this waits for the second job and cannot return the first one's status.
    EXPECT_EQ(JobEnd(), k.second);
    next.connection = nullptr;
    // The end is whole when it shows: an expiry has already grown the time-out, and the line that
    // says why is in the log.
    tUInt32 grown = k.first == ADConnection::eADS_IdleTimeout
                        ? ADConnection::next_idle_timeout(w.chunk_idle_timeout_ms)
                        : w.chunk_idle_timeout_ms;
    EXPECT_TRUE(next.end_seen);
    EXPECT_EQ(next.idle_at_end, grown);
    if (k.why) {
      EXPECT_NE(next.log_at_end.find(k.why), std::string::npos);
    }
    // Both jobs were taken up by the thread: the second start was not lost to the first's end.
    EXPECT_EQ(Count(Log(), "SUDH server is set to") - taken_before, 2u);
    // Stops the thread while the listener, refusing port and server of this row still exist, since
    // they are destroyed at the end of the loop body.
    connection_.reset();
  }
}

TEST_F(ADConnectionTest, AbortMidAnswerDropsTheConnectionForTheNextJob) {
  fwx_waits().chunk_idle_timeout_ms = 30000;
  StandInServer server(dir_, ServerArgs({"--rate", "300000"}));
  ASSERT_GT(server.port(), 0);
  ADConnection& c = Start("127.0.0.1", server.port());
  Job(kPkg, 0, 3);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  ASSERT_TRUE(WaitStatus(ADConnection::eADS_Downloading));
  // Each request is waited for before the next is made: when both are pending the thread may
  // take them in either order, depending on when it looks.
  c.AbortDownload(1010, ADConnection::eADS_Aborted);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Aborted);
  c.ReleaseChunk();
  EXPECT_TRUE(WaitFor(
      [&] { return c.Status() == ADConnection::eADS_Idle && c.GetChunkReqContainerSize() == 0; }));
  EXPECT_EQ(c.file_id(), ADConnection::kNoFile);

  Job(kBig, 0, 1);
  ASSERT_EQ(c.StartDownload(), eOS_Ok);
  EXPECT_EQ(JobEnd(), ADConnection::eADS_Completed);
  // Comparing the bytes shows that nothing left over from the aborted pkg.bin answer was taken as
  // data of the new job.
  EXPECT_EQ(CollectAndCheck(big_), 1u);
}

TEST_F(ADConnectionTest, CancelTimersSilencesTheLog) {
  RefusingPort refusing;
  ADConnection& c = Start("127.0.0.1", refusing.port());
  c.cancel_timers();
  // Measured after the cancel and before the shutdown, so a line written while the thread ends
  // would show up as growth.
  size_t before = Log().size();
  c.Shutdown(1000);
  EXPECT_TRUE(WaitFor([&] { return c.state() == eTS_Terminated; }));
  EXPECT_EQ(Log().size(), before);
}
