// The share a small machine runs: every case falls in exactly one part, so the parts of successive
// runs together run every case; a share given wrong fails rather than running nothing.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest-spi.h>

#include "kzr_test_share.h"

namespace {

class WalkShare : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("KZR_WALK_SHARE");
    unsetenv("KZR_FULL");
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

TEST_F(WalkShare, AShareGivenWrongFails) {
  for (const char* wrong : {"4/4", "1/0", "x", "1/2/3", "-1/2"}) {
    setenv("KZR_WALK_SHARE", wrong, 1);
    EXPECT_NONFATAL_FAILURE(kzr_test_share(), "KZR_WALK_SHARE");
  }
}

}  // namespace
