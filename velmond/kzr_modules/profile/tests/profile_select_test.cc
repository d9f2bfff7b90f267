/*
 * Checks how the profile to use is chosen from the SIM data, the network type, the settings and
 * the files at hand. A test sets these inputs, has the list built again when files changed, calls
 * the setup function, and then looks at the default and current entries, the published records and
 * the modem requests. Other tests call the functions for building a name, cutting it back and
 * finding the IP type by themselves. The SIM data must be set before MatchFiles, because the list
 * is built for that SIM.
 */
#include <filesystem>

#include "kzr_modules/profile/tests/profile_modem.h"

namespace {

constexpr int32_t kMatch = E_KZR_PROFILE_TYPE_MATCH;
constexpr int32_t kUser = E_KZR_PROFILE_TYPE_USER;
constexpr int32_t kCust = E_KZR_PROFILE_TYPE_CUST;

class ProfileSelect : public ProfileModem {
 protected:
  // Only these files in the match directory, then the list built again.
  void MatchFiles(const std::vector<std::string>& files) {
    std::filesystem::path dir = kzr_root_path(kzr_profile_list_get_profile_dir(kMatch));
    // Files left by an earlier case could win the match, so the directory starts empty. The user
    // and cust directories are not touched.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& f : files) WriteNamed(kMatch, f);
    kzr_profile_list_rebuild();
  }
  static std::string FileOf(int32_t id) {
    const kzr_profile_object* e = kzr_profile_list_get_profile_object(id);
    return e ? e->profile_filename : "";
  }
  // Gives "-1" on failure so that a table can hold names and failures in one column. name is not
  // initialized here, so the empty string checked on failure must have been written by the
  // function.
  static std::string MatchName() {
    char name[KZR_PROFILE_FILENAME_SIZE];
    if (kzr_profile_data_get_usim_match_profile_filename(name, sizeof name) != 0) {
      EXPECT_EQ(name[0], '\0');
      return "-1";
    }
    return name;
  }
};

TEST_F(ProfileSelect, Rule3TriesTheLteNameThenCutsItBack) {
  SetSim("26201", "ABC", "262011234567890");
  struct Case {
    int32_t nw_type;
    std::vector<std::string> files;
    const char* chosen;
  };
  // On type 11 the first name tried is 26201_ABC_lte. If the list lacks it, the name is cut at its
  // last underscore, to 26201_ABC and then to 26201. Type 5 starts without "_lte", so the last
  // case passes over the "_lte" file although it is there.
  const Case cases[] = {
      {11, {"26201_ABC_lte", "26201_ABC", "26201"}, "26201_ABC_lte"},
      {11, {"26201_ABC", "26201"}, "26201_ABC"},
      {14, {"26201"}, "26201"},
      {5, {"26201_ABC_lte", "26201"}, "26201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    kzr_profile_data_set_nw_type(c.nw_type);
    MatchFiles(c.files);
    // Drops the records of the case before, so that the count of one below belongs to this
    // selection.
    Published();
    ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
    EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), c.chosen);
    EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), c.chosen);
    auto published = Published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(std::string(published[0].name), c.chosen);
  }
  // The choice is not saved.
  EXPECT_EQ(kzr_profile_data_get_default_profile_filename(), nullptr);
}

TEST_F(ProfileSelect, SavedDefaultWinsOverTheSimMatch) {
  SetSim("26201", "ABC", "");
  // Written before MatchFiles, whose rebuild brings it into the list along with the match files.
  WriteNamed(kUser, "mine");
  MatchFiles({"26201_ABC"});
  ASSERT_EQ(kzr_profile_data_set_default_profile_filename("mine"), 0);
  ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "mine");
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "mine");
  // A saved name no longer in the list: the SIM match.
  ASSERT_EQ(kzr_profile_data_set_default_profile_filename("gone"), 0);
  kzr_profile_list_rebuild();
  ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "26201_ABC");
}

TEST_F(ProfileSelect, NoMatchFallsBackToOneDynamicProfile) {
  SetSim("26201", "ABC", "");
  kzr_profile_data_set_nw_type(5);
  MatchFiles({"99999"});
  // The second round must use the dynamic entry again: both rounds publish, which gives two
  // records, yet the list ends with a single "NULL".
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
    int32_t id = kzr_profile_list_get_dynamic_profile_id();
    EXPECT_EQ(kzr_profile_list_get_default_profile_id(), id);
    EXPECT_EQ(kzr_profile_list_get_current_profile_id(), id);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"NULL"}));
  auto published = Published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_STREQ(published[0].name, "NULL");
  EXPECT_STREQ(published[0].dial, "*99#");
  EXPECT_EQ(published[0].type, E_KZR_PROFILE_TYPE_DYNAMIC);
  // Rule 10 is no rule: the dynamic profile too.
  SetSetting("DefaultProfileCfg", 10);
  // Both files would suit this SIM, but without a valid rule no name is built to look them up
  // with.
  MatchFiles({"26201_ABC", "26201"});
  ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "NULL");
}

TEST_F(ProfileSelect, SimMatchedNamesByRule) {
  struct Case {
    int32_t rule;
    int32_t imsi_len;
    const char* plmn;
    const char* spn;
    const char* gid1;
    const char* gid2;
    int32_t nw_type;
    std::string want;
  };
  // 63 characters, an underscore and 63 more make 127, the longest file name an entry keeps. With
  // "_lte" it would be 131, which is refused and not cut.
  const std::string plmn63(63, 'p'), spn63(63, 's');
  // Rules 4 to 6 take the first imsi_len characters of the IMSI 262011234567890: 5 gives 26201, 8
  // gives 26201123, and 16, more than its 15, gives all of it, while -1 and 127 are refused. Rule
  // 8 adds the GID1 and rule 9 the GID2; when that is empty the SPN takes its place, and rule 9
  // comes down to the PLMN alone when the SPN is empty too. On LTE, rules 1, 3, 5 and 8 end the
  // name in "_lte".
  const Case cases[] = {
      {0, 16, "26201", "ABC", "", "", 11, "26201"},
      {1, 16, "26201", "ABC", "", "", 11, "26201_lte"},
      {2, 16, "26201", "", "", "", 11, "26201"},
      {3, 16, "26201", "", "", "", 11, "26201_lte"},
      {3, 16, "26201", "ABC", "", "", 5, "26201_ABC"},
      {4, 5, "26201", "ABC", "", "", 11, "26201"},
      {4, 16, "26201", "ABC", "", "", 11, "262011234567890"},
      {5, 8, "26201", "ABC", "", "", 14, "26201123_lte"},
      {6, 6, "26201", "ABC", "", "", 11, "262011_ABC"},
      {8, 16, "26201", "ABC", "A1", "B2", 11, "26201_A1_lte"},
      {8, 16, "26201", "ABC", "", "B2", 11, "26201_ABC_lte"},
      {9, 16, "26201", "ABC", "A1", "B2", 5, "26201_B2"},
      {9, 16, "26201", "ABC", "A1", "", 5, "26201_ABC"},
      {9, 16, "26201", "", "A1", "", 5, "26201"},
      {10, 16, "26201", "ABC", "", "", 11, "-1"},
      {-1, 16, "26201", "ABC", "", "", 11, "-1"},
      {0, 16, "", "ABC", "", "", 11, "-1"},
      {3, 16, plmn63.c_str(), spn63.c_str(), "", "", 5, plmn63 + "_" + spn63},
      {3, 16, plmn63.c_str(), spn63.c_str(), "", "", 11, "-1"},
      {4, -1, "26201", "ABC", "", "", 11, "-1"},
      {4, 127, "26201", "ABC", "", "", 11, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << " want " << c.want);
    SetSetting("DefaultProfileCfg", c.rule);
    SetSetting("ImsiMatchLen", c.imsi_len);
    SetSim(c.plmn, c.spn, "262011234567890", c.gid1, c.gid2);
    kzr_profile_data_set_nw_type(c.nw_type);
    EXPECT_EQ(MatchName(), c.want);
  }
  SetSetting("DefaultProfileCfg", 4);
  SetSim("26201", "ABC", "");
  EXPECT_EQ(MatchName(), "-1");  // no IMSI
  EXPECT_EQ(kzr_profile_data_get_usim_match_profile_filename(nullptr, 128), -1);
}

TEST_F(ProfileSelect, NameIsCutAtEachUnderscoreOfTheSpnToo) {
  char name[] = "26201_A_B_lte";
  // One call takes off one part, from the last underscore on, so the caller repeats it to try ever
  // shorter names.
  ASSERT_EQ(kzr_profile_data_string_replace_last_char(name), 0);
  EXPECT_STREQ(name, "26201_A_B");
  char lead[] = "_x";
  // Cutting here would leave an empty name, so the call fails and the text stays as it was.
  EXPECT_EQ(kzr_profile_data_string_replace_last_char(lead), -1);
  EXPECT_STREQ(lead, "_x");
  char none[] = "26201";
  EXPECT_EQ(kzr_profile_data_string_replace_last_char(none), -1);
  EXPECT_EQ(kzr_profile_data_string_replace_last_char(nullptr), -1);

  SetSim("26201", "A_B", "");
  // Type 11 makes the first name 26201_A_B_lte. Two cuts lead through 26201_A_B to 26201_A,
  // because the underscore inside the SPN is treated like any other.
  kzr_profile_data_set_nw_type(11);
  WriteNamed(kUser, "26201_A");  // a user file, since list building looks for whole SPNs only
  MatchFiles({});
  ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "26201_A");
}

TEST_F(ProfileSelect, IpTypeInForce) {
  SetSetting("DefaultIpType", 2);
  Requests("wds");
  // 2 is a usable setting and is taken without asking the modem, as the empty request list shows.
  // 7 is not, so the type of the modem's profile 1 is used.
  ASSERT_EQ(kzr_profile_data_update_ip_type(), 0);
  EXPECT_EQ(kzr_profile_data_get_ip_type(), 2);
  EXPECT_TRUE(Requests("wds").empty());
  SetSetting("DefaultIpType", 7);
  ASSERT_EQ(kzr_profile_data_update_ip_type(), 0);
  EXPECT_EQ(kzr_profile_data_get_ip_type(), 3);  // modem profile 1's
  Sim(R"({"cmd":"fail","service":"wds","msg_id":43})");
  // When the modem refuses, the call still returns 0, but the type becomes -1 and does not stay at
  // the 3 found before.
  ASSERT_EQ(kzr_profile_data_update_ip_type(), 0);
  EXPECT_EQ(kzr_profile_data_get_ip_type(), -1);
}

TEST_F(ProfileSelect, PendingCarrierChoiceMarksADefaultOnly) {
  SetFlag("CarrierSingaporeCustom", 1);
  ASSERT_EQ(kzr_profile_data_set_carrier_singapore_flag(1), 0);
  SetSim("26201", "ABC", "");
  MatchFiles({"26201_ABC"});
  // Clears earlier requests, so that the count of modem writes covers the setup call alone.
  Requests("wds");
  ASSERT_EQ(kzr_profile_data_setup_default_profile(), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "26201_ABC");
  // While the choice is pending, the default mark is the only effect: no current entry, no write
  // to the modem and nothing published.
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 0);
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_TRUE(Published().empty());
}

TEST_F(ProfileSelect, NetworkSpecificProfileByItsFileName) {
  const std::string rplmn = "26201_A1_rplmn_26201";
  WriteNamed(kCust, rplmn);
  SetSim("26201", "ABC", "");
  MatchFiles({"26201_ABC"});
  kzr_profile_list_add_profile_all("26201", "A1", kCust, 26201);
  // The caller gives the whole file name here, so neither the rule nor the SIM data takes part in
  // building it.
  ASSERT_EQ(kzr_profile_data_setup_default_profile_rplmn(rplmn.c_str()), 0);
  EXPECT_EQ(kzr_profile_list_get_default_profile_id(), 1);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 1);
  EXPECT_EQ(Published().size(), 1u);
  // There is no falling back to a shorter name or to the dynamic profile: a name that is not in
  // the list fails, and the caller decides what comes next.
  EXPECT_EQ(kzr_profile_data_setup_default_profile_rplmn("26201_A1_rplmn_1"), -1);
  EXPECT_EQ(kzr_profile_data_setup_default_profile_rplmn(nullptr), -1);
}

}  // namespace
