// The host tool end to end: a 64 MiB two-file set from the stand-in master and three rate-limited
// Range hosts, the host killed with SIGKILL part-way and started again until the files are whole.
#include "fwx_host_test_util.h"
#include "kzr_test_seed.h"

namespace {

class FwxHostKillTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    key_dir_ = new ScratchDir;
    MakeDsaKey(*key_dir_);
  }
  static void TearDownTestSuite() { delete key_dir_; }
  static ScratchDir* key_dir_;
};

ScratchDir* FwxHostKillTest::key_dir_ = nullptr;

// Rounds run in parallel test instances, a few kills in a row in each.
TEST_P(FwxHostKillTest, KilledAndResumedDownloadsEndWhole) {
  constexpr int kRounds = 4;
  HostDownload download(*key_dir_);
  ASSERT_TRUE(download.Serve());
  std::string port = std::to_string(download.port());
  std::vector<std::string> args = {"--master",    "127.0.0.1", "--master-port", port,
                                   "--host-port", port,        "--protocol",    "2"};
  unsigned seed = kzr_test_seed("KZR_FWX_KILL_SEED");
  std::mt19937 random(seed);
  uint64_t twice = 0;
  int cut = 0;
  int late_kills = 0;
  for (int round = 0; round < kRounds;) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    if (download.KillRound(random, args, &twice, &cut)) {
      ++round;
    } else {
      ASSERT_LT(++late_kills, 5) << "every kill came after the download had ended";
    }
    if (HasFailure()) return;
  }
  // The completed session stays listed until it is purged.
  const struct {
    const char* command;
    const char* printed;
  } steps[] = {{"list", "Sessions: 1\n"}, {"purge", "Purge: 999 "}, {"list", "Sessions: 0\n"}};
  for (const auto& step : steps) {
    std::vector<std::string> with = args;
    with.push_back(step.command);
    EXPECT_EQ(HostDownload::Finish(download.Start(with)), 0) << step.command;
    EXPECT_NE(download.Output().find(step.printed), std::string::npos)
        << step.command << ": " << download.Output();
  }
  printf(
      "bytes fetched twice over %d kills: %llu (%.2f%% of one file set); %d kills cut the "
      "chunk-info file\n",
      kRounds, static_cast<unsigned long long>(twice),
      100.0 * twice / (kRounds * HostDownload::kTotal), cut);
  RecordProperty("bytes_fetched_twice", std::to_string(twice));
}

INSTANTIATE_TEST_SUITE_P(FiveByFour, FwxHostKillTest, ::testing::Range(0, 5));

}  // namespace
