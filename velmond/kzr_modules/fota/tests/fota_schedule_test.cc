// The automatic-check rules: when an event may start a check, the period by frequency, and the
// last-check file that measures it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kzr_modules/fota/kzr_fota.h"
#include "test_root.h"

namespace {

constexpr const char* kLastCheck = "/kzr-resource/resource/auto_fota/auto_fota_last_time";
constexpr time_t kNow = 1700000000;
time_t fixed_now() { return kNow; }

class FotaSchedule : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/kzr-resource/resource");
    kzr_fota_set_clock(fixed_now);
    g_fota_data.cfg_data = {};
    g_fota_data.cfg_data.auto_check_when_roaming = 1;
    Online(1);
  }
  void TearDown() override {
    kzr_fota_set_clock(nullptr);
    TestRoot::TearDown();
  }
  // Connected with a synchronised clock, at home (1) or roaming (0).
  static void Online(int32_t home) {
    g_fota_data.status_info = {};
    g_fota_data.status_info.roaming_status = home;
    g_fota_data.status_info.connect_status = 2;
    g_fota_data.status_info.datetime_status = 1;
  }
  // True when the event's judgement requested a check; the request is then forgotten.
  static bool Judged() {
    g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
    g_fota_data.user_data.check_state = E_FOTA_CHECK_FAILED;
    kzr_oem_fota_judge_check();
    return g_fota_data.user_data.status == E_FOTA_STATUS_CHECK;
  }
  static void StoredAgo(time_t seconds) { Write(kLastCheck, std::to_string(kNow - seconds)); }
};

TEST_F(FotaSchedule, TheFirstQualifyingEventChecksWhateverTheFileSays) {
  StoredAgo(60);
  EXPECT_TRUE(Judged());
  EXPECT_EQ(Slurp(kLastCheck), std::to_string(kNow));  // "%lu", no line end
}

TEST_F(FotaSchedule, PeriodsByFrequencyCountFromTheStoredTime) {
  ASSERT_TRUE(Judged());  // the run's first check
  const struct {
    int32_t frequency;
    time_t ago;
    bool check;
  } cases[] = {
      {0, 86399, false},  {0, 86400, true},    {1, 604799, false}, {1, 604800, true},
      {2, 1296000, true}, {3, 2591999, false}, {3, 2592000, true}, {9, 99999999, false},
  };
  for (const auto& c : cases) {
    g_fota_data.cfg_data.auto_check_frequency = c.frequency;
    StoredAgo(c.ago);
    EXPECT_EQ(Judged(), c.check) << c.frequency << " " << c.ago;
  }
}

TEST_F(FotaSchedule, EventsThatMayNotCheck) {
  // Roaming without permission, the automatic mode off, no clock, no connection.
  const struct {
    int32_t roaming_status, when_roaming, check_mode, datetime, connect;
  } cases[] = {{0, 0, 0, 1, 2}, {1, 1, 1, 1, 2}, {1, 1, 0, 0, 2}, {1, 1, 0, 1, 1}};
  for (const auto& c : cases) {
    g_fota_data.status_info.roaming_status = c.roaming_status;
    g_fota_data.cfg_data.auto_check_when_roaming = c.when_roaming;
    g_fota_data.cfg_data.check_mode = c.check_mode;
    g_fota_data.status_info.datetime_status = c.datetime;
    g_fota_data.status_info.connect_status = c.connect;
    EXPECT_FALSE(Judged()) << c.roaming_status << c.when_roaming << c.check_mode;
  }
  Online(0);
  g_fota_data.cfg_data = {};
  g_fota_data.cfg_data.auto_check_when_roaming = 1;
  EXPECT_TRUE(Judged());  // roaming allowed
}

TEST_F(FotaSchedule, FrequencyFourChecksOncePerRun) {
  g_fota_data.cfg_data.auto_check_frequency = 4;
  EXPECT_TRUE(Judged());
  StoredAgo(99999999);
  EXPECT_FALSE(Judged());
}

TEST_F(FotaSchedule, AMissingOrUnreadableFileIsMadeAndCountsAsNoTimeElapsed) {
  ASSERT_TRUE(Judged());
  for (const char* stored : {"", "soon", "-"}) {
    if (*stored)
      Write(kLastCheck, stored);
    else
      std::filesystem::remove(kzr_root_path(kLastCheck));
    EXPECT_FALSE(Judged()) << stored;
    EXPECT_EQ(Slurp(kLastCheck), std::to_string(kNow)) << stored;
  }
  // A clock behind the stored time refuses every timed check.
  StoredAgo(-100);
  uint32_t elapsed = 7;
  EXPECT_EQ(kzr_oem_auto_fota_gain_time(&elapsed), -1);
  EXPECT_EQ(elapsed, 7u);
  EXPECT_FALSE(Judged());
}

TEST_F(FotaSchedule, CheckCycleTable) {
  uint32_t cycle = 5;
  EXPECT_EQ(kzr_oem_fota_get_check_cycle(4, &cycle), -1);
  EXPECT_EQ(cycle, 5u);
  EXPECT_EQ(kzr_oem_fota_get_check_cycle(2, &cycle), 0);
  EXPECT_EQ(cycle, 1296000u);
}

}  // namespace
