/*
 * Checks how one session file gets its chunk state back from disk: by hashing the whole target, or
 * by combining a master file of chunk records with the caller's map of chunk checksums. Repo
 * writes a target with known bytes into a scratch directory and makes SessionFile objects over it;
 * a second object from the same Repo stands for the process after a restart. Tests save through
 * one object, alter the target or the master file, then restore through another. The map and the
 * byte total belong to the caller, and restore corrects both in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blowfishstream.h"
#include "chunkbuffer.h"
#include "filelog.h"
#include "myhash.h"
#include "session_file.h"
#include "sessionmasterfile.h"
#include "tarvo_test_util.h"

namespace {

constexpr unsigned kChunk = SessionFile::kChunkSize;
constexpr unsigned kId = 7;
const char kUrl[] = "http://h/pkg.zip";

std::string Content(unsigned size) {
  std::string s(size, '\0');
  // The low byte of i * 13 repeats after 256 bytes, and i >> 9 moves the pattern on every 512:
  // byte 0 is 0, while byte 512 is 6656 + 1 = 6657, whose low byte is 1.
  for (unsigned i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + (i >> 9));
  return s;
}

std::string Sha1Hex(const std::string& s, bool upper) {
  unsigned char d[20];
  sha1_digest(s.data(), static_cast<unsigned>(s.size()), d);
  char hex[41];
  Bin2Ascii(d, 20, hex, upper ? 1 : 0);
  return hex;
}

std::string Md5Hex(const std::string& s) {
  unsigned char d[16];
  md5_digest(s.data(), static_cast<unsigned>(s.size()), d);
  char hex[33];
  Bin2Ascii(d, 16, hex, 0);
  return hex;
}

// A repository holding one target file of `size` bytes whose checksum text is given.
struct Repo {
  // Declared first because path's initializer calls dir.file(); members are built in declaration
  // order and destroyed in reverse.
  ScratchDir dir;
  std::string path = dir.file("repo");
  std::string content;
  std::string checksum;
  unsigned size;
  unsigned chunks;

  Repo(unsigned size_, bool upper = true) : size(size_) {
    chunks = (size + kChunk - 1) / kChunk;
    content = Content(size);
    checksum = Sha1Hex(content, upper);
    std::filesystem::create_directories(path);
    WriteWholeFile(target(), content);
  }
  std::string target() const { return path + "/pkg.zip"; }
  // Builds a new object on each call, with no chunk state from earlier ones, so what it knows
  // after restore came from disk or from the arguments.
  std::unique_ptr<SessionFile> File(FileLog* log = nullptr) const {
    return std::make_unique<SessionFile>(kId, "pkg.zip", size, chunks, "v1", checksum, kUrl, path,
                                         log);
  }
  // The session's checksum entry for chunk i as it is on disk now.
  std::string ChunkMd5(unsigned i) const {
    return Md5Hex(ReadWholeFile(target()).substr(uint64_t{i} * kChunk, kChunk));
  }
  bool MasterExists() const {
    return SessionMasterFile::DoesSessionExists(checksum, path, nullptr);
  }
};

}  // namespace

TEST(SessionFileChecks, WholeFilePassesInEitherLetterCase) {
  for (bool upper : {true, false}) {
    SCOPED_TRACE(upper ? "upper" : "lower");
    Repo r(kChunk * 2 + 5, upper);
    auto f = r.File();
    EXPECT_EQ(f->can_restore(""), eOS_Ok);
    EXPECT_EQ(f->get_downloaded_chunk_nb(), 0u);  // can_restore changes nothing
    EXPECT_EQ(f->check_checksum(), eOS_Ok);
    EXPECT_EQ(f->get_downloaded_chunk_nb(), 3u);
    EXPECT_TRUE(f->Is_download_completed());
  }
}

TEST(SessionFileChecks, ChangedOrMissingFileFails) {
  Repo r(1000);
  ScratchDir logs;
  FileLog log(logs.file("c.log"));
  auto f = r.File(&log);
  std::string changed = r.content;
  changed[500] ^= 1;
  WriteWholeFile(r.target(), changed);
  EXPECT_EQ(f->check_checksum(), eOS_FailedError);
  EXPECT_EQ(f->can_restore(""), eOS_FailedError);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 0u);
  EXPECT_NE(ReadWholeFile(logs.file("c.log"))
                .find("SessionFile::check_checksum: Failed, _checksum='" + r.checksum),
            std::string::npos);
  std::filesystem::remove(r.target());
  EXPECT_EQ(f->check_checksum(), eOS_FileNotFoundError);
  EXPECT_EQ(f->can_restore(""), eOS_FileNotFoundError);
}

TEST(SessionFileRestore, VerifiedWholeFileSkipsTheMasterFile) {
  Repo r(kChunk * 3);
  auto f = r.File();
  ChunkChecksumMap map;
  unsigned bytes = 0;
  ASSERT_FALSE(r.MasterExists());  // reading it would give 1041
  EXPECT_EQ(f->restore(r.path, map, &bytes, true), eOS_Ok);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 3u);
}

TEST(SessionFileRestore, MissingTargetForgetsTheFilesChunks) {
  Repo r(kChunk * 2 + 100);
  auto f = r.File();
  ChunkChecksumMap map = {{{kId, 0}, "a"}, {{kId, 2}, "c"}, {{kId + 1, 0}, "other file"}};
  // The total covers chunk 0 (kChunk), chunk 2 (the 100-byte tail) and 5000 bytes of the other
  // file. Chunk 1 has no entry, so nothing is taken off for it and 5000 remain.
  unsigned bytes = kChunk + 100 + 5000;
  std::filesystem::remove(r.target());
  EXPECT_EQ(f->restore(r.path, map, &bytes, true), eOS_FileNotFoundError);
  EXPECT_EQ(map, (ChunkChecksumMap{{{kId + 1, 0}, "other file"}}));
  EXPECT_EQ(bytes, 5000u);  // the last chunk counts its own 100 bytes
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 0u);
  // Without verification the master file is read first, then the missing target is noticed.
  ASSERT_TRUE(f->save_to_disk(r.path));
  map = {{{kId, 1}, "b"}};
  bytes = kChunk;
  EXPECT_EQ(r.File()->restore(r.path, map, &bytes, false), eOS_FileNotFoundError);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(bytes, 0u);
}

TEST(SessionFileRestore, NoMasterFileLeavesEverythingToFetch) {
  Repo r(kChunk * 2);
  WriteWholeFile(r.target(), std::string(kChunk * 2, 'x'));  // whole length, wrong bytes
  auto f = r.File();
  ChunkChecksumMap map;
  unsigned bytes = 0;
  // The failed whole-file hash does not end a verified restore: it goes on to the master file, and
  // the status returned is that of the missing master, not of the bad content.
  EXPECT_EQ(f->restore(r.path, map, &bytes, true), eOS_NoSuchSessionError);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 0u);
  EXPECT_EQ(f->get_error_counter(0), 0);
  EXPECT_EQ(f->get_error_counter(1), 0);
}

TEST(SessionFileRestore, SaveAndRestoreRoundTripTheChunkRecords) {
  Repo r(kChunk * 3 + 10);
  {
    // The live session: chunk 0 on disk, 1 downloading, 2 failed twice, 3 untouched.
    auto f = r.File();
    unsigned b = 0, n = 0;
    ChunkBuffer piece(nullptr);
    piece.set_content(reinterpret_cast<const unsigned char*>(r.content.data()), kChunk);
    ASSERT_EQ(f->report_downloaded_chunk(0, piece, &b, &n), eOS_Ok);
    ASSERT_TRUE(f->get_random_none_download_chunk_for_download(1));
    for (int i = 0; i < 2; ++i) {
      // A failure counts only for a claimed chunk, so each round has to claim chunk 2 again before
      // reporting it.
      ASSERT_TRUE(f->get_random_none_download_chunk_for_download(2));
      ASSERT_TRUE(f->report_failed_chunk(2));
    }
    ASSERT_TRUE(f->save_to_disk(r.path));
  }
  ASSERT_TRUE(r.MasterExists());
  // The session kept checksums of chunks 0 and 1 (1 reached the disk before the restart).
  const ChunkChecksumMap saved = {{{kId, 0}, r.ChunkMd5(0)}, {{kId, 1}, r.ChunkMd5(1)}};

  ChunkChecksumMap map = saved;
  unsigned bytes = 2 * kChunk;
  auto plain = r.File();
  EXPECT_EQ(plain->restore(r.path, map, &bytes, false), eOS_Ok);
  EXPECT_EQ(plain->get_downloaded_chunk_nb(), 2u);
  EXPECT_EQ(plain->get_error_counter(2), 2);
  EXPECT_EQ(plain->get_error_counter(3), 0);
  EXPECT_EQ(map, saved);
  EXPECT_EQ(bytes, 2 * kChunk);

  // Chunk 1's bytes change on disk: unverified it still counts, verified it is fetched again.
  std::string changed = r.content;
  changed[kChunk + 3] ^= 0x55;
  WriteWholeFile(r.target(), changed);
  map = saved;
  bytes = 2 * kChunk;
  auto unverified = r.File();
  EXPECT_EQ(unverified->restore(r.path, map, &bytes, false), eOS_Ok);
  EXPECT_EQ(unverified->get_downloaded_chunk_nb(), 2u);
  auto verified = r.File();
  // The whole-file hash fails, so chunks are judged one by one against the map. Chunk 1 no longer
  // matches: its entry goes, the total falls from 2 * kChunk to kChunk, and it waits again with
  // counter 0, since this is not counted as a failed download.
  EXPECT_EQ(verified->restore(r.path, map, &bytes, true), eOS_Ok);
  EXPECT_EQ(verified->get_downloaded_chunk_nb(), 1u);
  EXPECT_EQ(verified->get_error_counter(1), 0);
  EXPECT_EQ(map.count({kId, 1}), 0u);
  EXPECT_EQ(bytes, kChunk);
}

TEST(SessionFileRestore, AnotherRepositoryTextDecodesToGarbage) {
  Repo r(kChunk);
  auto f = r.File();
  ASSERT_TRUE(f->save_to_disk(r.path));
  std::string elsewhere = r.dir.file("elsewhere");
  std::filesystem::copy(r.path, elsewhere);  // block names do not depend on the repository
  for (const std::string& repo : {r.path, elsewhere}) {
    unsigned char* data = nullptr;
    unsigned size = 0;
    ASSERT_EQ(SessionMasterFile::Load(r.checksum, repo, &data, &size, nullptr), eOS_Ok);
    std::unique_ptr<unsigned char[]> owned(data);
    BlowfishStream s;
    // The repository text is part of the key, so the same block bytes decode differently under
    // another path. The key is set up and finalized before the first value is read.
    SessionMasterFile::KeyStream(s, r.checksum, repo);
    s.SetBuffer(data, size);
    s.FinalizeKey();
    unsigned id = 0;
    std::string name;
    s >> &id;
    try {
      s >> &name;
    } catch (const BSException&) {
      name = "<no text>";
    }
    if (repo == r.path) {
      EXPECT_EQ(id, kId);
      EXPECT_EQ(name, "pkg.zip");
    } else {
      EXPECT_FALSE(id == kId && name == "pkg.zip");
    }
  }
}

TEST(SessionFileRestore, ReuseFlagWritesAndDeletesNothing) {
  Repo r(1000);
  auto owner = r.File();
  ASSERT_TRUE(owner->save_to_disk(r.path));
  auto shared = r.File();
  shared->set_reuse(true);
  std::filesystem::remove_all(r.path);
  EXPECT_TRUE(shared->save_to_disk(r.path));
  EXPECT_FALSE(std::filesystem::exists(r.path));
  ASSERT_TRUE(owner->save_to_disk(r.path));
  WriteWholeFile(r.target(), r.content);
  EXPECT_EQ(shared->Delete(), eOS_Ok);
  EXPECT_TRUE(r.MasterExists());
  EXPECT_EQ(shared->get_chunk_nb(), 0u);
  // While the flag is set the chunk count reads 0 whatever the object holds, so it has to be
  // cleared before the count can show that Delete really dropped the chunks.
  shared->set_reuse(false);
  EXPECT_EQ(shared->get_chunk_nb(), 0u);  // Delete forgot every chunk
  EXPECT_EQ(owner->Delete(), eOS_Ok);
  EXPECT_FALSE(r.MasterExists());
  EXPECT_TRUE(std::filesystem::exists(r.target()));  // the target is the manager's business
}

TEST(SessionFileRestore, UnwritableRepositoryFailsTheSave) {
  Repo r(1000);
  WriteWholeFile(r.dir.file("plain"), "x");
  EXPECT_FALSE(r.File()->save_to_disk(r.dir.file("plain/repo")));
}

TEST(SessionFileRestore, DamagedMasterFiles) {
  // Each row damages a stored master file in one way. status is what restore returns, and kept
  // tells whether the master file is still there afterwards: a block of full length with a bad
  // checksum stays, while a truncated block or payload is deleted. The lambdas capture nothing
  // because they have to convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*damage)(const Repo& r);
    tFWXStatus status;
    bool kept;
  } cases[] = {
      {"block cut short",
       [](const Repo& r) {
         std::string file, repo;
         SessionMasterFile::make_file_and_repository_name(r.checksum, r.path, 0, file, repo,
                                                          nullptr);
         std::filesystem::resize_file(repo + "/" + file, 1000);
       },
       eOS_CorruptedFileError, false},
      {"hash flipped",
       [](const Repo& r) {
         std::string file, repo;
         SessionMasterFile::make_file_and_repository_name(r.checksum, r.path, 0, file, repo,
                                                          nullptr);
         std::string block = ReadWholeFile(repo + "/" + file);
         block[0] ^= 1;
         WriteWholeFile(repo + "/" + file, block);
       },
       eOS_BadChecksumError, true},
      {"payload cut inside a record",
       [](const Repo& r) {
         unsigned char* data = nullptr;
         unsigned size = 0;
         ASSERT_EQ(SessionMasterFile::Load(r.checksum, r.path, &data, &size, nullptr), eOS_Ok);
         std::unique_ptr<unsigned char[]> owned(data);
         // id, three texts, the count, then 4 records of 4 bytes: cut one byte short of them.
         unsigned records_end =
             4 + 8 + static_cast<unsigned>(r.checksum.size()) + 1 + sizeof(kUrl) + 4 + 4 * r.chunks;
         // With 4 chunks the sum is 4 + 8 + 41 + 17 + 4 + 16 = 90, so 89 bytes are kept. They go
         // back through Save, which makes the outer block valid again: the fault is met while
         // records are read, not while the block is loaded.
         ASSERT_LT(records_end - 1, size);
         ASSERT_EQ(SessionMasterFile::Save(r.checksum, r.path, data, records_end - 1, nullptr),
                   eOS_Ok);
       },
       eOS_CorruptedFileError, false},
      {"header cut",
       [](const Repo& r) {
         unsigned char* data = nullptr;
         unsigned size = 0;
         ASSERT_EQ(SessionMasterFile::Load(r.checksum, r.path, &data, &size, nullptr), eOS_Ok);
         std::unique_ptr<unsigned char[]> owned(data);
         ASSERT_EQ(SessionMasterFile::Save(r.checksum, r.path, data, 10, nullptr), eOS_Ok);
       },
       eOS_CorruptedFileError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo r(kChunk * 4);
    auto f = r.File();
    ASSERT_TRUE(f->save_to_disk(r.path));
    c.damage(r);
    ChunkChecksumMap map = {{{kId, 0}, r.ChunkMd5(0)}};
    unsigned bytes = kChunk;
    auto fresh = r.File();
    // Verification stays off because the target is whole: a verified restore would succeed on its
    // hash and leave the master file unread.
    EXPECT_EQ(fresh->restore(r.path, map, &bytes, false), c.status);
    EXPECT_EQ(r.MasterExists(), c.kept);
    // The object stays usable: it saves and restores again.
    ASSERT_TRUE(fresh->save_to_disk(r.path));
    EXPECT_EQ(r.File()->restore(r.path, map, &bytes, false), eOS_Ok);
  }
}

TEST(SessionFileRestore, ForgedRecordsNeverBreakTheMaps) {
  Repo r(kChunk * 3);
  // A master file whose records name chunks the file lacks, and one chunk twice.
  BlowfishStream s;
  SessionMasterFile::KeyStream(s, r.checksum, r.path);
  s.FinalizeKey();
  s << kId << std::string("pkg.zip") << r.checksum << std::string(kUrl) << 5u;
  // Valid chunks are 0 to 2: 60000 and 3 are out of range, 1 comes twice with different counters,
  // and chunk 0 has no record. The element type matters, since each value is streamed as 16 bits
  // and a record is 4 bytes.
  const unsigned short records[][2] = {{60000, 3}, {3, 1}, {1, 0}, {1, 4}, {2, 2}};
  for (const auto& rec : records) s << rec[0] << rec[1];
  s.PadAndFinalize();
  ASSERT_EQ(SessionMasterFile::Save(r.checksum, r.path, s.Content(), s.WriteIndex(), nullptr),
            eOS_Ok);
  ChunkChecksumMap map = {{{kId, 1}, r.ChunkMd5(1)}};
  unsigned bytes = kChunk;
  auto f = r.File();
  EXPECT_EQ(f->restore(r.path, map, &bytes, false), eOS_Ok);
  // Still 3: the foreign indexes are ignored, and chunk 0 is kept although no record names it.
  EXPECT_EQ(f->get_chunk_nb(), 3u);
  EXPECT_EQ(f->get_downloaded_chunk_nb(), 1u);
  EXPECT_EQ(f->get_error_counter(2), 2);
  // Every chunk can still be claimed and reported once.
  for (tUInt16 i : {0, 2}) {
    ASSERT_TRUE(f->get_random_none_download_chunk_for_download(i));
    EXPECT_TRUE(f->report_failed_chunk(i));
  }
  EXPECT_FALSE(f->get_random_none_download_chunk_for_download(1));
}
