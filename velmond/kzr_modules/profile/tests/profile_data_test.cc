/*
 * Checks the settings and run-time state that the rest of the profile code relies on. Saved
 * settings exist twice, in the module's memory and in the kzr_profile_cfg table, and the tests
 * read both to see that they agree or, on purpose, differ. Values such as the connection status,
 * the network type and the IP type in force are set directly and are separate from the saved
 * defaults.
 */
#include "kzr_modules/profile/tests/profile_root.h"

namespace {

using ProfileData = ProfileRoot;

// A plain TEST without the fixture, so nothing loads the table before these values are read.
TEST(ProfileDataDefaults, StandUntilTheTableIsLoaded) {
  EXPECT_EQ(kzr_profile_data_get_default_cfg(), 3);
  EXPECT_EQ(kzr_profile_data_get_imsi_match_len(), 16);
  EXPECT_EQ(kzr_profile_data_get_default_ip_type(), 3);
  // With no saved name the getter gives a null pointer, not an empty string, so callers have to
  // test for it.
  EXPECT_EQ(kzr_profile_data_get_default_profile_filename(), nullptr);
  EXPECT_EQ(kzr_profile_data_get_precise_matching(), 0);
  EXPECT_EQ(kzr_profile_data_get_carrier_singapore_custom(), 0);
  EXPECT_EQ(kzr_profile_data_get_carrier_singapore_flag(), 0);
  EXPECT_EQ(kzr_profile_data_get_profile_ready(), 0);
  EXPECT_EQ(kzr_profile_data_get_ip_type(), -1);
  EXPECT_EQ(kzr_profile_data_wwan_is_connected(), 0);
  EXPECT_EQ(kzr_profile_data_get_nw_type(), -1);
  EXPECT_EQ(kzr_profile_data_get_lte_suffix(), nullptr);
}

TEST_F(ProfileData, DefaultFileNameBounds) {
  // 127 characters plus the terminator are the most that is accepted; 128 are refused, not cut
  // short.
  const std::string fits(127, 'f');
  ASSERT_EQ(kzr_profile_data_set_default_profile_filename(fits.c_str()), 0);
  EXPECT_EQ(kzr_profile_data_set_default_profile_filename(std::string(128, 'g').c_str()), -1);
  EXPECT_EQ(kzr_profile_data_set_default_profile_filename(""), -1);
  EXPECT_EQ(kzr_profile_data_set_default_profile_filename(nullptr), -1);
  // The three refused calls leave the earlier name in place.
  EXPECT_EQ(kzr_profile_data_get_default_profile_filename(), fits);
  // Larger than the limit, so a stored name that was too long would show up instead of being cut
  // to fit.
  char stored[160] = {};
  ASSERT_EQ(kzr_db_get_value("kzr_profile_cfg", "DefaultProfileFilename", stored,
                             KZR_DB_TYPE_STRING, sizeof stored),
            0);
  EXPECT_EQ(std::string(stored), fits);
}

TEST_F(ProfileData, DefaultIpTypeIsZeroToThreeAndWrittenOnlyWhenChanged) {
  for (int32_t bad : {4, -1, 7}) EXPECT_EQ(kzr_profile_data_save_default_ip_type(bad), -1) << bad;
  EXPECT_EQ(kzr_profile_data_get_default_ip_type(), 3);
  // The value in force is not written: a value changed behind the module's back stays.
  int32_t behind = 0;
  ASSERT_EQ(kzr_db_update_value("kzr_profile_cfg", "DefaultIpType", &behind, KZR_DB_TYPE_INT32), 0);
  // 3 equals the value in memory, so the call returns 0 without writing, and the 0 put into the
  // table above remains.
  EXPECT_EQ(kzr_profile_data_save_default_ip_type(3), 0);
  // Starts from a value outside the valid range, so a read that stored nothing would be noticed.
  int32_t stored = -5;
  ASSERT_EQ(kzr_db_get_value("kzr_profile_cfg", "DefaultIpType", &stored, KZR_DB_TYPE_INT32,
                             sizeof stored),
            0);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(kzr_profile_data_save_default_ip_type(2), 0);
  ASSERT_EQ(kzr_db_get_value("kzr_profile_cfg", "DefaultIpType", &stored, KZR_DB_TYPE_INT32,
                             sizeof stored),
            0);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(kzr_profile_data_get_ip_type(), -1);  // the IP type in force is another thing
}

TEST_F(ProfileData, SavedValuesSurviveReopeningTheDatabase) {
  WriteNamed(E_KZR_PROFILE_TYPE_USER, "profile03");
  kzr_profile_list_rebuild();
  // Only one profile is listed, so id 9 has no file name to save.
  EXPECT_EQ(kzr_profile_data_save_default_profile(9), -1);
  // What is saved is the file name, since ids change when the list is rebuilt. Id 1 is stored as
  // profile03, and the id is later found again by that name.
  ASSERT_EQ(kzr_profile_data_save_default_profile(1), 0);
  ASSERT_EQ(kzr_profile_data_save_default_ip_type(0), 0);
  ASSERT_EQ(kzr_profile_data_set_carrier_singapore_flag(1), 0);
  kzr_db_close_sqlite();
  ASSERT_EQ(kzr_db_open(), 0);
  SetSetting("ImsiMatchLen", 8);  // reloads every column from the file
  EXPECT_STREQ(kzr_profile_data_get_default_profile_filename(), "profile03");
  EXPECT_EQ(kzr_profile_data_get_default_ip_type(), 0);
  EXPECT_EQ(kzr_profile_data_get_carrier_singapore_flag(), 1);
  EXPECT_EQ(kzr_profile_data_get_imsi_match_len(), 8);
  EXPECT_EQ(kzr_profile_data_get_default_profile_id(), 1);
  ASSERT_EQ(kzr_profile_data_clear_default_profile_filename(), 0);
  // Without a saved name there is no default, which is reported as id 0.
  EXPECT_EQ(kzr_profile_data_get_default_profile_id(), 0);
}

TEST_F(ProfileData, RunTimeState) {
  // Status 2 is connected and 1 is connecting; the two do not overlap, so a caller that must avoid
  // both has to ask for each.
  kzr_profile_data_set_wwan_status(2);
  EXPECT_EQ(kzr_profile_data_wwan_is_connected(), 1);
  EXPECT_EQ(kzr_profile_data_wwan_is_connecting(), 0);
  kzr_profile_data_set_wwan_status(1);
  EXPECT_EQ(kzr_profile_data_wwan_is_connecting(), 1);
  for (int32_t lte : {11, 14}) {
    kzr_profile_data_set_nw_type(lte);
    EXPECT_STREQ(kzr_profile_data_get_lte_suffix(), "lte");
  }
  // A type other than LTE after two LTE ones, to show that the answer follows the latest value.
  kzr_profile_data_set_nw_type(5);
  EXPECT_EQ(kzr_profile_data_nw_is_lte(), 0);
}

}  // namespace
