/*
 * Tests one session file in a scratch directory: creating its target, writing chunks at their
 * offsets, and the bookkeeping that moves a chunk between waiting, downloading and downloaded. A
 * chunk is normally claimed, then written and recorded, either in two calls (write_chunk,
 * record_chunk) or in one (report_downloaded_chunk); a failed download or write sends it back to
 * waiting. The byte and chunk totals lie with the caller and grow when a chunk is recorded as
 * downloaded. MakeFile, Chunk and Counters supply the object, pieces with a recognisable pattern
 * and those totals.
 */
#include "session_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chunkbuffer.h"
#include "filelog.h"
#include "tarvo_test_util.h"

namespace {

constexpr unsigned kChunk = SessionFile::kChunkSize;

std::unique_ptr<SessionFile> MakeFile(const std::string& repo, unsigned size, unsigned chunks,
                                      FileLog* log = nullptr, const std::string& name = "pkg.zip") {
  return std::make_unique<SessionFile>(7, name, size, chunks, "v1", "", "http://h/pkg.zip", repo,
                                       log);
}

ChunkBuffer Chunk(unsigned length, unsigned char seed) {
  std::vector<unsigned char> bytes(length);
  // Pieces with different seeds differ at every position: seed 1 gives 1, 8, 15 and seed 2 gives
  // 2, 9, 16, so an overwrite with another piece would show.
  for (unsigned i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
  ChunkBuffer b(nullptr);
  b.set_content(bytes.data(), length);
  return b;
}

std::string Bytes(const ChunkBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.Content()), b.content_size());
}

struct Counters {
  tUInt32 bytes = 0;
  tUInt32 chunks = 0;
};

}  // namespace

TEST(SessionFile, ChunkGeometryAndWrites) {
  ScratchDir dir;
  // The file is one byte longer than two chunks, so the third chunk holds 1 byte. Reporting in the
  // order 2, 0, 1 shows that a chunk's place comes from its index, not from the order of arrival.
  const unsigned n = 2, size = kChunk * n + 1;
  auto f = MakeFile(dir.path(), size, n + 1);
  EXPECT_EQ(f->get_chunk_nb(), n + 1);
  ASSERT_EQ(f->create(false), eOS_Ok);
  EXPECT_EQ(std::filesystem::file_size(dir.file("pkg.zip")), size);
  EXPECT_TRUE(f->is_exist());
  Counters c;
  ChunkBuffer last = Chunk(1, 0x42), first = Chunk(kChunk, 1), middle = Chunk(kChunk, 2);
  EXPECT_EQ(f->report_downloaded_chunk(2, last, &c.bytes, &c.chunks), eOS_Ok);
  EXPECT_EQ(f->report_downloaded_chunk(0, first, &c.bytes, &c.chunks), eOS_Ok);
  EXPECT_FALSE(f->Is_download_completed());
  EXPECT_EQ(f->report_downloaded_chunk(1, middle, &c.bytes, &c.chunks), eOS_Ok);
  EXPECT_TRUE(f->Is_download_completed());
  EXPECT_EQ(c.bytes, size);
  EXPECT_EQ(c.chunks, 3u);
  EXPECT_EQ(ReadWholeFile(dir.file("pkg.zip")), Bytes(first) + Bytes(middle) + Bytes(last));
}

TEST(SessionFile, AChunkLandsAtItsOffsetAndAReplacedTargetIsReopened) {
  // A write lands on the chunk and leaves the bytes before it alone.
  ScratchDir dir;
  auto f = MakeFile(dir.path(), kChunk * 2, 2);
  ASSERT_EQ(f->create(true), eOS_Ok);
  ChunkBuffer second = Chunk(kChunk, 9);
  ASSERT_EQ(f->save_downloaded_chunk_into_file(1, second), eOS_Ok);
  std::string content = ReadWholeFile(dir.file("pkg.zip"));
  EXPECT_EQ(content.substr(0, kChunk), std::string(kChunk, '\0'));
  EXPECT_EQ(content.substr(kChunk), Bytes(second));
  // The target removed and made again under the session: the next chunk goes to the new file.
  std::filesystem::remove(dir.file("pkg.zip"));
  // On POSIX systems a handle still open on the removed file would accept the write and the data
  // would be lost with it, so a missing target has to be noticed before the write.
  EXPECT_EQ(f->save_downloaded_chunk_into_file(0, Chunk(kChunk, 4)), eOS_FileNotFoundError);
  ASSERT_EQ(f->create(true), eOS_Ok);
  ChunkBuffer first = Chunk(kChunk, 4);
  ASSERT_EQ(f->save_downloaded_chunk_into_file(0, first), eOS_Ok);
  EXPECT_EQ(ReadWholeFile(dir.file("pkg.zip")).substr(0, kChunk), Bytes(first));
}

TEST(SessionFile, AChunkBeingWrittenByOneConnectionIsNotWrittenByAnother) {
  ScratchDir dir;
  auto f = MakeFile(dir.path(), kChunk * 2, 2);
  ASSERT_EQ(f->create(false), eOS_Ok);
  ASSERT_TRUE(f->get_random_none_download_chunk_for_download(1));
  ChunkBuffer first = Chunk(kChunk, 1);
  bool duplicate = true;
  ASSERT_EQ(f->write_chunk(1, first, &duplicate), eOS_Ok);
  EXPECT_FALSE(duplicate);
  // The same chunk handed out again lands before the first copy is recorded: it is left alone.
  EXPECT_EQ(f->write_chunk(1, Chunk(kChunk, 2), &duplicate), eOS_Ok);
  EXPECT_TRUE(duplicate);
  // Writing alone does not count: the chunk becomes downloaded, and the totals grow, in
  // record_chunk.
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 0u);
  Counters c;
  ASSERT_EQ(f->record_chunk(1, eOS_Ok, kChunk, &c.bytes, &c.chunks), eOS_Ok);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 1u);
  EXPECT_EQ(c.bytes, kChunk);
  EXPECT_EQ(ReadWholeFile(dir.file("pkg.zip")).substr(kChunk), Bytes(first));
  // A failed write puts the chunk back and lets the next copy be written.
  ASSERT_EQ(f->write_chunk(0, first, &duplicate), eOS_Ok);
  // The status of the write is passed in and comes back as the result. Counter 0 shows that a disk
  // error is not charged to the chunk as a failed download, and the write after it goes through
  // with duplicate false because the chunk is no longer marked as being written.
  ASSERT_EQ(f->record_chunk(0, eOS_OtherFileSystemError, kChunk, &c.bytes, &c.chunks),
            eOS_OtherFileSystemError);
  EXPECT_EQ(f->get_error_counter(0), 0);
  EXPECT_EQ(f->write_chunk(0, first, &duplicate), eOS_Ok);
  EXPECT_FALSE(duplicate);
}

TEST(SessionFile, ClaimReportAndCounters) {
  ScratchDir dir;
  auto f = MakeFile(dir.path(), kChunk * 3, 3);
  ASSERT_EQ(f->create(false), eOS_Ok);
  Counters c;
  // Claim: once only.
  EXPECT_TRUE(f->get_random_none_download_chunk_for_download(1));
  EXPECT_FALSE(f->get_random_none_download_chunk_for_download(1));
  EXPECT_EQ(f->get_error_counter(1), -1);  // downloading
  // Failure report: back with counter 1, then again with 2.
  EXPECT_TRUE(f->report_failed_chunk(1));
  EXPECT_EQ(f->get_error_counter(1), 1);
  EXPECT_TRUE(f->report_failed_chunk(1));  // already not downloaded: no change
  EXPECT_EQ(f->get_error_counter(1), 1);
  ASSERT_TRUE(f->get_random_none_download_chunk_for_download(1));
  EXPECT_TRUE(f->report_failed_chunk(1));
  EXPECT_EQ(f->get_error_counter(1), 2);

  // Downloaded: written once; a second report writes nothing and returns 999.
  ASSERT_TRUE(f->get_random_none_download_chunk_for_download(1));
  ChunkBuffer one = Chunk(kChunk, 3);
  EXPECT_EQ(f->report_downloaded_chunk(1, one, &c.bytes, &c.chunks), eOS_Ok);
  EXPECT_EQ(f->get_error_counter(1), -1);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 1u);
  EXPECT_EQ(f->report_downloaded_chunk(1, Chunk(kChunk, 4), &c.bytes, &c.chunks), eOS_Ok);
  EXPECT_EQ(c.bytes, kChunk);
  EXPECT_EQ(c.chunks, 1u);
  EXPECT_EQ(ReadWholeFile(dir.file("pkg.zip")).substr(kChunk, kChunk), Bytes(one));
  EXPECT_TRUE(f->report_failed_chunk(1));  // late failure of a chunk on disk
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 1u);
  EXPECT_FALSE(f->get_random_none_download_chunk_for_download(1));

  // A chunk reported without a claim is taken from the not-downloaded maps.
  EXPECT_EQ(f->report_downloaded_chunk(0, Chunk(kChunk, 5), &c.bytes, &c.chunks), eOS_Ok);
  std::multimap<unsigned, unsigned short> left = {{99, 1}};
  // Adds to the map and leaves what it held: {99, 1} stays, and chunk 2 arrives as {7, 2}, with
  // the file id as key. Chunk 0 is off the list even though it was reported without a claim.
  f->get_none_download_chunk(left);
  EXPECT_EQ(left, (std::multimap<unsigned, unsigned short>{{7, 2}, {99, 1}}));

  // A failed write puts the chunk back with its counter; the session's counters stay.
  ASSERT_TRUE(f->get_random_none_download_chunk_for_download(2));
  // Gives chunk 2 a counter of 1 before its write is made to fail. Finding 1 again afterwards
  // means the count was kept, neither reset to 0 nor raised to 2.
  ASSERT_TRUE(f->report_failed_chunk(2));
  ASSERT_TRUE(f->get_random_none_download_chunk_for_download(2));
  std::filesystem::remove(dir.file("pkg.zip"));
  Counters before = c;
  EXPECT_EQ(f->report_downloaded_chunk(2, Chunk(kChunk, 6), &c.bytes, &c.chunks),
            eOS_FileNotFoundError);
  EXPECT_EQ(f->get_error_counter(2), 1);
  EXPECT_EQ(c.bytes, before.bytes);
  EXPECT_EQ(c.chunks, before.chunks);
  EXPECT_EQ(f->get_chunk_nb(), 3u);

  f->reset_error_counter();
  EXPECT_EQ(f->get_error_counter(2), 0);
  f->set_reuse(true);
  EXPECT_TRUE(f->Is_resue_from_other());
  // With the reuse flag set the counts read 0, yet the chunks are still held: chunk 2 keeps the
  // file from being completed until the waiting ones are cleared, and clearing the flag shows
  // chunks 0 and 1 again.
  EXPECT_EQ(f->get_chunk_nb(), 0u);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 0u);
  EXPECT_FALSE(f->Is_download_completed());
  f->clear_non_downlaoded_container();
  EXPECT_TRUE(f->Is_download_completed());
  f->set_reuse(false);
  EXPECT_EQ(f->get_chunk_nb(), 2u);
  f->clear_chunk_file_set();
  EXPECT_EQ(f->get_chunk_nb(), 0u);
}

TEST(SessionFile, CreateKeepsOrRemakesTheTarget) {
  ScratchDir dir;
  FileLog log(dir.file("f.log"));
  log.SetDebugMode(true);
  auto f = MakeFile(dir.file("repo/sub"), 10, 1, &log);
  ASSERT_EQ(f->create(false), eOS_Ok);
  WriteWholeFile(dir.file("repo/sub/pkg.zip"), "0123456789");
  EXPECT_EQ(f->create(false), eOS_Ok);
  EXPECT_EQ(ReadWholeFile(dir.file("repo/sub/pkg.zip")), "0123456789");
  EXPECT_EQ(f->create(true), eOS_Ok);
  // The target is sized by writing one space at its last offset: for 10 bytes that is 9 zeros and
  // then the space.
  EXPECT_EQ(ReadWholeFile(dir.file("repo/sub/pkg.zip")), std::string(9, '\0') + " ");
  WriteWholeFile(dir.file("repo/sub/pkg.zip"), "short");  // wrong length: made again
  EXPECT_FALSE(f->is_exist());
  EXPECT_EQ(f->create(false), eOS_Ok);
  EXPECT_EQ(std::filesystem::file_size(dir.file("repo/sub/pkg.zip")), 10u);

  auto empty = MakeFile(dir.path(), 0, 0, &log, "empty.bin");
  // Size 0 has no last byte to seek to. The call fails with 22, which is EINVAL on Linux, but the
  // target has been created by then and stays behind empty.
  EXPECT_EQ(empty->create(false), eOS_OtherFileSystemError);
  EXPECT_TRUE(std::filesystem::exists(dir.file("empty.bin")));
  EXPECT_EQ(std::filesystem::file_size(dir.file("empty.bin")), 0u);
  std::string text = ReadWholeFile(dir.file("f.log"));
  EXPECT_NE(text.find("[FATAL]   Failed to fseek for add empty size '" + dir.file("empty.bin") +
                      "' due to error code 22."),
            std::string::npos)
      << text;

  WriteWholeFile(dir.file("plain"), "x");
  auto blocked = MakeFile(dir.file("plain/repo"), 10, 1, &log);
  EXPECT_EQ(blocked->create(false), eOS_DirectoryNotFoundError);
  EXPECT_NE(ReadWholeFile(dir.file("f.log"))
                .find("SessionFile::create: Failed to create directory '" + dir.file("plain/repo")),
            std::string::npos);
}

TEST(SessionFile, ServerFileNamesCannotLeaveTheRepository) {
  // Empty and dot names, separators and control characters, 0x7f included, are refused and not
  // cleaned up. make_target_file_path leaves its output untouched, and create fails before it
  // makes the repository directory.
  const char* names[] = {"", ".", "..", "../escape", "a/b", "/abs", "a\nb", "tab\there", "del\x7f"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    std::string path = "unchanged";
    EXPECT_FALSE(make_target_file_path(dir.file("repo"), name, &path));
    EXPECT_EQ(path, "unchanged");
    auto f = MakeFile(dir.file("repo"), 10, 1, nullptr, name);
    EXPECT_EQ(f->create(true), eOS_FunctionParameterError);
    EXPECT_FALSE(f->is_exist());
    EXPECT_EQ(f->save_downloaded_chunk_into_file(0, Chunk(10, 1)), eOS_FunctionParameterError);
    EXPECT_EQ(f->check_checksum(), eOS_FunctionParameterError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("repo")));
  }
  std::string path;
  // Leading dots alone are no reason to refuse: this name has no separator and is not exactly
  // "..".
  EXPECT_TRUE(make_target_file_path("downloaded", "..pkg.zip", &path));
  EXPECT_EQ(path, "downloaded/..pkg.zip");
}

TEST(SessionFile, PiecesNotOfTheirChunksLengthAndShortTargetsAreRefused) {
  ScratchDir dir;
  auto f = MakeFile(dir.path(), kChunk + 1, 2);
  ASSERT_EQ(f->create(false), eOS_Ok);
  Counters c;
  ASSERT_TRUE(f->get_random_none_download_chunk_for_download(1));
  // Chunk 1 is the tail and is 1 byte long, so a 2-byte piece is refused and the claim is released
  // with counter 0.
  EXPECT_EQ(f->report_downloaded_chunk(1, Chunk(2, 1), &c.bytes, &c.chunks),
            eOS_FunctionParameterError);
  EXPECT_EQ(f->get_error_counter(1), 0);  // fetched again
  EXPECT_EQ(f->save_downloaded_chunk_into_file(2, Chunk(1, 1)), eOS_FunctionParameterError);
  // Half a chunk, as a host serving half the asked range sends it, is not the chunk.
  EXPECT_EQ(f->save_downloaded_chunk_into_file(0, Chunk(kChunk / 2, 1)),
            eOS_FunctionParameterError);
  EXPECT_EQ(std::filesystem::file_size(dir.file("pkg.zip")), kChunk + 1);
  // The target was cut short behind our back: no mapping past its end.
  std::filesystem::resize_file(dir.file("pkg.zip"), 100);
  EXPECT_EQ(f->report_downloaded_chunk(0, Chunk(kChunk, 1), &c.bytes, &c.chunks),
            eOS_OtherFileSystemError);
  EXPECT_EQ(f->get_error_counter(0), 0);
  EXPECT_EQ(c.chunks, 0u);
}

TEST(SessionFileDeathTest, BrokenMapInvariantStopsTheProcess) {
  // Forked, not started again: a child that ran the test from the top would make a scratch
  // directory of its own and die before removing it.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir dir;
  auto f = MakeFile(dir.path(), kChunk, 1);
  // Only a caller bug reaches this: a chunk the file never had.
  EXPECT_DEATH(f->get_random_none_download_chunk_for_download(5), "");
}
