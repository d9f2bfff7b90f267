/*
 * Checks which profile files reach the list, and in what order, for a given SIM. The tests write
 * small files into the match, cust and user directories, set the SIM texts and settings, build the
 * list and compare its file names. Ids are list positions counted from 1, so an expected order
 * fixes the ids as well. File names are built from the PLMN plus an optional qualifier, so most
 * cases turn on which built names find a file and where the search for one pattern stops.
 */
#include "kzr_modules/profile/tests/profile_root.h"

namespace {

using Names_ = std::vector<std::string>;
constexpr int32_t kMatch = E_KZR_PROFILE_TYPE_MATCH;
constexpr int32_t kCust = E_KZR_PROFILE_TYPE_CUST;
constexpr int32_t kUser = E_KZR_PROFILE_TYPE_USER;

using ProfileBuild = ProfileRoot;

TEST_F(ProfileBuild, PatternsAndNumberedVariantsInOrder) {
  for (const char* f : {"00101_ABC", "00101_ABC_1", "00101", "00101_XYZ"}) WriteNamed(kMatch, f);
  SetSim("00101", "ABC", "");
  kzr_profile_list_rebuild();
  // The name with the SPN comes before the bare PLMN, and a pattern's numbered variants follow its
  // plain file. 00101_XYZ carries another SPN and stays out.
  EXPECT_EQ(Names(), (Names_{"00101_ABC", "00101_ABC_1", "00101"}));
  // Ids follow the list order.
  EXPECT_EQ(kzr_profile_list_get_profile_id("00101"), 3);
  kzr_profile_info p = {};
  ASSERT_EQ(kzr_profile_list_get_profile(kzr_profile_list_get_profile_object(2), &p), 0);
  EXPECT_STREQ(p.apn, "apn.00101_ABC_1");
  EXPECT_EQ(p.type, kMatch);

  // With this flag set, the bare PLMN file no longer counts as a match, while the SPN's own files
  // stay.
  SetFlag("kzr_Precise_matching", 1);
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names(), (Names_{"00101_ABC", "00101_ABC_1"}));
}

TEST_F(ProfileBuild, AMissingVariantEndsThePattern) {
  for (const char* f : {"00101_ABC", "00101_ABC_2", "00101_lte_1"}) WriteNamed(kMatch, f);
  SetSim("00101", "ABC", "");
  kzr_profile_list_rebuild();
  // Variants are tried in sequence from _1, so the gap there hides 00101_ABC_2. 00101_lte_1 is not
  // reached either, as there is no plain 00101_lte ahead of it.
  EXPECT_EQ(Names(), (Names_{"00101_ABC"}));
}

TEST_F(ProfileBuild, WithoutSpnThePlaceholderNamesAreTriedFirst) {
  for (const char* f : {"00101", "00101_lte", "00101__SPN__NULL_X#*", "00101__SPN__NULL_X#*_lte"})
    WriteNamed(kMatch, f);
  SetSim("00101", "", "");
  kzr_profile_list_rebuild();
  // Within each pattern the _lte name goes before the plain one, and both placeholder names go
  // before both PLMN names.
  EXPECT_EQ(Names(),
            (Names_{"00101__SPN__NULL_X#*_lte", "00101__SPN__NULL_X#*", "00101_lte", "00101"}));
}

TEST_F(ProfileBuild, GroupIdentifiersQualifyByRule) {
  for (const char* f : {"00101_ABC", "00101_G1", "00101_G2", "00101_GIDFULL8"})
    WriteNamed(kMatch, f);
  // 8 makes GID1 the qualifier and 9 makes it GID2. An empty GID1 falls back to the SPN, not to
  // GID2, which is why G2 is filled in here as well.
  SetSetting("DefaultProfileCfg", 8);
  SetSim("00101", "ABC", "", "", "G2");  // empty GID1: the SPN
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names().front(), "00101_ABC");
  SetSim("00101", "ABC", "", "G1", "G2");
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names().front(), "00101_G1");
  SetSetting("DefaultProfileCfg", 9);
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names().front(), "00101_G2");
  // A GID that fills its 8 bytes is read without running into the next field.
  SetSetting("DefaultProfileCfg", 8);
  SetSim("00101", "ABC", "");
  kzr_profile_usim_info* sim = kzr_profile_data_get_usim_info();
  // Exactly 8 bytes, so there is no terminator inside the field. Reading on into gid2 would build
  // 00101_GIDFULL8XY, a name without a file.
  memcpy(sim->gid1, "GIDFULL8", 8);
  memcpy(sim->gid2, "XY", 3);
  WriteNamed(kMatch, "00101_GIDFULL8");
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names().front(), "00101_GIDFULL8");
}

TEST_F(ProfileBuild, ImsiKeyFromItsLeadingDigits) {
  WriteNamed(kMatch, "00101");
  WriteNamed(kMatch, "0010123");
  SetSim("00101", "", "001012345678901");
  // The key is the IMSI's first 5 digits, 00101, which equals the PLMN. The same file is then
  // listed twice, as entries are not merged; with 7 digits the key becomes 0010123.
  SetSetting("ImsiMatchLen", 5);
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names(), (Names_{"00101", "00101"}));  // once by the PLMN, once by the IMSI
  SetSetting("ImsiMatchLen", 7);
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names(), (Names_{"00101", "0010123"}));
  WriteNamed(kMatch, "001012345678901");
  // 16 is more than the IMSI's 15 digits, so the whole IMSI serves as the key.
  SetSetting("ImsiMatchLen", 16);
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names(), (Names_{"00101", "001012345678901"}));
  // A negative length fails the IMSI search; the PLMN's profiles stay.
  SetSetting("ImsiMatchLen", -3);
  EXPECT_EQ(kzr_profile_list_add_profile(kMatch), -1);
  SetSetting("ImsiMatchLen", 0);
  kzr_profile_list_free_all();
  // -1 does not mean that nothing was listed: the PLMN search has already added its entry when the
  // IMSI search fails.
  EXPECT_EQ(kzr_profile_list_add_profile(kMatch), -1);  // an empty key
  EXPECT_EQ(Names(), (Names_{"00101"}));
  // User profiles are not looked up by SIM, so this call refuses their type.
  EXPECT_EQ(kzr_profile_list_add_profile(kUser), -1);
}

TEST_F(ProfileBuild, CustThenMatchThenUser) {
  // Written in the reverse of the expected order, so creation order cannot produce the result. The
  // cust and match files share a name and still become two entries.
  WriteNamed(kUser, "a_user");
  WriteNamed(kMatch, "00101");
  WriteNamed(kCust, "00101");
  SetSim("00101", "", "");
  kzr_profile_list_rebuild();
  int32_t ids[8];
  ASSERT_EQ(kzr_profile_list_get_profile_ids(ids, 8), 3);
  EXPECT_EQ(kzr_profile_list_get_profile_object(1)->profile_type, kCust);
  EXPECT_EQ(kzr_profile_list_get_profile_object(2)->profile_type, kMatch);
  EXPECT_EQ(kzr_profile_list_get_profile_object(3)->profile_type, kUser);
  // The card went: only the user-defined profiles stay.
  SetSim("", "", "");
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names(), (Names_{"a_user"}));
}

TEST_F(ProfileBuild, AFileWithAValueTooLongIsLeftOutAndTheOthersListed) {
  // 128 characters plus the terminator are more than the APN field holds, so the file cannot be
  // read into a record.
  const std::string too_long = "name:x\napn:" + std::string(128, 'a') + "\n";
  WriteProfile(kCust, "00101", too_long);
  WriteNamed(kMatch, "00101");
  WriteNamed(kUser, "u");
  WriteProfile(kUser, "v", too_long);
  SetSim("00101", "", "");
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names(), (Names_{"00101", "u"}));
  // The unreadable cust file would have come first; the match file of the same name moves up to id
  // 1.
  EXPECT_EQ(kzr_profile_list_get_profile_object(1)->profile_type, kMatch);
}

TEST_F(ProfileBuild, NetworkSpecificVariantsExtendTheNameTriedLast) {
  // The network-specific name joins the PLMN, the qualifier and the network number. Each later
  // suffix is added to the last name that was found, so after x_1 comes x_1_2, and x_2 is not
  // looked for.
  const std::string x = "00101_A1_rplmn_26201";
  for (const std::string& f : {x, x + "_1", x + "_1_2", x + "_2"}) WriteNamed(kCust, f);
  WriteNamed(kCust, "00101");
  WriteNamed(kUser, "u");
  SetSim("00101", "", "");
  kzr_profile_list_add_profile_all("00101", "A1", kCust, 26201);
  EXPECT_EQ(Names(), (Names_{x, x + "_1", x + "_1_2", "00101", "u"}));
  EXPECT_EQ(kzr_profile_list_get_profile_object(1)->profile_type, kCust);
}

TEST_F(ProfileBuild, UserProfilesAreAllListedBesideTheImsiFile) {
  for (int i = 1; i <= 15; i++) {
    char name[16];
    snprintf(name, sizeof name, "profile%02d", i);
    WriteNamed(kUser, name);
  }
  Write(PathOf(kUser, "imsi"), "001012345678901");
  Write(PathOf(kUser, "junk"), "no keys here");
  // At 130 characters the file name is too long for an entry. Like imsi and junk, it must not use
  // up one of the fifteen places.
  WriteNamed(kUser, std::string(130, 'L'));
  kzr_profile_list_rebuild();
  auto names = Names();
  EXPECT_EQ(names.size(), 15u);
  // Only the prefix is compared, as the order in which the directory yields its files is not part
  // of the check.
  for (const auto& n : names) EXPECT_EQ(n.rfind("profile", 0), 0u) << n;
  EXPECT_EQ(kzr_profile_list_user_defined_profile_is_full(), 1);
}

TEST_F(ProfileBuild, SimTextsNeverNameAFileOutsideTheDirectory) {
  // This file is what the climbing path would hit, so an empty list shows that the PLMN was
  // refused and not merely missed.
  WriteNamed(kCust, "00101");
  WriteNamed(kMatch, "00101__SPN__NULL_X#*");
  // A PLMN that climbs out of the match directory names nothing.
  SetSim("../cust/00101", "", "");
  kzr_profile_list_free_all();
  EXPECT_EQ(kzr_profile_list_add_profile(kMatch), -1);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(kzr_profile_list_add_profile_by_name("00\n101", "", kMatch), -1);
  // A qualifier that could: the placeholder.
  for (const char* spn : {"A/B", "..", "x\ny"}) {
    SetSim("00101", spn, "");
    kzr_profile_list_rebuild();
    // The first entry is the cust file, the second the match file found through the placeholder.
    EXPECT_EQ(Names(), (Names_{"00101", "00101__SPN__NULL_X#*"})) << spn;
  }
  kzr_profile_list_add_profile_all("00101", "../x", kCust, 1);
  EXPECT_EQ(Names(), (Names_{"00101", "00101__SPN__NULL_X#*"}));
}

TEST_F(ProfileBuild, NamesThatFillTheBufferEndTheirPattern) {
  // The files' own values are short: "apn." and a name this long would not fit the APN field.
  const std::string key(127, '9');
  WriteProfile(kMatch, key, "name:long key\n");
  WriteProfile(kMatch, key + "_1", "name:long key 1\n");
  EXPECT_EQ(kzr_profile_list_add_profile_by_name(key.c_str(), "ABC", kMatch), 0);
  EXPECT_EQ(Names(), (Names_{key}));
  // 117 characters plus the 10 of _A_rplmn_1 make 127, so the name itself just fits but none of
  // its numbered variants do.
  const std::string near(117, '8');  // the network name fills 127 characters
  WriteProfile(kCust, near + "_A_rplmn_1", "name:long network name\n");
  kzr_profile_list_free_all();
  kzr_profile_list_add_profile_all(near.c_str(), "A", kCust, 1);
  EXPECT_EQ(Names(), (Names_{near + "_A_rplmn_1"}));
}

// The dynamic profile is listed under the name NULL. Adding it again keeps the one entry but
// resets its record, so the ip of 3 goes back to -1.
TEST_F(ProfileBuild, OneDynamicEntryHowEverOftenItIsAdded) {
  ASSERT_EQ(kzr_profile_list_add_dynamic_profile(), 0);
  kzr_profile_data_get_dynamic_profile()->ip = 3;
  ASSERT_EQ(kzr_profile_list_add_dynamic_profile(), 0);
  EXPECT_EQ(Names(), (Names_{"NULL"}));
  EXPECT_EQ(kzr_profile_data_get_dynamic_profile()->ip, -1);  // reset all the same
}

}  // namespace
