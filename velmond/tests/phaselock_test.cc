// The estimator keeps its samples for the whole process; each test is one process under ctest.
#include "ntpclient/phaselock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t kLimit = 16384000;  // 250 ppm
constexpr double kUnitsPerPpm = 65536.0;

// Feeds 16 samples `step` seconds apart whose offset drifts by `ppm`; returns every result.
std::vector<int32_t> Feed(double ppm, double errorbar_us, int32_t freq, uint32_t step = 64) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < 16; i++)
    out.push_back(contemplate_data(3900000000u + step * i, ppm * step * i, errorbar_us, freq));
  return out;
}

struct DriftCase {
  double ppm;
  int32_t freq;
  double min_change_ppm, max_change_ppm;
};

class PhaselockDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(PhaselockDrift, WaitsForSixteenSamplesThenFollowsTheDrift) {
  const DriftCase& c = GetParam();
  std::vector<int32_t> out = Feed(c.ppm, 1000, c.freq);
  for (int i = 0; i < 15; i++) EXPECT_EQ(out[i], c.freq) << i;
  double change = (out[15] - c.freq) / kUnitsPerPpm;
  EXPECT_GE(change, c.min_change_ppm);
  EXPECT_LE(change, c.max_change_ppm);
}

INSTANTIATE_TEST_SUITE_P(Drifts, PhaselockDrift,
                         ::testing::Values(DriftCase{10, 0, 10, 13},  // server gains: speed up
                                           DriftCase{-10, 65536, -13, -10},
                                           DriftCase{0, 12345, 0, 0}));

// Whatever the samples, the result stays within plus or minus 250 ppm.
TEST(Phaselock, ResultIsLimited) { EXPECT_EQ(Feed(200, 1000, 16000000).back(), kLimit); }

TEST(Phaselock, ResultIsLimitedBelow) { EXPECT_EQ(Feed(-400, 1000, -16000000).back(), -kLimit); }

// Samples taken within one second (slopes without a time base) or without a number change
// nothing.
TEST(Phaselock, DegenerateSamplesLeaveTheFrequency) { EXPECT_EQ(Feed(0, 1000, 77, 0).back(), 77); }

TEST(Phaselock, NonNumericSamplesLeaveTheFrequency) { EXPECT_EQ(Feed(NAN, 1000, 5).back(), 5); }

}  // namespace
