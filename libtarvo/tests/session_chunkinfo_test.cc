// The chunk-info file and its backups, read back byte by byte by an independent Python reader,
// and a session rebuilt from them after a restart, also from files cut short or replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "digestrider.h"
#include "kzr_test_dirs.h"
#include "session.h"
#include "session_test_util.h"
#include "sessionmasterfile.h"

namespace {

// What the independent Python reader makes of a chunk-info file.
std::string Model(const std::string& path) {
  std::string command = std::string("/usr/bin/python3 ") + kzr_test_source_dir() +
                        "/libtarvo/tests/chunkinfo_model.py " + path;
  FILE* py = popen(command.c_str(), "r");
  if (!py) return "popen failed";
  std::string out;
  char line[4096];
  while (fgets(line, sizeof(line), py)) out += line;
  pclose(py);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The reader's view of a file holding the first `records` chunks of file 1, all full.
std::string Expected(unsigned records, unsigned chunks, unsigned step, const std::string& backups) {
  std::string out = "downloaded=" + std::to_string(records * kChunk) +
                    " size=" + std::to_string(chunks * kChunk) +
                    " chunks=" + std::to_string(chunks) + " step=" + std::to_string(step) +
                    " backups=" + backups + " records=" + std::to_string(records);
  for (unsigned c = 0; c < records; ++c)
    out += "\n1:" + std::to_string(c) + ":" + Md5Hex(ChunkBytes(1, c, kChunk));
  return out;
}

size_t CountLines(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ChunkInfoTest : public ::testing::Test {
 protected:
  // One file of `chunks` full chunks, its target created and every chunk pending.
  void Start(unsigned chunks) {
    record_ = std::make_unique<FileSetRecord>(std::vector<FileSpec>{{1, chunks * kChunk}});
    session_ = Make();
    CreateTargets(*session_);
    session_->ApplyFileMask(record_->mask());
  }
  std::unique_ptr<Session> Make(FileLog* log = nullptr) { return record_->Make(Repo(), log); }
  void Fetch(unsigned n) {
    for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(FetchOne(*session_, *record_));
  }
  // The suffixes of the backup files on disk, in step order.
  std::string Backups() const {
    std::string out;
    for (unsigned k = 0; k <= Session::kLastStep; ++k)
      if (std::filesystem::exists(session_->backup_file(k))) out += Session::kBackupSuffixes[k];
    return out;
  }
  // Rebuilds the session from the record and its master file; the number of pending chunks.
  unsigned Restart(unsigned* bytes) {
    auto s = Make();
    EXPECT_EQ(s->set_session_file(1, Repo(), false), eOS_Ok);
    s->ApplyFileMask(record_->mask());
    unsigned total = 0;
    s->GetDownloadedDataStatus(&total, bytes);
    unsigned short kind = 0;
    return s->get_remain_chunks_num(&kind);
  }
  std::string Repo() const { return dir_.file("repo" + std::to_string(repo_)); }
  const std::string& Info() const { return session_->chunk_info_file(); }

  ScratchDir dir_;
  unsigned repo_ = 0;
  std::unique_ptr<FileSetRecord> record_;
  std::unique_ptr<Session> session_;
};

TEST_F(ChunkInfoTest, ThreeRecordsWithoutBackups) {
  Start(200);
  Fetch(3);
  EXPECT_EQ(ReadWholeFile(Info()).size(), 138u);
  EXPECT_EQ(Model(Info()), Expected(3, 200, 0, ""));
  EXPECT_EQ(Backups(), "");
}

TEST_F(ChunkInfoTest, ALongerFileOnDiskLosesItsTailAtTheNextRecord) {
  // The file is written over in place: bytes past the content, left by a longer file, go.
  Start(200);
  Fetch(2);
  WriteWholeFile(Info(), ReadWholeFile(Info()) + std::string(500, 'z'));
  Fetch(1);
  EXPECT_EQ(ReadWholeFile(Info()).size(), 138u);
  EXPECT_EQ(Model(Info()), Expected(3, 200, 0, ""));
}

TEST_F(ChunkInfoTest, BackupsFollowTheProgressSteps) {
  const struct {
    unsigned chunks;
    std::vector<std::pair<unsigned, std::string>> after;  // fetched so far -> backups on disk
  } cases[] = {
      {1000, {{19, ""}, {20, "1"}}},               // 19 -> 20 per mille
      {487, {{19, "1"}, {20, "12"}}},              // 39 -> 41
      {16, {{1, "3"}, {2, "36"}, {16, "BEHKO"}}},  // a jump from step 3 to 6; 1000 is "O"
      {50, {{6, "23456"}}},                        // the five newest stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks);
    ++repo_;  // a fresh repository for each case
    Start(c.chunks);
    unsigned fetched = 0;
    for (const auto& [count, backups] : c.after) {
      Fetch(count - fetched);
      fetched = count;
      EXPECT_EQ(Backups(), backups) << "after " << count;
    }
  }
  // The backup of step 6 lists the backups before the oldest was pruned; the file itself after.
  EXPECT_EQ(Model(session_->backup_file(6)), Expected(6, 50, 6, "1,2,3,4,5,6"));
  EXPECT_EQ(Model(Info()), Expected(6, 50, 6, "2,3,4,5,6"));
  EXPECT_EQ(Model(session_->backup_file(2)), Expected(2, 50, 2, "1,2"));
}

TEST_F(ChunkInfoTest, WithNoFileAtAllNothingIsKnown) {
  record_ = std::make_unique<FileSetRecord>(std::vector<FileSpec>{{1, 4 * kChunk}});
  FileLog log(dir_.file("fwx.log"));
  auto s = Make(&log);
  std::string text = ReadWholeFile(dir_.file("fwx.log"));
  EXPECT_EQ(CountLines(text, "[ERROR]   Failed to open info file '" + s->chunk_info_file() +
                                 "' due to non existing path."),
            1u);
  EXPECT_EQ(CountLines(text, "[WARNING] Session::read_downloaded_chunks backup file "), 50u);
  EXPECT_NE(text.find(s->backup_file(50) + " not exist"), std::string::npos);
  unsigned total = 0, done = 9;
  s->GetDownloadedDataStatus(&total, &done);
  EXPECT_EQ(done, 0u);
}

TEST_F(ChunkInfoTest, ForeignFileStaysAndTheNewestBackupIsRead) {
  Start(50);
  Fetch(6);
  const std::string info = Info();
  std::string foreign = ReadWholeFile(Info());
  foreign[8] ^= 0x40;  // another file-set size
  WriteWholeFile(info, foreign);
  session_.reset();
  FileLog log(dir_.file("fwx.log"));
  log.SetDebugMode(true);
  auto s = Make(&log);
  EXPECT_EQ(ReadWholeFile(info), foreign);
  std::string text = ReadWholeFile(dir_.file("fwx.log"));
  EXPECT_EQ(CountLines(text, " not exist!!"), 44u);  // positions 50 down to 7
  EXPECT_NE(text.find("try to read info from backup file " + s->backup_file(6)), std::string::npos);
  // Written again from memory: what the backup of step 6 held.
  ASSERT_EQ(s->save_downloaded_chunk_checksum(0, 0, Buffer(""), false), eOS_Ok);
  EXPECT_EQ(Model(info), Expected(6, 50, 6, "1,2,3,4,5,6"));
}

TEST_F(ChunkInfoTest, RestartRestoresChecksumsBytesAndFiles) {
  record_ = std::make_unique<FileSetRecord>(
      std::vector<FileSpec>{{1, 3 * kChunk + 100}, {2, 2 * kChunk}});
  session_ = Make();
  CreateTargets(*session_);
  session_->ApplyFileMask(record_->mask());
  Fetch(3);
  for (unsigned i = 0; i < 2; ++i) {
    bool create = false;
    ASSERT_TRUE(session_->get_session_file_to_create(i, &create)->save_to_disk(Repo()));
  }
  session_.reset();

  session_ = Make();
  unsigned total = 0, done = 0;
  session_->GetDownloadedDataStatus(&total, &done);
  EXPECT_EQ(done, 3 * kChunk);
  EXPECT_EQ(session_->set_session_file(1, Repo(), true), eOS_Ok);
  EXPECT_EQ(session_->set_session_file(2, Repo(), true), eOS_Ok);
  EXPECT_EQ(session_->set_session_file(5, Repo(), true), eOS_FileNotFoundError);
  session_->ApplyFileMask(record_->mask());
  EXPECT_EQ(session_->DownloadStatus(), 500);
  using Chunk = std::pair<unsigned, unsigned short>;
  EXPECT_EQ(DrainPending(*session_), (std::vector<Chunk>{{1, 3}, {2, 0}, {2, 1}}));

  // A file that cannot be restored is absorbed: the chunk-info file is written again.
  session_.reset();
  session_ = Make();
  ASSERT_TRUE(SessionMasterFile::Delete(record_->file(1).checksum, Repo(), nullptr));
  std::filesystem::remove(Info());
  EXPECT_EQ(session_->set_session_file(2, Repo(), true), eOS_Ok);
  EXPECT_NE(Model(Info()).find("records=3"), std::string::npos);
  EXPECT_EQ(session_->set_session_file(1, Repo(), true), eOS_Ok);
  session_->ApplyFileMask(record_->mask());
  while (FetchOne(*session_, *record_)) {
  }
  unsigned short bad = 9;
  EXPECT_TRUE(session_->check_all_files_ok(&bad));
  EXPECT_EQ(bad, 0);
}

TEST_F(ChunkInfoTest, CutFilesKeepTheirWholeRecords) {
  Start(100);
  Fetch(5);  // backups at 2 and 4 chunks
  bool create = false;
  ASSERT_TRUE(session_->get_session_file_to_create(0, &create)->save_to_disk(Repo()));
  const std::string whole = ReadWholeFile(Info());
  ASSERT_EQ(whole.size(), 24u + 8u + 5 * 38u);
  const std::string first = session_->backup_file(1), second = session_->backup_file(2);
  const std::string second_bytes = ReadWholeFile(second);
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    WriteWholeFile(Info(), whole.substr(0, length));
    unsigned kept = length < 20 ? 4 : length < 32 ? 0 : static_cast<unsigned>(length - 32) / 38;
    unsigned bytes = 0;
    EXPECT_EQ(Restart(&bytes), 100 - kept);
    EXPECT_EQ(bytes, kept * kChunk);
  }

  // A header cut short with the newest backup missing or foreign: the one before it.
  WriteWholeFile(Info(), whole.substr(0, 10));
  std::string foreign = second_bytes;
  foreign[8] ^= 1;
  for (const std::string& replacement : {std::string(), foreign}) {
    std::filesystem::remove(second);
    if (!replacement.empty()) WriteWholeFile(second, replacement);
    unsigned bytes = 0;
    EXPECT_EQ(Restart(&bytes), 98u);
    EXPECT_EQ(bytes, 2 * kChunk);
  }
  std::filesystem::remove(first);
  std::filesystem::remove(second);
  unsigned bytes = 9;
  EXPECT_EQ(Restart(&bytes), 100u);
  EXPECT_EQ(bytes, 0u);
}

// Holds the digest threads until released: the chunks accepted meanwhile are written, undigested.
std::atomic<bool> g_digests_held{false};
void HoldDigests(DigestRider*) {
  while (g_digests_held) std::this_thread::yield();
}

// Chunks written while the digests lag are named in the chunk-info file as written; a restart
// from that file (a process killed there) digests them from the target and fetches them no more.
TEST_F(ChunkInfoTest, ChunksWrittenBeforeTheirDigestsAreKeptAcrossAKill) {
  Start(10);
  Fetch(2);
  bool create = false;
  ASSERT_TRUE(session_->get_session_file_to_create(0, &create)->save_to_disk(Repo()));
  g_digests_held = true;
  DigestRider::set_job_hook(HoldDigests);
  for (unsigned short chunk : {2, 3, 4})
    ASSERT_EQ(session_->AcceptDownloadedChunk(1, chunk, Buffer(ChunkBytes(1, chunk, kChunk))),
              eOS_Ok);
  const std::string info = Info();
  const std::string killed = ReadWholeFile(info);
  g_digests_held = false;
  session_.reset();
  DigestRider::set_job_hook(nullptr);
  std::string expected = Expected(2, 10, 10, "5,10");
  expected.replace(expected.find("downloaded=") + 11, std::to_string(2 * kChunk).size(),
                   std::to_string(5 * kChunk));
  WriteWholeFile(info, killed);
  EXPECT_EQ(Model(info), expected + "\n1:2:written\n1:3:written\n1:4:written");

  unsigned bytes = 0;
  EXPECT_EQ(Restart(&bytes), 5u);
  EXPECT_EQ(bytes, 5 * kChunk);
}

TEST_F(ChunkInfoTest, DamagedBackupListNamesNoOtherFile) {
  Start(50);
  Fetch(2);
  std::string bytes = ReadWholeFile(Info());
  // Steps 0 and 4000 name no backup file; a later pruning must not reach past the suffixes.
  bytes.replace(24, 8, std::string("\0\0\0\0\xa0\x0f\0\0", 8));
  bytes[16] = static_cast<char>(200);
  WriteWholeFile(Info(), bytes);
  session_.reset();
  session_ = Make();
  ASSERT_EQ(session_->save_downloaded_chunk_checksum(0, 0, Buffer(""), false), eOS_Ok);
  EXPECT_EQ(Model(Info()), Expected(2, 50, Session::kLastStep, ""));
}

}  // namespace
