/*
 * Checks that usage records are stored, merged into totals and dropped by age as the module's
 * figures need. Most tests write records through the history calls into a real database, then
 * either sum them over a range or read the raw rows back. The merge is also called directly with a
 * hand-made list, for records that lie outside the range. The database connection is shared by the
 * process, so it is closed before its root goes or its file is replaced.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kzr_db.h"
#include "kzr_modules/usage/kzr_usage_statistics.h"
#include "test_root.h"
#include "usage_test_util.h"

namespace {

// One reading of a call, with times in seconds. Records with the same start belong to one call,
// and rx and tx count from the call's start, so a later record replaces an earlier one instead of
// adding to it.
struct Rec {
  int32_t start, end, flag;
  uint64_t rx, tx;
};

// A scratch root whose configuration database is a real SQLite file.
class UsageHistory : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    // SQLite creates a missing database file but not the directories above it.
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/sqlite3/default"));
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    TestRoot::TearDown();
  }
  static void Store(const std::vector<Rec>& recs) {
    ASSERT_EQ(kzr_usage_history_delete_all(), 0);
    for (const Rec& r : recs)
      ASSERT_EQ(kzr_usage_history_insert(r.start, r.end, r.flag, r.rx, r.tx), 0);
  }
  // A null range reads every record. The list's array is the caller's to free, so it is copied
  // into the vector first.
  static std::vector<kzr_db_usage_record> Stored() {
    kzr_db_usage_list list = {};
    EXPECT_EQ(kzr_db_get_usage_total_num_data(nullptr, &list), 0);
    std::vector<kzr_db_usage_record> out(list.records, list.records + list.count);
    free(list.records);
    return out;
  }
};

void ExpectTotal(const kzr_usage_total& got, const kzr_usage_total& want) {
  EXPECT_EQ(got.total_duration, want.total_duration);
  EXPECT_EQ(got.HomeDownloadBytes, want.HomeDownloadBytes);
  EXPECT_EQ(got.HomeUploadBytes, want.HomeUploadBytes);
  EXPECT_EQ(got.RoamDownloadBytes, want.RoamDownloadBytes);
  EXPECT_EQ(got.RoamUploadBytes, want.RoamUploadBytes);
}

constexpr kzr_db_usage_range kRange = {10000, 20000};

struct MergeCase {
  const char* desc;
  bool whole_history;
  std::vector<Rec> recs;
  int rc;
  kzr_usage_total want;  // duration, home down, home up, roaming down, roaming up
  // Null means the log is not looked at, not that it must be empty.
  const char* logged;
};

// A call begun before the range is counted by difference: its records end at 10500 and 11000, so
// it gives 11000 - 10500 = 500 s and 400 - 100 = 300 bytes down. For a call running past the end,
// the record ending at 20500 wins over the one at 21000, giving 20500 - 19000 = 1500 s. On a
// failure the calls already closed stay in the totals, here the 1000 s of 11000 to 12000, but the
// group still open at 13000 is not added.
const MergeCase kMerges[] = {
    {"no records", false, {}, 0, {}, nullptr},
    {"three records of one call: only the last, with the call's length",
     false,
     {{11000, 11100, 1, 100, 10}, {11000, 11200, 1, 200, 20}, {11000, 11300, 1, 300, 30}},
     0,
     {300, 300, 30, 0, 0},
     nullptr},
    {"a second call starting at the first one's last end: both",
     false,
     {{11000, 11100, 1, 5, 1}, {11000, 11500, 1, 50, 10}, {11500, 12000, 0, 7, 3}},
     0,
     {1000, 50, 10, 7, 3},
     nullptr},
    {"a record begun before the range, alone: nothing",
     false,
     {{9000, 10500, 1, 999, 99}},
     0,
     {},
     nullptr},
    {"a call begun before the range: its gain from the first record inside",
     false,
     {{9000, 10500, 2, 100, 10}, {9000, 10800, 2, 300, 30}, {9000, 11000, 2, 400, 40}},
     0,
     {500, 0, 0, 300, 30},
     nullptr},
    {"records begun before the range with two starts",
     false,
     {{9000, 10500, 1, 1, 1}, {9500, 10600, 1, 2, 2}},
     -1,
     {},
     "early record abnormal!"},
    {"a call running past the range's end: its earliest record past the end",
     false,
     {{19000, 21000, 1, 90, 9}, {19000, 20500, 1, 60, 6}},
     0,
     {1500, 60, 6, 0, 0},
     nullptr},
    {"records past the range's end with two starts",
     false,
     {{19000, 20500, 1, 1, 1}, {19500, 20600, 1, 2, 2}},
     -1,
     {},
     "last record abnormal!"},
    {"a closed middle call survives a later failure",
     false,
     {{11000, 12000, 1, 10, 1},
      {13000, 14000, 1, 20, 2},
      {19000, 20500, 1, 1, 1},
      {19500, 20600, 1, 2, 2}},
     -1,
     {1000, 10, 1, 0, 0},
     "last record abnormal!"},
    {"a middle record overlapping its group is skipped",
     false,
     {{11000, 12000, 1, 10, 1}, {11500, 11800, 1, 1000, 100}},
     0,
     {1000, 10, 1, 0, 0},
     "middle record abnormal!"},
    {"a null range merges the whole history",
     true,
     {{100, 200, 1, 1, 2}, {1000000, 1000060, 0, 3, 4}, {2000000000, 2100000000, 1, 5, 6}},
     0,
     {100000160, 6, 8, 3, 4},
     nullptr},
    {"flag 1 is home, any other flag roaming",
     false,
     {{11000, 11010, 1, 1, 10},
      {12000, 12010, 0, 2, 20},
      {13000, 13010, 2, 4, 40},
      {14000, 14010, -1, 8, 80}},
     0,
     {40, 1, 10, 14, 140},
     nullptr},
};

TEST_F(UsageHistory, MergesRecordSetsReadFromTheDatabase) {
  for (const auto& c : kMerges) {
    SCOPED_TRACE(c.desc);
    Store(c.recs);
    LogCapture log;
    // The sevens show that old figures are cleared, even when there are no records or the merge
    // fails.
    kzr_usage_total out = {7, 7, 7, 7, 7};
    EXPECT_EQ(kzr_usage_history_sum(c.whole_history ? nullptr : &kRange, &out), c.rc);
    ExpectTotal(out, c.want);
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    }
  }
}

TEST(UsageMerge, RecordsOutsideTheRangeAreSkipped) {
  // The last two numbers of a record are upload, then download, the reverse of Rec: 2 and 3 come
  // out as 3 down and 2 up.
  kzr_db_usage_record recs[] = {
      {5000, 10000, 1, 0, 1, 1},   // ends at the range's start
      {11000, 11100, 1, 0, 2, 3},  // inside
      {20000, 21000, 1, 0, 4, 4},  // starts at the range's end
  };
  kzr_db_usage_list list = {recs, 0, 3};
  kzr_usage_total out = {};
  EXPECT_EQ(merge_records(&out, &kRange, &list), 0);
  ExpectTotal(out, {100, 3, 2, 0, 0});
  EXPECT_EQ(merge_records(nullptr, &kRange, &list), -1);
  EXPECT_EQ(merge_records(&out, &kRange, nullptr), -1);
}

TEST_F(UsageHistory, WritersStoreWhatTheyAreGiven) {
  ASSERT_EQ(kzr_usage_history_insert(1000, 1020, 1, 70, 30), 0);
  // The record is found by its start and old end, and the counters are replaced, not added: 170 is
  // stored, not 70 + 170.
  ASSERT_EQ(kzr_usage_history_update(1000, 1020, 1040, 1, 170, 130), 0);
  EXPECT_NE(kzr_usage_history_update(1000, 1020, 1060, 1, 1, 1), 0);  // no record ends at 1020
  auto recs = Stored();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].start, 1000);
  EXPECT_EQ(recs[0].end, 1040);
  EXPECT_EQ(recs[0].rx_bytes, 170u);
  EXPECT_EQ(recs[0].tx_bytes, 130u);
  ASSERT_EQ(kzr_usage_history_delete_all(), 0);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(UsageHistory, DropOldDeletesExactlyTheRecordsOlderThan62Days) {
  const int32_t now = 1797292800;
  const int32_t limit = now - 5356800;
  // The end decides the age, not the start: the first two records start together, but only the one
  // ending a second before the limit goes.
  Store(
      {{limit - 500, limit - 1, 1, 1, 1}, {limit - 500, limit, 1, 2, 2}, {now - 60, now, 1, 3, 3}});
  UsageClock clock(static_cast<time_t>(now));
  ASSERT_EQ(kzr_usage_history_drop_old(), 0);
  auto recs = Stored();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].end, limit);
  EXPECT_EQ(recs[1].end, now);

  // A clock not yet set keeps everything (a limit of 0 would mean every record).
  UsageClock::Set(static_cast<time_t>(5356800));
  ASSERT_EQ(kzr_usage_history_drop_old(), 0);
  EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(UsageHistory, AFailedReadLeavesTheFiguresAlone) {
  Store({{11000, 11100, 1, 100, 10}});
  // Closed first, so that the next read has to open the overwritten file, which has no SQLite
  // header and fails.
  kzr_db_close_sqlite();
  Write("/kzr-resource/resource/sqlite3/user_info.db3", std::string(4096, 'x'));
  kzr_usage_total out = {7, 8, 9, 10, 11};
  EXPECT_NE(kzr_usage_history_sum(&kRange, &out), 0);
  ExpectTotal(out, {7, 8, 9, 10, 11});
  EXPECT_NE(kzr_usage_history_sum(nullptr, &out), 0);
  ExpectTotal(out, {7, 8, 9, 10, 11});
}

}  // namespace
