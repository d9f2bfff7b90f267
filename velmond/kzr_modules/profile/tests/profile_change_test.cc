/*
 * Exercises the calls that change the set of profiles or move through it: add, modify, delete,
 * step to the next one, and exchange a carrier's two files. Each result is checked where it should
 * show: in the list's marks (current, default, circle), in the files, in the requests sent to the
 * modem and in the published records. Published() and Requests() use up what they return, so tests
 * call them just before the step they want to measure. Ids depend on the order of the list, so
 * many cases first arrange the entries to bring about a particular id.
 */
#include <sys/stat.h>

#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/profile/tests/profile_modem.h"

namespace {

constexpr int32_t kMatch = E_KZR_PROFILE_TYPE_MATCH;
constexpr int32_t kUser = E_KZR_PROFILE_TYPE_USER;
constexpr int32_t kCust = E_KZR_PROFILE_TYPE_CUST;

// Adds ways to build records and list entries by hand, so that a test can choose the next id
// without writing files for it.
class ProfileChange : public ProfileModem {
 protected:
  static kzr_profile_info Record(const char* name) {
    kzr_profile_info p = {};
    // -1 stands for not set. Such fields are left out of the written file, which is why the files
    // expected below hold only name, apn and psw.
    p.protocol = p.ip = p.v4_mode = p.v6_mode = -1;
    EXPECT_EQ(kzr_str_copy(p.name, sizeof p.name, name), 0);
    EXPECT_EQ(kzr_str_copy(p.apn, sizeof p.apn, "new.apn"), 0);
    EXPECT_EQ(kzr_str_copy(p.psw, sizeof p.psw, "pw"), 0);
    return p;
  }
  // Moves the next id on without touching the user directory: one profile plus six such entries
  // makes the next id 8.
  static void AddEntries(int n) {  // entries of match files that are not there
    for (int i = 0; i < n; i++) {
      kzr_profile_info p = {};
      p.type = kMatch;
      ASSERT_EQ(kzr_profile_list_add(("x" + std::to_string(i)).c_str(), &p), 0);
    }
  }
  // Gives an empty string for an id that is not in the list, so a comparison fails instead of
  // reading through a null entry.
  static std::string FileOf(int32_t id) {
    const kzr_profile_object* e = kzr_profile_list_get_profile_object(id);
    return e ? e->profile_filename : "";
  }
};

TEST_F(ProfileChange, AddedProfileGetsTheNextIdAndAFileOfItsOwn) {
  kzr_profile_info p = Record("First");
  ASSERT_EQ(kzr_profile_interface_add_profile(&p), 0);
  // The call writes the new id and type back into the caller's record.
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(FileOf(1), "profile01");
  AddEntries(6);
  p = Record("Eighth");
  ASSERT_EQ(kzr_profile_interface_add_profile(&p), 0);
  EXPECT_EQ(p.id, 8);
  EXPECT_EQ(p.type, kUser);
  EXPECT_EQ(FileOf(8), "profile08");
  EXPECT_EQ(Slurp(PathOf(kUser, "profile08")), "name:Eighth\napn:new.apn\npsw:pw\n");
  struct stat st;
  ASSERT_EQ(stat(kzr_root_path(PathOf(kUser, "profile08")).c_str(), &st), 0);
  // The file holds the APN password, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is marked and the modem is not written.
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 0);
  EXPECT_EQ(ModemWrites(), 0u);
  // The same name twice is allowed.
  p = Record("Eighth");
  ASSERT_EQ(kzr_profile_interface_add_profile(&p), 0);
  EXPECT_EQ(kzr_profile_interface_add_profile(nullptr), -1);
}

TEST_F(ProfileChange, AddNeverOverwritesAnotherProfilesFile) {
  WriteProfile(kUser, "profile08", "name:Older\napn:older.apn\n");
  kzr_profile_list_rebuild();  // profile08 gets id 1
  // The fillers take ids 2 to 7, so the new profile gets id 8. Its file would be profile08, but
  // that name belongs to id 1, and the next number is used.
  AddEntries(6);
  kzr_profile_info p = Record("Newer");
  ASSERT_EQ(kzr_profile_interface_add_profile(&p), 0);
  EXPECT_EQ(p.id, 8);
  EXPECT_EQ(FileOf(8), "profile09");
  EXPECT_EQ(Slurp(PathOf(kUser, "profile08")), "name:Older\napn:older.apn\n");
  // Nor a file the list does not know.
  WriteProfile(kUser, "profile10", "junk");
  // Id 9 starts the search at profile09, which is taken. profile10 exists only on disk, yet it
  // counts as taken too, so the result is profile11.
  ASSERT_EQ(kzr_profile_interface_add_profile(&p), 0);
  EXPECT_EQ(FileOf(9), "profile11");
  EXPECT_EQ(Slurp(PathOf(kUser, "profile10")), "junk");
}

TEST_F(ProfileChange, SixteenthUserProfileAndUnwritableValuesAreRefused) {
  // The file format has one key per line, so a line break inside a value would start a new line
  // when read back. The record is refused before an entry or a file is made.
  kzr_profile_info bad = Record("two\nlines");
  EXPECT_EQ(kzr_profile_interface_add_profile(&bad), -1);
  EXPECT_TRUE(Names().empty());
  EXPECT_FALSE(Exists(PathOf(kUser, "profile01")));
  for (int i = 0; i < 15; i++) {
    kzr_profile_info p = Record("P");
    ASSERT_EQ(kzr_profile_interface_add_profile(&p), 0) << i;
  }
  kzr_profile_info p = Record("Sixteenth");
  EXPECT_EQ(kzr_profile_interface_add_profile(&p), -1);
  EXPECT_FALSE(Exists(PathOf(kUser, "profile16")));
  // The files read back as the same fifteen.
  kzr_profile_list_rebuild();
  EXPECT_EQ(Names().size(), 15u);
}

TEST_F(ProfileChange, PresetProfilesAreNeitherEditedNorDeleted) {
  WriteProfile(kMatch, "26201", "name:Match\napn:match.apn\n");
  WriteProfile(kCust, "26201", "name:Cust\napn:cust.apn\n");
  WriteProfile(kUser, "mine", "name:Mine\napn:mine.apn\n");
  SetSim("26201", "", "");
  kzr_profile_list_rebuild();  // cust 1, match 2, user 3
  for (int32_t id : {1, 2}) {
    kzr_profile_info p = Record("Changed");
    p.id = id;
    EXPECT_EQ(kzr_profile_interface_modify_profile(&p), -1) << id;
    EXPECT_EQ(kzr_profile_interface_delete_profile(id), -1) << id;
  }
  EXPECT_EQ(Slurp(PathOf(kCust, "26201")), "name:Cust\napn:cust.apn\n");
  EXPECT_EQ(Slurp(PathOf(kMatch, "26201")), "name:Match\napn:match.apn\n");
  EXPECT_EQ(Names().size(), 3u);

  // A user profile is rewritten; being current does not reach the modem until made current again.
  ASSERT_EQ(kzr_profile_interface_set_current_profile(3), 0);
  // Drops the record and the requests left by making profile 3 current, so the checks below see
  // only what modify does.
  Published();
  Requests("wds");
  kzr_profile_info p = Record("Changed");
  p.id = 3;
  ASSERT_EQ(kzr_profile_interface_modify_profile(&p), 0);
  EXPECT_EQ(Slurp(PathOf(kUser, "mine")), "name:Changed\napn:new.apn\npsw:pw\n");
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_TRUE(Published().empty());
  // An id past the end of the list, then 0, which is the value for no profile.
  p.id = 9;
  EXPECT_EQ(kzr_profile_interface_modify_profile(&p), -1);
  p.id = 0;
  EXPECT_EQ(kzr_profile_interface_modify_profile(&p), -1);
  // The dynamic profile has no file to rewrite.
  ASSERT_EQ(kzr_profile_list_add_dynamic_profile(), 0);
  p.id = kzr_profile_list_get_dynamic_profile_id();
  EXPECT_EQ(kzr_profile_interface_modify_profile(&p), -1);
}

TEST_F(ProfileChange, DeletingTheCurrentOrDefaultRepairsTheMarks) {
  WriteNamed(kMatch, "26201");
  WriteNamed(kUser, "a");
  WriteNamed(kUser, "b");
  SetSim("26201", "", "");
  kzr_profile_list_rebuild();
  int32_t a = kzr_profile_list_get_profile_id("a");
  int32_t b = kzr_profile_list_get_profile_id("b");
  // Making a the default also makes it current, so b has to be made current afterwards to set the
  // two marks apart.
  ASSERT_EQ(kzr_profile_interface_set_default_profile(a), 0);
  ASSERT_EQ(kzr_profile_interface_set_current_profile(b), 0);
  Published();
  // The current one: the default becomes current.
  ASSERT_EQ(kzr_profile_interface_delete_profile(b), 0);
  EXPECT_FALSE(Exists(PathOf(kUser, "b")));
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), a);
  auto published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].name, "a");
  // The default (and current) one: the selection runs first and finds the SIM match.
  ASSERT_EQ(kzr_profile_interface_delete_profile(a), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "26201");
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201");
  EXPECT_EQ(kzr_profile_interface_delete_profile(0), -1);
  EXPECT_EQ(kzr_profile_interface_delete_profile(42), -1);
  int32_t ids[4];
  EXPECT_EQ(kzr_profile_interface_get_profile_id_list(ids, 4), 1);
}

// Starts from three variants of one SIM match with the first current, so a round runs 1, 2, 3.
class ProfileRotation : public ProfileChange {
 protected:
  void SetUp() override {
    ProfileChange::SetUp();
    for (const char* f : {"26201_ABC", "26201_ABC_1", "26201_ABC_2"}) WriteNamed(kMatch, f);
    SetSim("26201", "ABC", "");
    kzr_profile_list_rebuild();  // A 1, B 2, C 3
    ASSERT_EQ(kzr_profile_interface_set_current_profile(1), 0);
    // Discards the record from making profile 1 current; the tests count only what the rotation
    // publishes.
    Published();
  }
  // Announces the end of a round. try_next only returns -1 there and publishes nothing itself, so
  // sending this record is a separate call.
  static void EndRotation() {
    ASSERT_EQ(kzr_profile_indication_broadcast_profile_list_circle_finish(), 0);
  }
};

TEST_F(ProfileRotation, OneRoundThenTheEnd) {
  ASSERT_EQ(kzr_profile_interface_try_next_profile(), 0);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 2);
  // The circle mark stays where the round began while the current mark moves. From 3 the next id
  // would be 1, the marked one, so that step is refused.
  EXPECT_EQ(kzr_profile_list_get_circle_profile_id(), 1);
  ASSERT_EQ(kzr_profile_interface_try_next_profile(), 0);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 3);
  auto published = Published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_STREQ(published[0].name, "26201_ABC_1");
  EXPECT_STREQ(published[1].name, "26201_ABC_2");
  EXPECT_EQ(kzr_profile_interface_try_next_profile(), -1);
  EndRotation();
  published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].name, KZR_PROFILE_CIRCLE_END);
  EXPECT_EQ(published[0].id, 0);
  // Ending the round does not move back to its start: the last profile tried stays current.
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 3);
  EXPECT_EQ(kzr_profile_interface_try_next_profile(), -1);  // ended until the mark moves
}

TEST_F(ProfileRotation, EndlessRotationWrapsAround) {
  // With this flag, coming back to the start is no longer the end, so 3 is followed by 1.
  SetFlag("TryProfilepermanent", 1);
  for (int32_t want : {2, 3, 1, 2}) {
    ASSERT_EQ(kzr_profile_interface_try_next_profile(), 0);
    EXPECT_EQ(kzr_profile_list_get_current_profile_id(), want);
  }
}

TEST_F(ProfileRotation, ASingleProfileEndsAtOnce) {
  // The three ABC files do not fit this SPN, which leaves the bare PLMN file as the only entry.
  // The next profile would be the current one again.
  SetSim("26201", "XYZ", "");
  WriteNamed(kMatch, "26201");
  kzr_profile_list_rebuild();
  ASSERT_EQ(Names().size(), 1u);
  ASSERT_EQ(kzr_profile_interface_set_current_profile(1), 0);
  EXPECT_EQ(kzr_profile_interface_try_next_profile(), -1);
}

TEST_F(ProfileRotation, SavedDefaultIsKeptUnlessTryProfileIsSet) {
  ASSERT_EQ(kzr_profile_data_set_default_profile_filename("26201_ABC"), 0);
  Requests("wds");
  // Returns 0 although nothing moves: a saved default file name counts as a choice to keep. A
  // caller cannot take 0 as proof of a step; TryProfile lifts the hold.
  ASSERT_EQ(kzr_profile_interface_try_next_profile(), 0);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 1);
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_TRUE(Published().empty());
  SetFlag("TryProfile", 1);
  ASSERT_EQ(kzr_profile_interface_try_next_profile(), 0);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 2);
}

TEST_F(ProfileRotation, FailureToMakeTheNextCurrentEndsTheStep) {
  // Making a profile current is refused while connected. The step passes that failure on, and the
  // current mark stays at 1.
  kzr_profile_data_set_wwan_status(E_WWAN_CONNECTED);
  EXPECT_EQ(kzr_profile_interface_try_next_profile(), -1);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 1);
}

TEST_F(ProfileChange, CarrierPairSwapsItsCustomerFiles) {
  WriteProfile(kCust, "52501", "name:Dornavext Prepaid\napn:pre\n");
  WriteProfile(kCust, "52501_1", "name:Pelqarn\napn:post\n");
  SetSetting("CarrierSingaporePlmn", 52501);
  SetSim("52501", "", "");
  // 52501 becomes id 1 and its variant 52501_1 id 2. Their order comes from the file names, so
  // exchanging the contents changes which profile is first.
  kzr_profile_list_rebuild();
  // 0 is returned both when there is nothing to do and after a swap, so the file contents are what
  // tell the two apart.
  EXPECT_EQ(kzr_profile_interface_set_default_profile_singapore(3), 0);
  EXPECT_EQ(kzr_profile_interface_set_default_profile_singapore(2), 0);  // profile 1 is not Pelqarn
  EXPECT_EQ(Slurp(PathOf(kCust, "52501")), "name:Dornavext Prepaid\napn:pre\n");
  ASSERT_EQ(kzr_profile_interface_set_default_profile_singapore(1), 0);
  EXPECT_EQ(Slurp(PathOf(kCust, "52501")), "name:Pelqarn\napn:post\n");
  EXPECT_EQ(Slurp(PathOf(kCust, "52501_1")), "name:Dornavext Prepaid\napn:pre\n");
  EXPECT_FALSE(Exists(PathOf(kCust, "52501_bak")));
}

}  // namespace
