// The digests that ride along with a download: chunks written in any order, some of them kept from
// before a restart, end with each chunk's MD5 recorded and the file's SHA-1 ready, both over the
// bytes in the file; a file written by anyone else is not vouched for.
#include "digestrider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kzr_test_seed.h"
#include "session_test_util.h"

namespace {

constexpr unsigned kId = 5;

std::string Sha1Upper(const std::string& bytes) {
  unsigned char d[20];
  sha1_digest(bytes.data(), static_cast<unsigned>(bytes.size()), d);
  char hex[41];
  Bin2Ascii(d, 20, hex, 1);
  return hex;
}

// One target file with its session-side records, and a rider that records into them.
class Download {
 public:
  Download(const std::string& repo, unsigned size)
      : size_(size),
        count_((size + kChunk - 1) / kChunk),
        file_(new SessionFile(kId, "f.bin", size, count_, "v1", Sha1Upper(WholeFile(kId, size)),
                              "http://h/f.bin", repo, nullptr)),
        rider_(
            [this](unsigned id, unsigned short chunk, const std::string& md5) {
              std::lock_guard hold(mutex_);
              EXPECT_EQ(id, kId);
              ++records_[chunk];
              md5_[chunk] = md5;
              return eOS_Ok;
            },
            nullptr) {}

  void Create() { ASSERT_EQ(file_->create(false), eOS_Ok); }
  // What a connection does: write, count downloaded, hand over.
  void Land(unsigned short chunk) {
    ASSERT_EQ(file_->report_downloaded_chunk(chunk, Buffer(Bytes(chunk)), &bytes_, &chunks_),
              eOS_Ok);
    rider_.Add(file_, kId, chunk);
  }
  std::string Bytes(unsigned chunk) const {
    return ChunkBytes(kId, chunk, ChunkLength(size_, chunk));
  }
  unsigned count() const { return count_; }
  SmartPointer<SessionFile>& file() { return file_; }
  DigestRider& rider() { return rider_; }
  std::map<unsigned, int> records() {
    std::lock_guard hold(mutex_);
    return records_;
  }
  std::map<unsigned, std::string> md5() {
    std::lock_guard hold(mutex_);
    return md5_;
  }

 private:
  unsigned size_, count_;
  SmartPointer<SessionFile> file_;
  std::mutex mutex_;
  std::map<unsigned, int> records_;
  std::map<unsigned, std::string> md5_;
  tUInt32 bytes_ = 0, chunks_ = 0;
  DigestRider rider_;  // last: its threads end first
};

class DigestRiderTest : public ::testing::Test {
 protected:
  std::string Repo() const { return dir_.file("repo"); }
  std::string Target() const { return Repo() + "/f.bin"; }
  ScratchDir dir_;
};

// Chunks land in a random order, the rider sometimes caught up between them: every chunk is
// recorded once with the MD5 of its bytes, and the file digest is the SHA-1 of the whole file.
TEST_F(DigestRiderTest, ChunksInAnyOrderEndWithTheFileDigest) {
  unsigned seed = kzr_test_seed("KZR_DIGEST_RIDER_SEED");
  std::mt19937 random(seed);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::filesystem::remove_all(Repo());
    unsigned size = 1 + random() % (9 * kChunk);
    Download d(Repo(), size);
    ASSERT_NO_FATAL_FAILURE(d.Create());
    std::vector<unsigned short> order(d.count());
    for (unsigned i = 0; i < d.count(); ++i) order[i] = static_cast<unsigned short>(i);
    std::shuffle(order.begin(), order.end(), random);
    std::string digest;
    for (unsigned short chunk : order) {
      ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(chunk));
      ASSERT_NO_FATAL_FAILURE(d.Land(chunk));
      if (random() % 3 == 0) d.rider().Drain();
      if (chunk != order.back()) {
        EXPECT_FALSE(d.rider().FileDigest(d.file().get(), &digest));
      }
    }
    d.rider().Drain();
    ASSERT_TRUE(d.rider().FileDigest(d.file().get(), &digest));
    EXPECT_EQ(digest, Sha1Upper(WholeFile(kId, size)));
    EXPECT_EQ(d.file()->judge_digest(digest), eOS_Ok);
    EXPECT_TRUE(d.file()->untouched_since_written());
    auto records = d.records();
    auto md5 = d.md5();
    ASSERT_EQ(records.size(), d.count());
    for (unsigned c = 0; c < d.count(); ++c) {
      EXPECT_EQ(records[c], 1) << c;
      EXPECT_EQ(md5[c], Md5Hex(d.Bytes(c))) << c;
    }
  }
}

// After a restart the chunks kept from before are not in any digest: the rider reads them from
// the file when it reaches them, so a kept chunk damaged on disk makes the digest wrong.
TEST_F(DigestRiderTest, ChunksKeptFromBeforeARestartAreReadFromTheFile) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    std::filesystem::remove_all(Repo());
    const unsigned size = 4 * kChunk + 9;
    Download d(Repo(), size);
    ASSERT_NO_FATAL_FAILURE(d.Create());
    // Chunks 0 and 2 on disk from the earlier run, with their records.
    std::string whole = WholeFile(kId, size);
    std::string on_disk = whole;
    if (damaged) on_disk[2 * kChunk + 100] ^= 0x20;
    WriteWholeFile(Target(), on_disk);
    ChunkChecksumMap checksums = {{{kId, 0}, Md5Hex(d.Bytes(0))}, {{kId, 2}, Md5Hex(d.Bytes(2))}};
    unsigned bytes = 2 * kChunk;
    for (unsigned short c : {0, 2})
      EXPECT_TRUE(d.file()->set_chunk_file(kId, c, 0, checksums, &bytes, false));
    for (unsigned short c : {1, 3, 4}) {
      ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(c));
      ASSERT_NO_FATAL_FAILURE(d.Land(c));
    }
    d.rider().Drain();
    std::string digest;
    ASSERT_TRUE(d.rider().FileDigest(d.file().get(), &digest));
    EXPECT_EQ(digest, Sha1Upper(on_disk));
    EXPECT_EQ(d.file()->judge_digest(digest) == eOS_Ok, !damaged);
    EXPECT_EQ(d.records().size(), 3u);  // only what landed in this run
  }
}

// A digest taken before the chunk states changed otherwise than by the download (here a restore
// of a record) is not given out; the next landed chunk starts it again from the first byte.
TEST_F(DigestRiderTest, ADigestOfStaleStatesIsNotGivenOut) {
  const unsigned size = 3 * kChunk;
  Download d(Repo(), size);
  ASSERT_NO_FATAL_FAILURE(d.Create());
  for (unsigned short c = 0; c < 3; ++c) {
    ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(c));
    ASSERT_NO_FATAL_FAILURE(d.Land(c));
  }
  d.rider().Drain();
  std::string digest;
  ASSERT_TRUE(d.rider().FileDigest(d.file().get(), &digest));
  ChunkChecksumMap none;
  unsigned bytes = size;
  EXPECT_FALSE(d.file()->set_chunk_file(kId, 1, 0, none, &bytes, false));
  EXPECT_FALSE(d.rider().FileDigest(d.file().get(), &digest));
  ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(1));
  ASSERT_NO_FATAL_FAILURE(d.Land(1));
  d.rider().Drain();
  ASSERT_TRUE(d.rider().FileDigest(d.file().get(), &digest));
  EXPECT_EQ(digest, Sha1Upper(WholeFile(kId, size)));
}

// Another writer is seen whether it writes between two chunks or after the last one; a file
// nobody else wrote is vouched for.
TEST_F(DigestRiderTest, AnotherWriterIsSeen) {
  const struct {
    const char* name;
    int after;  // chunks landed before the other writer; 3 is after the last one
  } cases[] = {{"between chunks", 1}, {"after the last chunk", 3}, {"nobody", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Repo());
    Download d(Repo(), 3 * kChunk);
    ASSERT_NO_FATAL_FAILURE(d.Create());
    for (unsigned short chunk = 0; chunk <= 3; ++chunk) {
      if (chunk == c.after) {
        // Same size and the same bytes in place: only the file's time tells.
        std::string bytes = ReadWholeFile(Target());
        WriteWholeFile(Target(), bytes);
      }
      if (chunk == 3) break;
      ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(chunk));
      ASSERT_NO_FATAL_FAILURE(d.Land(chunk));
    }
    d.rider().Drain();
    EXPECT_EQ(d.file()->untouched_since_written(), c.after < 0);
  }
}

// A stop that does not finish drops what is queued, unrecorded; a later chunk starts the threads
// again.
TEST_F(DigestRiderTest, StopWithoutFinishingDropsTheQueueAndAddRestarts) {
  Download d(Repo(), 2 * kChunk);
  ASSERT_NO_FATAL_FAILURE(d.Create());
  ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(0));
  ASSERT_NO_FATAL_FAILURE(d.Land(0));
  d.rider().Stop(false);
  std::string digest;
  EXPECT_FALSE(d.rider().FileDigest(d.file().get(), &digest));
  EXPECT_LE(d.records().size(), 1u);
  ASSERT_TRUE(d.file()->get_random_none_download_chunk_for_download(1));
  ASSERT_NO_FATAL_FAILURE(d.Land(1));
  d.rider().Drain();
  EXPECT_EQ(d.records().count(1), 1u);
  ASSERT_TRUE(d.rider().FileDigest(d.file().get(), &digest));
  EXPECT_EQ(digest, Sha1Upper(WholeFile(kId, 2 * kChunk)));
}

}  // namespace
