// The share a small machine runs: every case falls in exactly one part, so the parts of successive
// runs together run every case; a share given wrong fails rather than running nothing.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest-spi.h>

#include "kzr_test_share.h"

namespace {

// Each case sets the share it means: a run's own (KZR_FULL=1 ./test.sh, say) is put aside.
class WalkShare : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    for (const char* name : {"KZR_WALK_SHARE", "KZR_FULL", "KZR_IOWALK", "KZR_IOWALK_SEED"})
      unsetenv(name);
  }
};

TEST_F(WalkShare, EveryCaseRunsInExactlyOnePart) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("Rows/WriterWalk.Case/Router_" + std::to_string(i));
  for (unsigned parts : {1u, 2u, 4u, 7u}) {
    std::vector<int> runs(names.size(), 0);
    for (unsigned part = 0; part < parts; ++part) {
      const std::string share = std::to_string(part) + "/" + std::to_string(parts);
      setenv("KZR_WALK_SHARE", share.c_str(), 1);
      for (size_t i = 0; i < names.size(); ++i) runs[i] += kzr_share_left_out(names[i]).empty();
    }
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(runs[i], 1) << names[i] << " in " << parts;
  }
  setenv("KZR_WALK_SHARE", "1/4", 1);
  setenv("KZR_FULL", "1", 1);
  for (const std::string& n : names) EXPECT_EQ(kzr_share_left_out(n), "") << "KZR_FULL runs all";
}

TEST_F(WalkShare, StepsShrinkWithTheShareButNotBelowTheLeast) {
  struct Row {
    const char* share;
    int steps, least, want;
  } rows[] = {{nullptr, 150, 60, 150}, {"0/1", 150, 60, 150}, {"1/2", 150, 60, 75},
              {"3/4", 150, 60, 60},    {"0/4", 40, 60, 40}};
  for (const Row& r : rows) {
    if (r.share) setenv("KZR_WALK_SHARE", r.share, 1);
    else unsetenv("KZR_WALK_SHARE");
    EXPECT_EQ(kzr_share_steps(r.steps, r.least), r.want) << (r.share ? r.share : "unset");
  }
}

// A ctest run leaves out just what would start only to skip: a shared family's case outside the
// share, an I/O-fault row nobody asked for; never another case.
TEST_F(WalkShare, ACtestRunLeavesOutOnlyWhatWouldSkip) {
  const std::string io = "Rows/WriterWalk.AnErrorChangesNothingAndASuccessLasts/Sms_Send_IoFaults_0";
  struct Row {
    std::string name;
    bool shared;
  } rows[] = {
      {"Rows/WriterWalk.AnErrorChangesNothingAndASuccessLasts/Sms_Send_Normal", true},
      {"Json/InputWalk.WrongValuesChangeNothing/Sms_Send", true},
      {"Form/InputWalk.WrongValuesChangeNothing/Goform_Login", true},
      {"Groups/WholeWalk.OneWrongValueRefusesTheWhole/Router_Dmz", true},
      {"ReplaceWalk.AWriterOfEachModuleInFlightLeavesTheBackupOrTheFactory", false},
      {"WriterWalkTable.EveryWriterMethodHasARow", false},
  };
  for (const Row& r : rows) {
    const unsigned own = kzr_share_part_of(r.name, 3);
    unsetenv("KZR_WALK_SHARE");
    EXPECT_FALSE(kzr_share_skips(r.name)) << r.name << " with no share";
    setenv("KZR_WALK_SHARE", (std::to_string(own) + "/3").c_str(), 1);
    EXPECT_FALSE(kzr_share_skips(r.name)) << r.name << " in its own part";
    setenv("KZR_WALK_SHARE", (std::to_string((own + 1) % 3) + "/3").c_str(), 1);
    EXPECT_EQ(kzr_share_skips(r.name), r.shared) << r.name << " in another part";
  }
  struct Io {
    const char* every;
    const char* seed;
    bool skips;
  } ios[] = {{nullptr, nullptr, true}, {"all", nullptr, false}, {"1", nullptr, true},
             {nullptr, "7", false}, {nullptr, "", true}};
  for (const char* share : {"", "1/3"}) {
    for (const Io& r : ios) {
      setenv("KZR_WALK_SHARE", share, 1);
      if (r.every) setenv("KZR_IOWALK", r.every, 1);
      else unsetenv("KZR_IOWALK");
      if (r.seed) setenv("KZR_IOWALK_SEED", r.seed, 1);
      else unsetenv("KZR_IOWALK_SEED");
      EXPECT_EQ(kzr_share_skips(io), r.skips) << (r.every ? r.every : "-") << " "
                                              << (r.seed ? r.seed : "-") << " share " << share;
    }
  }
  unsetenv("KZR_IOWALK");
  unsetenv("KZR_IOWALK_SEED");
}

TEST_F(WalkShare, AShareGivenWrongFails) {
  for (const char* wrong : {"4/4", "1/0", "x", "1/2/3", "-1/2"}) {
    setenv("KZR_WALK_SHARE", wrong, 1);
    EXPECT_NONFATAL_FAILURE(kzr_test_share(), "KZR_WALK_SHARE");
  }
}

}  // namespace
