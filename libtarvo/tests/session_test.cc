// Sessions over real target files in a scratch repository: the file set and its mask, progress
// and the whole-file check, target files, and the hand-out of chunks to connections.
#include "session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session_test_util.h"

namespace {

using Chunk = std::pair<unsigned, unsigned short>;

// Gives each test its own scratch directory and sets the static repeat allowance back, since the
// hand-out tests check its exact value and would otherwise depend on the order in which tests run.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { Session::resset_download_repeat_time(); }
  // Just a path: the directory is not made here, so a test that writes a file into it by hand
  // creates it first.
  std::string Repo() const { return dir_.file("repo"); }
  ScratchDir dir_;
};

// Turns a refused request into {0, 0}. No record in these tests uses file id 0, so the pair cannot
// be mistaken for a real chunk.
Chunk Next(Session& s) {
  unsigned id = 0;
  unsigned short chunk = 0;
  if (s.GetChunksForDownload(&id, &chunk) != 1) return {0, 0};
  return {id, chunk};
}

TEST_F(SessionTest, EmptyFileSetIsCompleteAndOk) {
  // A set with zero files and a record with no set at all must behave alike, so both go through
  // the same checks.
  for (bool no_set : {false, true}) {
    FileSetRecord record({});
    if (no_set) record.info()->file_set_info = nullptr;
    auto s = record.Make(Repo());
    EXPECT_EQ(s->file_set_status(), eOS_Ok);
    EXPECT_EQ(s->GetFileNb(), 0u);
    EXPECT_EQ(s->GetFile(0), nullptr);
    EXPECT_EQ(s->GetPos(1, 0), -1);
    s->ApplyFileMask(nullptr);
    // Progress is in thousandths. With no chunks to count, the empty set reports the full 1000.
    EXPECT_EQ(s->DownloadStatus(), 1000);
    // Starts at a wrong value so that the check below proves the call writes its output even when
    // nothing is bad.
    unsigned short bad = 9;
    EXPECT_TRUE(s->check_all_files_ok(&bad));
    EXPECT_EQ(bad, 0);
    unsigned total = 1, done = 1;
    s->GetDownloadedDataStatus(&total, &done);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s->create_target_files(), eOS_Ok);
  }
}

TEST_F(SessionTest, ProgressCountsChunksOfTheWholeSet) {
  FileSetRecord record({{7, 7 * kChunk}});
  auto s = record.Make(Repo());
  CreateTargets(*s);
  s->ApplyFileMask(record.mask());
  EXPECT_EQ(s->DownloadStatus(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FetchOne(*s, record));
  // 3 of 7 chunks give 3 * 1000 / 7 = 428.57, cut down to 428.
  EXPECT_EQ(s->DownloadStatus(), 428);
  unsigned total = 0, done = 0;
  s->GetDownloadedDataStatus(&total, &done);
  EXPECT_EQ(total, 7 * kChunk);
  EXPECT_EQ(done, 3 * kChunk);
  unsigned short kind = 0;
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 4u);
  // The kind is 1 while some chunk still waits for its first hand-out, 2 when the remaining ones
  // are all in flight, and 0 when none remains.
  EXPECT_EQ(kind, 1);
}

TEST_F(SessionTest, FileSetAccessors) {
  FileSetRecord record({{5, 3 * kChunk}, {9, 2 * kChunk + 10}, {2, 100}});
  auto s = record.Make(Repo());
  ASSERT_EQ(s->GetFileNb(), 3u);
  EXPECT_EQ(s->GetFile(1)->file_id, 9u);
  EXPECT_EQ(s->GetFile(3), nullptr);
  EXPECT_STREQ(s->get_session_name(), "sess-1");
  EXPECT_EQ(s->get_session_info(), record.info());
  // Positions run on across the files in record order: file 5 holds 0 to 2, file 9 with its short
  // third chunk 3 to 5, file 2 holds 6. A chunk past the end of its file gives -1 and not a
  // position in the next file; an unknown id, here 4, gives -1 too.
  const struct {
    unsigned id;
    unsigned short chunk;
    int pos;
  } cases[] = {
      {5, 0, 0}, {5, 2, 2}, {5, 3, -1}, {9, 2, 5}, {9, 3, -1}, {2, 0, 6}, {4, 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(s->GetPos(c.id, c.chunk), c.pos) << c.id << "," << c.chunk;
  EXPECT_EQ(s->get_file_size(9), 2 * kChunk + 10);
  EXPECT_EQ(s->get_file_size(4), 0u);
  EXPECT_EQ(s->get_file_url(9), "");
}

TEST_F(SessionTest, MaskSelectsFilesAndReusesTheOthers) {
  FileSetRecord record({{1, 2 * kChunk}, {2, 3 * kChunk, 0}});
  auto s = record.Make(Repo());
  EXPECT_EQ(s->IsFileFiltered(1, record.mask()), 1u);
  EXPECT_EQ(s->IsFileFiltered(2, record.mask()), 0u);
  // Without a mask each file counts as selected, even one whose own mask entry is 0.
  EXPECT_EQ(s->IsFileFiltered(2, nullptr), 1u);
  bool create = false;
  EXPECT_FALSE(s->get_session_file_to_create(0, &create)->Is_resue_from_other());
  // File 2 is reused: its chunks count for nothing and none is pending.
  s->ApplyFileMask(record.mask());
  unsigned short kind = 0;
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 2u);
  // The new value is returned and also written into the record's mask array, which is why the next
  // line can read it back through record.mask(). An unknown id gives -1.
  EXPECT_EQ(s->set_file_mask(2, 3), 3);
  EXPECT_EQ(s->IsFileFiltered(2, record.mask()), 3u);
  EXPECT_EQ(s->set_file_mask(8, 1), -1);
  s->ApplyFileMask(nullptr);
  // Dropping the mask brings the 3 chunks of file 2 back beside the 2 of file 1.
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 5u);

  // A null mask selects every file at construction too.
  FileSetRecord unmasked({{1, kChunk}, {2, kChunk, 0}}, false, "sess-2");
  auto u = unmasked.Make(Repo());
  EXPECT_FALSE(u->get_session_file_to_create(1, &create)->Is_resue_from_other());
  unsigned short bad = 0;
  u->ApplyFileMask(nullptr);
  EXPECT_FALSE(u->check_all_files_ok(&bad));
  // The output is the number of files that fail the check. Both are selected and neither has been
  // fetched.
  EXPECT_EQ(bad, 2);
}

TEST_F(SessionTest, TargetFilesToCreate) {
  FileSetRecord record({{1, kChunk + 5}, {2, 40, 0}, {3, 70, 0}});
  auto s = record.Make(Repo());
  std::filesystem::create_directories(Repo());
  WriteWholeFile(Repo() + "/f3.bin", WholeFile(3, 70));  // reused and present
  bool create = false;
  SmartPointer<SessionFile> f = s->get_session_file_to_create(0, &create);
  EXPECT_TRUE(create);
  ASSERT_EQ(f->create(false), eOS_Ok);
  // The same index still returns its session file, but the flag is now false because the target
  // exists.
  EXPECT_FALSE(s->get_session_file_to_create(0, &create).empty());
  EXPECT_FALSE(create);
  // Reused but missing: it stops being reused and is to be created.
  f = s->get_session_file_to_create(1, &create);
  EXPECT_TRUE(create);
  EXPECT_FALSE(f->Is_resue_from_other());
  f = s->get_session_file_to_create(2, &create);
  EXPECT_FALSE(create);
  EXPECT_TRUE(f->Is_resue_from_other());
  // An index past the last file gives an empty pointer and clears the flag.
  EXPECT_TRUE(s->get_session_file_to_create(3, &create).empty());
  EXPECT_FALSE(create);
  // Succeeds because the request for index 1 above already ended the reuse of the missing file 2.
  // It is then created at its full 40 bytes, before any data arrives.
  EXPECT_EQ(s->create_target_files(), eOS_Ok);
  EXPECT_EQ(std::filesystem::file_size(Repo() + "/f2.bin"), 40u);

  // create_target_files refuses a reused file that is missing.
  FileSetRecord other({{4, 10}, {5, 10, 0}}, true, "sess-2");
  auto o = other.Make(Repo());
  // Here nothing has ended the reuse of file 5 beforehand, so its absence is an error.
  EXPECT_EQ(o->create_target_files(), eOS_FileNotFoundError);
}

TEST_F(SessionTest, FileUrlGoesToTheSessionFileAndTheBoundedRecord) {
  FileSetRecord record({{1, 10}, {2, 10}});
  auto s = record.Make(Repo());
  fwx_file before = record.file(0);
  std::string url = "/files/one";
  // An unknown id returns 0 and must leave the record untouched, which the byte comparison with
  // the earlier copy shows.
  EXPECT_EQ(s->set_file_url(8, url), 0);
  EXPECT_EQ(memcmp(&before, &record.file(0), sizeof(before)), 0);
  EXPECT_EQ(s->get_file_url(8), "");

  // Longer than the record's field. The session file keeps all 400 characters, while the record
  // gets as many as fit before the terminator.
  std::string longest(400, 'u');
  ASSERT_EQ(s->set_file_url(1, longest), 1);
  EXPECT_EQ(s->get_file_url(1), longest);
  const fwx_file& f = record.file(0);
  EXPECT_EQ(strnlen(f.download_url, sizeof(f.download_url)), sizeof(f.download_url) - 1);
  EXPECT_EQ(memcmp(f.checksum, before.checksum, sizeof(f.checksum)), 0);  // neighbour intact
  // A shorter URL leaves nothing of the longer one behind.
  ASSERT_EQ(s->set_file_url(1, url), 1);
  EXPECT_STREQ(record.file(0).download_url, "/files/one");
  EXPECT_EQ(s->get_file_url(1), url);
  EXPECT_STREQ(record.file(1).download_url, "");
}

TEST_F(SessionTest, RefusesAFileSetThatRepeatsAnIdOrCarriesNoFiles) {
  // File id 1 appears twice, with different sizes, so a lookup by id would be ambiguous and the
  // whole set is refused.
  FileSetRecord repeated({{1, kChunk}, {2, kChunk}, {1, 2 * kChunk}});
  auto s = repeated.Make(Repo());
  EXPECT_EQ(s->file_set_status(), eOS_FunctionParameterError);
  EXPECT_EQ(s->GetFileNb(), 0u);
  s->ApplyFileMask(nullptr);
  // A refused set also has no files, but unlike a valid empty one it must not look finished:
  // progress is 0 and the whole-file check fails.
  EXPECT_EQ(s->DownloadStatus(), 0);
  unsigned short bad = 0;
  EXPECT_FALSE(s->check_all_files_ok(&bad));
  unsigned id = 0;
  unsigned short chunk = 0;
  EXPECT_EQ(s->GetChunksForDownload(&id, &chunk), 0);

  FileSetRecord hollow({{1, kChunk}}, true, "sess-2");
  // The set still claims one file but has no list to read it from.
  hollow.set()->file_list = nullptr;
  EXPECT_EQ(hollow.Make(Repo())->file_set_status(), eOS_FunctionParameterError);
}

TEST_F(SessionTest, WholeFileCheckAfterTheDownload) {
  FileSetRecord record({{1, 2 * kChunk + 3}, {2, 100}});
  auto s = record.Make(Repo());
  CreateTargets(*s);
  s->ApplyFileMask(record.mask());
  unsigned short bad = 0;
  EXPECT_FALSE(s->check_all_files_ok(&bad));
  // Neither file is complete yet, so both are counted. File 1 needs three fetches, the last for
  // its 3 extra bytes.
  EXPECT_EQ(bad, 2);
  ASSERT_TRUE(FetchOne(*s, record));
  ASSERT_TRUE(FetchOne(*s, record));
  ASSERT_TRUE(FetchOne(*s, record));  // file 1 complete: its id leaves the list
  EXPECT_FALSE(s->check_all_files_ok(&bad));
  EXPECT_EQ(bad, 1);
  ASSERT_TRUE(FetchOne(*s, record));
  EXPECT_TRUE(s->IsDownloadCompleted());
  EXPECT_EQ(s->DownloadStatus(), 1000);
  EXPECT_TRUE(s->check_all_files_ok(&bad));
  EXPECT_EQ(bad, 0);
  std::string path = Repo() + "/f1.bin";
  std::string bytes = ReadWholeFile(path);
  // Flips one bit in the first byte of the second chunk. Size and recorded progress stay the same,
  // so the failure below shows that the check reads the file on disk again.
  bytes[kChunk] ^= 1;
  WriteWholeFile(path, bytes);
  EXPECT_FALSE(s->check_all_files_ok(&bad));
  EXPECT_EQ(bad, 1);
}

TEST_F(SessionTest, HandOutRepeatsInFlightChunksUnderAGrowingAllowance) {
  FileSetRecord record({{9, 10}, {7, 2 * kChunk}});
  auto s = record.Make(Repo());
  s->ApplyFileMask(record.mask());
  // Chunks go out by ascending file id, although the record lists 9 before 7. Once none is
  // pending, the three in flight are each repeated once, which is what an allowance of 1 permits.
  const Chunk expected[] = {{7, 0}, {7, 1}, {9, 0}, {7, 0}, {7, 1}, {9, 0}};
  for (const Chunk& c : expected) EXPECT_EQ(Next(*s), c);
  EXPECT_EQ(Session::download_repeat_time(), 1);
  unsigned id = 0;
  unsigned short chunk = 0;
  // The seventh request finds each chunk already repeated once. It comes back empty, with both
  // outputs set to all ones, and raises the allowance to 2 for the requests after it.
  EXPECT_EQ(s->GetChunksForDownload(&id, &chunk), 0);
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_EQ(chunk, 0xFFFF);
  EXPECT_EQ(Session::download_repeat_time(), 2);
  EXPECT_EQ(Next(*s), Chunk(7, 0));  // its third hand-out
  EXPECT_EQ(Next(*s), Chunk(7, 1));
  unsigned short kind = 0;
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 3u);
  EXPECT_EQ(kind, 2);

  // A failed chunk goes out again before any repeat, its failure counted.
  EXPECT_EQ(s->ReportFailedChunk(9, 0), 1);
  EXPECT_EQ(s->GetErrorCounter(9, 0), 1);
  // A report for a file outside the set changes nothing and returns 0; its error counter reads -1,
  // distinct from a real count of 0.
  EXPECT_EQ(s->ReportFailedChunk(4, 0), 0);
  EXPECT_EQ(s->GetErrorCounter(4, 0), -1);
  EXPECT_EQ(Next(*s), Chunk(9, 0));
  s->ResetErrorCounter();

  // Three more requests use up the repeats left under the allowance of 2, so it has to grow again.
  for (int i = 0; i < 3; ++i) s->GetChunksForDownload(&id, &chunk);
  EXPECT_GT(Session::download_repeat_time(), 2);
  Session::resset_download_repeat_time();
  EXPECT_EQ(Session::download_repeat_time(), 1);
}

TEST_F(SessionTest, NothingPendingNorInFlight) {
  FileSetRecord record({{1, kChunk, 0}, {2, kChunk, 0}});
  auto s = record.Make(Repo());
  s->ApplyFileMask(record.mask());
  // Both files are reused, so the session is complete without a single hand-out.
  EXPECT_TRUE(s->IsDownloadCompleted());
  unsigned short kind = 9;
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 0u);
  EXPECT_EQ(kind, 0);
  unsigned id = 0;
  unsigned short chunk = 0;
  EXPECT_EQ(s->GetChunksForDownload(&id, &chunk), 0);
  EXPECT_EQ(s->GetRandomChunkForDownload(&id, &chunk), 0);
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_EQ(chunk, 0xFFFF);
  // Coming back empty with nothing in flight leaves the allowance alone; raising it would affect
  // the other sessions that share it.
  EXPECT_EQ(Session::download_repeat_time(), 1);
}

TEST_F(SessionTest, RandomHandOutCoversEveryPendingChunkOnce) {
  FileSetRecord record({{1, 3 * kChunk}, {2, 2 * kChunk}});
  auto s = record.Make(Repo());
  s->ApplyFileMask(nullptr);
  std::vector<Chunk> got;
  unsigned id = 0;
  unsigned short chunk = 0;
  // Five requests match the 3 + 2 chunks. The order is random, so the results are sorted before
  // the comparison, which would reveal a chunk that was missed or given twice.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s->GetRandomChunkForDownload(&id, &chunk), 1);
    got.emplace_back(id, chunk);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<Chunk>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}));
}

TEST_F(SessionTest, SecondReportOfAStoredChunkKeepsTheFirstChecksum) {
  FileSetRecord record({{3, 2 * kChunk}});
  auto s = record.Make(Repo());
  CreateTargets(*s);
  s->ApplyFileMask(record.mask());
  EXPECT_EQ(Next(*s), Chunk(3, 0));
  EXPECT_EQ(Next(*s), Chunk(3, 1));
  EXPECT_EQ(Next(*s), Chunk(3, 0));  // repeat: two connections fetch it
  std::string first = ChunkBytes(3, 0, kChunk);
  ASSERT_EQ(s->ReportDownloadedChunk(3, 0, Buffer(first)), eOS_Ok);
  // With the file gone, its return proves that the second report writes the chunk info again and
  // does not just return early.
  std::filesystem::remove(s->chunk_info_file());
  // Different bytes for a chunk already stored: the report succeeds, but neither the target file
  // nor the recorded checksum may change.
  ASSERT_EQ(s->ReportDownloadedChunk(3, 0, Buffer(std::string(kChunk, 'x'))), eOS_Ok);
  std::string info = ReadWholeFile(s->chunk_info_file());  // written again
  ASSERT_EQ(info.size(), 28u + 38u);                       // one backup, one record
  // The record starts at byte 28 and its checksum 6 bytes later, at 34; the 32 hex digits then run
  // to the end of the 66 bytes.
  EXPECT_EQ(info.substr(34, 32), Md5Hex(first));
  EXPECT_EQ(ReadWholeFile(Repo() + "/f3.bin").substr(0, kChunk), first);
  unsigned short kind = 0;
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 1u);
  EXPECT_EQ(kind, 2);
  unsigned total = 0, done = 0;
  s->GetDownloadedDataStatus(&total, &done);
  // Reported twice but counted once.
  EXPECT_EQ(done, kChunk);
}

TEST_F(SessionTest, ChunkWhoseRecordFailsIsFetchedAgain) {
  FileSetRecord record({{3, 2 * kChunk}});
  auto s = record.Make(Repo());
  CreateTargets(*s);
  s->ApplyFileMask(record.mask());
  EXPECT_EQ(Next(*s), Chunk(3, 0));
  // A directory where the chunk-info file goes makes every rewrite fail.
  ASSERT_EQ(mkdir(s->chunk_info_file().c_str(), 0755), 0);
  // The report must fail when the chunk cannot be recorded, and the chunk must then still count as
  // remaining.
  EXPECT_NE(s->ReportDownloadedChunk(3, 0, Buffer(ChunkBytes(3, 0, kChunk))), eOS_Ok);
  unsigned short kind = 0;
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 2u);  // pending again, behind chunk 1
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(Next(*s), Chunk(3, 1));
  EXPECT_EQ(Next(*s), Chunk(0, 0));  // the stored chunk's pending entry is refused and dropped
  // Dropping the pending entry does not lose the chunk: it still remains, now as one in flight,
  // and so can be repeated below.
  EXPECT_EQ(s->get_remain_chunks_num(&kind), 2u);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(Next(*s), Chunk(3, 0));  // repeat of the unrecorded chunk
  // Removing the directory lets the chunk-info file be written, so the same report now succeeds
  // and leaves exactly one record.
  ASSERT_EQ(rmdir(s->chunk_info_file().c_str()), 0);
  EXPECT_EQ(s->ReportDownloadedChunk(3, 0, Buffer(ChunkBytes(3, 0, kChunk))), eOS_Ok);
  EXPECT_EQ(ReadWholeFile(s->chunk_info_file()).size(), 28u + 38u);
  EXPECT_EQ(s->ReportDownloadedChunk(3, 1, Buffer(ChunkBytes(3, 1, kChunk))), eOS_Ok);
  EXPECT_TRUE(s->IsDownloadCompleted());
  // File 6 is not in the set, so the report is refused even though the session is complete.
  EXPECT_EQ(s->ReportDownloadedChunk(6, 0, Buffer("x")), eOS_FileNotFoundError);
}

}  // namespace
