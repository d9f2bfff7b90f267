// The profile module's indication handlers on the module's functions and the modem simulator:
// the SIM's identity, the registered network, the connection's status and change-profile request,
// and the LTE attach profile.
#include <filesystem>
#include <string>

#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/profile/tests/profile_modem.h"
#include "kzr_modules/usim/kzr_usim.h"

namespace {

constexpr int32_t kMatch = E_KZR_PROFILE_TYPE_MATCH;
constexpr int32_t kCust = E_KZR_PROFILE_TYPE_CUST;
constexpr const char* kImsiFile = "/kzr-resource/resource/profile/create/imsi";
// Only its presence counts: SetUp writes it empty, and that is enough to stop the attach profile
// from being created.
constexpr const char* kAttachFlag = "/kzr-resource/resource/profile2_flag";

// Each helper packs its arguments into an indication and calls the handler directly, so the return
// value and the module's state can be checked as soon as the call returns.
class ProfileInd : public ProfileModem {
 protected:
  void SetUp() override {
    // The base has to run first, because it makes the scratch root and the profile directories
    // that the writes below go into.
    ProfileModem::SetUp();
    // The attach profile exists already unless a test asks otherwise.
    Write(kAttachFlag, "");
    // Sim() reports PLMN 26201 and SPN ABC, so 26201_ABC is the closer match for that card and
    // 26201 the one to fall back on.
    WriteNamed(kMatch, "26201");
    WriteNamed(kMatch, "26201_ABC");
  }
  static int Sim(int32_t state, const char* imsi, const char* gid1 = "") {
    kzr_usim_info_ind_data d = {};
    d.card_state = state;
    EXPECT_EQ(kzr_str_copy(d.plmn, sizeof d.plmn, "26201"), 0);
    EXPECT_EQ(kzr_str_copy(d.spn, sizeof d.spn, "ABC"), 0);
    EXPECT_EQ(kzr_str_copy(d.imsi, sizeof d.imsi, imsi), 0);
    // The characters are copied without their NUL; the zeroed record supplies it as long as gid1
    // is shorter than its field.
    memcpy(d.gid1, gid1, strlen(gid1));
    ind_data ind = {MODULE_USIM, KZR_USIM_INFO_IND, &d, sizeof d};
    return kzr_profile_indictaion_callback_for_usim(&ind, nullptr);
  }
  static int Network(int32_t regist, int32_t nw_type, uint16_t mcc = 262, uint16_t mnc = 1) {
    kzr_nw_info_ind_data d = {};
    d.regist_status = regist;
    d.nw_type = nw_type;
    d.mcc = mcc;
    d.mnc = mnc;
    ind_data ind = {MODULE_NETWORK, KZR_NW_SIGNAL_CHG_IND, &d, sizeof d};
    return kzr_profile_indication_callback_for_network(&ind, nullptr);
  }
  static int Connection(int32_t id, int32_t status = 0) {
    kzr_conn_status_ind_data d = {status, 0, 0};
    // Only a status indication carries a record. For other ids the length is 0 although the
    // pointer is set, and the status argument has no effect.
    ind_data ind = {MODULE_CONNECTION, id, &d, id == KZR_CONN_STATUS_IND ? uint32_t{sizeof d} : 0u};
    return kzr_profile_indication_callback_for_connection(&ind, nullptr);
  }
  static std::string FileOf(int32_t id) {
    // An id without an entry gives an empty string, so a missing selection shows up as a failed
    // comparison instead of a null dereference.
    const kzr_profile_object* e = kzr_profile_list_get_profile_object(id);
    return e ? e->profile_filename : "";
  }
};

TEST_F(ProfileInd, ReadySimSelectsAndANewCardForgetsTheSavedDefault) {
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  EXPECT_EQ(Slurp(kImsiFile), "262011234567890");
  EXPECT_EQ(kzr_profile_data_get_profile_ready(), 1);
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201_ABC");
  ASSERT_EQ(Published().size(), 1u);
  // The same card keeps the user's default.
  ASSERT_EQ(kzr_profile_data_save_default_profile(kzr_profile_list_get_profile_id("26201")), 0);
  // The SIM match would pick 26201_ABC again, so finding 26201 current after this report shows
  // that the saved default was used.
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  ASSERT_NE(kzr_profile_data_get_default_profile_filename(), nullptr);
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201");
  // An IMSI file too long to be ours counts as another card.
  Write(kImsiFile, "262011234567890" + std::string(200, '0'));
  // The file begins with this very IMSI but is 215 characters long. A read that cut it to 15 would
  // see the same card and wrongly keep the default.
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  EXPECT_EQ(kzr_profile_data_get_default_profile_filename(), nullptr);
  EXPECT_EQ(Slurp(kImsiFile), "262011234567890");
  // A card that is not ready: nothing is selected and the other handlers refuse.
  Published();
  ASSERT_EQ(Sim(2, ""), 0);
  EXPECT_EQ(kzr_profile_data_get_profile_ready(), 0);
  EXPECT_TRUE(Published().empty());
  // A refused report is not ignored altogether: the network type is stored although the handler
  // returns -1.
  EXPECT_EQ(Network(1, 11), -1);
  EXPECT_EQ(kzr_profile_data_get_nw_type(), 11);
  EXPECT_EQ(Connection(KZR_CONN_CHANGE_PROFILE_IND), -1);
}

TEST_F(ProfileInd, AttachProfileIsCreatedOnceAndRetriedAfterARefusal) {
  std::filesystem::remove(kzr_root_path(kAttachFlag));
  // The class name is needed because this fixture's own Sim helper hides the simulator's function
  // of that name. Message 39 is 0x27, the one the loop at the end looks for.
  ModemTest::Sim(R"({"cmd":"fail","service":"wds","msg_id":39})");
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  // The modem's refusal does not fail the SIM handler, which returned 0. The flag file is just not
  // written, and its absence is what makes the next report try again.
  EXPECT_FALSE(Exists(kAttachFlag));
  Requests("wds");
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  EXPECT_TRUE(Exists(kAttachFlag));
  EXPECT_EQ(State({"wds", "profiles", "2", "name"}), R"("profile2")");
  // Drops the requests seen so far, so that the loop below judges the third report alone.
  Requests("wds");
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  for (int id : RequestIds("wds")) EXPECT_NE(id, 0x27);
}

TEST_F(ProfileInd, NetworkChangesRerunTheSelection) {
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  // Here the card is ready but the network is not registered, so the type 11 passed in is not kept
  // and the stored one goes back to -1.
  EXPECT_EQ(Network(2, 11), -1);  // searching
  EXPECT_EQ(kzr_profile_data_get_nw_type(), -1);
  WriteNamed(kMatch, "26201_ABC_lte");
  // The list does not notice a new file by itself; without this rebuild the selection could not
  // find the "_lte" entry.
  kzr_profile_list_rebuild();
  ASSERT_EQ(Network(1, 5), 0);
  Published();
  // On one network, what counts is crossing into LTE and not the type number: 5 to 11 selects
  // again, while 11 to 14 does not.
  ASSERT_EQ(Network(1, 11), 0);  // to LTE: the "_lte" name
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201_ABC_lte");
  EXPECT_EQ(Published().size(), 1u);
  ASSERT_EQ(Network(1, 14), 0);  // LTE still: nothing
  EXPECT_TRUE(Published().empty());
}

TEST_F(ProfileInd, NetworkSpecificRuleRunsWhenTheNetworkChanges) {
  SetSetting("DefaultProfileCfg", 8);
  // The name joins the PLMN, the GID1 and the registered network: mcc 262 and mnc 1 give the 26201
  // after "rplmn_".
  WriteNamed(kCust, "26201_A1_rplmn_26201");
  ASSERT_EQ(Sim(7, "262011234567890", "A1"), 0);
  ASSERT_EQ(Network(1, 5), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_default_profile_id()), "26201_A1_rplmn_26201");
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201_A1_rplmn_26201");
  // Signal changes on the same network rewrite nothing.
  Requests("wds");
  Published();
  ASSERT_EQ(Network(1, 5), 0);
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_TRUE(Published().empty());
  // Another network runs the rule again; without a profile of its own, the usual selection.
  ASSERT_EQ(Network(1, 5, 262, 2), 0);
  // There is no file for network 26202. Rule 8 then builds 26201_A1, which is not in the list
  // either, and cutting it at the underscore leaves 26201.
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201");
  // A new SIM report rebuilds the list: the rule runs again for the same network.
  ASSERT_EQ(Sim(7, "262011234567890", "A1"), 0);
  ASSERT_EQ(Network(1, 5, 262, 1), 0);
  EXPECT_EQ(FileOf(kzr_profile_list_get_current_profile_id()), "26201_A1_rplmn_26201");
}

TEST_F(ProfileInd, ChangeProfileRotatesUntilTheRingEnds) {
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  ASSERT_EQ(Connection(KZR_CONN_STATUS_IND, E_WWAN_CONNECTING), 0);
  EXPECT_EQ(kzr_profile_data_wwan_is_connecting(), 1);
  ASSERT_EQ(Connection(KZR_CONN_STATUS_IND, E_WWAN_DISCONNECTED), 0);
  Published();
  int32_t first = kzr_profile_list_get_current_profile_id();
  // Two files match this card, so the first request moves to the other one. The second would come
  // back to the start, and a record with the end marker as its name is published in place of a
  // profile.
  ASSERT_EQ(Connection(KZR_CONN_CHANGE_PROFILE_IND), 0);
  auto next = Published();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(kzr_profile_list_get_current_profile_id(), first);
  ASSERT_EQ(Connection(KZR_CONN_CHANGE_PROFILE_IND), 0);
  auto end = Published();
  ASSERT_EQ(end.size(), 1u);
  EXPECT_STREQ(end[0].name, KZR_PROFILE_CIRCLE_END);
  EXPECT_EQ(end[0].ip, 0);
  EXPECT_EQ(Connection(9), -1);
}

TEST_F(ProfileInd, CarrierPairWaitsForTheUsersChoice) {
  SetFlag("CarrierSingaporeCustom", 1);
  // The setting equals the PLMN that Sim() reports, which is what makes this card wait for a
  // choice. It must be in place before the report.
  SetSetting("CarrierSingaporePlmn", 26201);
  Published();
  ASSERT_EQ(Sim(7, "262011234567890"), 0);
  EXPECT_EQ(kzr_profile_data_get_carrier_singapore_flag(), 1);
  EXPECT_EQ(kzr_profile_data_get_profile_ready(), 0);
  // A default is marked, but nothing becomes current and the ready flag stays 0.
  EXPECT_NE(kzr_profile_list_get_default_profile_id(), 0);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 0);
  EXPECT_TRUE(Published().empty());
}

}  // namespace
